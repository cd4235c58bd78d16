// Damaged JPEG data: every decode ends in a failure HRESULT or a picture, never a fault,
// a hang, a leak or a read outside the data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/imaging.h"
#include "platform/imaging/com_object.h"
#include "platform/kernel.h"
#include "tests/platform/imaging/imaging_support.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/damaged_frames.h"

namespace {

using imaging_test::Sampling;

class Damage : public imaging_test::FactoryTest {
 protected:
  // Decodes; a picture that comes back must have the size the decoder reported.
  HRESULT Decode(const std::vector<uint8_t>& jpeg, size_t trailing_zeros,
                 std::vector<uint8_t>* pixels = nullptr) {
    imaging_test::Decoded d = imaging_test::DecodeThroughLibrary(factory_, jpeg, trailing_zeros);
    EXPECT_EQ(SUCCEEDED(d.hr), d.bitmap != nullptr);
    if (d.bitmap != nullptr) {
      SIZE_T w = 0, h = 0;
      d.bitmap->GetSize(&w, &h);
      EXPECT_EQ(w, d.width);
      EXPECT_EQ(h, d.height);
      if (pixels != nullptr) *pixels = testsupport::BitmapPixels(d.bitmap);
      d.bitmap->Release();
    }
    return d.hr;
  }
};

// Offset of the first marker FF code at or after from; npos when missing.
size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code, size_t from = 2) {
  for (size_t i = from; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  return std::string::npos;
}

struct Kind {
  const char* name;
  imaging_test::Options options;
};
const Kind kKinds[] = {
    {"baseline422", {64, 48, Sampling::k422}},
    {"baseline420", {48, 32, Sampling::k420}},
    {"progressive", {48, 32, Sampling::k420, 85, false, true}},
    {"arithmetic", {48, 32, Sampling::k422, 85, true, false}},
};

TEST_F(Damage, EmptyAndTinyStreams) {
  const std::vector<std::vector<uint8_t>> cases = {{},
                                                   {0xFF},
                                                   {0xFF, 0xD8},
                                                   {0xFF, 0xD8, 0xFF},
                                                   {0xFF, 0xD8, 0xFF, 0xD9},
                                                   {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}};
  for (const std::vector<uint8_t>& data : cases) {
    for (size_t zeros : {size_t{0}, size_t{64}}) {
      // A zero-length block makes a zero-length stream.
      EXPECT_TRUE(FAILED(Decode(data, zeros))) << data.size() << " bytes, " << zeros << " zeros";
    }
  }
}

TEST_F(Damage, TruncatedAtEveryEighth) {
  for (const Kind& kind : kKinds) {
    const std::vector<uint8_t> jpeg = imaging_test::Encode(kind.options);
    const size_t scan = testsupport::ScanDataStart(jpeg);
    for (int eighth = 0; eighth < 8; ++eighth) {
      const size_t cut = jpeg.size() * eighth / 8;
      const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
      for (size_t zeros : {size_t{0}, size_t{512}}) {
        HRESULT hr = Decode(part, zeros);
        // Without the whole head there is no picture at all.
        if (cut < scan) {
          EXPECT_TRUE(FAILED(hr)) << kind.name << " cut " << cut;
        }
      }
    }
  }
}

TEST_F(Damage, TruncatedScanGivesThePictureAsFarAsTheDataWent) {
  const imaging_test::Options options{128, 96, Sampling::k422};
  const std::vector<uint8_t> jpeg = imaging_test::Encode(options);
  testsupport::Picture whole;
  ASSERT_TRUE(testsupport::ReferenceDecode(jpeg, testsupport::PixelOrder::kBgr, &whole));
  const size_t scan = testsupport::ScanDataStart(jpeg);
  // Three quarters of the entropy-coded data: the top rows are all there.
  const size_t cut = scan + (jpeg.size() - scan) * 3 / 4;
  const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
  std::vector<uint8_t> pixels;
  ASSERT_EQ(Decode(part, 72, &pixels), S_OK);
  ASSERT_EQ(pixels.size(), whole.pixels.size());
  const size_t top = static_cast<size_t>(whole.width) * 3 * 16;  // the first two rows of blocks
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(top), whole.pixels.begin()));
  EXPECT_NE(pixels, whole.pixels);  // the bottom is missing
}

TEST_F(Damage, BitFlipsEverywhere) {
  for (const Kind& kind : kKinds) {
    const std::vector<uint8_t> jpeg = imaging_test::Encode(kind.options);
    int ok = 0, failed = 0;
    for (size_t at = 0; at < jpeg.size(); ++at) {
      std::vector<uint8_t> flipped = jpeg;
      flipped[at] ^= static_cast<uint8_t>(1u << ((at * 5) % 8));
      (SUCCEEDED(Decode(flipped, at % 2 == 0 ? 0 : 80)) ? ok : failed)++;
    }
    // Flips in the picture data still give a (damaged) picture; flips in the head that
    // break it give failures.
    EXPECT_GT(ok, 0) << kind.name;
    EXPECT_GT(failed, 0) << kind.name;
  }
}

TEST_F(Damage, GarbageAfterStartOfScan) {
  for (const Kind& kind : kKinds) {
    const std::vector<uint8_t> jpeg = imaging_test::Encode(kind.options);
    const size_t scan = testsupport::ScanDataStart(jpeg);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
      std::vector<uint8_t> garbage = jpeg;
      uint32_t state = seed * 2654435761u;
      for (size_t i = scan; i + 2 < garbage.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        uint8_t byte = static_cast<uint8_t>(state >> 24);
        if (seed % 3 == 0 && (state & 0x70) == 0) byte = 0xFF;  // plenty of marker prefixes
        garbage[i] = byte;
      }
      Decode(garbage, seed % 2 == 0 ? 0 : 200);
      // Garbage running to the end of the stream, without an EOI.
      garbage.resize(garbage.size() - 2);
      Decode(garbage, 0);
    }
  }
}

TEST_F(Damage, TwelveBitFrameIsRefused) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({64, 48, Sampling::k422});
  const size_t sof = FindMarker(jpeg, 0xC0);
  ASSERT_NE(sof, std::string::npos);

  // SOF1 with 8-bit samples is ordinary extended-sequential JPEG.
  std::vector<uint8_t> extended = jpeg;
  extended[sof + 1] = 0xC1;
  std::vector<uint8_t> pixels;
  ASSERT_EQ(Decode(extended, 0, &pixels), S_OK);
  testsupport::Picture reference;
  ASSERT_TRUE(testsupport::ReferenceDecode(jpeg, testsupport::PixelOrder::kBgr, &reference));
  EXPECT_EQ(pixels, reference.pixels);

  // 12-bit samples are not decoded here.
  std::vector<uint8_t> twelve = extended;
  twelve[sof + 4] = 12;
  EXPECT_TRUE(FAILED(Decode(twelve, 0)));
  EXPECT_TRUE(FAILED(Decode(twelve, 100)));
}

TEST_F(Damage, ArithmeticFrameDamaged) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({48, 32, Sampling::k420, 85, true});
  ASSERT_NE(FindMarker(jpeg, 0xC9), std::string::npos);  // SOF9
  const size_t scan = testsupport::ScanDataStart(jpeg);
  // Cut short, and its statistics conditioning table mangled.
  for (size_t cut = scan + 1; cut < jpeg.size(); cut += 37) {
    const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
    Decode(part, 16);
  }
  std::vector<uint8_t> bad_sof = jpeg;
  bad_sof[FindMarker(jpeg, 0xC9) + 1] = 0xCB;  // SOF11: lossless arithmetic
  EXPECT_TRUE(FAILED(Decode(bad_sof, 0)));
}

// A progressive frame given extra DC refinement scans (each a warning only).
std::vector<uint8_t> WithExtraScans(const std::vector<uint8_t>& jpeg, int scans) {
  const size_t eoi = jpeg.size() - 2;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(eoi));
  const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10};
  for (int i = 0; i < scans; ++i) {
    out.insert(out.end(), std::begin(sos), std::end(sos));
    out.insert(out.end(), 24, 0x00);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// Up to 64 scans a frame (camera frames have one; encoders' progressions ten or so).
TEST_F(Damage, ProgressiveFrameWithEndlessScansIsCutOff) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({16, 16, Sampling::k420, 85, false, true});
  int scans = 0;
  for (size_t at = FindMarker(jpeg, 0xDA); at != std::string::npos; at = FindMarker(jpeg, 0xDA, at + 2))
    ++scans;
  ASSERT_GT(scans, 1);
  ASSERT_LT(scans, 64);
  EXPECT_EQ(Decode(WithExtraScans(jpeg, 64 - scans), 0), S_OK);
  EXPECT_TRUE(FAILED(Decode(WithExtraScans(jpeg, 65 - scans), 0)));
  EXPECT_TRUE(FAILED(Decode(WithExtraScans(jpeg, 600), 0)));
}

// The decoder's report (IImageDecodeReport): the warnings libjpeg raised about damaged data it went
// past, counted, and the first in libjpeg's own words; the error that ended a decode in its words,
// or the limit's; nothing for a clean decode.
TEST_F(Damage, TheReportTellsWhatTheDecodeMet) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({64, 48, Sampling::k422});
  std::vector<uint8_t> twelve = jpeg;
  twelve[FindMarker(jpeg, 0xC0) + 4] = 12;
  const std::vector<uint8_t> lost = damagedframes::WithoutScanStretch(jpeg, 200, 300);
  ASSERT_LT(lost.size(), jpeg.size());
  const std::vector<uint8_t> progressive = imaging_test::Encode({16, 16, Sampling::k420, 85, false, true});
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool decoded;
    DWORD limit;
    const char* error;  // nullptr: libjpeg's own complaint, read with libjpeg
  };
  const Case cases[] = {
      {"clean", jpeg, true, ImageLimitNone, ""},
      {"a stretch of the scan lost, the end kept", lost, true, ImageLimitNone, ""},
      {"12-bit samples", twelve, false, ImageLimitNone, nullptr},
      {"600 scans", WithExtraScans(progressive, 600), false, ImageLimitScans, "more than 64 scans"},
      {"6 bytes a pixel of coefficients for 8192 x 3600",
       damagedframes::ManyScanProgressiveFrame(8192, 3600, 2), false, ImageLimitMemory,
       "needs more than 160 MB of decoder memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imaging_test::Decoded d = imaging_test::DecodeThroughLibrary(factory_, c.data, 0);
    if (d.bitmap != nullptr) d.bitmap->Release();
    EXPECT_EQ(SUCCEEDED(d.hr), c.decoded);
    EXPECT_EQ(d.report.dwLimit, c.limit);
    if (c.error != nullptr) {
      EXPECT_EQ(d.report.szError, std::string(c.error));
    }
    if (c.decoded || c.error == nullptr) {  // what libjpeg itself says of the data
      testsupport::Picture reference;
      std::string complaint;
      const bool clean =
          testsupport::ReferenceDecode(c.data, testsupport::PixelOrder::kBgr, &reference, &complaint);
      EXPECT_EQ(d.report.szWarning, clean || !c.decoded ? std::string() : complaint);
      EXPECT_EQ(d.report.nWarnings == 0, clean || !c.decoded);
      if (!c.decoded) {
        EXPECT_EQ(d.report.szError, complaint);
      }
    }
  }
}

// A sink over a bitmap's own that raises the abort flag as the decoder takes its rows: the decode
// is then under way.
class RaisingSink final : public platform::ComObject<platform::ComInterface<IImageSink, IID_IImageSink>> {
 public:
  RaisingSink(IImageSink* sink, std::atomic<LONG>* flag) : sink_(sink), flag_(flag) {}
  HRESULT BeginSink(ImageInfo* info, RECT* subarea) override { return sink_->BeginSink(info, subarea); }
  HRESULT EndSink(HRESULT status) override { return sink_->EndSink(status); }
  HRESULT GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL last, BitmapData* data) override {
    flag_->store(1);
    return sink_->GetPixelDataBuffer(rect, format, last, data);
  }
  HRESULT ReleasePixelDataBuffer(const BitmapData* data) override {
    return sink_->ReleasePixelDataBuffer(data);
  }
  HRESULT PushPixelData(const RECT* rect, const BitmapData* data, BOOL last) override {
    return sink_->PushPixelData(rect, data, last);
  }

 private:
  ~RaisingSink() override { sink_->Release(); }
  IImageSink* sink_;
  std::atomic<LONG>* flag_;
};

// The decode of the data, watching the flag; with raise, the sink raises it once the decode is
// under way. The status of Decode.
HRESULT DecodeWatching(IImagingFactory* factory, const std::vector<uint8_t>& jpeg, std::atomic<LONG>* flag,
                       bool raise) {
  IImageDecoder* decoder = imaging_test::DecoderOf(factory, jpeg, flag);
  if (decoder == nullptr) return E_FAIL;
  ImageInfo info{};
  EXPECT_EQ(decoder->GetImageInfo(&info), S_OK);
  IBitmapImage* bitmap = nullptr;
  EXPECT_EQ(factory->CreateNewBitmap(info.Width, info.Height, info.PixelFormat, &bitmap), S_OK);
  IImageSink* own = nullptr;
  bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&own));
  IImageSink* sink = raise ? new RaisingSink(own, flag) : own;
  EXPECT_EQ(decoder->BeginDecode(sink, nullptr), S_OK);
  HRESULT hr = decoder->Decode();
  EXPECT_EQ(decoder->EndDecode(hr), hr);
  sink->Release();
  decoder->Release();
  bitmap->Release();
  return hr;
}

// A decode given up from outside through DecoderAbortFlag ends with E_ABORT: raised before it
// began, or while it is under way, in a baseline and in a progressive frame.
TEST_F(Damage, AbortFlagGivesUpTheDecode) {
  for (bool progressive : {false, true}) {
    const std::vector<uint8_t> jpeg =
        imaging_test::Encode({256, 192, Sampling::k420, 85, false, progressive});
    std::atomic<LONG> flag{0};
    EXPECT_EQ(DecodeWatching(factory_, jpeg, &flag, false), S_OK) << progressive;
    flag = 1;
    EXPECT_EQ(DecodeWatching(factory_, jpeg, &flag, false), E_ABORT) << progressive;
    flag = 0;
    EXPECT_EQ(DecodeWatching(factory_, jpeg, &flag, true), E_ABORT) << progressive;
  }
}

TEST_F(Damage, SetDecoderParamKnowsTheAbortFlagOnly) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({16, 16});
  IImageDecoder* decoder = imaging_test::DecoderOf(factory_, jpeg);
  ASSERT_NE(decoder, nullptr);
  std::atomic<LONG> flag{0};
  const std::atomic<LONG>* watched = &flag;
  EXPECT_EQ(decoder->SetDecoderParam(ImageFormatJPEG, sizeof watched, &watched), E_NOTIMPL);
  EXPECT_EQ(decoder->SetDecoderParam(DecoderAbortFlag, 4, &watched), E_INVALIDARG);
  EXPECT_EQ(decoder->SetDecoderParam(DecoderAbortFlag, sizeof watched, nullptr), E_INVALIDARG);
  decoder->Release();
}

TEST_F(Damage, ImpossibleSizesInTheHeader) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({64, 48, Sampling::k422});
  const size_t sof = FindMarker(jpeg, 0xC0);
  struct Size {
    uint16_t width, height;
  };
  for (const Size s : {Size{0, 48}, Size{64, 0}, Size{65500, 65500}, Size{65535, 1}, Size{20000, 20000}}) {
    std::vector<uint8_t> bad = jpeg;
    bad[sof + 5] = static_cast<uint8_t>(s.height >> 8);
    bad[sof + 6] = static_cast<uint8_t>(s.height);
    bad[sof + 7] = static_cast<uint8_t>(s.width >> 8);
    bad[sof + 8] = static_cast<uint8_t>(s.width);
    EXPECT_TRUE(FAILED(Decode(bad, 0))) << s.width << "x" << s.height;
  }
}

}  // namespace
