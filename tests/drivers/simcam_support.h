#pragma once
// Helpers for the simulated camera's tests: requests as the program sends them, the program's
// frame completion (its own JFIF head and the standard Huffman tables), decoding with libjpeg.

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/simcam/simcam.h"
#include "drivers/simcam/wire.h"
#include "tests/support/jpeg_fixtures.h"

namespace simcam_test {

using Bytes = std::vector<uint8_t>;

// Request records as bytes.
Bytes FormatRequest(uint32_t selector);
Bytes StartRequest(uint32_t selector, uint32_t interval);
Bytes FrameRequest(uint32_t flags, uint32_t timeout_ms, uint32_t buffer);
Bytes SetRequest(uint32_t id, int32_t value);
Bytes U32(uint32_t v);

// One request; returns the error number and sets *returned.
DWORD Call(simcam::SimCam& cam, DWORD code, const Bytes& in, void* out, DWORD out_size,
           DWORD* returned = nullptr);

struct Lent {
  DWORD error = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  Bytes bytes;  // a copy of the frame
};

// Drives a stream as the stream worker does: start, then next-frame requests handing back
// the previous buffer.
class Stream {
 public:
  explicit Stream(simcam::SimCam& cam) : cam_(cam) {}
  DWORD Start(uint32_t selector, uint32_t interval);
  Lent Next(uint32_t timeout_ms = 10000);
  DWORD Stop();
  uint32_t held() const { return held_; }

 private:
  simcam::SimCam& cam_;
  uint32_t held_ = 0;
  bool first_ = true;
};

int32_t GetFeature(simcam::SimCam& cam, uint32_t id, DWORD* error = nullptr);
DWORD SetFeature(simcam::SimCam& cam, uint32_t id, int32_t value);

// The program's completion of a frame: its 440-byte head, then the frame from the end of its
// first segment (S = 4 + 256 f[4] + f[5]).
using jpegfix::Complete;
// The standard Huffman tables as one DHT segment (ITU-T T.81 Annex K, K.3 to K.6).
using jpegfix::StandardDht;

struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgb;  // 3 bytes a pixel
};
// Decodes a JPEG; false with libjpeg's message when it fails or warns of corrupt data.
bool Decode(const Bytes& jpeg, Picture* picture, std::string* error = nullptr);

struct Marker {
  uint8_t code = 0;
  size_t offset = 0;  // of its FF
  size_t length = 0;  // segment length, 0 for standalone markers
};
// The markers up to and including SOS, then the one that ends the data (EOI if it is there).
std::vector<Marker> HeaderMarkers(const Bytes& frame);

// A plain JFIF JPEG of a test picture (own Huffman tables), for recordings.
Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval = 0);

// Mean of luma over a picture, and the share of pixels whose luma moved by more than 18.
double MeanLuma(const Picture& p);
double ChangedShare(const Picture& a, const Picture& b);

std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace simcam_test
