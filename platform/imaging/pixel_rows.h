#pragma once
// Rows of 3-byte pixels (blue, green, red: the bitmaps') to and from rows of 4-byte pixels (blue,
// green, red, 255: the surfaces', which window systems show without converting).

#include <cstddef>
#include <cstdint>

#include "../internal.h"  // stops program code

namespace platform {

// count pixels; the rows may not overlap.
void WidenBgrRow(const uint8_t* bgr, uint8_t* bgrx, size_t count);
void NarrowBgrxRow(const uint8_t* bgrx, uint8_t* bgr, size_t count);

}  // namespace platform
