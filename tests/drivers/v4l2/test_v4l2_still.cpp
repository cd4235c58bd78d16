// The V4L2 camera's stills: one whole frame at a Motion-JPEG size, with or without a stream,
// and the stream going on by itself afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;

// Takes stills from the fake camera without a stream, beside one of the same size and beside one
// of another size, then with no frames coming and with requests that must fail. Each still is
// checked from two sides: the picture's bytes or decoded width, and the fake's log of ioctl names,
// which tells whether the stream was switched off or the format set again. The log grows until it
// is cleared, so tests clear it just before the still they count. Streams run through a helper
// that hands back the frame lent before when it asks for the next.
class V4l2Still : public V4l2Test {
 protected:
  // A still as the program takes one: the size query, then the fetch.
  DWORD Still(uint16_t frame, Bytes* bytes) {
    DWORD size = 0;
    const Bytes request = kit_test::FormatRequest(Mjpeg(frame));
    // A null buffer asks for the size, and the camera already takes the picture to answer it. The
    // fetch below then gets that same picture, so the size fits. On an error *bytes stays as it
    // was.
    if (DWORD error = Call(*cam_, wire::kStillImage, request, nullptr, 0, &size)) return error;
    bytes->assign(size, 0);
    DWORD returned = 0;
    DWORD error = Call(*cam_, wire::kStillImage, request, bytes->data(), size, &returned);
    EXPECT_EQ(returned, size);
    return error;
  }
  size_t Count(const std::string& name) {
    std::vector<std::string> calls = fake_->Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
};

TEST_F(V4l2Still, AStillAtEachSizeWithNoStream) {
  for (uint16_t frame : {1, 2}) {
    // Cleared for each size, so that the counts of 1 below belong to one still.
    fake_->ClearCalls();
    Bytes still;
    ASSERT_EQ(Still(frame, &still), 0u) << frame;
    EXPECT_EQ(fake_->CurrentFormat(kNode).width, frame == 1 ? 640u : 160u);
    EXPECT_TRUE(WasSent(still)) << "a whole frame, byte for byte";
    EXPECT_EQ(Count("VIDIOC_S_FMT"), 1u) << "the size query took it, the fetch got that one";
    EXPECT_EQ(Count("VIDIOC_STREAMON"), 1u);
    EXPECT_FALSE(fake_->Streaming(kNode));
  }
  // The buffers mapped for a still are unmapped again once it is done.
  EXPECT_EQ(fake_->Mappings(), 0u);
}

TEST_F(V4l2Still, AtTheStreamsSizeTheStillIsTheStreamsNextFrame) {
  kit_test::Stream stream(*cam_);
  ASSERT_EQ(stream.Start(Mjpeg(1), 333333), 0u);
  ASSERT_EQ(stream.Next().error, 0u);
  fake_->ClearCalls();
  Bytes still;
  ASSERT_EQ(Still(1, &still), 0u);
  EXPECT_TRUE(WasSent(still));
  EXPECT_EQ(Count("VIDIOC_STREAMOFF"), 0u) << "the stream went on";
  EXPECT_EQ(stream.Next().error, 0u);
}

TEST_F(V4l2Still, AtAnotherSizeTheStreamPausesAndResumesAsItWas) {
  kit_test::Stream stream(*cam_);
  // 666666 differs from the 333333 the camera runs at when no interval is asked for, so a resume
  // that forgot the interval would show.
  ASSERT_EQ(stream.Start(Mjpeg(1), 666666), 0u);
  kit_test::Lent held = stream.Next();
  ASSERT_EQ(held.error, 0u);
  fake_->ClearCalls();
  Bytes still;
  ASSERT_EQ(Still(2, &still), 0u);
  EXPECT_TRUE(fake_->Streaming(kNode));
  EXPECT_EQ(fake_->CurrentFormat(kNode).width, 640u) << "back at the stream's size";
  EXPECT_EQ(fake_->CurrentInterval(kNode), 666666u) << "and interval";
  // One STREAMON for the still and one for the resumed stream.
  EXPECT_EQ(Count("VIDIOC_STREAMON"), 2u);
  // The lent address is a 32-bit number, widened before it becomes a pointer. Reading through it
  // compares the lent memory itself with the copy in held.bytes.
  const auto* lent = reinterpret_cast<const uint8_t*>(uintptr_t{held.address});
  EXPECT_EQ(held.bytes, Bytes(lent, lent + held.length)) << "the frame lent before is still there";
  kit_test::Lent next = stream.Next();
  ASSERT_EQ(next.error, 0u) << "its hand-back is taken";
  EXPECT_TRUE(WasSent(next.bytes));
  testsupport::Picture p;
  ASSERT_TRUE(testsupport::ReferenceDecode(still, testsupport::PixelOrder::kRgb, &p));
  EXPECT_EQ(p.width, 160);
}

TEST_F(V4l2Still, TheStreamOnAnotherThreadGoesOnThroughStillsAtAnotherSize) {
  // The stream runs at 160 wide and the stills at 640, so a frame that ended up on the wrong side
  // is known by its width.
  kit_test::Stream stream(*cam_);
  ASSERT_EQ(stream.Start(Mjpeg(2), 333333), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::atomic<int> odd{0};
  std::atomic<DWORD> failed{0};
  std::thread worker([&] {
    while (!stop) {
      kit_test::Lent f = stream.Next();
      if (f.error != 0) {
        failed = f.error;
        return;
      }
      testsupport::Picture p;
      if (!testsupport::ReferenceDecode(f.bytes, testsupport::PixelOrder::kRgb, &p) || p.width != 160) ++odd;
      ++frames;
    }
  });
  for (int i = 0; i < 3; ++i) {
    Bytes still;
    ASSERT_EQ(Still(1, &still), 0u);
    testsupport::Picture p;
    ASSERT_TRUE(testsupport::ReferenceDecode(still, testsupport::PixelOrder::kRgb, &p));
    EXPECT_EQ(p.width, 640);
  }
  const int before = frames;
  // Waits up to 10000 rounds of at least 1 ms for two more frames, and gives up at once when the
  // worker has failed, since no more would come.
  for (int waited = 0; frames < before + 2 && failed == 0 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  worker.join();
  EXPECT_EQ(failed.load(), 0u) << "no request of the stream failed";
  EXPECT_GE(frames.load(), before + 2) << "the stream went on after the stills";
  EXPECT_EQ(odd.load(), 0) << "every frame of the stream is one of its size";
}

TEST_F(V4l2Still, NoFrameWithinFiveSecondsIsATimeout) {
  fake_->SetProducing(kNode, false);
  Bytes still;
  // The timeout already comes from the size query, where the picture is taken, so no fetch is
  // made.
  EXPECT_EQ(Still(1, &still), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(fake_->Streaming(kNode));
}

TEST_F(V4l2Still, OnlyMotionJpegSizesOfFormatOne) {
  DWORD size = 0;
  // Frames count from 1 and the format has two sizes, so 0 and 3 lie just outside the range; the
  // last selector is a valid size, but of the YUYV format.
  for (uint32_t selector : {Mjpeg(0), Mjpeg(3), wire::Selector(2, 1)}) {
    EXPECT_EQ(Call(*cam_, wire::kStillImage, kit_test::FormatRequest(selector), nullptr, 0, &size),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << std::hex << selector;
  }
  Bytes still;
  ASSERT_EQ(Still(2, &still), 0u);
  // One byte short is enough for the request to fail, rather than succeed with a cut picture.
  Bytes small(still.size() - 1);
  EXPECT_EQ(Call(*cam_, wire::kStillImage, kit_test::FormatRequest(Mjpeg(2)), small.data(),
                 static_cast<DWORD>(small.size()), &size),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
