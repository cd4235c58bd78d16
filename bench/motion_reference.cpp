/*
 * Counts pixels whose weighted brightness, rounded up, differs between two frames, then compares
 * that count with a share of the frame area.
 */
#include "bench/motion_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace reference {

uint64_t ChangedPixels(const uint8_t* current, int current_stride, const uint8_t* previous,
                       int previous_stride, int width, int height) {
  uint64_t changed = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* c = current + static_cast<ptrdiff_t>(y) * current_stride;
    const uint8_t* p = previous + static_cast<ptrdiff_t>(y) * previous_stride;
    for (int x = 0; x < width; ++x) {
      // The two sums add in different orders, so equal pixels may round one apart, well within the
      // 18 allowed.
      double before = std::ceil((0.072169 * p[0] + 0.212671 * p[2]) + 0.71516 * p[1]);
      double now = std::ceil((0.71516 * c[1] + 0.072169 * c[0]) + 0.212671 * c[2]);
      int step = static_cast<int>(before - now);
      if (std::abs(step) > 18) ++changed;
      c += 3;
      p += 3;
    }
  }
  return changed;
}

bool Motion(uint64_t changed, int width, int height, uint32_t sensitivity) {
  // Truncated: 640x480 at sensitivity 1 gives 1843.2, so 1843, and motion needs 1844 changed
  // pixels.
  int threshold = static_cast<int>(((static_cast<double>(width) * height) * sensitivity) * 0.006);
  return changed > static_cast<uint64_t>(threshold);
}

}  // namespace reference
