// What another thread draws into a window keeps reaching the screen while the user-interface
// thread is blocked in a driver request, a wait for a thread or a Sleep, and nothing of the
// program's runs meanwhile: no posted message, no WM_PAINT, no queued event. What the user did
// meanwhile reaches the windows once the wait is over, also when a message box follows at once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/commctrl.h"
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

// ---- What the user does during a wait -----------------------------------------------------

// Acts for the user while the user-interface thread waits in its request (act runs on the
// request thread, posting what a window system would deliver), then answers once the waiting
// thread has shown two more changes: it presented, with the act's events still waiting for it.
class ActingDriver : public platform::StreamDriver {
 public:
  ActingDriver(std::function<void()> act, ShownCount shown)
      : act_(std::move(act)), shown_(std::move(shown)) {}
  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    act_();
    if (!AwaitShown(shown_, 2)) return WAIT_TIMEOUT;
    *returned = 0;
    return 0;
  }

 private:
  std::function<void()> act_;
  ShownCount shown_;
};

// One driver request on the user-interface thread, during which the driver acts.
bool RequestWhile(std::function<void()> act, const ShownCount& shown) {
  platform::RegisterDevice(u"ACT1:", std::make_shared<ActingDriver>(std::move(act), shown));
  HANDLE device = CreateFileW(u"ACT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD returned = 0;
  const BOOL answered = DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(device);
  platform::UnregisterDevice(u"ACT1:");
  return answered == TRUE;
}

// What a window system delivers, made on the user-interface thread and posted from another.
using Delivery = std::vector<std::pair<QObject*, QEvent*>>;

Delivery Click(QWidget* target) {
  const QPointF at = QPointF(target->rect().center());
  const QPointF global = QPointF(target->mapToGlobal(at.toPoint()));
  return {{target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                   Qt::NoModifier)},
          {target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                   Qt::NoModifier)}};
}

Delivery Typing(QWidget* target, const QString& text) {
  Delivery keys;
  for (QChar c : text) {
    const int key = Qt::Key_A + (c.toLower().unicode() - u'a');
    keys.push_back({target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c))});
    keys.push_back({target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c))});
  }
  return keys;
}

QDialog* ShownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QStringLiteral("messageBox") && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

// Answers the message box that shows with its first button, noting first what held then.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<bool()> held) : held_(std::move(held)) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      QDialog* box = ShownBox();
      if (!box) return;
      timer_.stop();
      shown_ = true;
      held_when_shown_ = held_();
      box->findChild<QPushButton*>()->click();
    });
    timer_.start(5);
  }
  bool shown() const { return shown_; }
  bool held_when_shown() const { return held_when_shown_; }

 private:
  std::function<bool()> held_;
  QTimer timer_;
  bool shown_ = false;
  bool held_when_shown_ = false;
};

// A window with a command bar (its close box), a push button (id 7) and an edit box (id 8).
struct UserWindow {
  HWND hwnd;
  HWND button;
  HWND edit;
};

std::u16string TextOf(HWND window) {
  WCHAR text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

struct HeldInput {
  const char* name;
  // What the user does (posted from the request thread).
  std::function<Delivery(const UserWindow& w)> make;
  // Whether it closes the window; otherwise what shows it reached the window.
  bool closes;
  std::function<bool(const UserWindow& w, const testsupport::MessageLog& log)> reached;
};

const HeldInput kHeldInputs[] = {
    {"the window manager's close request",
     [](const UserWindow& w) {
       return Delivery{{platform::WidgetOf(w.hwnd), new QCloseEvent}};
     },
     true, nullptr},
    {"a click on the command bar's close box",
     [](const UserWindow& w) {
       return Click(platform::WidgetOf(w.hwnd)->findChild<QToolButton*>(QStringLiteral("closeBox")));
     },
     true, nullptr},
    {"a click on a push button", [](const UserWindow& w) { return Click(platform::WidgetOf(w.button)); },
     false,
     [](const UserWindow& w, const testsupport::MessageLog& log) {
       return log.Of(WM_COMMAND) == testsupport::Messages{{w.hwnd, WM_COMMAND, MAKEWPARAM(7, BN_CLICKED),
                                                           testsupport::AsLParam(w.button)}};
     }},
    {"typing into an edit box", [](const UserWindow& w) { return Typing(platform::WidgetOf(w.edit), "abc"); },
     false, [](const UserWindow& w, const testsupport::MessageLog&) { return TextOf(w.edit) == u"abc"; }},
};

// The user clicks or types while the user-interface thread waits in a driver request; the
// program's next step is a message box owned by the window. What the user did reaches the window
// before the box disables it (a close closes it, and no box shows), not refused as done on a
// disabled window.
TEST(HeldWhileBlocked, WhatTheUserDidReachesTheWindowBeforeAMessageBoxDisablesIt) {
  for (const HeldInput& c : kHeldInputs) {
    SCOPED_TRACE(c.name);
    testsupport::RecordingWindows windows;
    UserWindow w{};
    w.hwnd = windows.Create(WS_VISIBLE);
    ASSERT_NE(w.hwnd, nullptr);
    HWND bar = CommandBar_Create(nullptr, w.hwnd, 1);
    ASSERT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
    w.button = CreateWindowExW(0, WC_BUTTONW, u"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 60, 24,
                               w.hwnd, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    w.edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 120, 24, w.hwnd,
                             reinterpret_cast<HMENU>(8), nullptr, nullptr);
    ASSERT_NE(w.edit, nullptr);
    SetFocus(w.edit);
    platform::PumpEvents(20);
    windows.seen.clear();
    const ShownCount shown = platform::ShownSurfaceChanges(w.hwnd);
    HDC dc = GetDC(w.hwnd);
    {
      Painter painter(dc, shown);
      const Delivery delivery = c.make(w);
      ASSERT_TRUE(RequestWhile(
          [&delivery] {
            for (const auto& [target, event] : delivery) QCoreApplication::postEvent(target, event);
          },
          shown));
    }
    // Nothing of it ran during the wait.
    EXPECT_TRUE(windows.seen.empty()) << windows.seen.size() << " messages reached the window";
    EXPECT_EQ(TextOf(w.edit), u"");

    BoxAnswerer answerer([&] { return c.reached && c.reached(w, windows); });
    const int answer = MessageBoxW(w.hwnd, u"Image file created", u"Ocularo2", MB_OK);
    if (c.closes) {
      EXPECT_EQ(answer, 0);
      EXPECT_FALSE(answerer.shown()) << "a box for a window that is gone";
      EXPECT_FALSE(IsWindow(w.hwnd));
      EXPECT_EQ(windows.Count(WM_CLOSE, w.hwnd), 1);
    } else {
      EXPECT_EQ(answer, IDOK);
      EXPECT_TRUE(answerer.shown());
      EXPECT_TRUE(answerer.held_when_shown()) << "it reached the window before the box showed";
      EXPECT_TRUE(IsWindow(w.hwnd));
    }
    if (IsWindow(w.hwnd)) ReleaseDC(w.hwnd, dc);
    platform::PumpEvents(0);
  }
}

}  // namespace
