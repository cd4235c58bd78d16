// What the V4L2 camera tells of each frame in the longer next-frame reply: the device's sequence
// number, its buffer flags and its capture timestamp, as the device stamped them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;
using Clock = std::chrono::steady_clock;

// The fake device as drivers stamp the buffers they hand back: the clock's flags and the frame's
// markers given, and (stamp) a timestamp made of the sequence number, 100 + sequence seconds and
// 250000 microseconds.
class Stamping : public v4l2::DeviceIo {
 public:
  Stamping(std::shared_ptr<fakev4l2::FakeDevices> fake, uint32_t flags, bool stamp)
      : fake_(std::move(fake)), flags_(flags), stamp_(stamp) {}
  std::vector<std::string> Nodes() override { return fake_->Nodes(); }
  int Open(const std::string& path, int flags) override { return fake_->Open(path, flags); }
  int Close(int fd) override { return fake_->Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    const int result = fake_->Ioctl(fd, request, arg);
    if (result != 0 || request != VIDIOC_DQBUF) return result;
    auto* b = static_cast<v4l2_buffer*>(arg);
    b->flags = (b->flags & ~(V4L2_BUF_FLAG_TIMESTAMP_MASK | V4L2_BUF_FLAG_TSTAMP_SRC_MASK)) | flags_;
    b->timestamp = stamp_ ? timeval{static_cast<time_t>(100 + b->sequence), 250000} : timeval{0, 0};
    return 0;
  }
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) override {
    return fake_->Mmap(length, prot, flags, fd, offset, error);
  }
  int Munmap(void* address, size_t length) override { return fake_->Munmap(address, length); }
  int Poll(int fd, short events, int timeout_ms, short* revents) override {
    return fake_->Poll(fd, events, timeout_ms, revents);
  }

 private:
  std::shared_ptr<fakev4l2::FakeDevices> fake_;
  uint32_t flags_;
  bool stamp_;
};

// With room for the longer reply the camera tells what the device told of each frame: its
// sequence number (the device's count for those very bytes), its markers and the timestamp's clock
// and source, and the timestamp itself, in nanoseconds, only when it is a capture time on the
// monotonic clock. Without that room the reply is the program's 16 bytes.
TEST_F(V4l2Stream, TheLongerReplyTellsTheDevicesCountFlagsAndCaptureTime) {
  constexpr uint32_t kAll = wire::kFactSequence | wire::kFactTimestamp | wire::kFactFlags;
  constexpr uint32_t kUnstamped = wire::kFactSequence | wire::kFactFlags;
  struct Case {
    const char* what;
    uint32_t v4l2_flags;
    bool stamp;
    uint32_t valid;
    uint32_t flags;
  };
  const Case cases[] = {
      {"uvcvideo's: monotonic, at the start of exposure",
       V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE, true, kAll,
       wire::kFrameTimeMonotonic | wire::kFrameTimeStartOfExposure},
      {"a keyframe, stamped as it ended", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_KEYFRAME, true,
       kAll, wire::kFrameTimeMonotonic | wire::kFrameKeyframe},
      {"a P-frame", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_PFRAME, true, kAll,
       wire::kFrameTimeMonotonic | wire::kFramePredicted},
      {"a B-frame", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_BFRAME, true, kAll,
       wire::kFrameTimeMonotonic | wire::kFrameBidirectional},
      {"monotonic, but no time stamped", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, false, kUnstamped,
       wire::kFrameTimeMonotonic},
      {"a clock the device does not name", V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, true, kUnstamped, 0},
      {"copied from elsewhere", V4L2_BUF_FLAG_TIMESTAMP_COPY, true, kUnstamped, wire::kFrameTimeCopied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v4l2::Camera cam(std::make_shared<Stamping>(fake_, c.v4l2_flags, c.stamp), kNode, {});
    ASSERT_EQ(cam.Open(), 0u);
    kit_test::Stream stream(cam);
    ASSERT_EQ(stream.Start(Mjpeg(1), 333333), 0u);
    for (int i = 0; i < 3; ++i) {
      const kit_test::Lent f = i == 2 ? stream.Next() : stream.NextWithFacts();
      ASSERT_EQ(f.error, 0u) << i;
      if (i == 2) {
        EXPECT_EQ(f.returned, 16u) << "no room for more";
        continue;
      }
      EXPECT_EQ(f.returned, wire::kFrameReplyWithFacts) << i;
      EXPECT_EQ(f.facts.dwValid, c.valid) << i;
      EXPECT_EQ(f.facts.dwFlags, c.flags) << i;
      EXPECT_EQ(fake_->SentFrame(kNode, f.facts.dwSequence), f.bytes) << "the device's count for these bytes";
      const uint64_t stamped = (100 + uint64_t{f.facts.dwSequence}) * 1000000000u + 250000000u;
      EXPECT_EQ(f.facts.qwTimestamp, c.valid & wire::kFactTimestamp ? stamped : 0u) << i;
    }
    EXPECT_EQ(stream.Stop(), 0u);
    cam.Close();
  }
}

// The fake device stamps its frames as uvcvideo does: on the monotonic clock as exposure starts,
// its sequence numbers counting every frame it makes. The camera passes both on as they came: each
// timestamp a time between the start request and the reply (the steady clock is the monotonic
// one), later with each frame as the sequence number is higher, the bytes those of that number.
TEST_F(V4l2Stream, TheDevicesOwnTimestampsAndSequenceNumbersPassThrough) {
  const auto now_ns = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  };
  const uint64_t before = now_ns() / 1000 * 1000;  // the device stamps to the microsecond
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  kit_test::Lent last;
  for (int i = 0; i < 4; ++i) {
    const kit_test::Lent f = stream_->NextWithFacts();
    const uint64_t after = now_ns();
    ASSERT_EQ(f.error, 0u) << i;
    ASSERT_EQ(f.returned, wire::kFrameReplyWithFacts) << i;
    EXPECT_EQ(f.facts.dwValid, wire::kFactSequence | wire::kFactTimestamp | wire::kFactFlags) << i;
    EXPECT_EQ(f.facts.dwFlags, wire::kFrameTimeMonotonic | wire::kFrameTimeStartOfExposure) << i;
    EXPECT_EQ(fake_->SentFrame(kNode, f.facts.dwSequence), f.bytes) << i;
    EXPECT_GE(f.facts.qwTimestamp, before) << i;
    EXPECT_LE(f.facts.qwTimestamp, after) << i;
    if (i > 0) {
      EXPECT_GT(f.facts.dwSequence, last.facts.dwSequence) << i;
      EXPECT_GT(f.facts.qwTimestamp, last.facts.qwTimestamp) << i;
    }
    last = f;
  }
  EXPECT_EQ(stream_->Stop(), 0u);
}

}  // namespace
