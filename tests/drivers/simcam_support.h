#pragma once
// Helpers for the camera drivers' tests (the simulated camera, the V4L2 camera): requests as the
// program sends them, a stream driven as the worker drives it, and measures of the pictures the
// simulated camera sends. JPEG data and its reference decode come from tests/support.

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/simcam/simcam.h"
#include "drivers/simcam/wire.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace simcam_test {

using testsupport::Bytes;

// Request records as bytes.
Bytes FormatRequest(uint32_t selector);
Bytes StartRequest(uint32_t selector, uint32_t interval);
Bytes FrameRequest(uint32_t flags, uint32_t timeout_ms, uint32_t buffer);
Bytes SetRequest(uint32_t id, int32_t value);
Bytes U32(uint32_t v);

// One request; returns the error number and sets *returned.
DWORD Call(platform::StreamDriver& cam, DWORD code, const Bytes& in, void* out, DWORD out_size,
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
  explicit Stream(platform::StreamDriver& cam) : cam_(cam) {}
  DWORD Start(uint32_t selector, uint32_t interval);
  Lent Next(uint32_t timeout_ms = 10000);
  DWORD Stop();
  uint32_t held() const { return held_; }

 private:
  platform::StreamDriver& cam_;
  uint32_t held_ = 0;
  bool first_ = true;
};

int32_t GetFeature(platform::StreamDriver& cam, uint32_t id, DWORD* error = nullptr);
DWORD SetFeature(platform::StreamDriver& cam, uint32_t id, int32_t value);

using testsupport::Complete;
using testsupport::HeaderMarkers;
using testsupport::Marker;
using testsupport::Picture;
using testsupport::PixelOrder;
using testsupport::ReferenceDecode;
using testsupport::StandardDht;

// A plain JFIF JPEG of a test picture (own Huffman tables), for recordings.
Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval = 0);

// Luma of pixel i of a red-green-blue picture; its mean over the picture, and the share of
// pixels whose luma moved by more than 18.
double PixelLuma(const Picture& p, size_t i);
double MeanLuma(const Picture& p);
double ChangedShare(const Picture& a, const Picture& b);

// A path named after the running test and name, in a folder of the test program's own that
// goes when the program ends.
std::string TempPath(const std::string& name);
using testsupport::WriteBytes;

}  // namespace simcam_test
