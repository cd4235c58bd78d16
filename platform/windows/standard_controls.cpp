// The standard controls, each a real Qt widget behind a window handle: what they share, and
// their registration with the window system. Notifications go to the parent only for what
// the user does; the program's own messages (LB_SETCURSEL, TBM_SETPOS) send nothing.
//   text_controls.cpp  push buttons, static texts, edit boxes
//   list_box.cpp       list boxes
//   trackbar.cpp       trackbars

// clang-format off
#include "platform/windows/standard_controls.h"
// clang-format on

#include <QPainter>
#include <QPen>
#include <QWidget>
#include <algorithm>

#include "platform/commctrl.h"
#include "platform/windows/control_window.h"

namespace platform {

QWidget* ParentClient(const CreateParams& params) {
  Window* parent = Lookup(params.parent);
  return parent ? parent->client() : nullptr;
}

void PlaceControl(QWidget* widget, const CreateParams& params) {
  widget->setGeometry(params.x, params.y, std::max(0, params.width), std::max(0, params.height));
  widget->hide();
}

bool ControlAlive(const Window* window) { return window->hwnd() && Lookup(window->hwnd()) == window; }

void DrawFocusRectangle(QPaintDevice* device, const QRect& rect, const QColor& colour) {
  if (rect.width() < 2 || rect.height() < 2) return;
  QPainter painter(device);
  QPen pen(colour, 0);  // cosmetic: one pixel whatever the scale
  pen.setDashPattern({1.0, 1.0});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

namespace {

// ---- Registration -------------------------------------------------------------------------

struct Registrar {
  Registrar() { RegisterStandardControls(); }
};
const Registrar kRegistrar;

}  // namespace

void RegisterStandardControls() {
  RegisterControlClass(WC_BUTTONW, ButtonCreator());
  RegisterControlClass(WC_STATICW, StaticCreator());
  RegisterControlClass(WC_EDITW, EditCreator());
  RegisterControlClass(WC_LISTBOXW, ListBoxCreator());
  RegisterControlClass(TRACKBAR_CLASSW, TrackbarCreator());
}

bool IsPushButton(HWND window) {
  Window* w = Lookup(window);
  if (!w || !SameClassName(w->class_name(), WC_BUTTONW)) return false;
  const DWORD type = w->style() & kButtonTypeMask;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool IsDefaultPushButton(HWND window) {
  return IsPushButton(window) && (Lookup(window)->style() & kButtonTypeMask) == BS_DEFPUSHBUTTON;
}

}  // namespace platform
