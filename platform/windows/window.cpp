// Windows: the Window object's defaults, creation and destruction of windows, their text,
// visibility, parent and owner, enabling and focus.

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include "platform/kernel.h"
#include "platform/windows/frame_window.h"
#include "platform/windows/window_impl.h"
#include "platform/windows/windows_internal.h"

namespace platform {

// Puts Win32 window calls on top of Qt widgets: each call looks up the Window object behind a
// handle and acts on its widgets, directly or by sending it a message. The one parent handle given
// at creation becomes the parent of a WS_CHILD window and the owner of any other. HandleMessage
// prefers the window procedure and otherwise uses DefaultHandling, which DefWindowProcW also
// reaches. Handlers may destroy the window they run for, so CreateWindowExW looks the handle up
// again before showing or returning it.
Window::Window(const CreateParams& params)
    : class_name_(params.class_name),
      text_(params.text),
      style_(params.style),
      ex_style_(params.ex_style),
      id_(params.id),
      parent_((params.style & WS_CHILD) ? params.parent : nullptr),
      owner_((params.style & WS_CHILD) ? nullptr : params.parent),
      instance_(params.instance) {}

Window::~Window() = default;

// Showing and enabling act on the outer widget, while GetClientRect and UpdateWindow use the
// client.
void Window::SetWidgets(QWidget* outer, QWidget* client) {
  widget_ = outer;
  client_ = client;
}

std::u16string Window::Text() const { return text_; }

void Window::SetText(const std::u16string& text) {
  text_ = text;
  // Only a top-level window has a title bar to update; a child's text just stays in text_ unless
  // its class overrides this.
  if (!is_child() && widget_) widget_->setWindowTitle(ShownText(text));
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The window procedure gets every message first; the defaults then run only if it calls
  // DefWindowProcW.
  if (wndproc_) return wndproc_(hwnd_, message, wparam, lparam);
  return DefaultHandling(message, wparam, lparam);
}

LRESULT Window::DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // A procedure that handles WM_CLOSE itself and does not pass it on keeps its window open.
      DestroyWindow(hwnd_);
      return 0;
    case WM_SETTEXT:
      SetText(ToU16(reinterpret_cast<LPCWSTR>(lparam)));
      return TRUE;
    case WM_GETTEXT:
      // Text is virtual, so an edit box answers with what the user has typed.
      return CopyToBuffer(Text(), reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(Text().size());
    case WM_ERASEBKGND:
      return TRUE;
    default:
      return 0;
  }
}

void Window::Show(bool show) {
  if (!widget_) return;
  if (show) {
    widget_->show();
    // Showing a child must not raise or activate anything; only top-level windows come to the
    // front.
    if (!is_child()) {
      widget_->raise();
      widget_->activateWindow();
    }
  } else {
    widget_->hide();
  }
}

// ---- Top-level widgets --------------------------------------------------------------------

Qt::WindowFlags DialogFrameFlags(bool caption, bool close_box) {
  // Customised: only the hints named here, whatever Qt would add for a dialog.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if (caption) flags |= Qt::WindowTitleHint;
  if (close_box) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  return flags;
}

TopLevelWidget::TopLevelWidget(QWidget* parent) : QWidget(parent, Qt::Window) { WatchIconifiedFrames(); }

void TopLevelWidget::closeEvent(QCloseEvent* event) {
  // Ignoring the event stops Qt from hiding the widget itself; whether the window goes is up to
  // the WM_CLOSE handler.
  event->ignore();
  // A disabled window (the owner of a modal box) does not take the close request.
  if (hwnd_ && isEnabled() && Lookup(hwnd_)) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace platform

using platform::FrameWindow;
using platform::Lookup;
using platform::Window;

namespace {

// The window SetFocus last gave the focus to (GetFocus falls back on it while Qt has none).
HWND g_focus = nullptr;

}  // namespace

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!class_name) {
    SetLastError(platform::kErrorCannotFindWndClass);
    return nullptr;
  }
  platform::CreateParams params;
  params.text = platform::ToU16(title);
  params.style = style;
  params.ex_style = ex_style;
  params.x = x;
  params.y = y;
  params.width = width;
  params.height = height;
  params.parent = parent;
  // For a child the menu argument carries the control's number, not a menu.
  params.id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<uintptr_t>(menu)) : 0;
  params.instance = instance;
  params.param = param;

  WNDCLASSW wc{};
  if (!platform::FindWindowClass(class_name, &wc, &params.class_name)) {
    // A class given by number must be registered; an unknown name may still be one of the
    // controls.
    if (IS_INTRESOURCE(class_name)) {
      SetLastError(platform::kErrorCannotFindWndClass);
      return nullptr;
    }
    params.class_name = class_name;
    return platform::CreateControlWindow(params);
  }
  if ((style & WS_CHILD) && !Lookup(parent)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return nullptr;
  }
  if (!(style & WS_CHILD) && parent && !Lookup(parent)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return nullptr;
  }
  const bool default_size = !(style & WS_CHILD) && (width == CW_USEDEFAULT || height == CW_USEDEFAULT);
  auto frame = std::make_unique<FrameWindow>(params, wc, default_size);
  // The registry takes ownership on the next line, so this plain pointer is kept for the later
  // steps.
  FrameWindow* raw = frame.get();
  HWND hwnd = platform::RegisterWindow(std::move(frame));
  raw->WatchSurface();

  const std::u16string class_copy = params.class_name;
  CREATESTRUCTW create{
      param, instance,           menu,    parent, height, width, y, x, static_cast<LONG>(style),
      title, class_copy.c_str(), ex_style};
  LRESULT created = SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  // The handler refused the window. If it has also destroyed it already, DestroyWindow merely
  // fails.
  if (created == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!Lookup(hwnd)) return nullptr;  // it destroyed itself while being created
  RECT rc{};
  GetClientRect(hwnd, &rc);
  // Sent before the window is first shown, so the handler can lay out its contents. Width is in
  // the low word and height in the high: 640 by 480 gives 0x01E00280.
  SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
  if (style & WS_DISABLED) raw->widget()->setEnabled(false);
  if ((style & WS_VISIBLE) && Lookup(hwnd)) raw->Show(true);
  return Lookup(hwnd) ? hwnd : nullptr;
}

BOOL IsWindow(HWND window) { return Lookup(window) ? TRUE : FALSE; }

BOOL ShowWindow(HWND window, int command) {
  Window* w = Lookup(window);
  if (!w || !w->widget()) return FALSE;
  // The style bit counts as well, since Qt calls a shown child invisible while its parent is
  // hidden.
  const bool was_visible = w->widget()->isVisible() || (w->style() & WS_VISIBLE);
  const bool show = command != SW_HIDE;
  if (show) {
    w->set_style(w->style() | WS_VISIBLE);
  } else {
    w->set_style(w->style() & ~WS_VISIBLE);
  }
  w->Show(show);
  return was_visible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  Window* w = Lookup(window);
  if (!w) return FALSE;
  // repaint draws before it returns, where update would only queue the drawing.
  if (w->client()->isVisible()) w->client()->repaint();
  return TRUE;
}

BOOL DestroyWindow(HWND window) {
  Window* w = Lookup(window);
  if (!w) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return FALSE;
  }
  // A WM_DESTROY handler that destroys the same window again ends here instead of starting a
  // second teardown.
  if (w->destroying()) return TRUE;
  platform::MarkDestroying(w);
  // What it owns goes first, then the window itself, then its children.
  for (HWND owned : platform::OwnedBy(window)) DestroyWindow(owned);
  w->OnDestroying();
  if (w->widget() && !w->is_child()) w->widget()->hide();
  // The window is still registered and its children still exist, so the handler can use their
  // handles, for example to read their text.
  SendMessageW(window, WM_DESTROY, 0, 0);
  // The list is taken after WM_DESTROY, so it reflects children the handler added or removed.
  for (HWND child : platform::ChildrenOf(window)) DestroyWindow(child);
  if (w->widget() && w->is_child()) w->widget()->hide();
  if (g_focus == window) g_focus = nullptr;
  // From here the handle finds nothing, but the object is freed only later by FreeRetiredWindows,
  // so w can still be used below.
  platform::RetireWindow(window);
  w->OnDestroyed();
  return TRUE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = Lookup(window);
  if (!w) return 0;
  // Goes straight to DefaultHandling; HandleMessage would call the window procedure again and
  // recurse without end.
  return w->DefaultHandling(message, wparam, lparam);
}

BOOL GetClientRect(HWND window, RECT* rect) {
  Window* w = Lookup(window);
  if (!w || !rect) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return FALSE;
  }
  *rect = RECT{0, 0, w->client()->width(), w->client()->height()};
  return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!Lookup(window)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return FALSE;
  }
  // Sent as a message so that the window procedure sees the change; null text counts as empty.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  if (!Lookup(window)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    if (buffer && max_count > 0) buffer[0] = 0;
    return 0;
  }
  if (!buffer || max_count <= 0) return 0;
  // Leaves the caller an empty string if the handler writes nothing.
  buffer[0] = 0;
  return static_cast<int>(
      SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(max_count), reinterpret_cast<LPARAM>(buffer)));
}

HWND GetParent(HWND window) {
  Window* w = Lookup(window);
  if (!w) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return nullptr;
  }
  if (w->is_child()) return w->parent();
  // An owner is reported only for WS_POPUP windows; other owned windows get null.
  return (w->style() & WS_POPUP) ? w->owner() : nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = Lookup(window);
  if (!w) return FALSE;
  // Read from the style because Qt also reports a widget as disabled when only its parent is.
  const bool was_disabled = (w->style() & WS_DISABLED) != 0;
  w->set_style(enable ? (w->style() & ~WS_DISABLED) : (w->style() | WS_DISABLED));
  if (w->widget()) w->widget()->setEnabled(enable != FALSE);
  return was_disabled ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
  // Read before anything changes, as it is the return value.
  HWND previous = GetFocus();
  if (!window) {
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    g_focus = nullptr;
    return previous;
  }
  Window* w = Lookup(window);
  if (!w) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return nullptr;
  }
  QWidget* target = w->is_child() ? w->widget() : w->client();
  if (target) {
    // Qt gives real keyboard focus only within the active window, so that is activated first.
    if (!target->window()->isActiveWindow()) target->window()->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
  }
  g_focus = window;
  return previous;
}

HWND GetFocus() {
  if (QWidget* f = QApplication::focusWidget()) {
    // A focused widget with no handle behind it falls through to the remembered window.
    if (HWND hwnd = platform::HwndOfWidget(f)) return hwnd;
  }
  return Lookup(g_focus) ? g_focus : nullptr;
}
