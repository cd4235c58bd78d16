#include "platform/windows/frame_window.h"
// Frame windows: the top-level frame with its bar, the client area that shows the retained
// surface and sends WM_PAINT and WM_SIZE, and the surface kept the size of the client area.

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "platform/imaging/surface.h"

namespace platform {
namespace {

// A window created with CW_USEDEFAULT gets a client area of this size (below its command
// bar): room for a 640 x 480 picture at (5, 25) with a margin.
constexpr int kDefaultClientWidth = 680;
constexpr int kDefaultClientHeight = 560;

}  // namespace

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
  // The surface is in the backing store's own 32-bit format: a straight copy, no conversion.
  WithSurfaceImage(window_->dc(), [&](const QImage& image) {
    painter.drawImage(area.topLeft(), image, area);
    shown_w = image.width();
    shown_h = image.height();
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
  // Runs on whichever thread paints; schedules one repaint on the UI thread at a time, done at
  // once when it runs (an update() would wait for the window's next update request, up to a
  // display refresh later).
  SetSurfaceChangedCallback(dc_, [pending, hwnd](const RECT&) {
    if (pending->exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [pending, hwnd] {
          pending->store(false);
          if (Window* w = Lookup(hwnd)) w->client()->repaint();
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

}  // namespace platform
