// What another thread draws into a window keeps reaching the screen while the user-interface
// thread is blocked in a driver request, a wait for a thread or a Sleep, and nothing of the
// program's runs meanwhile: no posted message, no WM_PAINT, no queued event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/driver.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "tests/support/recording_window.h"

namespace {

using ShownCount = std::shared_ptr<const std::atomic<int>>;
using Clock = std::chrono::steady_clock;

// Waits until the window has shown n more changes than at the call; false when it has not
// within twenty seconds. What the blocked user-interface thread does decides it.
bool AwaitShown(const ShownCount& shown, int n) {
  const int target = *shown + n;
  const auto limit = Clock::now() + std::chrono::seconds(20);
  while (*shown < target && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return *shown >= target;
}

// Draws numbered frames into a device context from its own thread, each as soon as the one
// before has been shown (or after a second without), until it is destroyed.
class Painter {
 public:
  Painter(HDC dc, ShownCount shown) : thread_([this, dc, shown] { Run(dc, shown); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  void Run(HDC dc, const ShownCount& shown) {
    for (int frame = 0; !stop_; ++frame) {
      const std::u16string text = u"frame " + std::u16string(1, static_cast<char16_t>(u'0' + frame % 10));
      const int before = *shown;
      ExtTextOutW(dc, 10, 40, ETO_OPAQUE, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
      const auto limit = Clock::now() + std::chrono::seconds(1);
      while (!stop_ && *shown == before && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers once the window it watches has shown five more changes.
class WatchingDriver : public platform::StreamDriver {
 public:
  explicit WatchingDriver(ShownCount shown) : shown_(std::move(shown)) {}
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    if (!AwaitShown(shown_, 5)) return WAIT_TIMEOUT;
    *returned = 0;
    return 0;
  }

 private:
  ShownCount shown_;
};

ShownCount g_watched;

DWORD WINAPI EndOnceShown(LPVOID) { return AwaitShown(g_watched, 5) ? 0 : 1; }

struct BlockingCall {
  const char* name;
  // Blocks the calling thread; true when what it waited for came about.
  std::function<bool(const ShownCount& shown)> block;
};

const BlockingCall kBlockingCalls[] = {
    {"DeviceIoControl",
     [](const ShownCount& shown) {
       platform::RegisterDevice(u"WAT1:", std::make_shared<WatchingDriver>(shown));
       HANDLE device = CreateFileW(u"WAT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       DWORD returned = 0;
       const BOOL answered = DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr);
       CloseHandle(device);
       platform::UnregisterDevice(u"WAT1:");
       return answered == TRUE;
     }},
    {"WaitForSingleObject",
     [](const ShownCount& shown) {
       g_watched = shown;
       HANDLE thread = CreateThread(nullptr, 0, EndOnceShown, nullptr, 0, nullptr);
       const bool ended = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
       DWORD code = 1;
       GetExitCodeThread(thread, &code);
       CloseHandle(thread);
       g_watched = nullptr;
       return ended && code == 0;
     }},
    {"Sleep",
     [](const ShownCount& shown) {
       const int before = *shown;
       Sleep(300);
       return *shown >= before + 2;
     }},
};

TEST(PresentWhileBlocked, TheWindowShowsAnotherThreadsDrawingAndRunsNothingOfTheProgram) {
  testsupport::RecordingWindows windows;
  HWND hwnd = windows.Create(WS_VISIBLE);
  ASSERT_NE(hwnd, nullptr);
  HDC dc = GetDC(hwnd);
  ShownCount shown = platform::ShownSurfaceChanges(hwnd);
  ASSERT_NE(shown, nullptr);
  // A child window of the same class, shown when its parent's client area is.
  HWND child = windows.Create(WS_CHILD | WS_VISIBLE, hwnd, 60, 40);
  ASSERT_NE(child, nullptr);
  platform::PumpEvents(20);
  Painter painter(dc, shown);

  for (const BlockingCall& call : kBlockingCalls) {
    SCOPED_TRACE(call.name);
    // A message, an invalidation and a queued event, all due before the call blocks.
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 1, 0, 0));
    ASSERT_TRUE(InvalidateRect(hwnd, nullptr, FALSE));
    ASSERT_TRUE(InvalidateRect(child, nullptr, FALSE));
    bool event_ran = false;
    platform::PostToUi([&event_ran] { event_ran = true; });
    windows.seen.clear();
    const int shown_before = *shown;

    EXPECT_TRUE(call.block(shown));
    EXPECT_GE(*shown - shown_before, 2);
    EXPECT_TRUE(windows.seen.empty()) << windows.seen.size() << " messages reached the window";
    EXPECT_FALSE(event_ran);

    // Once the loop runs again, all of it arrives.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    platform::PumpEvents(30);
    EXPECT_EQ(windows.Count(WM_USER + 1, hwnd), 1);
    EXPECT_GE(windows.Count(WM_PAINT, hwnd), 1);
    EXPECT_GE(windows.Count(WM_PAINT, child), 1);
    EXPECT_TRUE(event_ran);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace
