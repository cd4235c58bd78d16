// Blocking calls on a thread with a present hook: a driver request, a wait for a thread and a
// Sleep present between slices while they block, and a request's outcome (result, bytes
// returned, last error) is what it would be had it run on the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/kernel/blocking_calls.h"

namespace {

std::atomic<int> g_presents{0};

void CountPresent() { ++g_presents; }

// Waits until the hook has run n more times than at the call; false when it has not within
// twenty seconds. What the blocked caller does meanwhile decides it, not the clock.
bool AwaitPresents(int n) {
  const int target = g_presents + n;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_presents < target && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_presents >= target;
}

constexpr DWORD kAnswer = 1;           // answered once the caller has presented five times
constexpr DWORD kRefused = 2;          // refused (31) once the caller has presented five times
constexpr DWORD kAtOnce = 3;           // answered at once
constexpr DWORD kThrowing = 4;         // throws
constexpr DWORD kDriverLeaves = 7777;  // the last error the driver leaves behind

class WaitingDriver : public platform::StreamDriver {
 public:
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD code, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    thread = std::this_thread::get_id();
    error_at_start = GetLastError();
    if (code == kThrowing) throw std::runtime_error("driver fault");
    const bool presented = code == kAtOnce || AwaitPresents(5);
    SetLastError(kDriverLeaves);
    if (!presented) return WAIT_TIMEOUT;
    if (code == kRefused) return ERROR_GEN_FAILURE;
    *returned = 4;
    return 0;
  }
  std::atomic<std::thread::id> thread;
  std::atomic<DWORD> error_at_start{0};
};

class PresentHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_presents = 0;
    platform::SetPresentHook(&CountPresent);
    driver_ = std::make_shared<WaitingDriver>();
    platform::RegisterDevice(u"WAI1:", driver_);
    device_ = CreateFileW(u"WAI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    platform::SetPresentHook(nullptr);
    CloseHandle(device_);
    platform::UnregisterDevice(u"WAI1:");
  }
  BOOL Request(DWORD code, DWORD* returned) {
    return DeviceIoControl(device_, code, nullptr, 0, nullptr, 0, returned, nullptr);
  }

  std::shared_ptr<WaitingDriver> driver_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

TEST_F(PresentHookTest, ADriverRequestPresentsUntilItIsAnsweredAndKeepsTheCallersLastError) {
  SetLastError(4321);
  DWORD returned = 0;
  ASSERT_TRUE(Request(kAnswer, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_GE(g_presents, 5);
  // The driver starts from the caller's last error and what it leaves is the caller's.
  EXPECT_EQ(driver_->error_at_start, 4321u);
  EXPECT_EQ(GetLastError(), kDriverLeaves);
}

TEST_F(PresentHookTest, ARefusedRequestGivesTheDriversError) {
  DWORD returned = 99;
  EXPECT_FALSE(Request(kRefused, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(returned, 0u);
  EXPECT_GE(g_presents, 5);
}

TEST_F(PresentHookTest, ADriverFaultReachesTheCaller) {
  DWORD returned = 0;
  EXPECT_THROW(Request(kThrowing, &returned), std::runtime_error);
}

TEST_F(PresentHookTest, WithoutAHookARequestRunsOnTheCallerAndPresentsNothing) {
  platform::SetPresentHook(nullptr);
  SetLastError(4321);
  DWORD returned = 0;
  ASSERT_TRUE(Request(kAtOnce, &returned));
  EXPECT_EQ(driver_->thread.load(), std::this_thread::get_id());
  EXPECT_EQ(driver_->error_at_start, 4321u);
  EXPECT_EQ(GetLastError(), kDriverLeaves);
  EXPECT_EQ(g_presents, 0);
}

DWORD WINAPI ExitOncePresented(LPVOID) { return AwaitPresents(5) ? 0 : 1; }

TEST_F(PresentHookTest, AWaitForAThreadPresentsUntilTheThreadEnds) {
  for (DWORD limit : {INFINITE, 60000u}) {
    HANDLE thread = CreateThread(nullptr, 0, ExitOncePresented, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, limit), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u) << "the thread saw no presents while the caller waited (limit " << limit << ")";
    CloseHandle(thread);
  }
}

DWORD WINAPI RunUntilTold(LPVOID param) {
  auto* stop = static_cast<std::atomic<bool>*>(param);
  while (!*stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

TEST_F(PresentHookTest, AWaitThatTimesOutStillTimesOut) {
  std::atomic<bool> stop{false};
  HANDLE thread = CreateThread(nullptr, 0, RunUntilTold, &stop, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(thread, 40), static_cast<DWORD>(WAIT_TIMEOUT));
  stop = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST_F(PresentHookTest, SleepPresentsBetweenSlicesAndSleepZeroDoesNot) {
  Sleep(0);
  EXPECT_EQ(g_presents, 0);
  Sleep(100);
  EXPECT_GE(g_presents, 2);
}

std::atomic<int> g_depth{0};
std::atomic<int> g_deepest{0};

// A hook that blocks itself: its own waits do not present again.
void BlockingPresent() {
  const int depth = ++g_depth;
  if (depth > g_deepest) g_deepest = depth;
  ++g_presents;
  Sleep(20);
  --g_depth;
}

TEST_F(PresentHookTest, TheHookIsNeitherReenteredNorCalledOnOtherThreads) {
  platform::SetPresentHook(&BlockingPresent);
  g_deepest = 0;
  Sleep(100);
  EXPECT_GE(g_presents, 1);
  EXPECT_EQ(g_deepest, 1);

  const int before = g_presents;
  std::thread other([] {
    Sleep(50);
    EXPECT_FALSE(platform::PresentsWhileBlocked());
  });
  other.join();
  EXPECT_EQ(g_presents, before);
}

// The request thread behind a thread with a hook: one for all of a thread's requests, one for
// each thread that asks, ended with its hook or its thread.

constexpr DWORD kEcho = 10;         // answered at once; leaves the last error it is given as input
constexpr DWORD kGated = 11;        // answered once the gate opens (WAIT_TIMEOUT after twenty seconds)
constexpr DWORD kFault = 12;        // throws
constexpr DWORD kGatedSlowly = 13;  // as kGated, then takes a little while before it answers

std::atomic<int> g_request_threads_ended{0};

// Counts the end of every thread a request ran on.
struct RanHere {
  ~RanHere() { ++g_request_threads_ended; }
};

class GateDriver : public platform::StreamDriver {
 public:
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void*, DWORD, DWORD* returned) override {
    thread_local RanHere ran_here;
    (void)ran_here;
    const std::thread::id here = std::this_thread::get_id();
    error_at_start = GetLastError();
    if (code == kFault) throw std::runtime_error("driver fault");
    if (code == kGated || code == kGatedSlowly) {
      gated_thread = here;
      gated_waiting = true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!gate_changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; }))
        return WAIT_TIMEOUT;
      lock.unlock();
      if (code == kGatedSlowly) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gated_done = true;
    } else {
      echo_thread = here;
    }
    if (in != nullptr && in_size == sizeof(DWORD)) SetLastError(*static_cast<const DWORD*>(in));
    *returned = 0;
    return 0;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    gate_changed_.notify_all();
  }
  std::atomic<std::thread::id> echo_thread;
  std::atomic<std::thread::id> gated_thread;
  std::atomic<DWORD> error_at_start{0};
  std::atomic<bool> gated_waiting{false};
  std::atomic<bool> gated_done{false};

 private:
  std::mutex mutex_;
  std::condition_variable gate_changed_;
  bool open_ = false;
};

GateDriver* g_gate_driver = nullptr;
HANDLE g_gate_device = INVALID_HANDLE_VALUE;

// A request to the gate device that leaves `leave` as the last error.
BOOL Ask(DWORD code, DWORD leave = 0) {
  DWORD returned = 0;
  return DeviceIoControl(g_gate_device, code, &leave, sizeof leave, nullptr, 0, &returned, nullptr);
}

// Waits for flag; false when it is not set within twenty seconds.
bool AwaitFlag(const std::atomic<bool>& flag) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

class PresentingRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_presents = 0;
    driver_ = std::make_shared<GateDriver>();
    g_gate_driver = driver_.get();
    platform::RegisterDevice(u"REQ1:", driver_);
    g_gate_device =
        CreateFileW(u"REQ1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(g_gate_device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    platform::SetPresentHook(nullptr);
    driver_->OpenGate();  // nothing is left waiting on it
    CloseHandle(g_gate_device);
    g_gate_device = INVALID_HANDLE_VALUE;
    platform::UnregisterDevice(u"REQ1:");
    g_gate_driver = nullptr;
  }

  std::shared_ptr<GateDriver> driver_;
};

TEST_F(PresentingRequestsTest, RequestsInARowRunOnOneRequestThreadEachWithTheCallersLastError) {
  const int ended = g_request_threads_ended;
  platform::SetPresentHook(&CountPresent);
  std::thread::id first;
  for (DWORD i = 0; i < 200; ++i) {
    SetLastError(5000 + i);
    ASSERT_TRUE(Ask(kEcho, 9000 + i)) << "request " << i;
    EXPECT_EQ(driver_->error_at_start, 5000 + i) << "request " << i;
    EXPECT_EQ(GetLastError(), 9000 + i) << "request " << i;
    const std::thread::id ran_on = driver_->echo_thread;
    EXPECT_NE(ran_on, std::this_thread::get_id()) << "request " << i;
    if (i == 0) first = ran_on;
    EXPECT_EQ(ran_on, first) << "request " << i;
  }
  // One thread served them all, and it is still there for the next.
  EXPECT_EQ(g_request_threads_ended, ended);
}

TEST_F(PresentingRequestsTest, TheRequestThreadOutlivesADriverFault) {
  const int ended = g_request_threads_ended;
  platform::SetPresentHook(&CountPresent);
  ASSERT_TRUE(Ask(kEcho));
  const std::thread::id before = driver_->echo_thread;
  SetLastError(61);
  EXPECT_THROW(Ask(kFault), std::runtime_error);
  EXPECT_EQ(driver_->error_at_start, 61u);
  SetLastError(62);
  ASSERT_TRUE(Ask(kEcho, 63));
  EXPECT_EQ(driver_->error_at_start, 62u);
  EXPECT_EQ(GetLastError(), 63u);
  EXPECT_EQ(driver_->echo_thread.load(), before);
  EXPECT_NE(before, std::this_thread::get_id());
  EXPECT_EQ(g_request_threads_ended, ended);
}

TEST_F(PresentingRequestsTest, RemovingTheHookEndsTheRequestThreadAndANewHookStartsAnother) {
  const int ended = g_request_threads_ended;
  platform::SetPresentHook(&CountPresent);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Ask(kEcho));
  EXPECT_EQ(g_request_threads_ended, ended);  // still there for the next request
  platform::SetPresentHook(nullptr);
  EXPECT_EQ(g_request_threads_ended, ended + 1);

  // Without a hook the request runs on the caller, and no thread ends for it.
  ASSERT_TRUE(Ask(kEcho));
  EXPECT_EQ(driver_->echo_thread.load(), std::this_thread::get_id());

  platform::SetPresentHook(&CountPresent);
  SetLastError(71);
  ASSERT_TRUE(Ask(kEcho, 72));
  EXPECT_NE(driver_->echo_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(driver_->error_at_start, 71u);
  EXPECT_EQ(GetLastError(), 72u);
  platform::SetPresentHook(nullptr);
  EXPECT_EQ(g_request_threads_ended, ended + 2);
}

// Asks five times with a hook installed and ends with it still installed; 0 when every request
// ran on one thread other than this one.
DWORD WINAPI AskWithAHookAndEnd(LPVOID) {
  platform::SetPresentHook(&CountPresent);
  std::thread::id first;
  for (DWORD i = 0; i < 5; ++i) {
    SetLastError(300 + i);
    if (!Ask(kEcho, 400 + i) || GetLastError() != 400 + i || g_gate_driver->error_at_start != 300 + i)
      return 1;
    const std::thread::id ran_on = g_gate_driver->echo_thread;
    if (ran_on == std::this_thread::get_id()) return 2;
    if (i == 0) first = ran_on;
    if (ran_on != first) return 3;
  }
  return 0;
}

TEST_F(PresentingRequestsTest, AThreadsRequestThreadHasEndedWhenTheThreadsHandleIsSignalled) {
  const int ended = g_request_threads_ended;
  HANDLE thread = CreateThread(nullptr, 0, AskWithAHookAndEnd, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(g_request_threads_ended, ended + 1);
  CloseHandle(thread);
}

TEST_F(PresentingRequestsTest, ThreadsWithHooksEachHaveARequestThreadOfTheirOwn) {
  // The first thread's request waits for the second thread's requests to be answered: were the
  // two served one after the other, the gate would never open and the first would time out.
  std::atomic<BOOL> gated_answered{FALSE};
  std::thread first([&gated_answered] {
    platform::SetPresentHook(&CountPresent);
    gated_answered = Ask(kGated);
    platform::SetPresentHook(nullptr);
  });
  ASSERT_TRUE(AwaitFlag(driver_->gated_waiting));
  std::atomic<int> echoed{0};
  std::thread::id second_id;
  std::thread second([this, &echoed] {
    platform::SetPresentHook(&CountPresent);
    for (DWORD i = 0; i < 10; ++i) {
      SetLastError(800 + i);
      if (Ask(kEcho, 900 + i) && GetLastError() == 900 + i && driver_->error_at_start == 800 + i &&
          driver_->echo_thread.load() != std::this_thread::get_id())
        ++echoed;
    }
    platform::SetPresentHook(nullptr);
    driver_->OpenGate();
  });
  second_id = second.get_id();
  second.join();
  first.join();
  EXPECT_EQ(echoed, 10);
  EXPECT_TRUE(gated_answered);
  EXPECT_NE(driver_->echo_thread.load(), driver_->gated_thread.load());
  EXPECT_NE(driver_->echo_thread.load(), second_id);
}

std::atomic<bool> g_nested_answered{false};
std::atomic<std::thread::id> g_nested_thread;

// Asks from within the hook, then lets the request under way be answered.
void AskingPresent() {
  ++g_presents;
  if (g_nested_answered) return;
  g_nested_answered = Ask(kEcho) != FALSE;
  g_nested_thread = g_gate_driver->echo_thread.load();
  g_gate_driver->OpenGate();
}

TEST_F(PresentingRequestsTest, ARequestMadeFromWithinTheHookRunsOnTheCaller) {
  g_nested_answered = false;
  platform::SetPresentHook(&AskingPresent);
  ASSERT_TRUE(Ask(kGated));
  EXPECT_TRUE(g_nested_answered);
  EXPECT_EQ(g_nested_thread.load(), std::this_thread::get_id());
  EXPECT_NE(driver_->gated_thread.load(), std::this_thread::get_id());
  EXPECT_GE(g_presents, 1);
}

// Lets the request under way be answered and throws.
void ThrowingPresent() {
  ++g_presents;
  g_gate_driver->OpenGate();
  throw std::logic_error("present failed");
}

TEST_F(PresentingRequestsTest, AnExceptionFromTheHookReachesTheCallerOnceTheRequestIsAnswered) {
  platform::SetPresentHook(&ThrowingPresent);
  bool caught = false;
  try {
    Ask(kGatedSlowly);
  } catch (const std::logic_error&) {
    caught = true;
    EXPECT_TRUE(driver_->gated_done) << "the caller went on while its request still ran";
  }
  EXPECT_TRUE(caught);
  // The thread presents again, and asks as before.
  platform::SetPresentHook(&CountPresent);
  g_presents = 0;
  EXPECT_TRUE(platform::PresentsWhileBlocked());
  platform::PresentNow();
  EXPECT_EQ(g_presents, 1);
  SetLastError(51);
  ASSERT_TRUE(Ask(kEcho, 52));
  EXPECT_EQ(driver_->error_at_start, 51u);
  EXPECT_EQ(GetLastError(), 52u);
  EXPECT_NE(driver_->echo_thread.load(), std::this_thread::get_id());
}

}  // namespace
