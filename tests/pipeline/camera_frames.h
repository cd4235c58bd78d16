#pragma once
// Frames shaped like a USB camera's Motion-JPEG frames, made with libjpeg: SOI, an APP0 "AVI1"
// segment, DQT, SOF0 with 4:2:2 sampling, SOS, the scan and EOI, with no DHT (the scan is coded
// with the typical tables, which the camera does not send). Also libjpeg's own decode of such
// a frame, as the reference for what a decoder must make of it.

#include <cstdint>
#include <functional>
#include <vector>

namespace testframes {

using Bytes = std::vector<uint8_t>;

// Pixels as rows of width * 3 bytes, blue, green, red.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes bgr;
  uint8_t* at(int x, int y) { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A picture with gradients, bars and a block at (block_x, block_y): something to see and to
// move.
Picture Scene(int width, int height, int block_x = 0, int block_y = 0);
// One colour all over.
Picture Flat(int width, int height, uint8_t blue, uint8_t green, uint8_t red);

struct FrameOptions {
  int quality = 80;
  // Length field of the first segment (the APP0 "AVI1" segment): 16 like a real camera's, or
  // longer (padded with zeros) to move the scan further back.
  int first_segment_length = 16;
};
Bytes CameraFrame(const Picture& picture, const FrameOptions& options = {});

// libjpeg's decode (integer DCT, BGR out) of data that libjpeg-turbo accepts as it is (it
// supplies the typical tables itself when a frame has none). Empty when it refuses the data.
Picture ReferenceDecode(const Bytes& jpeg);

// Offset of the first byte after the SOS segment (where the entropy-coded data begins), or 0.
size_t ScanDataStart(const Bytes& jpeg);

}  // namespace testframes
