#pragma once
// The system font: what text drawn by the platform (ExtTextOutW, and the window system's
// controls) is shown in.

#include <QFont>

#include "../internal.h"  // stops program code

namespace platform {

// "MS Sans Serif" at 8 points: the 13-pixel bitmap face Wine ships
// (/usr/share/wine/fonts/ms_sans_serif.ttf, added to the application's fonts on first
// use), or, where that face is missing, a plain sans-serif face of the same size.
// Needs a QGuiApplication. Safe from any thread; every call returns a font object of its
// own (a font object must not be shared between threads that draw with it).
QFont SystemFont();

}  // namespace platform
