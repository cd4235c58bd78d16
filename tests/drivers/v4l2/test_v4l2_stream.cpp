// The V4L2 camera's stream: buffers lent and handed back, frames byte for byte, time limits,
// stops and restarts, and the device's answers to the format and interval.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;
using Clock = std::chrono::steady_clock;

// Runs the stream requests against the fake device and checks both ends: the frames and error
// numbers the caller gets, and the ioctls, mappings, format and interval the device sees. A start
// sets the format, maps four buffers and queues them; each frame request names the address lent
// before, which puts that buffer back in the queue, and lends another; a stop unmaps them. Most
// tests go through the fixture's Start and stream_, which remembers the address to hand back.
// Where a wrong or missing hand-back matters, the request is built by hand with Call.
TEST_F(V4l2Stream, FramesArriveByteForByteWithTheirExactLengths) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  EXPECT_TRUE(fake_->Streaming(kNode));
  bool saw_trailing = false;
  for (int i = 0; i < 6; ++i) {
    kit_test::Lent f = stream_->Next();
    ASSERT_EQ(f.error, 0u) << i;
    EXPECT_LT(f.address, 0xFFFFFFFFu);
    EXPECT_TRUE(WasSent(f.bytes)) << "frame " << i << " is a frame the camera sent, whole";
    // 640 x 480 x 2 is 614400, the full size of a mapped buffer; a compressed frame fills less of
    // it.
    EXPECT_LT(f.length, 640u * 480 * 2) << "bytesused, not the buffer's length";
    // 0xD9 is the second byte of the JPEG end marker. Found 38 bytes from the end, it has 37 more
    // bytes behind it. One such frame among the six is enough.
    saw_trailing = saw_trailing || (f.bytes[f.length - 1] == 0 && f.bytes[f.length - 38] == 0xD9);
  }
  EXPECT_TRUE(saw_trailing) << "bytes after EOI are passed on";
  EXPECT_EQ(stream_->Stop(), 0u);
  EXPECT_FALSE(fake_->Streaming(kNode));
}

TEST_F(V4l2Stream, FourMappedBuffersBelow4GiBLentAndHandedBackInTurn) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  std::vector<std::string> calls = fake_->Calls();
  EXPECT_EQ(Count(calls, "VIDIOC_QUERYBUF"), 4u);
  EXPECT_EQ(Count(calls, "VIDIOC_QBUF"), 4u);
  EXPECT_EQ(fake_->Mappings(), 4u);
  // The four QBUFs of the start are cleared away, so the counts below show hand-backs alone.
  fake_->ClearCalls();
  kit_test::Lent first = stream_->Next();
  ASSERT_EQ(first.error, 0u);
  EXPECT_EQ(Count(fake_->Calls(), "VIDIOC_QBUF"), 0u) << "nothing to hand back yet";
  kit_test::Lent second = stream_->Next();
  ASSERT_EQ(second.error, 0u);
  EXPECT_NE(second.address, first.address);
  EXPECT_EQ(Count(fake_->Calls(), "VIDIOC_QBUF"), 1u) << "the first frame's buffer went back";
}

TEST_F(V4l2Stream, AWrongHandBackIsRefusedAndHandsNothingBack) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  // The reply record starts with its own size, 16, which the caller fills in before the request.
  uint8_t reply[16] = {16};
  DWORD returned = 0;
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 1000, 0x1000), reply, 16, &returned),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER))
      << "nothing was lent";
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  fake_->ClearCalls();
  // Three wrong answers while a frame is out: no hand-back at all, an address one byte off, and
  // one 4096 bytes below.
  for (uint32_t wrong : {0u, f.address + 1, f.address - 4096}) {
    EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(10, 1000, wrong), reply, 16, &returned),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << std::hex << wrong;
  }
  EXPECT_TRUE(fake_->Calls().empty()) << "the device saw none of them";
  // stream_ still holds the address of f, so this request hands it back. A refusal that dropped
  // the loan would make it fail.
  EXPECT_EQ(stream_->Next().error, 0u) << "the right one still goes back";
}

TEST_F(V4l2Stream, BuffersMappedAbove4GiBAreCopiedBelowIt) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  // The reply has room for a 32-bit address only, so a buffer mapped higher cannot be lent
  // directly; its bytes have to arrive through a copy.
  def.low_buffers = false;
  Use(def);
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  for (int i = 0; i < 3; ++i) {
    kit_test::Lent f = stream_->Next();
    ASSERT_EQ(f.error, 0u);
    EXPECT_TRUE(WasSent(f.bytes)) << i;
  }
  EXPECT_TRUE(stream_->Stop() == 0);
}

TEST_F(V4l2Stream, ANextFrameEndsWithTheTimeoutWhenNoFrameComes) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  ASSERT_EQ(stream_->Next().error, 0u);
  fake_->SetProducing(kNode, false);
  // Whatever was made already is taken first.
  DWORD error = 0;
  Clock::time_point start;
  do {
    // Set again in each round, so that only the wait that timed out is measured and not the frames
    // fetched before it.
    start = Clock::now();
    error = stream_->Next(300).error;
  } while (error == 0);
  EXPECT_EQ(error, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300)) << "not before its time limit";
  fake_->SetProducing(kNode, true);
  uint8_t reply[16] = {16};
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(10, 10000, 0), reply, 16), 0u)
      << "the stream goes on (the request that timed out had handed its buffer back)";
}

TEST_F(V4l2Stream, DamagedFramesAreQueuedAgainUnseen) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  fake_->DamageFrames(kNode, 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stream_->Next().error, 0u);
  // Three good frames and three damaged ones make at least six dequeues, though the caller saw
  // three.
  EXPECT_GE(fake_->FramesDequeued(kNode), 6u) << "three frames came marked V4L2_BUF_FLAG_ERROR";
}

TEST_F(V4l2Stream, AStopEndsANextFrameWaitingOnAnotherThread) {
  // The stop itself succeeds, and the wait it cuts short reports 995, which tells it apart from a
  // wait that ran out of time.
  EXPECT_EQ(EndOfAWait([&] { EXPECT_EQ(Call(*cam_, wire::kStopStream, {}, nullptr, 0), 0u); }),
            static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(V4l2Stream, ARestartMapsNewBuffersAndAStopLeavesNone) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  // This frame is not handed back, so the restart has to deal with a buffer that is still lent.
  ASSERT_EQ(stream_->Next().error, 0u);
  ASSERT_EQ(Start(Mjpeg(2)), 0u) << "a start while streaming starts anew";
  EXPECT_EQ(fake_->Mappings(), 4u) << "the old buffers are gone, the one lent too";
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  EXPECT_EQ(fake_->CurrentFormat(kNode).width, 160u);
  ASSERT_EQ(stream_->Stop(), 0u);
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  ASSERT_EQ(stream_->Stop(), 0u);
  EXPECT_EQ(fake_->Mappings(), 0u);
}

TEST_F(V4l2Stream, TheDeviceAnswersTheIntervalItStreamsAt) {
  struct Case {
    uint32_t selector, interval, device;
  };
  // The third number is the interval the device ends up with, in units of 100 ns. 500000 is 166667
  // away from 333333 but 166666 from 666666, so it goes to the slower one; 450000 is only 116667
  // away from 333333.
  for (Case c : {Case{Mjpeg(1), 333333, 333333}, Case{Mjpeg(1), 666666, 666666},
                 Case{Mjpeg(1), 500000, 666666},  // nearest of 1/30 and 1/15
                 Case{Mjpeg(2), 999999, 999999}, Case{Mjpeg(2), 450000, 333333},
                 Case{Mjpeg(1), wire::kAnyInterval, 333333}}) {
    fake_->ClearCalls();
    ASSERT_EQ(Start(c.selector, c.interval), 0u);
    EXPECT_EQ(fake_->CurrentInterval(kNode), c.device) << c.interval;
    const std::vector<std::string> calls = fake_->Calls();
    // With kAnyInterval no interval is set at all, and the device stays at its own, 333333.
    EXPECT_EQ(Count(calls, "VIDIOC_S_PARM"), c.interval == wire::kAnyInterval ? 0u : 1u) << c.interval;
    ASSERT_EQ(stream_->Next().error, 0u);
    ASSERT_EQ(stream_->Stop(), 0u);
  }
}

// A device that, as vivid does, takes a fraction it does not list for the next faster interval it
// has: the interval chosen is asked for as the fraction the device listed, so it streams at
// that one, not at 1/40 s for 333333/10000000, a hair short of 1/30.
TEST_F(V4l2Stream, AChosenIntervalIsAskedForAsTheFractionTheDeviceListed) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.next_faster_interval = true;
  // 250000 is in the list as the next faster neighbour of 333333: a fraction slightly too short
  // would land on it and be noticed.
  def.formats[0].frames[0].intervals = {250000, 333333, 400000, 666666};
  Use(def);
  {  // the device as it is: the truncated fraction gets the next faster interval
    const int fd = fake_->Open(kNode, 0);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {333333, 10000000};
    ASSERT_EQ(fake_->Ioctl(fd, VIDIOC_S_PARM, &parm), 0);
    ASSERT_EQ(fake_->CurrentInterval(kNode), 250000u);
    fake_->Close(fd);
  }
  struct Case {
    uint32_t selector, interval, device;
    const char* asked;
  };
  // 500000 is not in the list, so it goes out as 500000/10000000 reduced to 1/20, and the device
  // takes the next faster interval it has, 400000. The others go out as the listed fraction.
  for (Case c : {Case{Mjpeg(1), 333333, 333333, "1/30"}, Case{Mjpeg(1), 666666, 666666, "1/15"},
                 Case{Mjpeg(1), 400000, 400000, "1/25"}, Case{Mjpeg(1), 250000, 250000, "1/40"},
                 Case{Mjpeg(1), 500000, 400000, "1/20"},  // not listed: as it is
                 Case{Mjpeg(2), 999999, 999999, "1/10"}}) {
    const size_t before = Trace().size();
    ASSERT_EQ(Start(c.selector, c.interval), 0u);
    EXPECT_EQ(fake_->CurrentInterval(kNode), c.device) << c.interval;
    const std::vector<std::string> lines = Trace();
    // The trace is not cleared between rounds, so the search starts behind the lines of earlier
    // starts.
    const auto parm = std::find_if(lines.begin() + static_cast<ptrdiff_t>(before), lines.end(),
                                   [](const std::string& l) { return l.rfind("VIDIOC_S_PARM ", 0) == 0; });
    ASSERT_NE(parm, lines.end()) << c.interval;
    // The arrow after the fraction ends it, so a longer denominator with the same first digits
    // cannot pass.
    EXPECT_EQ(parm->rfind(std::string("VIDIOC_S_PARM ") + c.asked + " -> ", 0), 0u) << *parm;
    ASSERT_EQ(stream_->Stop(), 0u);
  }
}

TEST_F(V4l2Stream, AnotherFormatStreamsToo) {
  EXPECT_EQ(Start(wire::Selector(2, 1)), 0u) << "YUYV (the program would not decode it)";
  EXPECT_EQ(fake_->CurrentFormat(kNode).pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  // YUYV takes two bytes for each pixel, so the length is fixed at 38400, unlike that of a
  // Motion-JPEG frame.
  EXPECT_EQ(f.length, 160u * 120 * 2);
  EXPECT_TRUE(WasSent(f.bytes));
}

TEST_F(V4l2Stream, ADeviceHeldByAnotherProgramFailsTheStartWithBusy) {
  const int other = fake_->Open(kNode, 0);
  ASSERT_GE(other, 0);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  // Setting the format is enough for the fake to count the other descriptor as the holder.
  ASSERT_EQ(fake_->Ioctl(other, VIDIOC_S_FMT, &f), 0);
  EXPECT_EQ(Start(Mjpeg(1)), static_cast<DWORD>(ERROR_BUSY));
  uint8_t reply[16] = {16};
  // After the failed start there is no stream, so the request fails as not ready instead of
  // waiting out its 100 ms.
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 100, 0), reply, 16),
            static_cast<DWORD>(ERROR_NOT_READY));
  fake_->Close(other);
  EXPECT_EQ(Start(Mjpeg(1)), 0u) << "free again";
}

TEST_F(V4l2Stream, MalformedRequestsAreRefused) {
  // The size field says 28, the length of a full start request, but only these four bytes are
  // sent.
  EXPECT_EQ(Call(*cam_, wire::kStartStream, kit_test::U32(28), nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Start(wire::Selector(1, 9)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  uint8_t reply[16] = {16};
  // One byte less than the 16-byte reply needs.
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 100, 0), reply, 15),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A stop takes no input, so even four zero bytes are refused.
  EXPECT_EQ(Call(*cam_, wire::kStopStream, kit_test::U32(0), nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
