#pragma once
// The retained surface behind a device context, for the platform's own parts (imaging,
// windows) and for tests. Pixels are kept as 3 bytes blue, green, red.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/types.h"

namespace platform {

// A surface without a window (tests, off-screen drawing). Starts white.
HDC CreateSurfaceDC(int width, int height);
void DeleteSurfaceDC(HDC dc);
// Resizes, keeping what fits; new pixels are white.
void ResizeSurface(HDC dc, int width, int height);
void SurfaceSize(HDC dc, int* width, int* height);

// Scales a BGR image (rows of stride bytes) into dst on the surface, clipped to it.
// A dst the size of the image is a straight copy. False for a bad dc or arguments.
bool DrawBgr(HDC dc, const uint8_t* pixels, int width, int height, int stride, const RECT& dst);

// Copies the surface out as rows of width * 3 bytes (BGR), top to bottom.
std::vector<uint8_t> ReadSurface(HDC dc, int* width, int* height);
// One pixel as 0xRRGGBB; false outside the surface.
bool SurfacePixel(HDC dc, int x, int y, uint32_t* rgb);

// Called (on the painting thread) after each change, with the changed rectangle; the
// window uses it to schedule a coalesced repaint. nullptr removes it.
void SetSurfaceChangedCallback(HDC dc, std::function<void(const RECT&)> callback);

// Runs fn with the surface's pixels under its lock (for the window's repaint).
void WithSurfacePixels(HDC dc, const std::function<void(const uint8_t* bgr, int width, int height, int stride)>& fn);

}  // namespace platform
