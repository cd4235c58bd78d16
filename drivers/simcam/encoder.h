#pragma once
// Encodes pictures the way a USB webcam sends them: SOI, APP0 "AVI1", DQT, SOF0 with 4:2:2
// sampling, (DRI,) SOS, the scan, EOI. No DHT: the scan is coded with the standard Huffman
// tables, which a receiver supplies itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/simcam/scene.h"

namespace simcam {

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // False only when the encoder itself fails (out of memory).
  bool Encode(const Planes& planes, int quality, uint32_t restart_interval, std::vector<uint8_t>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The "AVI1" APP0 segment a webcam puts first (marker and length included): 35 bytes.
const std::vector<uint8_t>& Avi1Segment();

// An uncompressed frame: YUY2 (Y0 Cb Y1 Cr), two bytes a pixel.
void PackYuy2(const Planes& planes, std::vector<uint8_t>* out);

}  // namespace simcam
