/*
 * Copies a bitmap's pixels through LockBits into one tightly packed blue-green-red buffer that
 * tests can compare.
 */
#include "tests/support/bitmap_pixels.h"

#include <cstring>

namespace testsupport {

Bytes BitmapPixels(IBitmapImage* bitmap) {
  SIZE_T width = 0, height = 0;
  if (FAILED(bitmap->GetSize(&width, &height))) return {};
  const RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  BitmapData data{};
  if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data) != S_OK) return {};
  Bytes bgr(width * height * 3);
  for (SIZE_T y = 0; y < height; ++y) {
    // Rows are located through Stride, which may be larger than width * 3, so padding is left out.
    const auto* row = static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
    std::memcpy(&bgr[y * width * 3], row, width * 3);
  }
  bitmap->UnlockBits(&data);
  return bgr;
}

}  // namespace testsupport
