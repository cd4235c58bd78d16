#include "platform/windows/frame_window.h"
// Frame windows: the top-level frame with its bar, the client area that shows the retained
// surface and sends WM_PAINT and WM_SIZE, the surface kept the size of the client area (erased
// with the class's brush on a resize its redraw styles ask for), and the present hook that shows
// what other threads draw while the user-interface thread waits.

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "platform/imaging/surface.h"
#include "platform/kernel/blocking_calls.h"
#include "platform/windows/testhooks.h"
#include "platform/windows/windows_internal.h"

namespace platform {
namespace {

// A window created with CW_USEDEFAULT gets a client area of this size (below its command
// bar): room for a 640 x 480 picture at (5, 25) with a margin.
constexpr int kDefaultClientWidth = 680;
constexpr int kDefaultClientHeight = 560;

// User-interface thread only.
int g_client_paints = 0;    // client paint events running
bool g_presenting = false;  // the present hook is showing surfaces
std::vector<FrameWindow*>& WatchedFrames() {
  static std::vector<FrameWindow*> frames;
  return frames;
}

// The present hook: shows every surface that changed since it was last shown. Never from
// within a paint (a WM_PAINT handler that waits).
void PresentChangedFrames() {
  NoteEventsHeldByWait();
  if (g_client_paints > 0 || g_presenting || !QCoreApplication::instance()) return;
  g_presenting = true;
  const std::vector<FrameWindow*> frames = WatchedFrames();
  for (FrameWindow* frame : frames) frame->PresentIfChanged();
  g_presenting = false;
}

void Unwatch(FrameWindow* frame) {
  std::vector<FrameWindow*>& frames = WatchedFrames();
  frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
}

}  // namespace

// What the surface's change callback (on the painting thread) shares with the window.
struct FrameWindow::SurfaceWatch {
  std::atomic<bool> repaint_pending{false};  // a coalesced repaint is queued
  std::atomic<bool> changed{false};          // changed since last shown
  std::atomic<uint64_t> changes{0};          // every change counts one
  uint64_t changes_shown = 0;                // user-interface thread: the count when last shown
  std::shared_ptr<std::atomic<int>> shown_changes = std::make_shared<std::atomic<int>>(0);
};

ClientWidget::ClientWidget(FrameWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

void ClientWidget::paintEvent(QPaintEvent* event) {
  ++g_client_paints;
  // The window procedure paints into the surface first (WM_PAINT, once per invalidation),
  // then the surface is shown. The present hook sends no message: a WM_PAINT due then waits
  // for the loop.
  if (g_presenting) {
    if (window_->paint_due()) QTimer::singleShot(0, this, [this] { update(); });
  } else if (!window_->in_paint() && window_->TakePaintRequest() && !window_->destroying()) {
    window_->set_in_paint(true);
    SendMessageW(window_->hwnd(), WM_PAINT, 0, 0);
    window_->set_in_paint(false);
  }
  window_->CountShown();
  QPainter painter(this);
  const QRect area = event->rect();
  int shown_w = 0;
  int shown_h = 0;
  // The surface is in the backing store's own 32-bit format: a straight copy, no conversion.
  WithSurfaceImage(window_->dc(), [&](const QImage& image) {
    painter.drawImage(area.topLeft(), image, area);
    shown_w = image.width();
    shown_h = image.height();
  });
  // Whatever the surface does not cover yet (a resize in flight) is background.
  if (shown_w < width()) painter.fillRect(QRect(shown_w, 0, width() - shown_w, height()), Qt::white);
  if (shown_h < height()) painter.fillRect(QRect(0, shown_h, width(), height() - shown_h), Qt::white);
  --g_client_paints;
}

void ClientWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  window_->SyncSurfaceSize();
  window_->EraseForResize(event->oldSize(), event->size());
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
      watch_(std::make_shared<SurfaceWatch>()) {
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
  Unwatch(this);
  if (dc_) DeleteSurfaceDC(dc_);
}

void FrameWindow::WatchSurface() {
  auto watch = watch_;
  HWND hwnd = this->hwnd();
  // Runs on whichever thread paints; schedules one repaint on the UI thread at a time, done at
  // once when it runs (an update() would wait for the window's next update request, up to a
  // display refresh later).
  SetSurfaceChangedCallback(dc_, [watch, hwnd](const RECT&) {
    watch->changes.fetch_add(1);
    watch->changed.store(true);
    if (watch->repaint_pending.exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [watch, hwnd] {
          watch->repaint_pending.store(false);
          if (Window* w = Lookup(hwnd)) w->client()->repaint();
        },
        Qt::QueuedConnection);
  });
  WatchedFrames().push_back(this);
  SetPresentHook(&PresentChangedFrames);
}

void FrameWindow::PresentIfChanged() {
  if (destroying() || !client_widget_ || !watch_->changed.load()) return;
  client_widget_->repaint();
}

void FrameWindow::CountShown() {
  watch_->changed.store(false);
  const uint64_t changes = watch_->changes.load();
  if (changes == watch_->changes_shown) return;
  watch_->changes_shown = changes;
  watch_->shown_changes->fetch_add(1);
}

std::shared_ptr<const std::atomic<int>> FrameWindow::shown_changes() const { return watch_->shown_changes; }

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

void FrameWindow::EraseBackground(const RECT& area) {
  uint32_t rgb = 0;
  if (!dc_ || !StockBrushColor(class_.hbrBackground, &rgb)) return;
  const int width = std::max(0, static_cast<int>(area.right - area.left));
  if (width == 0 || area.bottom <= area.top) return;
  // One row of the colour, stretched over the area.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (size_t i = 0; i < row.size(); i += 3) {
    row[i] = static_cast<uint8_t>(rgb);
    row[i + 1] = static_cast<uint8_t>(rgb >> 8);
    row[i + 2] = static_cast<uint8_t>(rgb >> 16);
  }
  DrawBgr(dc_, row.data(), width, 1, width * 3, area);
}

void FrameWindow::EraseForResize(const QSize& old_size, const QSize& new_size) {
  // The first size a widget is shown at is no resize (its old size is not valid).
  if (!old_size.isValid() || !client_widget_) return;
  const bool redraw = ((class_.style & CS_HREDRAW) && old_size.width() != new_size.width()) ||
                      ((class_.style & CS_VREDRAW) && old_size.height() != new_size.height());
  if (redraw) EraseBackground(RECT{0, 0, client_widget_->width(), client_widget_->height()});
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
  Unwatch(this);
  if (dc_) SetSurfaceChangedCallback(dc_, nullptr);
}

FrameWindow* LookupFrame(HWND window) { return dynamic_cast<FrameWindow*>(Lookup(window)); }

std::shared_ptr<const std::atomic<int>> ShownSurfaceChanges(HWND window) {
  FrameWindow* frame = LookupFrame(window);
  return frame ? frame->shown_changes() : nullptr;
}

}  // namespace platform
