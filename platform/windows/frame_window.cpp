#include "platform/windows/frame_window.h"
// Frame windows: the top-level frame with its bar, the client area that shows the retained
// surface (from a backing store of its own that the surface keeps its pixels in, or painted into
// the top-level one) and sends WM_PAINT and WM_SIZE, the surface kept the size of the client area
// (erased with the class's brush on a resize its redraw styles ask for), and the present hook that
// shows what other threads draw while the user-interface thread waits.

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <mutex>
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

// Whether a client area can show its surface from a backing store of its own that the surface
// keeps its pixels in: X11's backing stores keep their pixels where they are until resized (in
// memory shared with the server, or the process's own), and a native child window of a widget
// takes the focus only when asked. (The offscreen platform's stores stay put too, but every
// native window it shows becomes the focus window, taking the focus from the dialog shown after
// it; Wayland's stores swap buffers.)
bool ClientAreasHaveStores() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// 4 bytes a pixel, blue, green, red, then one the window system ignores or that is 255: the
// surface's own layout.
bool SurfaceLayout(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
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
  std::mutex changed_mutex;
  QRect changed_area;  // what changed since it was last taken, under changed_mutex

  void AddChanged(const RECT& r) {
    std::lock_guard lock(changed_mutex);
    changed_area |= QRect(static_cast<int>(r.left), static_cast<int>(r.top),
                          static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
  }
  // What changed, to repaint: the whole of widget when nothing is recorded.
  QRect TakeChanged(const QWidget* widget) {
    std::lock_guard lock(changed_mutex);
    const QRect area = changed_area & widget->rect();
    changed_area = QRect();
    return area.isEmpty() ? widget->rect() : area;
  }
  bool ChangedSinceTaken() {
    std::lock_guard lock(changed_mutex);
    return !changed_area.isEmpty();
  }
};

ClientWidget::ClientWidget(FrameWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

ClientWidget::~ClientWidget() {
  // The surface outlives the backing store: its pixels move back into memory of its own.
  if (store_) SetSurfaceMemory(dc_, nullptr);
}

void ClientWidget::ShowSurface(HDC dc) {
  dc_ = dc;
  // At one device pixel a pixel: a scaled window's store has pixels of another size. The native
  // window is made with the top-level one, and the store when the client area is first shown
  // (until then the surface has memory of its own), so that making a window costs no round trip
  // to the window system.
  if (!ClientAreasHaveStores() || devicePixelRatio() != 1.0) return;
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_PaintOnScreen);
}

void ClientWidget::MakeStore() {
  if (store_ || !testAttribute(Qt::WA_PaintOnScreen)) return;
  winId();
  QWindow* native = windowHandle();
  if (!native) {
    setAttribute(Qt::WA_PaintOnScreen, false);
    return;
  }
  store_ = std::make_unique<QBackingStore>(native);
  SetSurfaceMemory(dc_, [this](int width, int height) { return StoreMemory(width, height); });
}

void ClientWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  MakeStore();
}

bool ClientWidget::surface_in_store() const {
  bool in_store = false;
  WithSurfaceImage(dc_, [&](const QImage& image) {
    const QImage* stored = StoreImage();
    in_store = stored && !image.isNull() && image.constBits() == stored->constBits();
  });
  return in_store;
}

QImage* ClientWidget::StoreImage() const {
  QPaintDevice* device = store_ ? store_->paintDevice() : nullptr;
  return device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
}

// The surface's memory (under its lock): the backing store at the surface's size, when it holds
// pixels of the surface's layout. The image's own memory, read without detaching it (a copy of
// it elsewhere would make it detach into memory the window system does not show).
QImage ClientWidget::StoreMemory(int width, int height) {
  store_->resize(QSize(width, height));
  const QImage* image = StoreImage();
  if (!image || image->size() != QSize(width, height) || !SurfaceLayout(image->format())) return QImage();
  return QImage(const_cast<uchar*>(image->constBits()), width, height, image->bytesPerLine(),
                QImage::Format_RGB32);
}

// Shows the surface from the backing store (under the surface's lock, so that no frame is drawn
// while it is flushed); a surface the store could not take is painted in first. A surface in the
// store is flushed as it is: a paint into the store would first wait for the window system to
// have read the last flush (a round trip a frame), and nothing is painted.
void ClientWidget::Present(const QRegion& region) {
  WithSurfaceImage(dc_, [&](const QImage& image) {
    const QImage* stored = StoreImage();
    if (!stored || image.isNull() || image.constBits() != stored->constBits()) {
      store_->beginPaint(region);
      QPainter painter(store_->paintDevice());
      PaintSurface(painter, image, region.boundingRect());
      painter.end();
      store_->endPaint();
    }
    store_->flush(region);
  });
}

// The area of the surface, and white where the surface does not reach (a resize in flight).
void ClientWidget::PaintSurface(QPainter& painter, const QImage& image, const QRect& area) const {
  painter.drawImage(area.topLeft(), image, area);
  if (image.width() < width())
    painter.fillRect(QRect(image.width(), 0, width() - image.width(), height()), Qt::white);
  if (image.height() < height())
    painter.fillRect(QRect(0, image.height(), width(), height() - image.height()), Qt::white);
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
  // Rendered into another device (grab(), render()), the surface is painted there, as it is
  // into the top-level backing store when the client area has none of its own.
  const bool rendered = redirected(nullptr) != nullptr || sharedPainter() != nullptr;
  if (!rendered) MakeStore();
  if (store_ && !rendered) {
    Present(event->region());
  } else {
    QPainter painter(this);
    // The surface is in the backing store's own 32-bit format: a straight copy, no conversion.
    WithSurfaceImage(dc_, [&](const QImage& image) { PaintSurface(painter, image, event->rect()); });
  }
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
  // The surface starts empty and takes the client area's size where the client area shows it
  // from (a backing store of its own, or memory of the surface's), so that no pixels are made
  // twice.
  dc_ = CreateSurfaceDC(0, 0);
  client_widget_->ShowSurface(dc_);
  SyncSurfaceSize();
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
  SetSurfaceChangedCallback(dc_, [watch, hwnd](const RECT& changed) {
    watch->AddChanged(changed);
    watch->changes.fetch_add(1);
    watch->changed.store(true);
    if (watch->repaint_pending.exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [watch, hwnd] {
          watch->repaint_pending.store(false);
          if (Window* w = Lookup(hwnd)) w->client()->repaint(watch->TakeChanged(w->client()));
        },
        Qt::QueuedConnection);
  });
  WatchedFrames().push_back(this);
  SetPresentHook(&PresentChangedFrames);
}

void FrameWindow::PresentIfChanged() {
  if (destroying() || !client_widget_ || !watch_->changed.load()) return;
  client_widget_->repaint(watch_->TakeChanged(client_widget_));
}

void FrameWindow::CountShown() {
  watch_->changed.store(false);
  // Drawn after the area to show was taken: still to be shown.
  if (watch_->ChangedSinceTaken()) watch_->changed.store(true);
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
