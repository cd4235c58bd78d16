// Which device "CAM1:" is for each V4L2 value of OCULARO_CAMERA (and unset), and what opening
// it fails with when the device cannot be had.

#include <gtest/gtest.h>

#include <cstring>

#include "drivers/simcam/simcam.h"
#include "entry/install.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;

// Installs "CAM1:" from a setting string on a fake set of device nodes, then opens it by name as a
// program would. Install hands back the line that describes the choice, and OpenCam1 turns the
// open into one error number, so a test can compare what was announced with what happens. The
// installed device works on the same fake_ as the test, so a node unplugged, replugged or held
// after the install changes what the next open finds. A metadata node and a YUYV-only camera come
// before the Motion-JPEG camera, which makes the search order visible. At the end the devices are
// cleared before the open handles are counted.
class V4l2Open : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_->AddMetadataNode("/dev/video0");
    fake_->AddCamera("/dev/video1", YuyvOnly());
    fake_->AddCamera("/dev/video2", fakev4l2::KitCamera());
    fake_->AddMetadataNode("/dev/video3");
  }
  void TearDown() override {
    // The device table is global, so a device left in it would carry over into the next test. It
    // has to go before the count below.
    platform::ClearDevices();
    EXPECT_EQ(fake_->OpenHandles(), 0u);
  }
  static fakev4l2::CameraDef YuyvOnly() {
    fakev4l2::CameraDef def = fakev4l2::KitCamera();
    def.card = "YUYV Camera";
    // Motion-JPEG is the first format of the kit camera, so erasing that entry leaves a camera
    // that offers none.
    def.formats.erase(def.formats.begin());
    return def;
  }
  // Installs the value; returns its line.
  std::string Install(const char* value) {
    std::string error, note;
    // The install returns true even for a device that cannot be had; that failure waits for the
    // open. Only an unknown value makes it return false.
    EXPECT_TRUE(InstallCameraFromSetting(value, &error, nullptr, &note, fake_)) << error;
    return note;
  }
  // Opens "CAM1:" as the program does: 0 or the last error.
  static DWORD OpenCam1(HANDLE* handle = nullptr) {
    HANDLE h = CreateFileW(u"CAM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    if (handle != nullptr) {
      *handle = h;
    } else {
      CloseHandle(h);
    }
    return 0;
  }
  // The width of the first frame format of the device behind an open "CAM1:".
  static uint32_t FirstWidth(HANDLE h) {
    uint8_t record[68] = {};
    DWORD returned = 0;
    const Bytes request = kit_test::FormatRequest(Mjpeg(1));
    // A failed request gives width 0, which no test expects. The cast is there because
    // DeviceIoControl takes its input through a non-const pointer.
    if (!DeviceIoControl(h, kit::wire::kVideoFormat, const_cast<uint8_t*>(request.data()), 8, record, 68,
                         &returned, nullptr))
      return 0;
    uint32_t width = 0;
    // The width sits in bytes 12 to 15 of the 68-byte record; memcpy reads it without an alignment
    // demand on the byte array.
    std::memcpy(&width, record + 12, 4);
    return width;
  }

  std::shared_ptr<fakev4l2::FakeDevices> fake_ = std::make_shared<fakev4l2::FakeDevices>();
};

TEST_F(V4l2Open, V4l2TakesTheFirstCaptureDeviceOfferingMotionJpeg) {
  EXPECT_EQ(Install("v4l2"),
            "CAM1: is the V4L2 camera /dev/video2, VM UVC Test Camera: Video (uvcvideo, usb-dummy_hcd.0-1)");
  HANDLE h = nullptr;
  ASSERT_EQ(OpenCam1(&h), 0u);
  EXPECT_EQ(FirstWidth(h), 640u);
  CloseHandle(h);
  EXPECT_EQ(fake_->OpenHandles(), 0u) << "the probes closed what they opened";
}

TEST_F(V4l2Open, ANamedNodeIsThatNode) {
  for (const char* value : {"v4l2:/dev/video2", "/dev/video2"}) {
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(Install(value).rfind("CAM1: is the V4L2 camera /dev/video2, ", 0), 0u) << value;
    EXPECT_EQ(OpenCam1(), 0u) << value;
  }
  // A node named outright skips the Motion-JPEG condition of the search: /dev/video1 is passed
  // over by "v4l2" but accepted here, with a remark in its line.
  EXPECT_EQ(Install("/dev/video1"),
            "CAM1: is the V4L2 camera /dev/video1, YUYV Camera (uvcvideo, usb-dummy_hcd.0-1); "
            "it offers no Motion-JPEG format");
  EXPECT_EQ(OpenCam1(), 0u) << "it opens; the program then says it wants Motion-JPEG";
}

TEST_F(V4l2Open, UnsetTakesAV4l2CameraWhenThereIsOneElseTheSimulatedOne) {
  std::string note = Install(nullptr);
  EXPECT_EQ(note.rfind("CAM1: is the V4L2 camera /dev/video2", 0), 0u) << note;
  // AsSimCam gives null for a device that is not the simulated camera, so this checks the kind of
  // device as well as the line.
  EXPECT_EQ(simcam::AsSimCam(platform::FindDevice(u"CAM1:").get()), nullptr);
  // With /dev/video2 gone, nodes 0, 1 and 3 remain, and the line gives the reason each was passed
  // over, in node order.
  fake_->Unplug("/dev/video2");
  note = Install("");
  EXPECT_EQ(
      note,
      "CAM1: is the simulated camera (no V4L2 capture device offering Motion-JPEG (/dev/video0: not a video "
      "capture device; /dev/video1: no Motion-JPEG format; /dev/video3: not a video capture device))");
  EXPECT_NE(simcam::AsSimCam(platform::FindDevice(u"CAM1:").get()), nullptr);
}

TEST_F(V4l2Open, ADeviceThatCannotBeHadFailsTheOpenWithItsOwnNumber) {
  fake_->AddRefusingNode("/dev/video5", EACCES);
  fake_->AddRefusingNode("/dev/video6", ENODEV);
  fake_->AddOtherNode("/dev/video7");
  struct Case {
    const char* value;
    DWORD error;
    const char* line;
  };
  const Case cases[] = {
      {"/dev/video9", ERROR_FILE_NOT_FOUND,
       "CAM1: /dev/video9: no such device node (ENOENT); opening it fails with error 2"},
      {"/dev/video5", ERROR_ACCESS_DENIED,
       "CAM1: /dev/video5: no permission to open it (EACCES); opening it fails with error 5"},
      {"v4l2:/dev/video6", ERROR_DEVICE_NOT_CONNECTED,
       "CAM1: /dev/video6: no device behind it (unplugged) (ENODEV); opening it fails with error 1167"},
      {"/dev/video0", ERROR_NOT_SUPPORTED,
       "CAM1: /dev/video0: not a video capture device; opening it fails with error 50"},
      {"/dev/video7", ERROR_NOT_SUPPORTED,
       "CAM1: /dev/video7: not a V4L2 device (ENOTTY); opening it fails with error 50"},
  };

  // Each round installs over the device of the round before without clearing it, so the newer
  // install has to replace the older one.
  for (const Case& c : cases) {
    EXPECT_EQ(Install(c.value), c.line);
    EXPECT_EQ(OpenCam1(), c.error) << c.value << ": not 55, the number of an unregistered name";
  }
}

TEST_F(V4l2Open, ACameraHeldByAnotherProgramIsBusy) {
  const int other = fake_->Open("/dev/video2", 0);
  v4l2_requestbuffers r{};
  r.count = 2;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  // Opening a V4L2 node does not claim it; requesting buffers does. Without this call the camera
  // would still be free for the opens below.
  ASSERT_EQ(fake_->Ioctl(other, VIDIOC_REQBUFS, &r), 0);
  EXPECT_EQ(Install("/dev/video2"),
            "CAM1: /dev/video2: busy, held by another program (EBUSY); "
            "opening it fails with error 170");
  EXPECT_EQ(OpenCam1(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(Install("v4l2").rfind("CAM1: no V4L2 capture device offering Motion-JPEG (", 0), 0u);
  EXPECT_EQ(OpenCam1(), static_cast<DWORD>(ERROR_BUSY)) << "the busy camera's number, not the others'";
  // Closing the holder's descriptor gives the camera up. No new install follows, so the open has
  // to repeat the search.
  fake_->Close(other);
  EXPECT_EQ(OpenCam1(), 0u) << "looked for again at the open";
}

// The line goes to standard error when the program opens "CAM1:" (after the start-up checks
// that may refuse the start with their own one line), once.
TEST_F(V4l2Open, TheFirstOpenSaysWhichDeviceCam1IsOnStandardError) {
  ::testing::internal::CaptureStderr();
  const std::string note = Install("/dev/video2");
  // Reading the captured text also ends the capture, so a new one is started before the opens.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing said at the install";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenCam1(), 0u);
  EXPECT_EQ(OpenCam1(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), note + "\n");
  // A new install makes its line due again, and an open that fails prints it as well.
  Install("/dev/video9");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenCam1(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CAM1: /dev/video9: no such device node (ENOENT); opening it fails with error 2\n");
}

TEST_F(V4l2Open, NoCameraAtAllIsNotConnected) {
  fake_->Unplug("/dev/video2");
  EXPECT_EQ(Install("v4l2").rfind("CAM1: no V4L2 capture device offering Motion-JPEG", 0), 0u);
  // A search that finds no camera gives 1167, whereas naming an unsuitable node such as
  // /dev/video0 gives 50.
  EXPECT_EQ(OpenCam1(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(V4l2Open, OpeningAgainAfterPluggingInAgainWorks) {
  Install("/dev/video2");
  HANDLE h = nullptr;
  ASSERT_EQ(OpenCam1(&h), 0u);
  fake_->Unplug("/dev/video2");
  // The handle outlives its device here. Closing it must still release the fake's handle, which
  // TearDown counts.
  CloseHandle(h);
  EXPECT_EQ(OpenCam1(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  fake_->Replug("/dev/video2");
  ASSERT_EQ(OpenCam1(&h), 0u);
  EXPECT_EQ(FirstWidth(h), 640u);
  CloseHandle(h);
}

TEST_F(V4l2Open, OtherValuesAreNotV4l2AndAreRefused) {
  std::string error;
  bool unknown = false;
  EXPECT_FALSE(InstallCameraFromSetting("v4l2:", &error, &unknown, nullptr, fake_));
  EXPECT_TRUE(unknown);
  EXPECT_EQ(error.rfind("OCULARO_CAMERA=v4l2:: unknown value; expected sim, sim:FILE, replay:FILE, v4l2, "
                        "v4l2:/dev/videoN, /dev/videoN or none",
                        0),
            0u)
      << error;
  // Reset because the first call left it true; otherwise the check after the second call would
  // pass even if nothing had been written.
  unknown = false;
  EXPECT_FALSE(InstallCameraFromSetting("video0", &error, &unknown, nullptr, fake_));
  EXPECT_TRUE(unknown);
  // Starts with text in it, so the comparison below shows that the install clears the note.
  std::string note = "x";
  EXPECT_TRUE(InstallCameraFromSetting("sim", &error, nullptr, &note, fake_));
  EXPECT_EQ(note, "") << "only the V4L2 values and the default name the device";
}

}  // namespace
