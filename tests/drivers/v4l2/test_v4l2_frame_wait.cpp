// The V4L2 camera's wait for a frame on devices that answer every DQBUF at once (damaged or
// empty buffers, EINTR, EAGAIN): it ends at its time limit or on a stop without spinning, and
// counts what it skipped; and a poll interrupted over and over still ends on time.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;

// A capture of its own on the camera's node (the camera never streams), to see what it counts.
class V4l2Faults : public V4l2Stream {
 protected:
  struct Fault {
    fakev4l2::DequeueFault fault;
    const char* name;
    bool skips;  // hands back buffers, each one skipped
  };
  static constexpr Fault kFaults[] = {
      {fakev4l2::DequeueFault::kDamaged, "damaged buffers", true},
      {fakev4l2::DequeueFault::kEmpty, "empty buffers", true},
      {fakev4l2::DequeueFault::kInterrupted, "EINTR", false},
      {fakev4l2::DequeueFault::kAgain, "EAGAIN while poll says ready", false},
  };
  // At most this many DQBUFs per poll(): a device answering at once is not asked in a loop.
  static constexpr uint64_t kDequeuesPerPoll = 8;

  void TearDown() override {
    capture_.reset();
    V4l2Stream::TearDown();
  }
  // A fresh camera streaming through capture_, its DQBUFs answering with the fault from now on.
  void StreamWith(fakev4l2::DequeueFault fault) {
    capture_.reset();
    Use(fakev4l2::KitCamera());
    {
      std::lock_guard<std::mutex> lock(lines_mu_);
      lines_.clear();
    }
    capture_ = std::make_unique<v4l2::Capture>(fake_, kNode, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(lines_mu_);
      lines_.push_back(line);
    });
    ASSERT_EQ(capture_->Open(), 0u);
    ASSERT_EQ(capture_->Start(Mjpeg(1), 333333), 0u);
    fake_->SetDequeueFault(kNode, fault);
  }
  DWORD Next(uint32_t timeout_ms) {
    uint32_t address = 0, length = 0;
    return capture_->NextFrame(0, timeout_ms, &address, &length);
  }
  // The capture's trace lines about skipped buffers.
  std::vector<std::string> SkipLines() {
    std::lock_guard<std::mutex> lock(lines_mu_);
    std::vector<std::string> out;
    for (const std::string& l : lines_) {
      if (l.rfind("frame wait: ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // What was skipped is what the device handed back, and it was asked a few times per poll.
  void ExpectCountedWithoutSpinning(const Fault& f) {
    const uint64_t handed = fake_->FramesDequeued(kNode);
    EXPECT_EQ(capture_->skipped(), f.skips ? handed : 0u) << f.name;
    EXPECT_EQ(handed > 0, f.skips) << f.name;
    EXPECT_LE(fake_->DequeueCalls(kNode), kDequeuesPerPoll * (fake_->PollCalls(kNode) + 1)) << f.name;
  }

  std::unique_ptr<v4l2::Capture> capture_;
  std::mutex lines_mu_;
  std::vector<std::string> lines_;
};

TEST_F(V4l2Faults, AWaitOnADeviceAnsweringAtOnceEndsAtItsTimeLimit) {
  for (const Fault& f : kFaults) {
    StreamWith(f.fault);
    EXPECT_EQ(Next(200), static_cast<DWORD>(WAIT_TIMEOUT)) << f.name;
    ExpectCountedWithoutSpinning(f);
    EXPECT_LT(fake_->PollCalls(kNode), 2000u) << f.name << ": polled after a pause, not in a loop";
    const std::vector<std::string> lines = SkipLines();
    if (f.skips) {
      const std::string n = std::to_string(capture_->skipped());
      ASSERT_EQ(lines.size(), 1u) << f.name;
      EXPECT_EQ(lines[0],
                "frame wait: " + n + " damaged or empty buffers skipped, " + n + " since the stream started")
          << f.name;
    } else {
      EXPECT_TRUE(lines.empty()) << f.name;
    }
  }
}

TEST_F(V4l2Faults, AWaitOnADeviceAnsweringAtOnceEndsOnAStop) {
  for (const Fault& f : kFaults) {
    StreamWith(f.fault);
    std::atomic<DWORD> ended{0};
    std::thread waiter([&] { ended = Next(60000); });
    while (fake_->DequeueCalls(kNode) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    capture_->Stop();  // takes the lock the wait lets go of while it waits
    waiter.join();
    EXPECT_EQ(ended, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << f.name;
    EXPECT_FALSE(fake_->Streaming(kNode)) << f.name;
    ExpectCountedWithoutSpinning(f);
  }
}

TEST_F(V4l2Faults, DamagedFramesAmongGoodOnesAreCountedUntilTheNextStart) {
  StreamWith(fakev4l2::DequeueFault::kNone);
  fake_->DamageFrames(kNode, 3);
  uint32_t address = 0, length = 0;
  ASSERT_EQ(capture_->NextFrame(0, 10000, &address, &length), 0u);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(capture_->NextFrame(address, 10000, &address, &length), 0u);
  EXPECT_EQ(capture_->skipped(), 3u);
  EXPECT_EQ(
      SkipLines(),
      std::vector<std::string>{"frame wait: 3 damaged or empty buffers skipped, 3 since the stream started"})
      << "the first wait skipped them all";
  ASSERT_EQ(capture_->Start(Mjpeg(1), 333333), 0u);
  EXPECT_EQ(capture_->skipped(), 0u);
}

void Interrupted(int) {}

TEST(V4l2KernelCalls, APollInterruptedOverAndOverEndsWhenItsTimeRunsOut) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  struct sigaction handler {};
  handler.sa_handler = Interrupted;  // no SA_RESTART: every signal ends the poll with EINTR
  sigemptyset(&handler.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
  const pthread_t poller = pthread_self();
  std::atomic<bool> done{false};
  std::thread storm([&] {
    while (!done) {
      pthread_kill(poller, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  short revents = -1;
  const int r = v4l2::KernelDevices()->Poll(ends[0], POLLIN, 100, &revents);
  done = true;
  storm.join();
  signal(SIGUSR1, SIG_IGN);  // drops a signal still pending
  sigaction(SIGUSR1, &before, nullptr);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(r, 0) << "the time ran out, however often the poll was interrupted";
  EXPECT_EQ(revents, 0);
}

}  // namespace
