// The V4L2 camera's stream: buffers lent and handed back, frames byte for byte, time limits,
// stops and restarts, unplugging, and the device's answers to the format and interval; waits on
// devices that answer every DQBUF at once (damaged or empty buffers, EINTR, EAGAIN).

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;
using Clock = std::chrono::steady_clock;
using kit_test::SetFeature;

class V4l2Stream : public V4l2Test {
 protected:
  DWORD Start(uint32_t selector, uint32_t interval = 333333) { return stream_->Start(selector, interval); }
  std::unique_ptr<kit_test::Stream> stream_;
  void SetUp() override {
    V4l2Test::SetUp();
    stream_ = std::make_unique<kit_test::Stream>(*cam_);
  }
  void Use(fakev4l2::CameraDef def) {
    V4l2Test::Use(std::move(def));
    stream_ = std::make_unique<kit_test::Stream>(*cam_);
  }
  // Streams, then waits for a frame that does not come on another thread while action runs
  // here: what the wait ended with.
  DWORD EndOfAWait(const std::function<void()>& action) {
    EXPECT_EQ(Start(Mjpeg(1)), 0u);
    EXPECT_EQ(stream_->Next().error, 0u);
    fake_->SetProducing(kNode, false);
    std::atomic<DWORD> ended{0};
    std::thread waiter([&] {
      DWORD error = 0;
      while ((error = stream_->Next(20000).error) == 0) {
      }
      ended = error;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    action();
    waiter.join();
    return ended;
  }
  static size_t Count(const std::vector<std::string>& calls, const std::string& name) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
};

TEST_F(V4l2Stream, FramesArriveByteForByteWithTheirExactLengths) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  EXPECT_TRUE(fake_->Streaming(kNode));
  bool saw_trailing = false;
  for (int i = 0; i < 6; ++i) {
    kit_test::Lent f = stream_->Next();
    ASSERT_EQ(f.error, 0u) << i;
    EXPECT_LT(f.address, 0xFFFFFFFFu);
    EXPECT_TRUE(WasSent(f.bytes)) << "frame " << i << " is a frame the camera sent, whole";
    EXPECT_LT(f.length, 640u * 480 * 2) << "bytesused, not the buffer's length";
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
  uint8_t reply[16] = {16};
  DWORD returned = 0;
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 1000, 0x1000), reply, 16, &returned),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER))
      << "nothing was lent";
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  fake_->ClearCalls();
  for (uint32_t wrong : {0u, f.address + 1, f.address - 4096}) {
    EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(10, 1000, wrong), reply, 16, &returned),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << std::hex << wrong;
  }
  EXPECT_TRUE(fake_->Calls().empty()) << "the device saw none of them";
  EXPECT_EQ(stream_->Next().error, 0u) << "the right one still goes back";
}

TEST_F(V4l2Stream, BuffersMappedAbove4GiBAreCopiedBelowIt) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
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
  EXPECT_GE(fake_->FramesDequeued(kNode), 6u) << "three frames came marked V4L2_BUF_FLAG_ERROR";
}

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

TEST_F(V4l2Stream, AStopEndsANextFrameWaitingOnAnotherThread) {
  EXPECT_EQ(EndOfAWait([&] { EXPECT_EQ(Call(*cam_, wire::kStopStream, {}, nullptr, 0), 0u); }),
            static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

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

TEST_F(V4l2Stream, ARestartMapsNewBuffersAndAStopLeavesNone) {
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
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
  for (Case c : {Case{Mjpeg(1), 333333, 333333}, Case{Mjpeg(1), 666666, 666666},
                 Case{Mjpeg(1), 500000, 666666},  // nearest of 1/30 and 1/15
                 Case{Mjpeg(2), 999999, 999999}, Case{Mjpeg(2), 450000, 333333},
                 Case{Mjpeg(1), wire::kAnyInterval, 333333}}) {
    fake_->ClearCalls();
    ASSERT_EQ(Start(c.selector, c.interval), 0u);
    EXPECT_EQ(fake_->CurrentInterval(kNode), c.device) << c.interval;
    const std::vector<std::string> calls = fake_->Calls();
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
  for (Case c : {Case{Mjpeg(1), 333333, 333333, "1/30"}, Case{Mjpeg(1), 666666, 666666, "1/15"},
                 Case{Mjpeg(1), 400000, 400000, "1/25"}, Case{Mjpeg(1), 250000, 250000, "1/40"},
                 Case{Mjpeg(1), 500000, 400000, "1/20"},  // not listed: as it is
                 Case{Mjpeg(2), 999999, 999999, "1/10"}}) {
    const size_t before = Trace().size();
    ASSERT_EQ(Start(c.selector, c.interval), 0u);
    EXPECT_EQ(fake_->CurrentInterval(kNode), c.device) << c.interval;
    const std::vector<std::string> lines = Trace();
    const auto parm = std::find_if(lines.begin() + static_cast<ptrdiff_t>(before), lines.end(),
                                   [](const std::string& l) { return l.rfind("VIDIOC_S_PARM ", 0) == 0; });
    ASSERT_NE(parm, lines.end()) << c.interval;
    EXPECT_EQ(parm->rfind(std::string("VIDIOC_S_PARM ") + c.asked + " -> ", 0), 0u) << *parm;
    ASSERT_EQ(stream_->Stop(), 0u);
  }
}

TEST_F(V4l2Stream, AnotherFormatStreamsToo) {
  EXPECT_EQ(Start(wire::Selector(2, 1)), 0u) << "YUYV (the program would not decode it)";
  EXPECT_EQ(fake_->CurrentFormat(kNode).pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  kit_test::Lent f = stream_->Next();
  ASSERT_EQ(f.error, 0u);
  EXPECT_EQ(f.length, 160u * 120 * 2);
  EXPECT_TRUE(WasSent(f.bytes));
}

TEST_F(V4l2Stream, ADeviceHeldByAnotherProgramFailsTheStartWithBusy) {
  const int other = fake_->Open(kNode, 0);
  ASSERT_GE(other, 0);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  ASSERT_EQ(fake_->Ioctl(other, VIDIOC_S_FMT, &f), 0);
  EXPECT_EQ(Start(Mjpeg(1)), static_cast<DWORD>(ERROR_BUSY));
  uint8_t reply[16] = {16};
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 100, 0), reply, 16),
            static_cast<DWORD>(ERROR_NOT_READY));
  fake_->Close(other);
  EXPECT_EQ(Start(Mjpeg(1)), 0u) << "free again";
}

TEST_F(V4l2Stream, MalformedRequestsAreRefused) {
  EXPECT_EQ(Call(*cam_, wire::kStartStream, kit_test::U32(28), nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Start(wire::Selector(1, 9)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(Start(Mjpeg(1)), 0u);
  uint8_t reply[16] = {16};
  EXPECT_EQ(Call(*cam_, wire::kNextFrame, kit_test::FrameRequest(8, 100, 0), reply, 15),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Call(*cam_, wire::kStopStream, kit_test::U32(0), nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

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

}  // namespace
