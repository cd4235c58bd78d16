// Windows: the handle registry, window classes, creation and destruction, text, focus,
// and the frame windows of registered classes with their retained surfaces.

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gdi.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "platform/windows/frame_window.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/window_impl.h"

namespace platform {
namespace {

// Error numbers of the window system.
constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorCannotFindWndClass = 1407;
constexpr DWORD kErrorClassAlreadyExists = 1410;
constexpr DWORD kErrorInvalidParameter = ERROR_INVALID_PARAMETER;

// A window created with CW_USEDEFAULT gets a client area of this size (below its command
// bar): room for a 640 x 480 picture at (5, 25) with a margin.
constexpr int kDefaultClientWidth = 680;
constexpr int kDefaultClientHeight = 560;

const char kHwndProperty[] = "ocularo_hwnd";

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

// ---- Text ---------------------------------------------------------------------------------

QString ToQString(LPCWSTR text) {
  if (!text) return QString();
  return QString::fromUtf16(text);
}

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

std::u16string ToU16(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

QString ShownText(const std::u16string& text) {
  std::u16string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      shown.push_back(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      shown.push_back(text[i]);
    }
  }
  return ToQString(shown);
}

QString ShownText(LPCWSTR text) { return ShownText(ToU16(text)); }

int CopyToBuffer(const std::u16string& text, LPWSTR buffer, int max_count) {
  if (!buffer || max_count <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(max_count - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

bool SameClassName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// ---- The registry -------------------------------------------------------------------------

class WindowRegistry {
 public:
  static WindowRegistry& Get() {
    // Never destroyed: windows still alive at exit are not torn down after the surfaces
    // and widgets they refer to.
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
  }

  HWND Register(std::unique_ptr<Window> window) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ += 4;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(next_));
    window->hwnd_ = hwnd;
    for (QWidget* w : {window->widget_, window->client_}) {
      if (w) w->setProperty(kHwndProperty, QVariant::fromValue<qulonglong>(next_));
    }
    if (auto* top = dynamic_cast<TopLevelWidget*>(window->widget_)) top->SetHwnd(hwnd);
    live_.emplace(next_, std::move(window));
    return hwnd;
  }

  Window* Lookup(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == live_.end() ? nullptr : it->second.get();
  }

  std::vector<HWND> Select(const std::function<bool(const Window&)>& pick) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HWND> out;
    for (auto& [key, window] : live_) {
      if (pick(*window)) out.push_back(window->hwnd_);
    }
    return out;
  }

  // Takes the window out of the registry; it is freed by the next flush.
  void Retire(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == live_.end()) return;
    retired_.push_back(std::move(it->second));
    live_.erase(it);
  }

  void FreeRetired() {
    std::vector<std::unique_ptr<Window>> retired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retired.swap(retired_);
    }
    // Widgets first (a child's widget may already have gone with its parent's), then the
    // window objects.
    std::vector<QPointer<QWidget>> widgets;
    for (auto& window : retired) {
      if (window->widget_) widgets.emplace_back(window->widget_);
    }
    for (auto& widget : widgets) {
      if (widget) delete widget.data();
    }
    retired.clear();
  }

  static void MarkDestroying(Window* window) { window->destroying_ = true; }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 0x10000;
  std::map<uintptr_t, std::unique_ptr<Window>> live_;
  std::vector<std::unique_ptr<Window>> retired_;
};

HWND RegisterWindow(std::unique_ptr<Window> window) {
  return WindowRegistry::Get().Register(std::move(window));
}

Window* Lookup(HWND window) {
  if (!window) return nullptr;
  return WindowRegistry::Get().Lookup(window);
}

HWND TopLevelOf(HWND window) {
  Window* w = Lookup(window);
  while (w && w->is_child()) w = Lookup(w->parent());
  return w ? w->hwnd() : nullptr;
}

bool IsKnownWindow(HWND window) { return Lookup(window) != nullptr; }

HWND HwndOfWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    QVariant v = w->property(kHwndProperty);
    if (v.isValid()) {
      HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
      if (Lookup(hwnd)) return hwnd;
    }
  }
  return nullptr;
}

std::vector<HWND> ChildrenOf(HWND window) {
  return WindowRegistry::Get().Select(
      [window](const Window& w) { return w.is_child() && w.parent() == window; });
}

std::vector<HWND> OwnedBy(HWND window) {
  return WindowRegistry::Get().Select(
      [window](const Window& w) { return !w.is_child() && w.owner() == window; });
}

void DestroyAllWindows() {
  for (HWND hwnd : WindowRegistry::Get().Select([](const Window& w) { return !w.is_child(); })) {
    DestroyWindow(hwnd);
  }
  for (HWND hwnd : WindowRegistry::Get().Select([](const Window&) { return true; })) {
    DestroyWindow(hwnd);
  }
  WindowRegistry::Get().FreeRetired();
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Called by the loops (message_queue.cpp) when nothing of a window's is on the stack.
void FreeRetiredWindows() { WindowRegistry::Get().FreeRetired(); }

// ---- Window -------------------------------------------------------------------------------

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

void Window::SetWidgets(QWidget* outer, QWidget* client) {
  widget_ = outer;
  client_ = client;
}

std::u16string Window::Text() const { return text_; }

void Window::SetText(const std::u16string& text) {
  text_ = text;
  if (!is_child() && widget_) widget_->setWindowTitle(ShownText(text));
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (wndproc_) return wndproc_(hwnd_, message, wparam, lparam);
  return DefaultHandling(message, wparam, lparam);
}

LRESULT Window::DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_SETTEXT:
      SetText(ToU16(reinterpret_cast<LPCWSTR>(lparam)));
      return TRUE;
    case WM_GETTEXT:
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
    if (!is_child()) {
      widget_->raise();
      widget_->activateWindow();
    }
  } else {
    widget_->hide();
  }
}

// ---- Top-level widgets --------------------------------------------------------------------

TopLevelWidget::TopLevelWidget(QWidget* parent) : QWidget(parent, Qt::Window) {}

void TopLevelWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  // A disabled window (the owner of a modal box) does not take the close request.
  if (hwnd_ && isEnabled() && Lookup(hwnd_)) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// ---- Window classes -----------------------------------------------------------------------

namespace {

struct ClassEntry {
  std::u16string name;
  WNDCLASSW wc;
  ATOM atom;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
  ATOM next_atom = 0xC000;
};

ClassTable& Classes() {
  static ClassTable table;
  return table;
}

bool FindClass(LPCWSTR name, WNDCLASSW* out, std::u16string* class_name) {
  ClassTable& t = Classes();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const ClassEntry& e : t.classes) {
    bool match = IS_INTRESOURCE(name) ? e.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                      : SameClassName(e.name, name);
    if (match) {
      *out = e.wc;
      *class_name = e.name;
      return true;
    }
  }
  return false;
}

struct ControlTable {
  std::mutex mutex;
  std::vector<std::pair<std::u16string, ControlCreator>> creators;
};

ControlTable& Controls() {
  static ControlTable table;
  return table;
}

ControlCreator FindControlCreator(std::u16string_view name) {
  ControlTable& t = Controls();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& [class_name, creator] : t.creators) {
    if (SameClassName(class_name, name)) return creator;
  }
  return nullptr;
}

HWND g_focus = nullptr;

}  // namespace

void RegisterControlClass(std::u16string_view class_name, ControlCreator creator) {
  ControlTable& t = Controls();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& entry : t.creators) {
    if (SameClassName(entry.first, class_name)) {
      entry.second = std::move(creator);
      return;
    }
  }
  t.creators.emplace_back(std::u16string(class_name), std::move(creator));
}

bool IsControlClass(std::u16string_view class_name) { return FindControlCreator(class_name) != nullptr; }

HWND CreateControlWindow(const CreateParams& params) {
  ControlCreator creator = FindControlCreator(params.class_name);
  if (!creator) {
    SetLastError(kErrorCannotFindWndClass);
    return nullptr;
  }
  Window* parent = Lookup(params.parent);
  if (!(params.style & WS_CHILD) || !parent) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  std::unique_ptr<Window> control = creator(params);
  if (!control || !control->widget()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  Window* raw = control.get();
  HWND hwnd = RegisterWindow(std::move(control));
  if (params.style & WS_DISABLED) raw->widget()->setEnabled(false);
  if (params.style & WS_VISIBLE) raw->Show(true);
  return hwnd;
}

// ---- Frame windows ------------------------------------------------------------------------

ClientWidget::ClientWidget(FrameWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

void ClientWidget::paintEvent(QPaintEvent* event) {
  // The window procedure paints into the surface first (WM_PAINT, once per invalidation),
  // then the surface is shown.
  if (!window_->in_paint() && window_->TakePaintRequest() && !window_->destroying()) {
    window_->set_in_paint(true);
    SendMessageW(window_->hwnd(), WM_PAINT, 0, 0);
    window_->set_in_paint(false);
  }
  QPainter painter(this);
  const QRect area = event->rect();
  int shown_w = 0;
  int shown_h = 0;
  WithSurfacePixels(window_->dc(), [&](const uint8_t* bgr, int width, int height, int stride) {
    QImage image(bgr, width, height, stride, QImage::Format_BGR888);
    painter.drawImage(area.topLeft(), image, area);
    shown_w = width;
    shown_h = height;
  });
  // Whatever the surface does not cover yet (a resize in flight) is background.
  if (shown_w < width()) painter.fillRect(QRect(shown_w, 0, width() - shown_w, height()), Qt::white);
  if (shown_h < height()) painter.fillRect(QRect(0, shown_h, width(), height() - shown_h), Qt::white);
}

void ClientWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  window_->SyncSurfaceSize();
  window_->Invalidate();
  if (window_->hwnd() && !window_->destroying()) {
    SendMessageW(window_->hwnd(), WM_SIZE, 0, MAKELPARAM(width(), height()));
  }
}

FrameWidget::FrameWidget(FrameWindow* window) : window_(window) {}

void FrameWidget::Relayout() {
  const int bar_h = window_->bar_height();
  if (window_->bar()) window_->bar()->setGeometry(0, 0, width(), bar_h);
  window_->client()->setGeometry(0, bar_h, width(), std::max(0, height() - bar_h));
  window_->SyncSurfaceSize();
}

void FrameWidget::resizeEvent(QResizeEvent* event) {
  TopLevelWidget::resizeEvent(event);
  Relayout();
}

FrameWindow::FrameWindow(const CreateParams& params, const WNDCLASSW& window_class, bool default_size)
    : Window(params),
      class_(window_class),
      default_size_(default_size),
      repaint_pending_(std::make_shared<std::atomic<bool>>(false)) {
  set_wndproc(window_class.lpfnWndProc);
  int client_w = default_size ? kDefaultClientWidth : std::max(0, params.width);
  int client_h = default_size ? kDefaultClientHeight : std::max(0, params.height);
  if (is_child()) {
    Window* parent = Lookup(params.parent);
    client_widget_ = new ClientWidget(this, parent ? parent->client() : nullptr);
    client_widget_->setGeometry(params.x, params.y, client_w, client_h);
    SetWidgets(client_widget_);
  } else {
    frame_ = new FrameWidget(this);
    client_widget_ = new ClientWidget(this, frame_);
    SetWidgets(frame_, client_widget_);
    frame_->setWindowTitle(ShownText(params.text));
    frame_->resize(client_w, client_h);
    if (params.x != CW_USEDEFAULT && params.y != CW_USEDEFAULT) frame_->move(params.x, params.y);
    frame_->Relayout();
  }
  dc_ = CreateSurfaceDC(std::max(1, client_widget_->width()), std::max(1, client_widget_->height()));
}

FrameWindow::~FrameWindow() {
  if (dc_) DeleteSurfaceDC(dc_);
}

void FrameWindow::WatchSurface() {
  auto pending = repaint_pending_;
  HWND hwnd = this->hwnd();
  // Runs on whichever thread paints; schedules one repaint on the UI thread at a time.
  SetSurfaceChangedCallback(dc_, [pending, hwnd](const RECT&) {
    if (pending->exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [pending, hwnd] {
          pending->store(false);
          if (Window* w = Lookup(hwnd)) w->client()->update();
        },
        Qt::QueuedConnection);
  });
}

bool FrameWindow::AttachBar(QWidget* bar, int height) {
  if (!frame_ || bar_) return false;
  bar_ = bar;
  bar_height_ = height;
  bar->setParent(frame_);
  if (default_size_) {
    frame_->resize(frame_->width(), frame_->height() + height);
  }
  frame_->Relayout();
  bar->show();
  return true;
}

void FrameWindow::DetachBar(QWidget* bar) {
  if (bar_ != bar) return;
  bar_ = nullptr;
  bar_height_ = 0;
  if (frame_ && !destroying()) frame_->Relayout();
}

void FrameWindow::Invalidate() {
  paint_due_ = true;
  if (client_widget_) client_widget_->update();
}

bool FrameWindow::TakePaintRequest() {
  bool due = paint_due_;
  paint_due_ = false;
  return due;
}

void FrameWindow::SyncSurfaceSize() {
  if (!dc_ || !client_widget_) return;
  int w = 0;
  int h = 0;
  SurfaceSize(dc_, &w, &h);
  const int cw = std::max(1, client_widget_->width());
  const int ch = std::max(1, client_widget_->height());
  if (w != cw || h != ch) ResizeSurface(dc_, cw, ch);
}

void FrameWindow::OnDestroyed() {
  if (dc_) SetSurfaceChangedCallback(dc_, nullptr);
}

FrameWindow* LookupFrame(HWND window) { return dynamic_cast<FrameWindow*>(Lookup(window)); }

// ---- Test hooks ---------------------------------------------------------------------------

QWidget* WidgetOf(HWND window) {
  Window* w = Lookup(window);
  return w ? w->widget() : nullptr;
}

}  // namespace platform

using platform::FrameWindow;
using platform::Lookup;
using platform::Window;

// ---- The API ------------------------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* window_class) {
  if (!window_class || !window_class->lpszClassName || IS_INTRESOURCE(window_class->lpszClassName) ||
      !window_class->lpfnWndProc) {
    SetLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  platform::ClassTable& t = platform::Classes();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const platform::ClassEntry& e : t.classes) {
    if (platform::SameClassName(e.name, window_class->lpszClassName)) {
      SetLastError(platform::kErrorClassAlreadyExists);
      return 0;
    }
  }
  platform::ClassEntry entry{window_class->lpszClassName, *window_class, t.next_atom++};
  entry.wc.lpszClassName = nullptr;  // the table keeps its own copy of the name
  entry.wc.lpszMenuName = nullptr;
  t.classes.push_back(entry);
  return entry.atom;
}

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
  params.id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<uintptr_t>(menu)) : 0;
  params.instance = instance;
  params.param = param;

  WNDCLASSW wc{};
  if (!platform::FindClass(class_name, &wc, &params.class_name)) {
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
  FrameWindow* raw = frame.get();
  HWND hwnd = platform::RegisterWindow(std::move(frame));
  raw->WatchSurface();

  const std::u16string class_copy = params.class_name;
  CREATESTRUCTW create{
      param, instance,           menu,    parent, height, width, y, x, static_cast<LONG>(style),
      title, class_copy.c_str(), ex_style};
  LRESULT created = SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
  if (created == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!Lookup(hwnd)) return nullptr;  // it destroyed itself while being created
  RECT rc{};
  GetClientRect(hwnd, &rc);
  SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
  if (style & WS_DISABLED) raw->widget()->setEnabled(false);
  if ((style & WS_VISIBLE) && Lookup(hwnd)) raw->Show(true);
  return Lookup(hwnd) ? hwnd : nullptr;
}

BOOL IsWindow(HWND window) { return Lookup(window) ? TRUE : FALSE; }

BOOL ShowWindow(HWND window, int command) {
  Window* w = Lookup(window);
  if (!w || !w->widget()) return FALSE;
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
  if (w->client()->isVisible()) w->client()->repaint();
  return TRUE;
}

BOOL DestroyWindow(HWND window) {
  Window* w = Lookup(window);
  if (!w) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return FALSE;
  }
  if (w->destroying()) return TRUE;
  platform::WindowRegistry::MarkDestroying(w);
  // What it owns goes first, then the window itself, then its children.
  for (HWND owned : platform::OwnedBy(window)) DestroyWindow(owned);
  w->OnDestroying();
  if (w->widget() && !w->is_child()) w->widget()->hide();
  SendMessageW(window, WM_DESTROY, 0, 0);
  for (HWND child : platform::ChildrenOf(window)) DestroyWindow(child);
  if (w->widget() && w->is_child()) w->widget()->hide();
  if (platform::g_focus == window) platform::g_focus = nullptr;
  platform::WindowRegistry::Get().Retire(window);
  w->OnDestroyed();
  return TRUE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = Lookup(window);
  if (!w) return 0;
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
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  if (!Lookup(window)) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    if (buffer && max_count > 0) buffer[0] = 0;
    return 0;
  }
  if (!buffer || max_count <= 0) return 0;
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
  return (w->style() & WS_POPUP) ? w->owner() : nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = Lookup(window);
  if (!w) return FALSE;
  const bool was_disabled = (w->style() & WS_DISABLED) != 0;
  w->set_style(enable ? (w->style() & ~WS_DISABLED) : (w->style() | WS_DISABLED));
  if (w->widget()) w->widget()->setEnabled(enable != FALSE);
  return was_disabled ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
  HWND previous = GetFocus();
  if (!window) {
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    platform::g_focus = nullptr;
    return previous;
  }
  Window* w = Lookup(window);
  if (!w) {
    SetLastError(platform::kErrorInvalidWindowHandle);
    return nullptr;
  }
  QWidget* target = w->is_child() ? w->widget() : w->client();
  if (target) {
    if (!target->window()->isActiveWindow()) target->window()->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
  }
  platform::g_focus = window;
  return previous;
}

HWND GetFocus() {
  if (QWidget* f = QApplication::focusWidget()) {
    if (HWND hwnd = platform::HwndOfWidget(f)) return hwnd;
  }
  return Lookup(platform::g_focus) ? platform::g_focus : nullptr;
}

// ---- Painting -----------------------------------------------------------------------------

HDC GetDC(HWND window) {
  FrameWindow* w = platform::LookupFrame(window);
  return w ? w->dc() : nullptr;
}

int ReleaseDC(HWND window, HDC dc) {
  FrameWindow* w = platform::LookupFrame(window);
  return (w && dc && w->dc() == dc) ? 1 : 0;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  FrameWindow* w = platform::LookupFrame(window);
  if (!w || !paint) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = w->dc();
  paint->fErase = FALSE;
  GetClientRect(window, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  (void)paint;
  return platform::LookupFrame(window) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  FrameWindow* w = platform::LookupFrame(window);
  if (!w) return FALSE;
  if (erase && w->window_class().hbrBackground == GetStockObject(WHITE_BRUSH)) {
    // The background brush paints over the invalidated part.
    RECT area{};
    GetClientRect(window, &area);
    if (rect) area = *rect;
    const int aw = std::max(0, static_cast<int>(area.right - area.left));
    const int ah = std::max(0, static_cast<int>(area.bottom - area.top));
    if (aw > 0 && ah > 0) {
      std::vector<uint8_t> white(static_cast<size_t>(aw) * 3, 0xFF);
      platform::DrawBgr(w->dc(), white.data(), aw, 1, aw * 3, area);
    }
  }
  w->Invalidate();
  return TRUE;
}
