// Top-level windows and the window manager: an owned frame kept above its owner, and dialog
// frames (dialogs, message boxes) never lost to an iconified state.
//
// Dialog frames ask for no iconify and no maximize (DialogFrameFlags), and a window manager that
// reads the hints offers neither. Some offer iconify all the same (openbox offers it to any
// window, and iconifies the owner with its dialog), and with no task bar nothing brings such a
// window back. So a dialog frame that the user iconified (it was the active window) is restored
// at once, its owner with it; one iconified with its owner comes back when the owner is
// activated or a command of the owner's menus is chosen.

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/windows/window_impl.h"

namespace platform {
namespace {

// The top-level widget last activated (user-interface thread). It stays when the window
// manager takes the activation away, as it does on iconifying.
QPointer<QWidget> g_last_active;

bool IsDialogFrame(const QWidget* w) { return (w->windowFlags() & Qt::WindowType_Mask) == Qt::Dialog; }

QWidget* OwnerFrame(const QWidget* frame) {
  const QWindow* handle = frame->windowHandle();
  const QWindow* owner = handle ? handle->transientParent() : nullptr;
  if (!owner) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowHandle() == owner) return w;
  }
  return nullptr;
}

// Restores an iconified frame that is shown, and raises it.
void Restore(QWidget* frame, bool activate) {
  if (!frame->isVisible() || !frame->isMinimized()) return;
  frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
  frame->raise();
  if (activate) frame->activateWindow();
}

// The user iconified the dialog frame itself: its owner (iconified with it by some window
// managers) comes back first, then the frame, active again.
void RefuseIconify(QWidget* frame) {
  if (QWidget* owner = OwnerFrame(frame)) Restore(owner, false);
  Restore(frame, true);
}

class IconifyWatch : public QObject {
 public:
  explicit IconifyWatch(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow()) return false;
    if (event->type() == QEvent::WindowActivate) {
      g_last_active = w;
      RestoreOwnedFrames(w);
    } else if (event->type() == QEvent::WindowStateChange && w->isMinimized() && IsDialogFrame(w) &&
               g_last_active == w) {
      // Once the window system is done with the change.
      QPointer<QWidget> frame(w);
      QTimer::singleShot(0, w, [frame] {
        if (frame) RefuseIconify(frame);
      });
    }
    return false;
  }
};

}  // namespace

void WatchIconifiedFrames() {
  static bool installed = false;
  QCoreApplication* app = QCoreApplication::instance();
  if (installed || !app) return;
  installed = true;
  app->installEventFilter(new IconifyWatch(app));
}

void KeepAboveOwner(QWidget* frame, HWND owner) {
  Window* owner_window = Lookup(TopLevelOf(owner));
  QWidget* owner_frame = owner_window ? owner_window->widget() : nullptr;
  QWindow* owner_handle = owner_frame ? owner_frame->windowHandle() : nullptr;
  if (!owner_handle) return;
  frame->winId();
  if (QWindow* handle = frame->windowHandle()) handle->setTransientParent(owner_handle);
}

void RestoreOwnedFrames(QWidget* owner_frame) {
  const QWindow* owner = owner_frame ? owner_frame->windowHandle() : nullptr;
  if (!owner) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != owner_frame && w->windowHandle() && w->windowHandle()->transientParent() == owner) {
      Restore(w, false);
    }
  }
}

void RestoreOwnedFrames(HWND owner) {
  if (Window* w = Lookup(TopLevelOf(owner))) RestoreOwnedFrames(w->widget());
}

}  // namespace platform
