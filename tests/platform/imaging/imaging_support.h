#pragma once
// What the imaging library's tests share: a fixture with the library registered, JPEG files
// of the test pattern, and the program's way of decoding a frame through the library.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/imaging.h"
#include "tests/support/jpeg_fixtures.h"

namespace imaging_test {

// A test with the imaging library registered and its factory in factory_, on a thread with
// COM set up and OCULARO_DECODERS unset (again at the end).
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new 24-bit bitmap of that size (nullptr, and the test fails, when none is made).
  IBitmapImage* NewBitmap(UINT width, UINT height) {
    IBitmapImage* bitmap = nullptr;
    EXPECT_EQ(factory_->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap), S_OK);
    return bitmap;
  }

  IImagingFactory* factory_ = nullptr;
};

using testsupport::Sampling;

struct Options {
  int width = 64;
  int height = 48;
  Sampling sampling = Sampling::k422;
  int quality = 85;
  bool arithmetic = false;
  bool progressive = false;
};

// The test pattern (testsupport::Pattern) of the options' size, compressed with libjpeg.
std::vector<uint8_t> Encode(const Options& options);

struct Decoded {
  HRESULT hr = E_FAIL;
  IBitmapImage* bitmap = nullptr;  // set when hr succeeded; the caller releases it
  UINT width = 0;
  UINT height = 0;
  ImageDecodeReport report{};  // the decoder's report at the end (zeros without a decoder)
};
// As the program decodes a frame: the data in a zero-filled LocalAlloc block followed by
// trailing_zeros zero bytes, a stream that frees the block, a decoder, a new bitmap of
// the reported size, its sink, BeginDecode / Decode while pending / EndDecode, and the
// decoder's report.
Decoded DecodeThroughLibrary(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                             size_t trailing_zeros);

// The decoder of the data in a block of its own, over a stream that frees it (the decoder holds
// the stream), watching flag when one is given; nullptr, and the test fails, when none is made.
IImageDecoder* DecoderOf(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                         const std::atomic<LONG>* flag = nullptr);

}  // namespace imaging_test
