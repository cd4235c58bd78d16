// Blocking calls on a thread with a present hook: a driver request, a wait for a thread and a
// Sleep present between slices while they block, and a request's outcome (result, bytes
// returned, last error) is what it would be had it run on the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

}  // namespace
