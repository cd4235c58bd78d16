// What the V4L2 camera makes of a device's errno: the platform's number and its name, the trace's
// word for it, and the line on standard error when a stream cannot start for a reason a user can
// act on (a USB bus without the bandwidth, a device in use).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "drivers/v4l2/errors.h"
#include "drivers/v4l2/trace.h"
#include "platform/diagnostics.h"
#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;

// Follows a device's errno through the camera: to a platform status, to the words in the trace,
// and to the line a user sees on standard error. Some tests call the translating functions
// directly; the V4l2Bandwidth ones start streams on a fake device with a limited bus, so that the
// errors arise as they would in use. This text is shared by the expectations for the trace, the
// meaning and the printed line, which therefore have to agree word for word.
constexpr char kNoBandwidth[] =
    "not enough USB bandwidth for this format: try a smaller size, a lower rate, or another USB "
    "port/controller";

// Several errnos share a status, such as EACCES and EPERM with 5 or EAGAIN and ETIMEDOUT with 258,
// so the errno cannot be recovered from the status. Each status must also have a name in the
// platform's table.
TEST(V4l2Errors, EachErrnoBecomesANamedPlatformError) {
  struct Case {
    int error;
    DWORD status;
    const char* name;
  };
  const Case cases[] = {
      {ENOENT, 2, "ERROR_FILE_NOT_FOUND"},
      {EACCES, 5, "ERROR_ACCESS_DENIED"},
      {EPERM, 5, "ERROR_ACCESS_DENIED"},
      {EBUSY, 170, "ERROR_BUSY"},
      {ENOSPC, 1450, "ERROR_NO_SYSTEM_RESOURCES"},
      {ENODEV, 1167, "ERROR_DEVICE_NOT_CONNECTED"},
      {ENXIO, 1167, "ERROR_DEVICE_NOT_CONNECTED"},
      {EINVAL, 87, "ERROR_INVALID_PARAMETER"},
      {ERANGE, 87, "ERROR_INVALID_PARAMETER"},
      {ENOTTY, 50, "ERROR_NOT_SUPPORTED"},
      {ENOMEM, 8, "ERROR_NOT_ENOUGH_MEMORY"},
      {EAGAIN, 258, "WAIT_TIMEOUT"},
      {ETIMEDOUT, 258, "WAIT_TIMEOUT"},
      {EMFILE, 4, "ERROR_TOO_MANY_OPEN_FILES"},
      {EIO, 31, "ERROR_GEN_FAILURE"},
      {EPROTO, 31, "ERROR_GEN_FAILURE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v4l2::PlatformError(c.error), c.status) << v4l2::ErrnoName(c.error);
    const char* name = platform::ErrorName(c.status);
    ASSERT_NE(name, nullptr) << c.status;
    EXPECT_STREQ(name, c.name);
  }
}

TEST(V4l2Errors, TheTraceSaysWhatEnospcMeans) {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_STREAMON, &type, &type, ENOSPC),
            std::string("VIDIOC_STREAMON: ENOSPC (") + kNoBandwidth + ")");
  // EBUSY gets no explanation in the trace, although the line for a failed start does have words
  // for it.
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_STREAMON, &type, &type, EBUSY), "VIDIOC_STREAMON: EBUSY");
}

// A bus with room for 10 MB a second: 640x480 frames (614400 bytes) fit at 15 a second, not 30;
// 160x120 ones at 30.
class V4l2Bandwidth : public V4l2Test {
 protected:
  void SetUp() override {
    fakev4l2::CameraDef def = fakev4l2::KitCamera();
    // In bytes a second. 640x480 takes 614400 x 30 = 18432000 at 30 frames and 614400 x 15 =
    // 9216000 at 15, so only the lower rate stays within the limit.
    def.usb_bandwidth = 10000000;
    Use(def);
  }
};

TEST_F(V4l2Bandwidth, AStartThatNeedsMoreFailsWithItsOwnNumberAndASmallerOneStreams) {
  struct Case {
    uint32_t selector;
    uint32_t interval;
    DWORD status;
  };
  const Case cases[] = {
      {Mjpeg(1), 333333, ERROR_NO_SYSTEM_RESOURCES},
      {Mjpeg(1), 666666, 0},
      {Mjpeg(2), 333333, 0},
  };
  for (const Case& c : cases) {
    kit_test::Stream stream(*cam_);
    EXPECT_EQ(stream.Start(c.selector, c.interval), c.status) << c.selector << " " << c.interval;
    EXPECT_EQ(fake_->Streaming(kNode), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(stream.Next().error, 0u);
    }
    // Stopping succeeds even when the start was refused, so a caller need not remember which of
    // the two happened.
    EXPECT_EQ(stream.Stop(), 0u);
  }
  const std::string refused = std::string("VIDIOC_STREAMON: ENOSPC (") + kNoBandwidth + ")";
  std::vector<std::string> lines = Trace();
  // The three cases make one refused VIDIOC_STREAMON and two that work; whole lines are compared,
  // so a changed wording would count as 0.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 1) << "in the trace, with what it means";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "VIDIOC_STREAMON: OK"), 2);
}

// The line the window program (and ocularo-check) leaves on standard error: once for a failure
// repeated, again after a start that worked.
TEST_F(V4l2Bandwidth, AFailedStartSaysWhyOnStandardError) {
  // A second camera on the same fake device, with an empty trace sink: the lines on standard error
  // do not depend on tracing.
  v4l2::Camera announcing(fake_, kNode, v4l2::TraceSink{}, true);
  ::testing::internal::CaptureStderr();
  // Opening prints a line of its own. It is captured and dropped separately so that the
  // comparisons below can demand the exact output.
  ASSERT_EQ(announcing.Open(), 0u);
  ::testing::internal::GetCapturedStderr();  // which device it is
  kit_test::Stream stream(announcing);
  const std::string no_room = std::string("CAM1: /dev/video0 640x480 at 30 fps: ") + kNoBandwidth +
                              "; starting the stream fails with error 1450\n";

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(stream.Start(Mjpeg(1), 333333), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  // The same failure again adds nothing: the captured text must equal a single copy of the line.
  EXPECT_EQ(stream.Start(Mjpeg(1), 333333), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), no_room);

  ::testing::internal::CaptureStderr();
  // A start that works prints nothing but ends the silence, so the next refusal is announced again
  // in the same words.
  EXPECT_EQ(stream.Start(Mjpeg(2), 333333), 0u);
  EXPECT_EQ(stream.Stop(), 0u);
  EXPECT_EQ(stream.Start(Mjpeg(1), 333333), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), no_room) << "nothing for the start that worked";

  // Another program holds the device: EBUSY keeps its words.
  const int other = fake_->Open(kNode, 0);
  v4l2_requestbuffers r{};
  r.count = 2;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  // Under V4L2, the file handle that allocates buffers owns the device's queue, so another handle
  // gets EBUSY without any stream running.
  ASSERT_EQ(fake_->Ioctl(other, VIDIOC_REQBUFS, &r), 0);
  ::testing::internal::CaptureStderr();
  // 160x120 at this rate fits the bus, as shown above, so the other handle is the only thing in
  // the way. This failure directly follows a different one and is still announced.
  EXPECT_EQ(stream.Start(Mjpeg(2), 333333), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CAM1: /dev/video0 160x120 at 30 fps: in use by another program; starting the stream fails "
            "with error 170\n");
  fake_->Close(other);
  announcing.Close();
}

TEST(V4l2Errors, OnlyFailuresAUserCanActOnHaveWords) {
  EXPECT_STREQ(v4l2::StartFailureMeaning(ERROR_NO_SYSTEM_RESOURCES), kNoBandwidth);
  EXPECT_STREQ(v4l2::StartFailureMeaning(ERROR_BUSY), "in use by another program");
  EXPECT_STREQ(v4l2::StartFailureMeaning(ERROR_DEVICE_NOT_CONNECTED), "unplugged");
  // Null means that there is nothing useful to tell a user; 0, success, is among these.
  for (DWORD status : {0u, 31u, 87u, 258u}) EXPECT_EQ(v4l2::StartFailureMeaning(status), nullptr) << status;
  EXPECT_EQ(v4l2::StartFailureLine("/dev/video2", 1280, 720, 0xFFFFFFFFu, ERROR_DEVICE_NOT_CONNECTED),
            "CAM1: /dev/video2 1280x720: unplugged; starting the stream fails with error 1167")
      << "no rate for the device's own";
  // The rate is 10000000 / 1333333 = 7.5, shown with its decimal, while 30 is printed without one.
  // The line has no newline at its end, unlike the text captured from standard error.
  EXPECT_EQ(v4l2::StartFailureLine("/dev/video2", 320, 240, 1333333, ERROR_BUSY),
            "CAM1: /dev/video2 320x240 at 7.5 fps: in use by another program; starting the stream fails with "
            "error 170");
}

}  // namespace
