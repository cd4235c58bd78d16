#pragma once
// JPEG data for the imaging tests, made with libjpeg, and the program's way of decoding
// a frame through the imaging library.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/imaging.h"
#include "tests/support/jpeg_fixtures.h"

namespace testjpeg {

// A test with the imaging library registered and its factory in factory_, on a thread with
// COM set up and OCULARO_DECODERS unset (again at the end).
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  IImagingFactory* factory_ = nullptr;
};

using Sampling = jpegfix::Sampling;

struct Options {
  int width = 64;
  int height = 48;
  Sampling sampling = Sampling::k422;
  int quality = 85;
  bool arithmetic = false;
  bool progressive = false;
};

// An RGB test picture (rows of width * 3 bytes): gradients, a checkerboard and edges.
std::vector<uint8_t> Pattern(int width, int height);
// The pattern compressed with libjpeg.
std::vector<uint8_t> Encode(const Options& options);
// libjpeg's own decode into BGR rows of width * 3 bytes (the default integer DCT and
// upsampling); empty when libjpeg refuses the data.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height);

struct Decoded {
  HRESULT hr = E_FAIL;
  IBitmapImage* bitmap = nullptr;  // set when hr succeeded; the caller releases it
  UINT width = 0;
  UINT height = 0;
};
// As the program decodes a frame: the data in a zero-filled LocalAlloc block followed by
// trailing_zeros zero bytes, a stream that frees the block, a decoder, a new bitmap of
// the reported size, its sink, BeginDecode / Decode while pending / EndDecode.
Decoded DecodeThroughLibrary(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                             size_t trailing_zeros);

// The bitmap's pixels as rows of width * 3 bytes (BGR), read through LockBits.
std::vector<uint8_t> BitmapPixels(IBitmapImage* bitmap);

}  // namespace testjpeg
