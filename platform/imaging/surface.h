#pragma once
// The retained surface behind a device context, for the platform's own parts (imaging,
// windows) and for tests. Pixels are kept as 4 bytes blue, green, red, 255
// (QImage::Format_RGB32), which the window systems' backing stores take without converting; a
// window's surface keeps them in the window's own backing store (SetSurfaceMemory), so that
// showing them copies nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "platform/types.h"

class QImage;

namespace platform {

// Text needs a Qt GUI application (fonts). A process without one (a non-GUI test) gets a
// QGuiApplication on the offscreen platform from this call, made on the main thread
// (CreateSurfaceDC makes it for such a process); it is never deleted. Does nothing when
// an application exists or when called on another thread.
void EnsureGuiForTests();

// A surface without a window (tests, off-screen drawing). Starts white. Called on the
// main thread of a process without a Qt application, it first makes one
// (EnsureGuiForTests) so that text can be drawn from any thread.
HDC CreateSurfaceDC(int width, int height);
void DeleteSurfaceDC(HDC dc);
// Resizes, keeping what fits; new pixels are white.
void ResizeSurface(HDC dc, int width, int height);
void SurfaceSize(HDC dc, int* width, int* height);

// Scales a BGR image (3 bytes a pixel, rows of stride bytes) into dst on the surface, clipped
// to it. A dst the size of the image is a straight copy, each row widened to the surface's 4
// bytes a pixel in one pass; any other size is scaled nearest neighbour (each pixel takes the
// source pixel under its centre). False for a bad dc or
// arguments (no pixels, a stride under width * 3, an empty dst).
bool DrawBgr(HDC dc, const uint8_t* pixels, int width, int height, int stride, const RECT& dst);

// Copies the surface out as rows of width * 3 bytes (BGR), top to bottom.
std::vector<uint8_t> ReadSurface(HDC dc, int* width, int* height);
// The arguments of the last ExtTextOutW on the surface (tests: pixels alone do not tell whether
// ETO_OPAQUE was asked for, since the text box is filled either way). False when none was made.
struct TextOutCall {
  int x;
  int y;
  UINT options;
  bool rect_given;
  std::u16string text;
};
bool LastTextOut(HDC dc, TextOutCall* call);
// One pixel as 0xRRGGBB; false outside the surface.
bool SurfacePixel(HDC dc, int x, int y, uint32_t* rgb);

// Called (on the painting thread) after each change, with the changed rectangle; the
// window uses it to schedule a coalesced repaint. nullptr removes it. It runs outside the
// pixel lock (it may read the surface) but must not wait for the thread that sets or
// removes it: once SetSurfaceChangedCallback returns, the callback it replaced is not
// running and is not called again. Resizing calls it too, with the whole surface.
void SetSurfaceChangedCallback(HDC dc, std::function<void(const RECT&)> callback);

// Memory a surface can keep its pixels in instead of memory of its own: a window's backing
// store, which the window system shows as it is. Called under the surface's lock, on the thread
// that resizes the surface (the user-interface thread), with the size the surface takes; returns
// an image of that size over that memory (4 bytes a pixel: blue, green, red, and a fourth the
// window system ignores), whose pixels stay where they are until the next call or until the
// memory is taken away; or a null image, and the surface keeps memory of its own.
using SurfaceMemory = std::function<QImage(int width, int height)>;
// Moves the surface's pixels into that memory, or (nullptr) back into memory of its own,
// keeping them. The memory must outlive its use: take it away before it goes.
void SetSurfaceMemory(HDC dc, SurfaceMemory memory);

// Runs fn with the surface's pixels (4 bytes each, as above) under its lock.
void WithSurfacePixels(HDC dc,
                       const std::function<void(const uint8_t* bgrx, int width, int height, int stride)>& fn);
// The same, with the surface's own image (QImage::Format_RGB32), for painting it as is (or, in
// a window's memory, for showing it where it is: its constBits() are that memory's).
void WithSurfaceImage(HDC dc, const std::function<void(const QImage& image)>& fn);

// The colour of a stock brush from GetStockObject, as 0xRRGGBB; false for NULL_BRUSH
// and anything else.
bool StockBrushColor(HGDIOBJ brush, uint32_t* rgb);

}  // namespace platform
