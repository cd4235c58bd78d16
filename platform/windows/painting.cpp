// Painting the frame windows: their device context, BeginPaint and EndPaint, and invalidation
// (with the class's background brush painting over what is invalidated and erased).

#include "platform/gdi.h"
#include "platform/windows/frame_window.h"

using platform::FrameWindow;
using platform::LookupFrame;

// Lends out the device context the frame itself holds, so nothing is created that a caller would
// have to free.
HDC GetDC(HWND window) {
  FrameWindow* w = LookupFrame(window);
  return w ? w->dc() : nullptr;
}

int ReleaseDC(HWND window, HDC dc) {
  FrameWindow* w = LookupFrame(window);
  // Frees nothing. The result only tells whether dc is the context that GetDC lends for this
  // window.
  return (w && dc && w->dc() == dc) ? 1 : 0;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  FrameWindow* w = LookupFrame(window);
  if (!w || !paint) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = w->dc();
  paint->fErase = FALSE;
  // The paint rectangle is the full client area, even when InvalidateRect was given a smaller one.
  GetClientRect(window, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  (void)paint;
  return LookupFrame(window) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  FrameWindow* w = LookupFrame(window);
  if (!w) return FALSE;
  if (erase) {
    // The background brush paints over the invalidated part.
    RECT area{};
    GetClientRect(window, &area);
    if (rect) area = *rect;
    w->EraseBackground(area);
  }
  w->Invalidate();
  return TRUE;
}
