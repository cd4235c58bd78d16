// The V4L2 trace: one line per ioctl with its fields and result; and requests from several
// threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "drivers/v4l2/trace.h"
#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;

// The trace lines of a stretch that match a pattern.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (const std::string& l : lines) {
    // regex_match wants the whole line to fit, so a pattern ending in "OK" leaves out failed calls
    // and lines with anything extra.
    if (std::regex_match(l, re)) out.push_back(l);
  }
  return out;
}

using V4l2Trace = V4l2Test;

TEST_F(V4l2Trace, AStartThreeFramesAndAStop) {
  kit_test::Stream stream(*cam_);
  // The trace already holds lines from before the start; remembering its length lets them be cut
  // off below.
  const size_t before = Trace().size();
  ASSERT_EQ(stream.Start(Mjpeg(1), 333333), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stream.Next().error, 0u);
  ASSERT_EQ(stream.Stop(), 0u);
  std::vector<std::string> lines = Trace();
  lines.erase(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(before));
  // The first three lines are compared by position because their order counts: the format decides
  // the buffer size, 640 x 480 x 2 = 614400, so it must be set before buffers are requested.
  EXPECT_EQ(lines.front(), "VIDIOC_S_FMT MJPG 640x480 -> MJPG 640x480 bytesperline 0 sizeimage 614400: OK");
  EXPECT_EQ(lines[1], "VIDIOC_S_PARM 1/30 -> 1/30 capability 0x1000: OK");
  EXPECT_EQ(lines[2], "VIDIOC_REQBUFS count 4 mmap -> count 4: OK");
  EXPECT_EQ(Matching(lines, R"(VIDIOC_QUERYBUF index \d -> offset 0x[0-9a-f]+ length 614400: OK)").size(),
            4u);
  EXPECT_EQ(Matching(lines, R"(mmap offset 0x[0-9a-f]+ length 614400 -> 0x[0-9a-f]+: OK)").size(), 4u);
  // Three frames are fetched, but the second and third requests each hand back the one before; the
  // third frame is still lent at the stop, hence two and not three.
  EXPECT_EQ(Matching(lines, R"(VIDIOC_QBUF index \d: OK)").size(), 4u + 2u) << "four, and two handed back";
  EXPECT_EQ(Matching(lines, "VIDIOC_STREAMON: OK").size(), 1u);
  const std::vector<std::string> frames =
      Matching(lines, R"(VIDIOC_DQBUF -> index \d bytesused \d+ sequence \d+ flags 0x[0-9a-f]+: OK)");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].rfind("VIDIOC_DQBUF -> index 1 bytesused ", 0), 0u) << "the first frame was dropped";
  EXPECT_EQ(Matching(lines, "VIDIOC_DQBUF: EAGAIN").empty(), false) << "it waited for a frame";
  // The stream is switched off before the buffers are released with a count of 0. These are the
  // last two lines, so no unmapping is traced between them.
  EXPECT_EQ(lines[lines.size() - 2], "VIDIOC_STREAMOFF: OK");
  EXPECT_EQ(lines.back(), "VIDIOC_REQBUFS count 0 mmap -> count 0: OK");
}

TEST(V4l2TraceLines, FieldsInAndOut) {
  v4l2_control c{V4L2_CID_BRIGHTNESS, 1000};
  v4l2_control back{V4L2_CID_BRIGHTNESS, 64};
  // The record before the call and the one after it are passed separately: 1000 is what was asked
  // for, 64 what the device made of it. When the call fails, the line has no arrow and ends with
  // the name of the errno.
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_S_CTRL, &c, &back, 0), "VIDIOC_S_CTRL 0x00980900 = 1000 -> 64: OK");
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_S_CTRL, &c, &c, ERANGE), "VIDIOC_S_CTRL 0x00980900 = 1000: ERANGE");
  v4l2_frmivalenum v{};
  v.pixel_format = V4L2_PIX_FMT_MJPEG;
  v.width = 160;
  v.height = 120;
  v4l2_frmivalenum out = v;
  out.type = V4L2_FRMIVAL_TYPE_STEPWISE;
  // A stepwise range is given as shortest, longest and step, and the line prints them in that
  // order.
  out.stepwise = {{1, 30}, {1, 10}, {1, 30}};
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_ENUM_FRAMEINTERVALS, &v, &out, 0),
            "VIDIOC_ENUM_FRAMEINTERVALS MJPG 160x120 index 0 -> stepwise 1/30..1/10 step 1/30: OK");
  v.index = 1;
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_ENUM_FRAMEINTERVALS, &v, &v, EINVAL),
            "VIDIOC_ENUM_FRAMEINTERVALS MJPG 160x120 index 1: EINVAL");
  v4l2_queryctrl q{};
  // The flag asks for the next control after the given id. The line says so with "after" and
  // prints the id without the flag bit.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CID_BRIGHTNESS;
  v4l2_queryctrl a{};
  a.id = V4L2_CID_CONTRAST;
  a.type = V4L2_CTRL_TYPE_INTEGER;
  // Nine bytes are the eight letters and the closing zero.
  std::memcpy(a.name, "Contrast", 9);
  a.maximum = 95;
  a.step = 1;
  a.default_value = 32;
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_QUERYCTRL, &q, &a, 0),
            "VIDIOC_QUERYCTRL after 0x00980900 -> 0x00980901 \"Contrast\" integer 0..95 step 1 default "
            "32 flags "
            "0x0: OK");
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(v4l2::DescribeIoctl(VIDIOC_STREAMOFF, &type, &type, ENODEV), "VIDIOC_STREAMOFF: ENODEV");
  // An ioctl number the trace does not know is printed as eight hex digits, with none of its
  // fields.
  EXPECT_EQ(v4l2::DescribeIoctl(0x1234, &type, &type, 0), "ioctl 0x00001234: OK");
  EXPECT_EQ(v4l2::FourccText(V4L2_PIX_FMT_YUYV), "YUYV");
  // The big-endian variant sets the top bit of the last character; the text shows the plain letter
  // and adds "-BE".
  EXPECT_EQ(v4l2::FourccText(v4l2_fourcc_be('R', 'G', 'B', 'R')), "RGBR-BE");
}

// The platform's ioctl trace (OCULARO_TRACE=ioctl) reads the camera's records as it reads the
// simulated camera's.
TEST_F(V4l2Trace, TheIoctlTraceDecodesTheCamerasRecords) {
  const Bytes start = kit_test::StartRequest(Mjpeg(2), 666666);
  // 28 is the full length of the start request, and the description must name its fields with
  // their values.
  EXPECT_NE(
      cam_->DescribeRequest(wire::kStartStream, start.data(), 28).find("format 1, frame 2, interval 666666"),
      std::string::npos)
      << cam_->DescribeRequest(wire::kStartStream, start.data(), 28);
  const wire::FrameReply reply{16, 0, 0x40002000, 23456};
  const Bytes next = kit_test::FrameRequest(10, 10000, 0);
  EXPECT_NE(cam_->DescribeReply(wire::kNextFrame, next.data(), 16, &reply, 16).find("23456"),
            std::string::npos);
  EXPECT_STREQ(cam_->RequestName(wire::kNextFrame), "CAMREQ_NEXT_FRAME");
}

// With OCULARO_TRACE=v4l2 the lines go to the platform's trace, stamped as its own are.
TEST(V4l2TraceDeathTest, OcularoTraceV4l2SendsTheLinesToThePlatformsTrace) {
  // The threadsafe style runs the test binary anew for the child, so the trace setting made in
  // run() meets a fresh process and does not leak into the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    setenv("OCULARO_TRACE", "v4l2", 1);
    auto fake = std::make_shared<fakev4l2::FakeDevices>();
    fake->AddCamera(kNode, fakev4l2::KitCamera());
    v4l2::Camera cam(fake, kNode);
    const DWORD opened = cam.Open();
    cam.Close();
    // The exit code carries the result of the open, so a failed open fails the test even if the
    // lines look right.
    std::exit(opened == 0 ? 0 : 1);
  };
  EXPECT_EXIT(
      run(), ::testing::ExitedWithCode(0),
      "^ +[0-9]+\\.[0-9]{3} main +v4l2 open /dev/video0: fd [0-9]+\n"
      " +[0-9]+\\.[0-9]{3} main +v4l2 VIDIOC_QUERYCAP -> driver \"uvcvideo\" card \"VM UVC Test Camera: "
      "Video\" bus \"usb-dummy_hcd.0-1\" caps 0x[0-9a-f]+ device_caps 0x04200001: OK\n");
}

// Feature requests and stills on one thread while another streams (run under ThreadSanitizer).
TEST_F(V4l2Trace, RequestsFromSeveralThreadsAtOnce) {
  kit_test::Stream stream(*cam_);
  ASSERT_EQ(stream.Start(Mjpeg(2), 333333), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread worker([&] {
    while (!stop) {
      if (stream.Next().error != 0) return;
      ++frames;
    }
  });
  std::thread lists([&] {
    for (int i = 0; i < 20; ++i) {
      DWORD size = 0;
      EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, nullptr, 0, &size), 0u);
      // The list is a 4-byte head and seven records of 16 bytes, 116 in all.
      EXPECT_EQ(size, 4u + 16 * 7);
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(kit_test::SetFeature(*cam_, 18, i), 0u);
    // Only this thread writes feature 18, so it must read back its own value whatever the other
    // two are doing.
    EXPECT_EQ(kit_test::GetFeature(*cam_, 18), i);
  }
  DWORD size = 0;
  // The stream runs at 160 x 120, so a still at 640 x 480 makes it pause and resume under the
  // worker's requests.
  EXPECT_EQ(Call(*cam_, wire::kStillImage, kit_test::FormatRequest(Mjpeg(1)), nullptr, 0, &size), 0u);
  lists.join();
  while (frames < 3) std::this_thread::yield();
  stop = true;
  // Joined before the stop, so that the stop does not cut off a request of the worker and the
  // stream object is used by one thread at a time.
  worker.join();
  EXPECT_EQ(stream.Stop(), 0u);
}

}  // namespace
