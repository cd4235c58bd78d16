#pragma once
// Windows of registered classes: a top-level frame with an optional bar on top and the
// client area below it, whose pixels are a retained surface (the window's device context).
// Internal to the window system.

#include <QWidget>
#include <atomic>
#include <memory>

#include "../internal.h"  // stops program code
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

class QBackingStore;
class QImage;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QShowEvent;
class QSize;

namespace platform {

class FrameWindow;

// The client area: shows the surface, sends WM_PAINT when invalidated, WM_SIZE on resize.
// Where the window system's backing store can hold the surface's pixels as they are (X11, at
// one device pixel a pixel), the client area is a native window of its own with a backing store
// of its own, which the surface keeps its pixels in: what is drawn into the surface is in the
// backing store already, and showing it is a flush, not a copy. Elsewhere the surface is painted
// into the top-level window's backing store.
class ClientWidget : public QWidget {
 public:
  ClientWidget(FrameWindow* window, QWidget* parent);
  ~ClientWidget() override;

  // Shows dc's surface; keeps its pixels in a backing store of the client area's own where the
  // window system allows (see above).
  void ShowSurface(HDC dc);
  // Whether the surface's pixels are in the client area's own backing store.
  bool surface_in_store() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // No paint engine of its own: with a backing store of its own the client area paints on the
  // screen (Qt::WA_PaintOnScreen), and otherwise painting goes to the top-level backing store.
  QPaintEngine* paintEngine() const override { return nullptr; }

 private:
  void MakeStore();
  QImage* StoreImage() const;
  QImage StoreMemory(int width, int height);
  void Present(const QRegion& region);
  void PaintSurface(QPainter& painter, const QImage& image, const QRect& area) const;

  FrameWindow* window_;
  HDC dc_ = nullptr;
  std::unique_ptr<QBackingStore> store_;
};

// The top-level frame: lays out the bar (when there is one) above the client area.
class FrameWidget : public TopLevelWidget {
 public:
  explicit FrameWidget(FrameWindow* window);
  void Relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  FrameWindow* window_;
};

class FrameWindow : public Window {
 public:
  FrameWindow(const CreateParams& params, const WNDCLASSW& window_class, bool default_size);
  ~FrameWindow() override;

  HDC dc() const { return dc_; }
  const WNDCLASSW& window_class() const { return class_; }

  // The command bar's widget, placed above the client area (top-level windows only). A
  // window created with the default size grows by the bar's height so that its client
  // area keeps the default size.
  bool AttachBar(QWidget* bar, int height);
  void DetachBar(QWidget* bar);
  QWidget* bar() const { return bar_; }
  int bar_height() const { return bar_ ? bar_height_ : 0; }

  // Marks the client area for a repaint that sends WM_PAINT first.
  void Invalidate();
  // Paints the class's background brush over area of the surface (nothing for a class
  // without a stock brush of a colour).
  void EraseBackground(const RECT& area);
  // After a resize from old_size: a class with CS_HREDRAW (a new width) or CS_VREDRAW (a new
  // height) has its whole client area erased; the resize invalidates it whole either way.
  void EraseForResize(const QSize& old_size, const QSize& new_size);
  // Called by the client widget's paint event: whether WM_PAINT is due (and clears it).
  bool TakePaintRequest();
  bool paint_due() const { return paint_due_; }
  bool in_paint() const { return in_paint_; }
  void set_in_paint(bool in_paint) { in_paint_ = in_paint; }
  // Keeps the surface the size of the client area.
  void SyncSurfaceSize();
  // Starts forwarding the surface's changes to coalesced repaints (after registration), and
  // to the present hook that shows them while the user-interface thread waits.
  void WatchSurface();
  // Shows the surface at once when it changed since it was last shown, without WM_PAINT (the
  // present hook, while the user-interface thread is blocked in a kernel call).
  void PresentIfChanged();
  // Counts a showing of the surface (the client widget's paint event).
  void CountShown();
  std::shared_ptr<const std::atomic<int>> shown_changes() const;

  void OnDestroyed() override;

 private:
  WNDCLASSW class_;
  bool default_size_;
  HDC dc_ = nullptr;
  FrameWidget* frame_ = nullptr;  // top-level windows only
  ClientWidget* client_widget_ = nullptr;
  QWidget* bar_ = nullptr;
  int bar_height_ = 0;
  bool paint_due_ = true;
  bool in_paint_ = false;
  struct SurfaceWatch;
  std::shared_ptr<SurfaceWatch> watch_;
};

// The frame window behind a handle, or nullptr when it is not one.
FrameWindow* LookupFrame(HWND window);

}  // namespace platform
