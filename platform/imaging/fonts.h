#pragma once
// The system font: what text drawn by the platform (ExtTextOutW, and the window system's
// controls) is shown in.

#include <QFont>
#include <thread>

#include "../internal.h"  // stops program code

namespace platform {

// "MS Sans Serif" at 8 points: the 13-pixel bitmap face Wine ships
// (/usr/share/wine/fonts/ms_sans_serif.ttf, added to the application's fonts on first
// use), or, where that face is missing, a plain sans-serif face of the same size.
// Needs a QGuiApplication. Safe from any thread; every call returns a font object of its
// own (a font object must not be shared between threads that draw with it). The face is
// looked up once, by the first call; with a FontLookupAhead the slow parts of that are done
// already, or going on elsewhere.
QFont SystemFont();

// Does the slow parts of the first font lookup on a thread of its own while the window system
// starts: reads the system's font configuration at once (fontconfig's start, the bulk of it,
// which needs no application), and, once the first SystemFont() has added the face to the
// application's fonts, fills Qt's font database (every font the system has), which the first
// text laid out would otherwise wait for. The face is added on SystemFont()'s caller's thread,
// before any font can be looked up without it. Made on the main thread before the
// QGuiApplication; Finish() (or going) waits for the thread, and must come before the
// application goes. At most one at a time.
class FontLookupAhead {
 public:
  FontLookupAhead();
  ~FontLookupAhead();
  FontLookupAhead(const FontLookupAhead&) = delete;
  FontLookupAhead& operator=(const FontLookupAhead&) = delete;
  void Finish();

 private:
  std::thread thread_;
};

}  // namespace platform
