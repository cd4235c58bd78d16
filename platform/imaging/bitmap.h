#pragma once
// The imaging library's bitmaps: 24-bit BGR rows padded to 4 bytes, in recycled pixel memory
// (bitmap_pool.h). A bitmap locks its bits, takes a decoder's rows as its image sink, and draws
// into a device context.

#include "../internal.h"  // stops program code
#include "platform/imaging.h"

namespace platform {

// A new bitmap, blank to whoever reads it, with one reference. E_INVALIDARG for a zero side,
// E_NOTIMPL for a pixel format other than PixelFormat24bppRGB, E_OUTOFMEMORY past 8192 pixels a
// side or 32 M pixels (33,554,432), or when memory runs out.
HRESULT CreateBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap);

}  // namespace platform
