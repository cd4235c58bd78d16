// The V4L2 camera unplugged while it streams: the stream ended, the node let go at once, every
// request but a stop not connected, and the camera found again by what it is when it is back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;
using Clock = std::chrono::steady_clock;
using kit_test::SetFeature;

TEST_F(V4l2Stream, UnpluggingEndsTheStreamAndPluggingInAgainStreamsAgain) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  kit_test::Lent held = stream_->Next();
  ASSERT_EQ(held.error, 0u);
  fake_->Unplug(kNode);
  const auto* lent = reinterpret_cast<const uint8_t*>(uintptr_t{held.address});
  EXPECT_EQ(held.bytes, Bytes(lent, lent + held.length)) << "the lent frame stays readable";
  EXPECT_EQ(stream_->Next().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  uint8_t reply[16] = {16};
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(10, 10000, 0), reply, 16),
            static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED))
      << "the stream stays ended";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "at once, not at the time limit";
  EXPECT_EQ(stream_->Stop(), 0u);
  EXPECT_EQ(Start(Mjpeg(1)), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED)) << "not plugged in again yet";

  fake_->Replug(kNode);
  ASSERT_EQ(Start(Mjpeg(2)), 0u) << "opened again";
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  EXPECT_TRUE(WasSent(f.bytes));
  EXPECT_EQ(fake_->CurrentFormat(kNode).width, 160u);
}

// The camera found unplugged lets go of its node at once (its buffers unmapped, its descriptor
// closed), so that the kernel can give the camera its number back; every request but a stop is
// then ERROR_DEVICE_NOT_CONNECTED, until the camera is back, here under another node (the
// kernel's choice while a dead node is still held open): a start finds it there.
TEST_F(V4l2Stream, UnpluggedTheNodeIsLetGoAndEveryRequestIsNotConnectedUntilTheCameraIsBack) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  ASSERT_EQ(stream_->Next().error, 0u);
  fake_->Unplug(kNode);
  EXPECT_EQ(stream_->Next().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(fake_->OpenHandles(), 0u) << "the descriptor is closed at once";
  EXPECT_EQ(fake_->Mappings(), 0u);

  const DWORD kGone = ERROR_DEVICE_NOT_CONNECTED;
  uint8_t out[1024] = {};
  uint8_t reply[16] = {16};
  struct Request {
    const char* what;
    DWORD code;
    Bytes in;
    DWORD out_size;
  };
  const Request requests[] = {
      {"feature list", wire::kFeatureList, {}, 0},
      {"get", wire::kGetFeature, kit_test::U32(18), 4},
      {"set", wire::kSetFeature, kit_test::SetRequest(18, 5), 0},
      {"format", wire::kVideoFormat, kit_test::FormatRequest(Mjpeg(1)), sizeof(wire::FrameFormat)},
      {"start", wire::kStartStream, kit_test::StartRequest(Mjpeg(1), 333333), 0},
      {"next frame", wire::kNextFrame, kit_test::FrameRequest(8, 100, 0), 16},
      {"still formats", wire::kStillFormats, kit_test::U32(1), sizeof out},
      {"still", wire::kStillImage, kit_test::FormatRequest(Mjpeg(1)), 0},
  };
  for (const Request& r : requests) {
    void* to = r.code == wire::kNextFrame ? static_cast<void*>(reply) : out;
    EXPECT_EQ(Call(*cam_, r.code, r.in, r.out_size != 0 ? to : nullptr, r.out_size), kGone) << r.what;
  }
  EXPECT_EQ(Call(*cam_, wire::kStopStream, {}, nullptr, 0), 0u) << "a stop has nothing to stop";
  EXPECT_EQ(fake_->OpenHandles(), 0u) << "no request keeps a node open";

  fake_->Replug(kNode, "/dev/video1");
  ASSERT_EQ(stream_->Stop(), 0u);
  ASSERT_EQ(Start(Mjpeg(1)), 0u) << "found again at /dev/video1";
  EXPECT_TRUE(fake_->Streaming("/dev/video1"));
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  EXPECT_EQ(fake_->FramesDequeued("/dev/video1"), 1u);
  EXPECT_EQ(SetFeature(*cam_, 18, 5), 0u);
  EXPECT_EQ(fake_->ControlValue("/dev/video1", V4L2_CID_BRIGHTNESS), 5);
}

// A frame still lent when a request finds the camera gone stays readable: its buffers, and the
// descriptor with them, go once it is handed back.
TEST_F(V4l2Stream, AFrameLentWhenTheCameraGoesKeepsItsBufferUntilHandedBack) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  kit_test::Lent held = stream_->Next();
  ASSERT_EQ(held.error, 0u);
  fake_->Unplug(kNode);
  EXPECT_EQ(SetFeature(*cam_, 18, 1), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  const auto* lent = reinterpret_cast<const uint8_t*>(uintptr_t{held.address});
  EXPECT_EQ(held.bytes, Bytes(lent, lent + held.length));
  EXPECT_EQ(fake_->OpenHandles(), 1u);
  EXPECT_EQ(stream_->Next().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(fake_->OpenHandles(), 0u);
  EXPECT_EQ(fake_->Mappings(), 0u);
}

// The camera is found again by what it is: its driver and card, and its serial number where it
// has one (then at any port), else its bus. Another camera, or the same model at another port
// with no serial number to tell, is not taken; the camera back but held by another program is
// busy.
TEST_F(V4l2Stream, TheCameraIsFoundAgainByWhatItIs) {
  struct Case {
    const char* what;
    std::string serial;  // the unplugged camera's
    std::string card, bus, serial_back;
    bool held;
    DWORD start;
  };
  const std::string card = fakev4l2::KitCamera().card, bus = fakev4l2::KitCamera().bus;
  const Case cases[] = {
      {"the same camera", "", card, bus, "", false, 0},
      {"another card", "", "Other Camera: Video", bus, "", false, ERROR_DEVICE_NOT_CONNECTED},
      {"another port, no serial number", "", card, "usb-dummy_hcd.0-2", "", false,
       ERROR_DEVICE_NOT_CONNECTED},
      {"another port, the same serial number", "0001", card, "usb-dummy_hcd.0-2", "0001", false, 0},
      {"the same port, another serial number", "0001", card, bus, "0002", false, ERROR_DEVICE_NOT_CONNECTED},
      {"held by another program", "", card, bus, "", true, ERROR_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakev4l2::CameraDef def = fakev4l2::KitCamera();
    def.serial = c.serial;
    Use(def);
    ASSERT_EQ(Start(Mjpeg(1)), 0u);
    ASSERT_EQ(stream_->Next().error, 0u);
    fake_->Unplug(kNode);
    ASSERT_EQ(stream_->Next().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    ASSERT_EQ(stream_->Stop(), 0u);
    fakev4l2::CameraDef back = fakev4l2::KitCamera();
    back.card = c.card;
    back.bus = c.bus;
    back.serial = c.serial_back;
    fake_->AddCamera("/dev/video2", back);
    int other = -1;
    if (c.held) {
      other = fake_->Open("/dev/video2", 0);
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      ASSERT_EQ(fake_->Ioctl(other, VIDIOC_S_FMT, &f), 0);
    }
    EXPECT_EQ(Start(Mjpeg(1)), c.start);
    EXPECT_EQ(fake_->Streaming("/dev/video2"), c.start == 0);
    if (other >= 0) fake_->Close(other);
    ASSERT_EQ(stream_->Stop(), 0u);
  }
}

// Each camera that says which device "CAM1:" is says on standard error, in one line each, that
// the camera was unplugged and where it is back.
TEST_F(V4l2Stream, UnpluggingAndPluggingInAgainAreSaidOnStandardError) {
  v4l2::Camera announcing(fake_, kNode, nullptr, true);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(announcing.Open(), 0u);
  kit_test::Stream s(announcing);
  ASSERT_EQ(s.Start(Mjpeg(1), 333333), 0u);
  ASSERT_EQ(s.Next().error, 0u);
  fake_->Unplug(kNode);
  EXPECT_EQ(s.Next().error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(kit_test::SetFeature(announcing, 18, 1), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  fake_->Replug(kNode, "/dev/video1");
  EXPECT_EQ(s.Stop(), 0u);
  EXPECT_EQ(s.Start(Mjpeg(1), 333333), 0u);
  EXPECT_EQ(s.Stop(), 0u);
  announcing.Close();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string card = fakev4l2::KitCamera().card;
  EXPECT_EQ(said, "CAM1: is the V4L2 camera /dev/video0, " + card + " (uvcvideo, " +
                      fakev4l2::KitCamera().bus +
                      ")\n"
                      "CAM1: /dev/video0 (" +
                      card +
                      ") was unplugged (ENODEV): its node is closed; requests "
                      "fail with error 1167 until it is plugged in again\n"
                      "CAM1: " +
                      card + " is plugged in again, at /dev/video1\n");
}

TEST_F(V4l2Stream, UnpluggingEndsANextFrameWaitingOnAnotherThread) {
  EXPECT_EQ(EndOfAWait([&] { fake_->Unplug(kNode); }), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

}  // namespace
