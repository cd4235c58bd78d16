// The camera behind "CAM1:" as the OCULARO_CAMERA setting chooses it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "drivers/install.h"
#include "platform/driver.h"
#include "tests/drivers/simcam_support.h"

namespace {

using namespace simcam_test;

// Turns setting strings into an installed camera and checks what is then registered as "CAM1:": a
// simulated camera, a replayed recording or nothing. The tests pass the string directly or set
// OCULARO_CAMERA and let InstallCameraFromEnvironment read it. The device registry is shared by
// the whole process, so it is cleared after each test; a camera left there would hide an install
// that did nothing.
class InstallCamera : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearDevices(); }

  // The raw pointer outlives what FindDevice returned, so use it only while the device stays
  // registered, and fetch it again after another install.
  static simcam::SimCam* Installed() { return simcam::AsSimCam(platform::FindDevice(u"CAM1:").get()); }
};

TEST_F(InstallCamera, TheDefaultSimulatedCamera) {
  // An unset variable (null), an empty one and "sim" all mean the default camera. The cast gives
  // the list one element type; a bare nullptr beside string literals would not compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "sim"}) {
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
  const std::string text = R"({"formats": [{"width": 320, "height": 240, "intervals": [333333]}]})";
  WriteBytes(path, Bytes(text.begin(), text.end()));
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting(("sim:" + path).c_str(), &error)) << error;
  ASSERT_NE(Installed(), nullptr);
  EXPECT_EQ(Installed()->profile().formats.size(), 1u);
}

TEST_F(InstallCamera, ARecording) {
  const std::string path = TempPath("rec.mjpeg");
  WriteBytes(path, EncodeTestJpeg(48, 32, 0));
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting(("replay:" + path).c_str(), &error)) << error;
  ASSERT_NE(Installed(), nullptr);
  EXPECT_EQ(Installed()->profile().formats[0].width, 48u);
}

TEST_F(InstallCamera, NoneLeavesTheNameUnregistered) {
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting("sim", &error));
  // "none" counts as success and also removes the camera that "sim" has just installed.
  ASSERT_TRUE(InstallCameraFromSetting("none", &error));
  EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr);
}

TEST_F(InstallCamera, BadValuesSayWhy) {
  struct Case {
    const char* value;
    const char* error_start;
  };
  for (Case c : {Case{"simulated", "OCULARO_CAMERA: unknown value \"simulated\""},
                 Case{"sim:/nonexistent/x.json", "profile /nonexistent/x.json: cannot read: "},
                 Case{"replay:/nonexistent/x.mjpeg", "replay /nonexistent/x.mjpeg: cannot read: "},
                 Case{"sim:/tmp", "profile /tmp: cannot read: not a regular file"},
                 Case{"replay:/tmp", "replay /tmp: cannot read: not a regular file"}}) {
    std::string error;
    EXPECT_FALSE(InstallCameraFromSetting(c.value, &error)) << c.value;
    // rfind from position 0 tests for a prefix, so the system's own reason may follow "cannot
    // read: ".
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr);
  }
}

// What the process's main() does before the program starts: no camera and a setting that
// cannot be carried out both leave "CAM1:" unregistered.
TEST_F(InstallCamera, FromTheEnvironment) {
  for (const char* setting : {"none", "sim:/no/such/profile.json"}) {
    // Each round starts with a camera in place, so the null found afterwards shows that the second
    // setting removed it.
    setenv("OCULARO_CAMERA", "sim", 1);
    InstallCameraFromEnvironment();
    ASSERT_NE(Installed(), nullptr);
    setenv("OCULARO_CAMERA", setting, 1);
    InstallCameraFromEnvironment();
    EXPECT_EQ(platform::FindDevice(u"CAM1:"), nullptr) << setting;
  }
  unsetenv("OCULARO_CAMERA");
  InstallCameraFromEnvironment();
  EXPECT_NE(Installed(), nullptr);
}

}  // namespace
