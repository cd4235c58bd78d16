#pragma once
// What the standard controls share (standard_controls.cpp, text_controls.cpp, list_box.cpp,
// trackbar.cpp): placing their widget, telling whether their window is still alive, the focus
// rectangle, and making a creator for their class.

#include <QWidget>
#include <memory>

#include "../internal.h"  // stops program code
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

namespace platform {

// The bits of a button's style that give its kind (BS_PUSHBUTTON, BS_DEFPUSHBUTTON, ...).
inline constexpr DWORD kButtonTypeMask = 0x0Fu;
// The bits of a static text's style that give its alignment (SS_LEFT, SS_CENTER, SS_RIGHT).
inline constexpr DWORD kStaticAlignmentMask = 0x03u;

// The client widget of the control's parent window; nullptr when the parent is no window.
QWidget* ParentClient(const CreateParams& params);
// Places a control's widget; it shows only when the window system shows it (WS_VISIBLE
// or ShowWindow), also inside a dialog that is not shown yet.
void PlaceControl(QWidget* widget, const CreateParams& params);
// True while the window behind the control is alive (not destroyed, not being destroyed).
bool ControlAlive(const Window* window);
// The focus rectangle a control draws (from its paint event) around what has the keyboard
// focus: a dotted line, one pixel on and one off, in the window text colour, so that it shows
// on a dialog's grey and on a selected item alike. rect is in device's coordinates.
void DrawFocusRectangle(QPaintDevice* device, const QRect& rect, const QColor& colour);

// A creator for a control class whose window is built as ControlWindow(params, parent client).
template <typename ControlWindow>
ControlCreator CreatorOf() {
  return [](const CreateParams& params) -> std::unique_ptr<Window> {
    QWidget* parent = ParentClient(params);
    if (!parent) return nullptr;
    return std::make_unique<ControlWindow>(params, parent);
  };
}

// The creators of the standard classes, one for each control's file.
ControlCreator ButtonCreator();
ControlCreator StaticCreator();
ControlCreator EditCreator();
ControlCreator ListBoxCreator();
ControlCreator TrackbarCreator();

}  // namespace platform
