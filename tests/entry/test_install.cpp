// The camera behind "CAM1:" as the OCULARO_CAMERA setting chooses it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "entry/install.h"
#include "platform/driver.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;

// Devices are registered for the whole process, so each test clears them at its end; otherwise a
// camera installed by one test would answer for "CAM1:" in the next.
class InstallCamera : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearDevices(); }

  // The raw pointer keeps nothing alive: it is good only while the device stays registered, so
  // look it up again after each install or clear.
  static simcam::SimCam* Installed() { return simcam::AsSimCam(platform::FindDevice(u"CAM1:").get()); }
};

TEST_F(InstallCamera, TheDefaultSimulatedCamera) {
  // Unset, empty and "sim" must give the same camera. The cast is needed because a bare nullptr
  // beside string literals leaves the list without one element type.
  for (const char* value : {static_cast<const char*>(nullptr), "", "sim"}) {
    // Without this, the camera from the previous value could pass for one installed by this value.
    platform::ClearDevices();
    std::string error;
    ASSERT_TRUE(InstallCameraFromSetting(value, &error)) << error;
    simcam::SimCam* cam = Installed();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->profile().formats.size(), 7u);
    EXPECT_EQ(cam->Open(), 0u);
    cam->Close();
  }
}

TEST_F(InstallCamera, AProfileFile) {
  const std::string path = TempPath("one.json");
  // One format, where the default profile has seven, so the count below shows that the file was
  // used.
  const std::string text = R"({"formats": [{"width": 320, "height": 240, "intervals": [333333]}]})";
  WriteBytes(path, Bytes(text.begin(), text.end()));
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting(("sim:" + path).c_str(), &error)) << error;
  ASSERT_NE(Installed(), nullptr);
  EXPECT_EQ(Installed()->profile().formats.size(), 1u);
}

TEST_F(InstallCamera, ARecording) {
  const std::string path = TempPath("rec.mjpeg");
  // The 48 by 32 picture is where the width expected below comes from: the replay camera takes its
  // format from the recording.
  WriteBytes(path, EncodeTestJpeg(48, 32, 0));
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting(("replay:" + path).c_str(), &error)) << error;
  ASSERT_NE(Installed(), nullptr);
  EXPECT_EQ(Installed()->profile().formats[0].width, 48u);
}

TEST_F(InstallCamera, NoneLeavesTheNameUnregistered) {
  std::string error;
  // A camera is installed first so that "none" has to remove it, not merely add nothing.
  ASSERT_TRUE(InstallCameraFromSetting("sim", &error));
  ASSERT_TRUE(InstallCameraFromSetting("none", &error));
  EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr);
}

TEST_F(InstallCamera, BadValuesSayWhy) {
  struct Case {
    const char* value;
    const char* error_start;
    bool unknown;  // of none of the forms, rather than not carried out
  };
  // "SIM" shows that the match minds case. The third value carries an escape byte and a line feed,
  // which the message must spell out as \x1b and \x0a, so that it stays on one line and sends no
  // control codes to a terminal.
  for (Case c :
       {Case{"simulated", "OCULARO_CAMERA=simulated: unknown value; expected ", true},
        Case{"SIM", "OCULARO_CAMERA=SIM: unknown value; expected ", true},
        Case{"sim\x1b[2J\n", "OCULARO_CAMERA=sim\\x1b[2J\\x0a: unknown value; expected ", true},
        Case{"replay:", "replay: no file named", false}, Case{"sim:", "profile: no file named", false},
        Case{"sim:/nonexistent/x.json", "profile /nonexistent/x.json: cannot read: ", false},
        Case{"replay:/nonexistent/x.mjpeg", "replay /nonexistent/x.mjpeg: cannot read: ", false},
        Case{"sim:/tmp", "profile /tmp: cannot read: not a regular file", false},
        Case{"replay:/tmp", "replay /tmp: cannot read: not a regular file", false}}) {
    std::string error;
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the check.
    bool unknown = !c.unknown;
    EXPECT_FALSE(InstallCameraFromSetting(c.value, &error, &unknown)) << c.value;
    // rfind from position 0 can match only at the start, so this compares the beginning and leaves
    // the rest, such as the system's reason, open.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(unknown, c.unknown) << c.value;
    EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr);
  }
}

// The refusal names the variable, the value and every form the setting takes.
TEST_F(InstallCamera, AnUnknownValueIsRefusedWithItsForms) {
  std::string error;
  bool unknown = false;
  EXPECT_FALSE(InstallCameraFromSetting("v4l", &error, &unknown));
  EXPECT_TRUE(unknown);
  EXPECT_EQ(error, std::string("OCULARO_CAMERA=v4l: unknown value; expected ") + kCameraSettingForms);
  unknown = true;
  EXPECT_TRUE(InstallCameraFromSetting("none", &error, &unknown));
  EXPECT_FALSE(unknown);
}

// What the process's main() does before the program starts: no camera and a setting that
// cannot be carried out both leave "CAM1:" unregistered and let the program start (it reports
// the missing camera itself); a value of none of the forms is refused.
TEST_F(InstallCamera, FromTheEnvironment) {
  struct Case {
    const char* setting;
    bool goes_on;
  };
  for (Case c : {Case{"none", true}, Case{"sim:/no/such/profile.json", true}, Case{"simcam", false}}) {
    // Each round begins with a camera registered, so finding none afterwards shows that the second
    // call took it away.
    setenv("OCULARO_CAMERA", "sim", 1);
    ASSERT_TRUE(InstallCameraFromEnvironment());
    ASSERT_NE(Installed(), nullptr);
    setenv("OCULARO_CAMERA", c.setting, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(InstallCameraFromEnvironment(), c.goes_on) << c.setting;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr) << c.setting;
    // "none" is a choice and stays silent; the other two settings must each print exactly one
    // line.
    EXPECT_EQ(said.empty(), c.setting == std::string("none")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), said.empty() ? 0 : 1) << said;
  }
  // The environment outlives the test, so the variable is removed for the tests that follow in
  // this process as well.
  unsetenv("OCULARO_CAMERA");
  EXPECT_TRUE(InstallCameraFromEnvironment());
  EXPECT_NE(Installed(), nullptr);
}

}  // namespace
