// Kernel services: the process's handle and thread counts, the performance counter, and telling
// a terminal from other descriptors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // posix_openpt
#include <unistd.h>

#include <atomic>

#include "platform/crt.h"
#include "platform/kernel.h"
#include "tests/support/temp_folder.h"

namespace {

// Checks process-wide handle and thread counts, the performance counter and terminal detection by
// comparing real calls with known states. The count helpers record a failed query as a test
// failure and return 0, so callers compare values without checking for errors. Tests take a count
// first and then look at differences, since the process already holds handles and threads of its
// own. Threads are held alive or let go through an atomic flag on the test's stack, which has to
// outlive them, so each test waits for its thread before returning.
DWORD HandleCount() {
  DWORD count = 0;
  EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
  return count;
}

DWORD ThreadCount() {
  DWORD count = 0;
  EXPECT_TRUE(GetProcessThreadCount(GetCurrentProcess(), &count));
  return count;
}

// Polls for up to two seconds until the thread count satisfies the test.
template <typename Test>
bool ThreadCountBecomes(Test test) {
  // 200 tries with a 10 ms sleep after each miss make the two seconds; a match returns at once.
  for (int i = 0; i < 200; ++i) {
    if (test(ThreadCount())) return true;
    Sleep(10);
  }
  return false;
}

DWORD WINAPI WaitForGate(LPVOID param) {
  auto* open = static_cast<std::atomic<bool>*>(param);
  while (!*open) Sleep(1);
  return 0;
}

TEST(Process, HandleCountFollowsOpensAndCloses) {
  const DWORD before = HandleCount();
  testsupport::TempFolder folder;
  const std::string path = folder.Path("file");
  ASSERT_TRUE(testsupport::WriteBytes(path, {1, 2, 3}));
  // Widens byte by byte, which gives the right name only while the path is plain ASCII.
  std::u16string name(path.begin(), path.end());
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(HandleCount(), before + 1);
  // The gate starts open, so the thread may end at any moment; the count of two extra handles
  // holds either way.
  std::atomic<bool> open{true};
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &open, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(HandleCount(), before + 2);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(HandleCount(), before + 2) << "an ended thread's handle stays until it is closed";
  CloseHandle(thread);
  CloseHandle(file);
  EXPECT_EQ(HandleCount(), before);
}

TEST(Process, ThreadCountSeesARunningThreadAndItsEnd) {
  const DWORD before = ThreadCount();
  EXPECT_GE(before, 1u);
  std::atomic<bool> open{false};
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &open, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(ThreadCountBecomes([&](DWORD n) { return n >= before + 1; }));
  // The count while it runs (a sanitizer's own thread may have come with it).
  const DWORD running = ThreadCount();
  open = true;
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Adding 1 to n avoids subtracting from an unsigned count: with running at 3, a count of 2
  // passes and 3 does not.
  EXPECT_TRUE(ThreadCountBecomes([&](DWORD n) { return n + 1 <= running; })) << "one fewer once it has ended";
}

TEST(Process, CountsTakeOnlyTheCurrentProcess) {
  // A value no call here should write, so the later check shows that refused calls leave the
  // output alone.
  DWORD count = 7;
  HANDLE other = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x100));
  EXPECT_FALSE(GetProcessHandleCount(other, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetProcessThreadCount(other, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(count, 7u);
  EXPECT_FALSE(GetProcessHandleCount(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetProcessThreadCount(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, PerformanceCounterIsSteadyAndFine) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GE(frequency.QuadPart, 1000000) << "at least microseconds";
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  // Multiplying as a double keeps fractions: 20000 ticks at a frequency of 1000000 give 20.0 ms.
  const double ms = static_cast<double>(second.QuadPart - first.QuadPart) * 1000.0 / frequency.QuadPart;
  EXPECT_GE(ms, 19.0);
  EXPECT_LT(ms, 5000.0);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Process, IsattyTellsATerminalFromOtherDescriptors) {
  int null = open("/dev/null", O_RDWR);  // a character device, but no terminal
  ASSERT_GE(null, 0);
  EXPECT_EQ(_isatty(null), 0);
  close(null);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(_isatty(pipe_ends[1]), 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(_isatty(-1), 0);

  // O_NOCTTY keeps the terminal from becoming the test process's controlling one. The other end
  // can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_NE(_isatty(terminal), 0);
  close(terminal);
  close(master);
}

}  // namespace
