// The simulated camera's stream: pacing, lending and handing back buffers, time-outs, and
// requests from two threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "drivers/simcam/profile.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;
using Clock = std::chrono::steady_clock;

// Each test makes its own camera and sends it requests directly: through Stream, which keeps track
// of the buffer to hand back, or through Call where a test sets the raw fields. The usual order is
// a start, next-frame requests that each return the buffer before, and a stop that takes back the
// last one. Intervals count units of 100 ns, so 333333 is 30 frames a second. Frame 0 comes at
// once, so n frames span n - 1 intervals, and the timing bounds build on that.
const uint32_t kSmall = w::Selector(1, 1);  // 160 x 120

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(SimCamStream, BuffersAreLentOneAtATimeFromAPoolBelow4GiB) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  std::set<uint32_t> addresses;
  for (int i = 0; i < 12; ++i) {
    Lent f = s.Next();
    ASSERT_EQ(f.error, 0u);
    EXPECT_NE(f.address, 0u);
    EXPECT_EQ(cam->LentBuffer(), f.address);
    addresses.insert(f.address);
  }
  EXPECT_EQ(addresses.size(), 4u) << "a pool of four, reused in turn";
  simcam::Counters c = cam->counters();
  EXPECT_EQ(c.frames_lent, 12u);
  // The first request had nothing to hand back, so twelve frames make eleven returns. The twelfth
  // buffer is still out; the stop takes it back and counts it in buffers_taken_back instead.
  EXPECT_EQ(c.frames_handed_back, 11u);
  EXPECT_EQ(s.Stop(), 0u);
  EXPECT_EQ(cam->LentBuffer(), 0u);
  EXPECT_EQ(cam->counters().buffers_taken_back, 1u);
  EXPECT_EQ(cam->counters().start_requests, 1u);
  EXPECT_EQ(cam->counters().stop_requests, 1u);
}

TEST(SimCamStream, OnlyTheBufferLentCanBeHandedBack) {
  auto cam = simcam::MakeDefaultSimCam();
  ASSERT_EQ(Call(*cam, w::kStartStream, StartRequest(kSmall, w::kAnyInterval), nullptr, 0), 0u);
  uint8_t reply[16];
  // Nothing lent yet: only 0 may be handed back.
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 1000, 0x1000), reply, sizeof reply),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 1000, 0), reply, sizeof reply), 0u);
  uint32_t lent = 0;
  // The address is the 32-bit value at offset 8 of the 16-byte reply; memcpy is used because a
  // byte array need not be aligned for a uint32_t.
  std::memcpy(&lent, reply + 8, 4);
  // A wrong address, or none, while a buffer is lent.
  for (uint32_t wrong : {0u, lent + 16, 0x12345678u}) {
    EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(10, 1000, wrong), reply, sizeof reply),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << wrong;
    EXPECT_EQ(cam->LentBuffer(), lent) << "the buffer stays lent";
  }
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(10, 1000, lent), reply, sizeof reply), 0u);
  EXPECT_EQ(cam->counters().frames_handed_back, 1u);
  // A stop takes it back: the next stream starts from 0 again, and the old address is refused.
  std::memcpy(&lent, reply + 8, 4);
  ASSERT_EQ(Call(*cam, w::kStopStream, {}, nullptr, 0), 0u);
  ASSERT_EQ(Call(*cam, w::kStartStream, StartRequest(kSmall, w::kAnyInterval), nullptr, 0), 0u);
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 1000, lent), reply, sizeof reply),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This leaves a buffer lent, so the request after it is wrong twice over: it hands back 0 and
  // has room for 15 bytes instead of 16. Getting 122 and not 87 shows that the room is checked
  // before the address.
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 1000, 0), reply, sizeof reply), 0u);
  // No room for the reply.
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(10, 1000, 0), reply, 15),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Without a stream the request is not refused at once: it waits out its limit and ends with 258,
// both before the first start and after a stop.
TEST(SimCamStream, NextFrameTimesOutWhenNoStreamRuns) {
  auto cam = simcam::MakeDefaultSimCam();
  uint8_t reply[16];
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 50, 0), reply, sizeof reply),
            static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(Seconds(start), 0.049) << "it waited for its time limit";
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  ASSERT_EQ(s.Next().error, 0u);
  ASSERT_EQ(s.Stop(), 0u);
  EXPECT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 20, 0), reply, sizeof reply),
            static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SimCamStream, NextFrameTimesOutBeforeAFrameIsDue) {
  // Half a frame a second: the second frame is due 2 s after the start.
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"width": 64, "height": 48, "intervals": [20000000]}]})", nullptr);
  ASSERT_TRUE(cam);
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, 20000000), 0u);
  ASSERT_EQ(s.Next().error, 0u) << "the first frame comes at once";
  EXPECT_EQ(s.Next(30).error, static_cast<DWORD>(WAIT_TIMEOUT));
}

// A request waiting for a frame when the stream is stopped from another thread ends at once
// with 995 instead of waiting out its time limit (or for ever).
TEST(SimCamStream, StoppingEndsAWaitingNextFrameRequest) {
  // The second frame is due 10 s after the start and the request may wait 20 s. A frame would give
  // 0 and the time limit 258, so 995 can only come from the stop.
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"width": 64, "height": 48, "intervals": [100000000]}]})", nullptr);  // 10 s
  ASSERT_TRUE(cam);
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, 100000000), 0u);
  ASSERT_EQ(s.Next().error, 0u) << "the first frame comes at once";
  DWORD result = 0;
  std::thread waiting([&] { result = s.Next(20000).error; });
  // Waiting: the request has handed its buffer back (under the camera's lock, which it keeps
  // until it waits).
  for (;;) {
    std::vector<simcam::RequestRecord> frames = cam->Requests(w::kNextFrame);
    if (frames.size() == 2 && !frames[1].done && cam->LentBuffer() == 0) break;
    std::this_thread::yield();
  }
  // Sent with Call and not s.Stop(), because the other thread is still inside s.Next() and the
  // fields of Stream have no lock.
  ASSERT_EQ(Call(*cam, w::kStopStream, {}, nullptr, 0), 0u);
  waiting.join();
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST(SimCamStream, FramesArePacedAtTheChosenInterval) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(s.Start(kSmall, 333333), 0u);
  for (int i = 0; i < 21; ++i) ASSERT_EQ(s.Next().error, 0u);
  // Frame 20 is due 20/30 s after the start, never earlier.
  const double took = Seconds(start);
  // Twenty intervals of 33.3333 ms make 666.666 ms, a hair under 20/30 s; the millisecond of slack
  // covers that and clock rounding. The upper bound is loose so that a busy machine passes.
  EXPECT_GE(took, 20 / 30.0 - 0.001);
  EXPECT_LT(took, 3.0);
}

TEST(SimCamStream, AnIntervalNotOfferedGetsTheNearestOne) {
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"width": 64, "height": 48, "intervals": [100000, 1000000]}]})", nullptr);
  ASSERT_TRUE(cam);
  Stream s(*cam);
  Clock::time_point start = Clock::now();
  // 900000 lies 100000 from 1000000 but 800000 from 100000. The second frame then comes after 100
  // ms; at the other interval it would be due after 10 ms, well under the bound of 0.099 s.
  ASSERT_EQ(s.Start(kSmall, 900000), 0u);  // nearest: 1000000, ten frames a second
  ASSERT_EQ(s.Next().error, 0u);
  ASSERT_EQ(s.Next().error, 0u);
  EXPECT_GE(Seconds(start), 0.099);
  ASSERT_EQ(s.Stop(), 0u);

  start = Clock::now();
  ASSERT_EQ(s.Start(kSmall, 0), 0u);  // nearest to 0: the fastest, a hundred frames a second
  // Eleven frames span ten intervals of 10 ms, so 100 ms is the least a paced stream takes.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(s.Next().error, 0u);
  const double took = Seconds(start);
  EXPECT_GE(took, 0.099);
  EXPECT_LT(took, 3.0);
}

// The profile sets free_run and nothing else, yet kSmall starts: formats left out do not leave the
// camera without any.
TEST(SimCamStream, NoIntervalChosenRunsAsFastAsFramesCanBeMadeWhenFreeRunning) {
  auto cam = simcam::MakeSimCamFromJson(R"({"free_run": true})", nullptr);
  ASSERT_TRUE(cam);
  Stream s(*cam);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(s.Next().error, 0u);
  EXPECT_LT(Seconds(start), 60 / 30.0) << "faster than the fastest interval";
}

TEST(SimCamStream, NoIntervalChosenIsPacedAtTheFastest) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(s.Next().error, 0u);
  EXPECT_GE(Seconds(start), 6 / 30.0 - 0.001);
}

TEST(SimCamStream, AFeatureSetShowsInTheNextFrame) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  ASSERT_EQ(s.Next().error, 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kBrightness, 40), 0u);
  Lent f = s.Next();
  ASSERT_EQ(f.error, 0u);
  // The second frame of the stream has index 1. The comparison relies on RenderFrame using the
  // features as they stand at the call, so brightness must still be 40 here.
  EXPECT_EQ(f.bytes, cam->RenderFrame(kSmall, w::kAnyInterval, 1));
  // The same frame at brightness 0 has to differ; otherwise the equality above would also hold for
  // a camera that ignored the setting.
  ASSERT_EQ(SetFeature(*cam, simcam::kBrightness, 0), 0u);
  EXPECT_NE(f.bytes, cam->RenderFrame(kSmall, w::kAnyInterval, 1));
}

TEST(SimCamStream, ARestartTakesTheLentBufferBackAndBeginsAgain) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Next().error, 0u);
  // No stop comes first: the start itself ends the running stream, takes back the third frame's
  // buffer and begins again at frame index 0.
  ASSERT_EQ(s.Start(w::Selector(1, 2), w::kAnyInterval), 0u);
  Lent f = s.Next();
  ASSERT_EQ(f.error, 0u);
  EXPECT_EQ(f.bytes, cam->RenderFrame(w::Selector(1, 2), w::kAnyInterval, 0));
  EXPECT_EQ(cam->counters().buffers_taken_back, 1u);
}

TEST(SimCamStream, ClosingTheLastHandleStopsTheStream) {
  auto cam = simcam::MakeDefaultSimCam();
  ASSERT_EQ(cam->Open(), 0u);
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  ASSERT_EQ(s.Next().error, 0u);
  // Open was called once, so this drops the last handle while a buffer is lent; no stop request is
  // sent.
  cam->Close();
  EXPECT_FALSE(cam->streaming());
  EXPECT_EQ(cam->LentBuffer(), 0u);
}

TEST(SimCamStream, FeaturesAndStillsGoThroughWhileAFrameIsAwaited) {
  // Two seconds between frames: the stream thread waits for the second frame meanwhile.
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"width": 64, "height": 48, "intervals": [20000000]}], "stills": [{"width": 64, "height": 48}]})",
      nullptr);
  ASSERT_TRUE(cam);
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, 20000000), 0u);
  ASSERT_EQ(s.Next().error, 0u);
  std::thread worker([&] { EXPECT_EQ(s.Next(1000).error, static_cast<DWORD>(WAIT_TIMEOUT)); });
  // Once the worker's request is in, the other requests are answered while it waits.
  while (cam->Calls(w::kNextFrame) < 2) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(SetFeature(*cam, simcam::kContrast, 10 + i), 0u);
    EXPECT_EQ(GetFeature(*cam, simcam::kContrast), 10 + i);
    DWORD size = 0;
    EXPECT_EQ(Call(*cam, w::kStillImage, FormatRequest(kSmall), nullptr, 0, &size), 0u);
    EXPECT_GT(size, 0u);
  }
  // The records are fetched before the join on purpose. Once the worker has returned, its request
  // would read as done, and nothing would show that the five rounds were answered during its
  // one-second wait.
  std::vector<simcam::RequestRecord> frames = cam->Requests(w::kNextFrame);
  worker.join();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[1].done) << "the frame request was still waiting";
}

TEST(SimCamStream, FramesOnOneThreadFeaturesAndStillsOnAnother) {
  auto cam = simcam::MakeDefaultSimCam();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The worker alone uses this Stream, whose fields have no lock; the threads share just the
    // camera and the done flag.
    Stream s(*cam);
    EXPECT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
    for (int i = 0; i < 40; ++i) {
      Lent f = s.Next();
      ASSERT_EQ(f.error, 0u);
      Picture p;
      EXPECT_TRUE(ReferenceDecode(Complete(f.bytes), PixelOrder::kRgb, &p));
    }
    EXPECT_EQ(s.Stop(), 0u);
    done = true;
  });
  int round = 0;
  while (!done) {
    // The value runs from -10 in round 0 to 9 in round 19, then starts over. No other thread sets
    // features, so the value read back must be the one just set.
    EXPECT_EQ(SetFeature(*cam, simcam::kBrightness, (round % 20) - 10), 0u);
    EXPECT_EQ(GetFeature(*cam, simcam::kBrightness), (round % 20) - 10);
    const Bytes request = FormatRequest(w::Selector(1, 4));
    DWORD size = 0;
    // Without an output buffer the request reports the size needed. Brightness stays the same
    // until the second call, so that size must fit the picture.
    ASSERT_EQ(Call(*cam, w::kStillImage, request, nullptr, 0, &size), 0u);
    Bytes still(size);
    EXPECT_EQ(Call(*cam, w::kStillImage, request, still.data(), size), 0u);
    ++round;
  }
  worker.join();
  EXPECT_GT(round, 0);
  EXPECT_EQ(cam->counters().frames_lent, 40u);
}

}  // namespace
