// ocularo-check against the V4L2 camera driver, on the fake V4L2 device that answers as
// uvcvideo does with the uvc-vm kit's camera: the same checks as against the simulated camera.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/check.h"
#include "entry/install.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "tests/support/fake_v4l2.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kNode[] = "/dev/video0";
std::shared_ptr<fakev4l2::FakeDevices> g_devices;

// What the process's main() does before the checks, with the fake device for the kernel's.
int StartOnTheFakeDevice(CheckEntry*) {
  std::string error;
  if (!InstallCameraFromSetting("v4l2:/dev/video0", &error, nullptr, nullptr, g_devices)) {
    ADD_FAILURE() << error;
    return 2;
  }
  platform::RegisterImagingLibrary();
  return 0;
}

// What ocularo-check's main() does with --device, with the fake device for the kernel's.
int StartWithTheDeviceOption(CheckEntry* entry) {
  std::string device, camera;
  if (int exit_code = InstallCheckedDevice(entry->szDevice, &device, &camera, g_devices)) return exit_code;
  snprintf(entry->szDevice, sizeof entry->szDevice, "%s", device.c_str());
  snprintf(entry->szCamera, sizeof entry->szCamera, "%s", camera.c_str());
  platform::RegisterImagingLibrary();
  return 0;
}

struct Checked {
  int exit_code = -1;
  std::string out;
  nlohmann::json json;
};

Checked RunCheckMain(std::vector<std::string> args, int (*start)(CheckEntry*) = StartOnTheFakeDevice) {
  const testsupport::TempFolder folder;
  const std::string report = folder.Path("report.json");
  args.insert(args.begin(), "ocularo-check");
  args.insert(args.end(), {"--json", report});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Checked checked;
  ::testing::internal::CaptureStdout();
  CheckEntry entry = {};
  entry.pfnStart = start;
  checked.exit_code = CheckMain(static_cast<int>(argv.size()), argv.data(), &entry);
  checked.out = ::testing::internal::GetCapturedStdout();
  const testsupport::Bytes bytes = testsupport::ReadBytes(report);
  checked.json = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
  return checked;
}

class CheckOnV4l2 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_devices = std::make_shared<fakev4l2::FakeDevices>();
    g_devices->AddCamera(kNode, fakev4l2::KitCamera());
  }
  void TearDown() override {
    platform::ClearDevices();
    EXPECT_EQ(g_devices->OpenHandles(), 0u) << "the check closed the camera";
    EXPECT_EQ(g_devices->Mappings(), 0u);
    g_devices.reset();
  }
};

// The rate a stream is measured at: the fake device keeps frames in its buffers for a reader
// that falls behind, as the kernel does, and a reader slowed down by a sanitizer then takes
// several at once. What these tests look at is the rest.
bool IsRate(const nlohmann::json& check) {
  const std::string name = check["name"];
  return name.size() > 5 && name.compare(name.size() - 5, 5, " rate") == 0;
}

bool EndsWith(const std::string& name, const std::string& end) {
  return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// The sequence numbers as the fake device makes them come out: in order, or with frames dropped
// as the kernel drops them when a reader slowed down by a sanitizer falls behind. FALSE for any
// other check.
bool ExpectedFrameCheck(const nlohmann::json& check) {
  const std::string name = check["name"], reason = check["reason"];
  if (!EndsWith(name, " sequence numbers")) return false;
  EXPECT_TRUE(check["result"] == "ok" ||
              (check["result"] == "warn" && reason.find(" dropped (") != std::string::npos))
      << check.dump();
  return true;
}

// The feature checks that did not pass: name to result and reason.
std::map<std::string, std::string> FeaturesNotOk(const Checked& checked) {
  std::map<std::string, std::string> found;
  for (const nlohmann::json& c : checked.json["checks"]) {
    if (c["area"] == "features" && c["result"] != "ok")
      found[c["name"]] = c["result"].get<std::string>() + ": " + c["reason"].get<std::string>();
  }
  return found;
}

// The formats, the streams, the stills and the robustness checks pass. The features show what
// uvcvideo does, and the driver tells: the auto exposure menu has items 1 and 3 only (the two
// are tried, and taken), the gain has a step of 4 (the middle value is on it), and the
// exposure is inactive while auto exposure is not manual (refused with EACCES: a WARN). Every
// control is looked at and left as it was.
TEST_F(CheckOnV4l2, TheKitCamera) {
  Checked checked = RunCheckMain({"--frames", "10"});
  ASSERT_TRUE(checked.json.is_object()) << checked.out;
  std::map<std::string, int> features;
  for (const nlohmann::json& c : checked.json["checks"]) {
    if (c["area"] == "features") {
      ++features[c["result"]];
    } else if (!IsRate(c) && !ExpectedFrameCheck(c)) {
      EXPECT_EQ(c["result"], "ok") << c.dump();
    }
  }
  EXPECT_EQ(checked.json["checks"].back()["area"], "robustness");
  EXPECT_GE(checked.json["streams"].size(), 2u);
  for (const nlohmann::json& stream : checked.json["streams"]) {
    EXPECT_EQ(stream["frame_facts"], stream["frames"]) << "the V4L2 camera answers the longer reply";
    EXPECT_EQ(stream["sequence"]["frames"], stream["frames"]) << stream.dump();
    EXPECT_EQ(stream["timestamps"]["frames"], stream["frames"])
        << "each stamped by the device: " << stream.dump();
    EXPECT_FALSE(stream["latency_ms"].is_null()) << "from each frame's capture time: " << stream.dump();
  }
  EXPECT_EQ(features["ok"] + features["warn"] + features["fail"], 1 + 7 * 3 + 1) << "every control";
  const std::map<std::string, std::string> expected = {
      {"feature Exposure Time (Abs) set",
       "warn: inactive: the device refuses sets (error 5 ERROR_ACCESS_DENIED)"}};
  EXPECT_EQ(FeaturesNotOk(checked), expected) << checked.out;
  for (const fakev4l2::ControlDef& control : fakev4l2::KitCamera().controls) {
    EXPECT_EQ(g_devices->ControlValue(kNode, control.id), control.def) << control.name;
  }
}

// A gain under automatic gain, as vivid has it: volatile and inactive while autogain is on, a
// set taken but the value the device's own. No FAIL, and the gain reads as it did.
TEST_F(CheckOnV4l2, AGainTheDeviceSetsItselfWarns) {
  g_devices = std::make_shared<fakev4l2::FakeDevices>();
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  fakev4l2::ControlDef autogain;
  autogain.id = V4L2_CID_AUTOGAIN;
  autogain.type = V4L2_CTRL_TYPE_BOOLEAN;
  autogain.name = "Gain, Automatic";
  autogain.max = 1;
  autogain.def = 1;
  def.controls.push_back(autogain);
  for (fakev4l2::ControlDef& c : def.controls) {
    if (c.id != V4L2_CID_GAIN) continue;
    c.master = V4L2_CID_AUTOGAIN;
    c.master_value = 0;
    c.automatic = true;
    c.auto_value = 21;
  }
  g_devices->AddCamera(kNode, def);
  Checked checked = RunCheckMain({"--size", "1", "--rate", "30", "--frames", "4"});
  ASSERT_TRUE(checked.json.is_object()) << checked.out;
  const std::map<std::string, std::string> expected = {
      {"feature Exposure Time (Abs) set",
       "warn: inactive: the device refuses sets (error 5 ERROR_ACCESS_DENIED)"},
      {"feature Gain set", "warn: automatic: the device sets the value itself (set 0, read back 21)"}};
  EXPECT_EQ(FeaturesNotOk(checked), expected) << checked.out;
}

// --device with the node (or -d) checks it through the V4L2 camera behind "CAM1:", whatever
// OCULARO_CAMERA says, and the report says which camera that is.
TEST_F(CheckOnV4l2, TheDeviceOptionTakesANode) {
  setenv("OCULARO_CAMERA", "sim", 1);
  const std::string camera =
      "V4L2 camera /dev/video0, VM UVC Test Camera: Video (uvcvideo, usb-dummy_hcd.0-1)";
  for (const char* option : {"--device", "-d"}) {
    Checked checked = RunCheckMain({option, kNode, "--size", "1", "--rate", "30", "--frames", "4"},
                                   StartWithTheDeviceOption);
    ASSERT_TRUE(checked.json.is_object()) << checked.out;
    EXPECT_EQ(checked.json["device"], "CAM1:");
    EXPECT_EQ(checked.json["camera"], camera);
    EXPECT_NE(checked.out.find(" on CAM1:, 4 frames a stream\nCAM1: " + camera + "\n"), std::string::npos)
        << checked.out;
    ASSERT_EQ(checked.json["streams"].size(), 1u);
    EXPECT_EQ(checked.json["streams"][0]["label"], "640x480 30fps") << "the kit camera's first size";
    for (const nlohmann::json& c : checked.json["checks"]) {
      if (c["area"] != "features" && !IsRate(c) && !ExpectedFrameCheck(c)) {
        EXPECT_EQ(c["result"], "ok") << c.dump();
      }
    }
  }
  unsetenv("OCULARO_CAMERA");
}

// Frames cut short by the camera reach the program as the driver lends them: caught.
TEST_F(CheckOnV4l2, TruncatedFramesAreCaught) {
  g_devices = std::make_shared<fakev4l2::FakeDevices>();
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.frames = [frames = fakev4l2::CameraFrames()](uint32_t fourcc, uint32_t w, uint32_t h, uint64_t n) {
    fakev4l2::Bytes bytes = frames(fourcc, w, h, n);
    if (n % 2 == 1) bytes.resize(bytes.size() / 2);
    return bytes;
  };
  g_devices->AddCamera(kNode, def);
  Checked checked = RunCheckMain({"--size", "1", "--rate", "30", "--frames", "6"});
  EXPECT_EQ(checked.exit_code, 1) << checked.out;
  ASSERT_TRUE(checked.json.is_object()) << checked.out;
  int failed = 0;
  for (const nlohmann::json& c : checked.json["checks"]) {
    if (c["result"] != "fail" || c["area"] != "streaming" || IsRate(c)) continue;
    ++failed;
    EXPECT_NE(c["name"].get<std::string>().find(" decode"), std::string::npos) << c.dump();
    EXPECT_NE(c["reason"].get<std::string>().find("truncated"), std::string::npos) << c.dump();
  }
  EXPECT_EQ(failed, 1) << checked.out;
}

// A saved exposure set before its auto exposure is switched to manual: refused while auto
// exposure governs it, it is tried again once the rest is set, and taken. Saving again gives the
// file's values.
TEST_F(CheckOnV4l2, LoadedControlsGovernedByAnotherAreSetOnceItIs) {
  const testsupport::TempFolder folder;
  const std::string file = folder.Path("controls.json"), saved = folder.Path("saved.json");
  const std::string text = R"json({"schema": "ocularo-controls/1", "controls": [
      {"id": 4, "name": "Exposure Time (Abs)", "value": 500},
      {"id": 2, "name": "Auto-Exposure Mode", "value": 1},
      {"id": 18, "name": "Brightness", "value": -7}]})json";
  ASSERT_TRUE(testsupport::WriteBytes(file, testsupport::Bytes(text.begin(), text.end())));
  Checked checked = RunCheckMain({"--load-controls", file, "--save-controls", saved});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_NE(checked.out.find("Auto-Exposure Mode (2): set 1, reads 1\nBrightness (18): set -7, reads -7\n"
                             "Exposure Time (Abs) (4): set 500, reads 500\n"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(": 3 as asked\n"), std::string::npos) << checked.out;
  EXPECT_EQ(g_devices->ControlValue(kNode, V4L2_CID_EXPOSURE_ABSOLUTE), 500);
  const testsupport::Bytes bytes = testsupport::ReadBytes(saved);
  const nlohmann::json j = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
  std::map<int, int> values;
  for (const nlohmann::json& c : j["controls"]) values[c["id"]] = c["value"];
  EXPECT_EQ(values[4], 500);
  EXPECT_EQ(values[2], 1);
  EXPECT_EQ(values[18], -7);
}

}  // namespace
