#pragma once
// Recorded Motion-JPEG streams: JPEG frames back to back, possibly with junk between them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/simcam/read_file.h"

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

// The file, read whole, and where each frame lies in it.
struct Recording {
  std::shared_ptr<const LoadedFile> file;
  std::vector<ByteRange> frames;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* Frame(size_t i) const { return file->data() + frames[i].offset; }
};

// Reads a recording from a file, whole (what happens to the file afterwards does not matter).
// On failure returns false with one line naming the file:
// "replay /x.mjpeg: no JPEG frames found".
bool LoadRecording(const std::string& path, Recording* recording, std::string* error);

}  // namespace simcam
