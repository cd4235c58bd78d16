#pragma once
// The dialog manager's internals (platform only; Qt allowed): the dialog font and its
// dialog units, and the window behind every dialog.

#include <QFont>
#include <memory>

#include "../internal.h"  // stops program code
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

namespace platform {

// The class name dialogs carry (the system's dialog class).
inline constexpr char16_t kDialogClassName[] = u"#32770";

// a * b / c rounded to the nearest integer (halves away from zero); -1 when c is 0.
int MulDiv(int a, int b, int c);

// A dialog font's base units: the average width of the letters A-Z a-z, rounded, and the
// font's line height, in pixels. Four horizontal dialog units are one base width, eight
// vertical units one base height.
struct DialogBaseUnits {
  int width = 0;
  int height = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// The font a template names: "MS Sans Serif" at 8 points is the system font; any other
// face is asked for at its size (fontconfig substitutes faces it lacks). No face, or size 0,
// gives the system font.
QFont DialogFont(LPCWSTR face, WORD points);

// Dialog units to pixels: x and widths by the base width, y and heights by the base height.
int DialogUnitsToPixelsX(const DialogBaseUnits& units, int x);
int DialogUnitsToPixelsY(const DialogBaseUnits& units, int y);

// How a modal dialog's loop ends: EndDialog sets it, DialogBoxIndirectParamW reads it after
// the dialog is gone.
struct ModalState {
  bool ended = false;
  INT_PTR result = 0;
};

// The window behind a dialog: its messages go to the dialog procedure first; what the
// procedure answers FALSE to gets the dialog's default treatment.
class DialogWindow : public Window {
 public:
  DialogWindow(const CreateParams& params, DLGPROC proc, const QFont& font, bool modal);

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  DLGPROC procedure() const { return procedure_; }
  void set_procedure(DLGPROC proc) { procedure_ = proc; }
  const DialogBaseUnits& units() const { return units_; }
  bool modal() const { return modal_state_ != nullptr; }
  const std::shared_ptr<ModalState>& modal_state() const { return modal_state_; }

 private:
  LRESULT DialogDefault(UINT message, WPARAM wparam, LPARAM lparam);

  DLGPROC procedure_;
  DialogBaseUnits units_;
  std::shared_ptr<ModalState> modal_state_;  // modal dialogs only
};

// The dialog behind a handle, or nullptr when it is not a (live) dialog.
DialogWindow* LookupDialog(HWND window);
// The dialog that window is or lies in (a control of it, or a control of a control), or
// nullptr.
HWND DialogOf(HWND window);

}  // namespace platform
