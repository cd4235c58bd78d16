#pragma once
// The motion detector's walk written the straightforward way, in double precision, for the
// benchmark to measure the detector against (built with -O2).

#include <cstdint>

namespace reference {

// Pixels whose brightness moved by more than 18 between previous and current (3 bytes a pixel,
// blue, green, red; rows stride bytes apart).
uint64_t ChangedPixels(const uint8_t* current, int current_stride, const uint8_t* previous,
                       int previous_stride, int width, int height);

// The detector's answer from that count: more than ((width * height) * sensitivity) * 0.006.
bool Motion(uint64_t changed, int width, int height, uint32_t sensitivity);

}  // namespace reference
