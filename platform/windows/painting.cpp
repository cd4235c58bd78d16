// Painting the frame windows: their device context, BeginPaint and EndPaint, and invalidation
// (with the white background brush painting over what is invalidated).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/imaging/surface.h"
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
  if (erase && w->window_class().hbrBackground == GetStockObject(WHITE_BRUSH)) {
    // The background brush paints over the invalidated part.
    RECT area{};
    GetClientRect(window, &area);
    if (rect) area = *rect;
    const int aw = std::max(0, static_cast<int>(area.right - area.left));
    const int ah = std::max(0, static_cast<int>(area.bottom - area.top));
    if (aw > 0 && ah > 0) {
      // One row of white pixels, three bytes each, serves as the source for the full height: an
      // area of 200 by 50 needs 600 bytes here, not 30000.
      std::vector<uint8_t> white(static_cast<size_t>(aw) * 3, 0xFF);
      platform::DrawBgr(w->dc(), white.data(), aw, 1, aw * 3, area);
    }
  }
  // Runs with or without erase, and rect is not passed on.
  w->Invalidate();
  return TRUE;
}
