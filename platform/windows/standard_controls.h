#pragma once
// The standard controls' internals (platform only; Qt allowed): which control a window is,
// for the dialog manager.

#include "../internal.h"  // stops program code
#include "platform/windows.h"
#include "platform/windows/window_impl.h"

namespace platform {

// The edit box's default text limit: a 260-character buffer holds that many characters and
// the terminator.
inline constexpr int kEditDefaultLimit = 259;

// Registers "BUTTON", "STATIC", "EDIT", "LISTBOX" and "msctls_trackbar32" with the window
// system. Runs from a static initialiser; calling it again is harmless.
void RegisterStandardControls();

// Whether the window is a push button ("BUTTON" with BS_PUSHBUTTON or BS_DEFPUSHBUTTON),
// and whether it is the default one.
bool IsPushButton(HWND window);
bool IsDefaultPushButton(HWND window);

}  // namespace platform
