// The program's message queue and the loops that serve it: GetMessageW and PeekMessageW
// pump Qt's events until a message is queued; PostMessageW from any thread wakes them.
// Modal message boxes and dialogs run nested loops of the same kind.
//
// While the user-interface thread waits in a kernel call, what the user does stays with Qt (the
// present hook takes no events) and posted messages stay queued; the next loop takes both, in
// the order each came. A modal loop that follows such a wait first hands Qt's events to the
// windows as they were during the wait, before it disables its owner: a click or a close
// request made then is not refused as made on a disabled window.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/kernel.h"
#include "platform/kernel/trace.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"
#include "platform/windows/windows_internal.h"

namespace platform {
namespace {

// Holds one queue for the whole program, with quitting kept as a flag beside the messages, and
// serves it together with Qt's events. Posting appends under the lock and then wakes the waiting
// loop through Qt or, without an application object, through the condition variable. GetMessageW
// and RunModalLoop alternate between taking a message and pumping Qt; dispatching goes through
// SendTo, which finds the window and calls its handler. SendTo and RunModalLoop count their
// nesting, and FlushDeferredDeletes frees windows and Qt objects only when both counts are zero.
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable posted;  // for waiting without an application object
  std::deque<MSG> messages;
  bool quit = false;
  int quit_code = 0;
};

MessageQueue& Queue() {
  static MessageQueue queue;
  return queue;
}

std::atomic<bool> g_wake_pending{false};
// The user-interface thread has waited (presenting) since it last took Qt's events.
bool g_events_held = false;
// How long the events held by a wait may take to hand over, at the most.
constexpr int kHeldEventsMs = 200;
int g_dispatch_depth = 0;
int g_modal_depth = 0;
DialogMessageFilter g_dialog_filter = nullptr;

// Makes a waiting GetMessageW return to look at the queue (any thread).
void Wake() {
  // Serves the wait without an application object; the queued Qt call below ends a processEvents
  // that is waiting for more events.
  Queue().posted.notify_all();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (g_wake_pending.exchange(true)) return;
  QMetaObject::invokeMethod(
      app, [] { g_wake_pending.store(false); }, Qt::QueuedConnection);
}

// The window counts as its own descendant. The climb stops at the first window that is not a
// child, so a top-level window is not matched through its parent.
bool IsDescendant(HWND ancestor, HWND window) {
  for (Window* w = Lookup(window); w; w = Lookup(w->parent())) {
    if (w->hwnd() == ancestor) return true;
    if (!w->is_child()) break;
  }
  return false;
}

bool Matches(const MSG& msg, HWND window, UINT first, UINT last) {
  if (window && !IsDescendant(window, msg.hwnd)) return false;
  // A range of 0 to 0 means no filter; otherwise both ends are included.
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

// Takes (or looks at) the first matching message; WM_QUIT only when nothing else matches.
bool TakeMessage(MSG* out, HWND window, UINT first, UINT last, bool remove) {
  MessageQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (Matches(*it, window, first, last)) {
      *out = *it;
      if (remove) q.messages.erase(it);
      return true;
    }
  }
  // Reached only when no queued message matches, and the filters are not applied to it: a caller
  // asking for one window still gets the quit. Peeking without removal leaves the flag set for the
  // next call.
  if (q.quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quit_code);
    out->time = GetTickCount();
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

void PumpOnce(bool wait) {
  if (!QCoreApplication::instance()) {
    // No window system: just wait for something to be posted.
    if (wait) {
      MessageQueue& q = Queue();
      std::unique_lock<std::mutex> lock(q.mutex);
      q.posted.wait_for(lock, std::chrono::milliseconds(50), [&q] { return !q.messages.empty() || q.quit; });
    }
    return;
  }
  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
  if (wait) flags |= QEventLoop::WaitForMoreEvents;
  g_events_held = false;
  QCoreApplication::processEvents(flags);
}

const char* MessageName(UINT message) {
  switch (message) {
    case WM_CREATE:
      return "WM_CREATE";
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_SIZE:
      return "WM_SIZE";
    case WM_SETTEXT:
      return "WM_SETTEXT";
    case WM_PAINT:
      return "WM_PAINT";
    case WM_CLOSE:
      return "WM_CLOSE";
    case WM_QUIT:
      return "WM_QUIT";
    case WM_KEYDOWN:
      return "WM_KEYDOWN";
    case WM_KEYUP:
      return "WM_KEYUP";
    case WM_CHAR:
      return "WM_CHAR";
    case WM_INITDIALOG:
      return "WM_INITDIALOG";
    case WM_COMMAND:
      return "WM_COMMAND";
    case WM_TIMER:
      return "WM_TIMER";
    case WM_HSCROLL:
      return "WM_HSCROLL";
    case WM_VSCROLL:
      return "WM_VSCROLL";
    case WM_INITMENUPOPUP:
      return "WM_INITMENUPOPUP";
    default:
      return nullptr;
  }
}

void TraceDispatch(const MSG& msg) {
  // Read once, at the first dispatch; later changes to the setting have no effect.
  static const bool enabled = TraceEnabled("msg");
  if (!enabled) return;
  const char* name = MessageName(msg.message);
  char number[16];
  if (!name) {
    // Messages without a name show as hex of at least four digits: 1024 becomes 0x0400. The buffer
    // sits outside the block because name points into it.
    std::snprintf(number, sizeof number, "0x%04x", msg.message);
    name = number;
  }
  char text[160];
  std::snprintf(text, sizeof text, "hwnd=%p %s wParam=0x%llx lParam=0x%llx", static_cast<void*>(msg.hwnd),
                name, static_cast<unsigned long long>(msg.wParam),
                static_cast<unsigned long long>(static_cast<ULONG_PTR>(msg.lParam)));
  WriteTraceLine("msg", text);
}

}  // namespace

int DispatchDepth() { return g_dispatch_depth; }
int ModalDepth() { return g_modal_depth; }

void NoteEventsHeldByWait() { g_events_held = true; }

void DeliverEventsHeldByWait() {
  if (!g_events_held || !QCoreApplication::instance()) return;
  g_events_held = false;
  // Until none is left (a window system's event may bring another).
  QCoreApplication::processEvents(QEventLoop::AllEvents, kHeldEventsMs);
}

void FlushDeferredDeletes() {
  // A handler or modal loop still on the stack may be using a retired window or Qt object, so
  // nothing is freed until the outermost one has returned.
  if (g_modal_depth > 0 || g_dispatch_depth > 0) return;
  FreeRetiredWindows();
  // Repeated processEvents calls outside a running event loop do not deliver deferred deletes, so
  // objects given to deleteLater, such as replaced menu entries, are released here.
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool IsUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object each thread counts as the user-interface thread, so SendMessageW
  // then calls the handler directly.
  return !app || QThread::currentThread() == app->thread();
}

LRESULT SendTo(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = Lookup(window);
  if (!w) return 0;
  // The count keeps FlushDeferredDeletes from freeing windows while the handler runs, even if it
  // pumps messages itself. An unknown window gives 0 without being counted.
  ++g_dispatch_depth;
  LRESULT result = w->HandleMessage(message, wparam, lparam);
  --g_dispatch_depth;
  return result;
}

void PostToWindowQueue(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = GetTickCount();
  {
    MessageQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.messages.push_back(msg);
  }
  // Called after the block has released the lock, so a woken thread can take the queue at once.
  Wake();
}

void NotifyParent(HWND control, WORD code, bool send) {
  Window* w = Lookup(control);
  if (!w || !w->is_child() || !w->parent()) return;
  // The control's id goes in the low word and the code in the high word: id 5 with code 2 gives
  // 0x00020005.
  const WPARAM wparam = MAKEWPARAM(static_cast<WORD>(w->id()), code);
  const LPARAM lparam = reinterpret_cast<LPARAM>(control);
  if (send) {
    SendTo(w->parent(), WM_COMMAND, wparam, lparam);
  } else {
    // Posting returns before the parent reacts; sending waits for its handler to finish.
    PostToWindowQueue(w->parent(), WM_COMMAND, wparam, lparam);
  }
}

void SetDialogMessageFilter(DialogMessageFilter filter) { g_dialog_filter = filter; }

void RunModalLoop(HWND owner_or_child, const std::function<bool()>& done) {
  DeliverEventsHeldByWait();
  const HWND owner = TopLevelOf(owner_or_child);
  ++g_modal_depth;
  bool disabled_owner = false;
  if (Window* o = Lookup(owner)) {
    if (!(o->style() & WS_DISABLED)) {
      EnableWindow(owner, FALSE);
      disabled_owner = true;
    }
  }
  while (!done()) {
    MSG msg;
    if (TakeMessage(&msg, nullptr, 0, 0, true)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
        break;
      }
      if (!(g_dialog_filter && g_dialog_filter(&msg))) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    PumpOnce(true);
  }
  if (disabled_owner && Lookup(owner)) EnableWindow(owner, TRUE);
  --g_modal_depth;
}

// ---- Test hooks ---------------------------------------------------------------------------

void PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object the function is dropped, not run.
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void PumpEvents(int ms) {
  if (!QCoreApplication::instance()) return;
  g_events_held = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // Wait for more events, but not past the deadline.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::max(1, left));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  FlushDeferredDeletes();
}

}  // namespace platform

// ---- The API ------------------------------------------------------------------------------

BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
  if (!msg) return FALSE;
  // Lets Qt handle its pending events even when the queue already holds messages; otherwise a
  // steady stream of posts would keep input and painting waiting.
  platform::PumpOnce(false);
  for (;;) {
    platform::FlushDeferredDeletes();
    // FALSE on WM_QUIT is what ends the usual caller's loop; msg is still filled in, with the exit
    // code in wParam.
    if (platform::TakeMessage(msg, window, first, last, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    platform::PumpOnce(true);
  }
}

// Never waits for a message: one pass over Qt's events, then one look at the queue. Without
// PM_REMOVE the message stays and is found again.
BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  if (!msg) return FALSE;
  platform::PumpOnce(false);
  platform::FlushDeferredDeletes();
  return platform::TakeMessage(msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Changes nothing and queues no further message; the result only tells whether msg was given.
BOOL TranslateMessage(const MSG* msg) { return msg ? TRUE : FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  // Messages posted without a window end here, so a loop that wants them must look at them before
  // dispatching.
  if (!msg || !msg->hwnd) return 0;
  platform::TraceDispatch(*msg);
  return platform::SendTo(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A null window is accepted and queued as it is. A window destroyed after this check does no
  // harm, as SendTo looks it up again.
  if (window && !platform::IsKnownWindow(window)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return FALSE;
  }
  platform::PostToWindowQueue(window, message, wparam, lparam);
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (platform::IsUiThread()) return platform::SendTo(window, message, wparam, lparam);
  // From another thread: the user-interface thread handles it while this one waits.
  LRESULT result = 0;
  // The blocking call keeps this frame alive until the handler is done, so capturing by reference
  // works. It would deadlock on the user-interface thread itself, hence the test above. That
  // thread must be processing events for the call to return.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result = platform::SendTo(window, message, wparam, lparam); },
      Qt::BlockingQueuedConnection);
  return result;
}

void PostQuitMessage(int exit_code) {
  {
    platform::MessageQueue& q = platform::Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // A flag, not a queue entry: messages already posted are still delivered first, and a second
    // call before the quit is taken only replaces the exit code.
    q.quit = true;
    q.quit_code = exit_code;
  }
  platform::Wake();
}
