#pragma once
// What the process entry checks before it starts the window system (for the entry and its
// tests): the platform's own settings, and a display to show windows on.

#include <string>

#include "../internal.h"  // stops program code

namespace platform {

// True when there is a window system to start: DISPLAY or WAYLAND_DISPLAY set, or a Qt
// platform named outright (QT_QPA_PLATFORM, e.g. offscreen). Else false with one line in
// *error saying how to run without a display.
bool DisplayNamed(std::string* error);

}  // namespace platform
