#pragma once
// Recorded Motion-JPEG streams: JPEG frames back to back, possibly with junk between them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../internal.h"  // stops program code

namespace simcam {

struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
};

// Splits a stream into its frames, SOI to EOI. Markers are followed by their segment lengths;
// after SOS the entropy-coded data runs to the next marker other than a restart marker
// (stuffed FF 00 and fill bytes are skipped). Bytes outside frames are skipped; a frame cut off
// by the end of the data, or by a new SOI, is dropped.
std::vector<ByteRange> SplitMjpeg(const uint8_t* data, size_t size);

// Width and height from the frame's start-of-frame segment (any SOFn); false when it has none.
bool JpegFrameSize(const uint8_t* frame, size_t size, uint32_t* width, uint32_t* height);

}  // namespace simcam
