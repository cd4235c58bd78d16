// Kernel services: threads, waits, Sleep and the tick count.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"

namespace {

// A routine held at a gate until the test opens it.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  DWORD exit_code = 0;
};

DWORD WINAPI HeldRoutine(LPVOID param) {
  Gate* gate = static_cast<Gate*>(param);
  gate->entered = true;
  while (!gate->open) Sleep(1);
  DWORD code = gate->exit_code;
  gate->left = true;  // the gate may be gone from here on
  return code;
}

// True once flag is set; false if it is not within a generous limit.
bool WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 20000 && !flag; ++i) Sleep(1);
  return flag;
}

TEST(Threads, ExitCodeWaitsAndStillActive) {
  Gate gate;
  gate.exit_code = 0xC0DE;
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, HeldRoutine, &gate, 0, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(gate.entered));

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(h, 20), static_cast<DWORD>(WAIT_TIMEOUT));

  gate.open = true;
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 0xC0DEu);
  ASSERT_TRUE(CloseHandle(h));

  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(h, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

DWORD WINAPI MarkingRoutine(LPVOID param) {
  static_cast<std::atomic<int>*>(param)->fetch_add(1);
  return 0;
}

// A test can make CreateThread fail: no thread runs and the last error is the hook's.
TEST(Threads, CreateThreadHookRefuses) {
  std::atomic<int> ran{0};
  int asked = 0;
  platform::SetCreateThreadHook([&asked] {
    ++asked;
    return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  });
  SetLastError(0);
  HANDLE refused = CreateThread(nullptr, 0, MarkingRoutine, &ran, 0, nullptr);
  DWORD error = GetLastError();
  platform::SetCreateThreadHook(nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(asked, 1);

  platform::SetCreateThreadHook([] { return DWORD{0}; });  // 0: let it through
  HANDLE h = CreateThread(nullptr, 0, MarkingRoutine, &ran, 0, nullptr);
  platform::SetCreateThreadHook(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  CloseHandle(h);
  EXPECT_EQ(ran.load(), 1);
}

// What a thread leaves to be let go at its end: a C++ thread-local object and a key of its own
// (as a library's per-thread data is). Each takes a while and then marks itself gone.
std::atomic<bool> g_local_gone{false};
std::atomic<bool> g_key_gone{false};
struct SlowLocal {
  ~SlowLocal() {
    Sleep(50);
    g_local_gone = true;
  }
};
void SlowKeyDestructor(void*) {
  Sleep(50);
  g_key_gone = true;
}

DWORD WINAPI RoutineWithPerThreadData(LPVOID param) {
  thread_local SlowLocal local;
  (void)local;
  pthread_setspecific(*static_cast<pthread_key_t*>(param), &g_key_gone);
  return 7;
}

// The handle is signalled once the thread is through with its own data, as a thread's handle is
// once the thread has finished its detach work: what waited for it finds all of it let go.
TEST(Threads, EndsOnlyOnceItsPerThreadDataIsGone) {
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, SlowKeyDestructor), 0);
  HANDLE h = CreateThread(nullptr, 0, RoutineWithPerThreadData, &key, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(g_local_gone);
  EXPECT_TRUE(g_key_gone);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(h);
  pthread_key_delete(key);
}

TEST(Threads, TimedWaitEndsWhenTheThreadEnds) {
  Gate gate;
  gate.exit_code = 7;
  HANDLE h = CreateThread(nullptr, 0, HeldRoutine, &gate, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitFor(gate.entered));
  gate.open = true;
  EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(h);
}

TEST(Threads, KeepsRunningAfterItsHandleIsClosed) {
  Gate gate;
  HANDLE h = CreateThread(nullptr, 0, HeldRoutine, &gate, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitFor(gate.entered));
  ASSERT_TRUE(CloseHandle(h));
  gate.open = true;
  EXPECT_TRUE(WaitFor(gate.left));
}

TEST(Threads, WaitsOnOtherHandlesFail) {
  HANDLE file = CreateFileW(u"/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (HANDLE h : {file, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x4444)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(h, &code));
  }
  CloseHandle(file);
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Threads, SleepAndTickCount) {
  Sleep(0);  // yields and returns
  DWORD before = GetTickCount();
  Sleep(20);
  DWORD after = GetTickCount();
  EXPECT_GE(static_cast<DWORD>(after - before), 20u);
}

// A driver whose requests keep a thread busy.
class BusyDriver : public platform::StreamDriver {
 public:
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD, const void*, DWORD, void* out, DWORD out_size, DWORD* returned) override {
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, 64));
    if (out != nullptr && out_size >= 1) static_cast<BYTE*>(out)[0] = block[0];
    LocalFree(block);
    *returned = 0;
    return 0;
  }
};

DWORD WINAPI BusyRoutine(LPVOID) {
  HANDLE h = CreateFileW(u"BSY1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  for (;;) {
    BYTE out = 0;
    DWORD returned = 0;
    DeviceIoControl(h, 0x00230418u, nullptr, 0, &out, 1, &returned, nullptr);
    SetLastError(GetLastError() + 1);
  }
  return 0;
}

// A thread still at work on handles and devices when the process ends does not crash it.
TEST(ThreadsDeathTest, RunningThreadAtExitDoesNotCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    platform::RegisterDevice(u"BSY1:", std::make_shared<BusyDriver>());
    HANDLE h = CreateThread(nullptr, 0, BusyRoutine, nullptr, 0, nullptr);
    Sleep(20);
    CloseHandle(h);
    std::exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
