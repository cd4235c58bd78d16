// The imaging library: installed decoders and JPEG decoding (bitmaps and drawing: test_imaging_bitmaps.cpp).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging.h"
#include "platform/kernel.h"
#include "tests/platform/imaging/imaging_support.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/picture.h"

namespace {

using imaging_test::Sampling;
using testsupport::BitmapPixels;
using testsupport::Picture;

using Imaging = imaging_test::FactoryTest;

// ---- installed decoders -----------------------------------------------------------

struct DecoderListCase {
  const char* setting;  // nullptr: unset
  std::vector<std::u16string> descriptions;
  bool decodes_jpeg;
};
// The case in a test's name: the setting.
void PrintTo(const DecoderListCase& c, std::ostream* os) {
  if (c.setting == nullptr) {
    *os << "unset";
  } else {
    *os << '"' << c.setting << '"';
  }
}

class DecoderList : public Imaging, public ::testing::WithParamInterface<DecoderListCase> {};

TEST_P(DecoderList, ComesFromTheSetting) {
  const DecoderListCase& c = GetParam();
  if (c.setting != nullptr) setenv("OCULARO_DECODERS", c.setting, 1);

  UINT count = 99;
  ImageCodecInfo* decoders = nullptr;
  ASSERT_EQ(factory_->GetInstalledDecoders(&count, &decoders), S_OK);
  ASSERT_EQ(count, c.descriptions.size());
  if (count > 0) {
    // One block: every string lies inside the block that holds the records.
    const auto* begin = reinterpret_cast<const uint8_t*>(decoders);
    const uint8_t* end = begin + malloc_usable_size(decoders);
    for (UINT i = 0; i < count; ++i) {
      const ImageCodecInfo& d = decoders[i];
      ASSERT_NE(d.FormatDescription, nullptr);
      EXPECT_EQ(std::u16string(d.FormatDescription), c.descriptions[i]) << i;
      for (const WCHAR* s : {d.FormatDescription, d.CodecName, d.MimeType, d.FilenameExtension}) {
        if (s == nullptr) continue;
        const auto* at = reinterpret_cast<const uint8_t*>(s);
        EXPECT_GE(at, begin + count * sizeof(ImageCodecInfo));
        EXPECT_LT(at, end);
      }
      if (d.FormatDescription == std::u16string(u"JPEG")) {
        EXPECT_TRUE(d.FormatID == ImageFormatJPEG);
        ASSERT_EQ(d.SigSize, 2u);
        EXPECT_EQ(d.SigPattern[0], 0xFF);
        EXPECT_EQ(d.SigPattern[1], 0xD8);
      }
    }
  }
  CoTaskMemFree(decoders);

  // Only a JPEG decoder takes JPEG data.
  const std::vector<uint8_t> jpeg = imaging_test::Encode({});
  imaging_test::Decoded decoded = imaging_test::DecodeThroughLibrary(factory_, jpeg, 0);
  EXPECT_EQ(SUCCEEDED(decoded.hr), c.decodes_jpeg) << std::hex << decoded.hr;
  EXPECT_EQ(decoded.bitmap != nullptr, c.decodes_jpeg);
  if (decoded.bitmap != nullptr) decoded.bitmap->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DecoderList,
    ::testing::Values(DecoderListCase{nullptr, {u"JPEG"}, true}, DecoderListCase{"JPEG", {u"JPEG"}, true},
                      DecoderListCase{"jpeg,PNG", {u"JPEG", u"PNG"}, true}, DecoderListCase{"", {}, false},
                      DecoderListCase{"PNG", {u"PNG"}, false},
                      DecoderListCase{" webp , ,bmp,JPEG2000", {u"webp", u"BMP", u"JPEG2000"}, false}));

// ---- decoding -----------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  imaging_test::Options options;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeMatchesLibjpeg : public Imaging, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeMatchesLibjpeg, PixelForPixel) {
  const imaging_test::Options& o = GetParam().options;
  const std::vector<uint8_t> jpeg = imaging_test::Encode(o);
  ASSERT_FALSE(jpeg.empty());
  Picture expected;
  ASSERT_TRUE(testsupport::ReferenceDecode(jpeg, testsupport::PixelOrder::kBgr, &expected));
  ASSERT_EQ(expected.width, o.width);
  ASSERT_EQ(expected.height, o.height);

  // The program's layout: the frame followed by zero bytes in its block.
  imaging_test::Decoded decoded = imaging_test::DecodeThroughLibrary(factory_, jpeg, 512);
  ASSERT_EQ(decoded.hr, S_OK);
  ASSERT_NE(decoded.bitmap, nullptr);
  EXPECT_EQ(decoded.width, static_cast<UINT>(o.width));
  EXPECT_EQ(decoded.height, static_cast<UINT>(o.height));
  EXPECT_EQ(BitmapPixels(decoded.bitmap), expected.pixels);

  // And close to the picture that went in (blue, green, red against red, green, blue).
  const std::vector<uint8_t> rgb = testsupport::Pattern(o.width, o.height).pixels;
  const std::vector<uint8_t> got = BitmapPixels(decoded.bitmap);
  double error = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    if (o.sampling == Sampling::kGray) continue;
    for (int k = 0; k < 3; ++k) error += std::abs(int(got[i + k]) - int(rgb[i + 2 - k]));
  }
  EXPECT_LT(error / static_cast<double>(rgb.size()), 12.0);
  decoded.bitmap->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeMatchesLibjpeg,
    ::testing::Values(
        DecodeCase{"s422", {64, 48, Sampling::k422}}, DecodeCase{"s420", {64, 48, Sampling::k420}},
        DecodeCase{"s444", {64, 48, Sampling::k444}}, DecodeCase{"odd422", {37, 29, Sampling::k422}},
        DecodeCase{"odd420", {37, 29, Sampling::k420}}, DecodeCase{"gray", {40, 24, Sampling::kGray}},
        DecodeCase{"progressive", {64, 48, Sampling::k420, 85, false, true}},
        DecodeCase{"arithmetic", {64, 48, Sampling::k422, 85, true, false}},
        DecodeCase{"vga", {640, 480, Sampling::k422, 75}}, DecodeCase{"one_pixel", {1, 1, Sampling::k420}}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

TEST_F(Imaging, DecoderReportsTheHeader) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({123, 45, Sampling::k422});
  HLOCAL block = LocalAlloc(LPTR, jpeg.size() + 100);
  std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IImageDecoder* decoder = nullptr;
  ASSERT_EQ(factory_->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder), S_OK);
  stream->Release();  // the decoder has what it needs
  ImageInfo info{};
  ASSERT_EQ(decoder->GetImageInfo(&info), S_OK);
  EXPECT_EQ(info.PixelFormat, PixelFormat24bppRGB);
  EXPECT_EQ(info.Width, 123u);
  EXPECT_EQ(info.Height, 45u);
  EXPECT_TRUE(info.RawDataFormat == ImageFormatJPEG);

  // Out of order calls are refused rather than crash.
  EXPECT_TRUE(FAILED(decoder->Decode()));
  EXPECT_TRUE(FAILED(decoder->EndDecode(S_OK)));
  EXPECT_EQ(decoder->BeginDecode(nullptr, nullptr), E_POINTER);

  // Decoding twice with one decoder gives the same picture.
  std::vector<uint8_t> first;
  for (int round = 0; round < 2; ++round) {
    IBitmapImage* bitmap = NewBitmap(info.Width, info.Height);
    ASSERT_NE(bitmap, nullptr);
    IImageSink* sink = nullptr;
    ASSERT_EQ(bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
    ASSERT_EQ(decoder->BeginDecode(sink, nullptr), S_OK);
    EXPECT_EQ(decoder->BeginDecode(sink, nullptr), E_UNEXPECTED);
    HRESULT status = decoder->Decode();
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(decoder->EndDecode(status), S_OK);
    sink->Release();
    std::vector<uint8_t> pixels = BitmapPixels(bitmap);
    if (round == 0) first = pixels;
    EXPECT_EQ(pixels, first);
    bitmap->Release();
  }
  decoder->Release();
}

// A stream that is not the platform's memory stream: read through IStream, in small pieces.
class TrickleStream final : public IStream {
 public:
  explicit TrickleStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IStream)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    const ULONG n = std::min<ULONG>({size, 100u, static_cast<ULONG>(bytes_.size() - at_)});
    std::memcpy(data, bytes_.data() + at_, n);
    at_ += n;
    *read = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }  // nor does it know its size
  HRESULT GetSize(ULONGLONG*) override { return E_NOTIMPL; }
  ULONG refs() const { return refs_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  ULONG refs_ = 1;
};

// The bytes from the stream's position on are the image, whether the decoder reads them where
// they lie (the platform's memory stream, which it holds while it lives) or copies them (any
// other stream).
TEST_F(Imaging, TheImageIsReadFromTheStreamsPositionInPlaceOrCopied) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({40, 24, Sampling::k422});
  testsupport::Picture expected;
  ASSERT_TRUE(testsupport::ReferenceDecode(jpeg, testsupport::PixelOrder::kBgr, &expected));
  auto decode = [&](IStream* stream) {
    IImageDecoder* decoder = nullptr;
    EXPECT_EQ(factory_->CreateImageDecoder(stream, DecoderInitFlagNone, &decoder), S_OK);
    if (decoder == nullptr) return std::vector<uint8_t>();
    stream->Release();  // the caller's reference goes; a decoder reading in place keeps its own
    IBitmapImage* bitmap = NewBitmap(40, 24);
    IImageSink* sink = nullptr;
    EXPECT_EQ(bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
    EXPECT_EQ(decoder->BeginDecode(sink, nullptr), S_OK);
    const HRESULT status = decoder->Decode();
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(decoder->EndDecode(status), S_OK);
    sink->Release();
    decoder->Release();
    std::vector<uint8_t> pixels = BitmapPixels(bitmap);
    bitmap->Release();
    return pixels;
  };

  HLOCAL block = LocalAlloc(LPTR, 16 + jpeg.size());
  std::memset(block, 0xAB, 16);  // not the image: the stream is moved past it first
  std::memcpy(static_cast<uint8_t*>(block) + 16, jpeg.data(), jpeg.size());
  IStream* memory = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &memory), S_OK);
  ASSERT_EQ(memory->Seek(16, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(decode(memory), expected.pixels);

  TrickleStream other(jpeg);
  EXPECT_EQ(decode(&other), expected.pixels);
  EXPECT_EQ(other.refs(), 0u) << "a copying decoder holds no reference to the stream";
}

TEST_F(Imaging, DecodeIntoTooSmallABitmapFails) {
  const std::vector<uint8_t> jpeg = imaging_test::Encode({64, 48, Sampling::k422});
  HLOCAL block = LocalAlloc(LPTR, jpeg.size());
  std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IImageDecoder* decoder = nullptr;
  ASSERT_EQ(factory_->CreateImageDecoder(stream, DecoderInitFlagNone, &decoder), S_OK);
  IBitmapImage* bitmap = NewBitmap(32, 48);
  IImageSink* sink = nullptr;
  ASSERT_EQ(bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
  EXPECT_TRUE(FAILED(decoder->BeginDecode(sink, nullptr)));
  sink->Release();
  bitmap->Release();
  decoder->Release();
  stream->Release();
}

TEST_F(Imaging, CreateImageDecoderArguments) {
  IImageDecoder* decoder = reinterpret_cast<IImageDecoder*>(1);
  EXPECT_EQ(factory_->CreateImageDecoder(nullptr, DecoderInitFlagNone, &decoder), E_POINTER);
  // Data that is not JPEG finds no decoder.
  HLOCAL block = LocalAlloc(LPTR, 64);
  std::memcpy(block, "\x89PNG\r\n\x1a\n", 8);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  decoder = reinterpret_cast<IImageDecoder*>(1);
  EXPECT_TRUE(FAILED(factory_->CreateImageDecoder(stream, DecoderInitFlagNone, &decoder)));
  EXPECT_EQ(decoder, nullptr);
  stream->Release();
}

// ---- decoders one after another -------------------------------------------------------

// What a decode left: its status, the decoder's report and the picture.
struct Outcome {
  HRESULT hr = E_FAIL;
  ImageDecodeReport report{};
  std::vector<uint8_t> pixels;
};

// Reads the header, decodes into a new bitmap and reads the report; the decoder is the caller's.
Outcome DecodeWith(IImagingFactory* factory, IImageDecoder* decoder) {
  Outcome outcome;
  ImageInfo info{};
  outcome.hr = decoder->GetImageInfo(&info);
  IBitmapImage* bitmap = nullptr;
  IImageSink* sink = nullptr;
  if (SUCCEEDED(outcome.hr))
    outcome.hr = factory->CreateNewBitmap(info.Width, info.Height, info.PixelFormat, &bitmap);
  if (SUCCEEDED(outcome.hr))
    outcome.hr = bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink));
  if (SUCCEEDED(outcome.hr)) outcome.hr = decoder->BeginDecode(sink, nullptr);
  if (SUCCEEDED(outcome.hr)) outcome.hr = decoder->EndDecode(decoder->Decode());
  if (SUCCEEDED(outcome.hr)) outcome.pixels = BitmapPixels(bitmap);
  IImageDecodeReport* reporter = nullptr;
  EXPECT_EQ(decoder->QueryInterface(IID_IImageDecodeReport, reinterpret_cast<void**>(&reporter)), S_OK);
  if (reporter != nullptr) {
    EXPECT_EQ(reporter->GetDecodeReport(&outcome.report), S_OK);
    reporter->Release();
  }
  if (sink != nullptr) sink->Release();
  if (bitmap != nullptr) bitmap->Release();
  return outcome;
}

Outcome DecodeOutcome(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                      const std::atomic<LONG>* flag = nullptr) {
  IImageDecoder* decoder = imaging_test::DecoderOf(factory, jpeg, flag);
  if (decoder == nullptr) return Outcome{};
  Outcome outcome = DecodeWith(factory, decoder);
  decoder->Release();
  return outcome;
}

// The same on a thread of its own, on which no decoder ran before: what a decoder makes of the
// data when nothing came before it.
Outcome DecodeOnANewThread(IImagingFactory* factory, const std::vector<uint8_t>& jpeg) {
  Outcome outcome;
  std::thread([&] { outcome = DecodeOutcome(factory, jpeg); }).join();
  return outcome;
}

void ExpectSameOutcome(const Outcome& got, const Outcome& fresh) {
  EXPECT_EQ(got.hr, fresh.hr);
  EXPECT_EQ(got.report.nWarnings, fresh.report.nWarnings);
  EXPECT_EQ(std::string(got.report.szWarning), fresh.report.szWarning);
  EXPECT_EQ(std::string(got.report.szError), fresh.report.szError);
  EXPECT_EQ(got.report.dwLimit, fresh.report.dwLimit);
  EXPECT_EQ(got.pixels, fresh.pixels);
}

// The data without its segments of that marker (FF code): DQT (0xDB) or DHT (0xC4).
std::vector<uint8_t> WithoutSegments(std::vector<uint8_t> jpeg, uint8_t code) {
  for (size_t i = 2; i + 3 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA);) {
    const size_t length = 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
      jpeg.erase(jpeg.begin() + static_cast<ptrdiff_t>(i), jpeg.begin() + static_cast<ptrdiff_t>(i + length));
    } else {
      i += length;
    }
  }
  return jpeg;
}

std::vector<uint8_t> EncodeWith(int width, int height, const testsupport::EncodeOptions& options) {
  return testsupport::Encode(testsupport::Pattern(width, height), options);
}

struct AfterCase {
  const char* what;
  std::vector<uint8_t> before;  // decoded first, on the same thread
  bool before_given_up;         // with the abort flag raised
  std::vector<uint8_t> after;
};

// A decoder knows nothing of the decoders before it on the thread: whatever the frame before
// was (damaged, refused, given up, or with tables of its own), the next decodes, and reports,
// exactly as it does on a thread where it is the first.
TEST_F(Imaging, ADecodeOwesNothingToTheOneBefore) {
  const std::vector<uint8_t> good = imaging_test::Encode({64, 48, Sampling::k422});
  std::vector<uint8_t> twelve_bit = good;
  for (const testsupport::Marker& m : testsupport::HeaderMarkers(good))
    if (m.code == 0xC0) twelve_bit[m.offset + 4] = 12;
  testsupport::EncodeOptions coarse;
  coarse.quality = 10;
  testsupport::EncodeOptions own_tables;
  own_tables.optimize_coding = true;
  testsupport::EncodeOptions typical_tables_unsent;
  typical_tables_unsent.huffman_tables = false;
  testsupport::EncodeOptions progressive;
  progressive.progressive = true;
  const AfterCase cases[] = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), false, good},
      {"a stretch of its scan lost", damagedframes::WithoutScanStretch(good, 200, 300), false, good},
      {"refused: 12-bit samples", twelve_bit, false, good},
      {"refused: past the scan limit", damagedframes::ManyScanProgressiveFrame(64, 48, 100), false, good},
      {"given up", good, true, good},
      {"progressive, 4:2:0, another size", EncodeWith(100, 60, progressive), false, good},
      {"its own quantisation tables, then a frame with none", EncodeWith(64, 48, coarse), false,
       WithoutSegments(good, 0xDB)},
      {"its own Huffman tables, then a frame with none", EncodeWith(64, 48, own_tables), false,
       EncodeWith(64, 48, typical_tables_unsent)},
  };
  for (const AfterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome fresh = DecodeOnANewThread(factory_, c.after);
    std::atomic<LONG> flag{c.before_given_up ? 1 : 0};
    const Outcome before = DecodeOutcome(factory_, c.before, &flag);
    if (c.before_given_up) {
      EXPECT_EQ(before.hr, E_ABORT);
    }
    // Its report is empty before it has read anything, and then its own.
    IImageDecoder* decoder = imaging_test::DecoderOf(factory_, c.after);
    ASSERT_NE(decoder, nullptr);
    IImageDecodeReport* reporter = nullptr;
    ASSERT_EQ(decoder->QueryInterface(IID_IImageDecodeReport, reinterpret_cast<void**>(&reporter)), S_OK);
    ImageDecodeReport report{};
    report.nWarnings = 99;
    EXPECT_EQ(reporter->GetDecodeReport(&report), S_OK);
    reporter->Release();
    EXPECT_EQ(report.nWarnings, 0u);
    EXPECT_EQ(std::string(report.szWarning) + report.szError, "");
    EXPECT_EQ(report.dwLimit, ImageLimitNone);
    ExpectSameOutcome(DecodeWith(factory_, decoder), fresh);
    decoder->Release();
  }
  // The frames after decode as they should on their own: a picture, or none for want of tables.
  testsupport::Picture expected;
  ASSERT_TRUE(testsupport::ReferenceDecode(good, testsupport::PixelOrder::kBgr, &expected));
  EXPECT_EQ(DecodeOnANewThread(factory_, good).pixels, expected.pixels);
  const Outcome untabled = DecodeOnANewThread(factory_, WithoutSegments(good, 0xDB));
  EXPECT_TRUE(FAILED(untabled.hr));
  EXPECT_NE(untabled.report.szError[0], 0);
}

// Decoders alive at once on one thread, or released on another thread than made them, each
// decode their own data.
TEST_F(Imaging, DecodersOverlapAndMoveBetweenThreads) {
  const std::vector<uint8_t> a = imaging_test::Encode({64, 48, Sampling::k422});
  const std::vector<uint8_t> b = imaging_test::Encode({40, 24, Sampling::k420, 30});
  const Outcome alone_a = DecodeOnANewThread(factory_, a), alone_b = DecodeOnANewThread(factory_, b);
  ASSERT_EQ(alone_a.hr, S_OK);
  ASSERT_EQ(alone_b.hr, S_OK);

  IImageDecoder* first = imaging_test::DecoderOf(factory_, a);
  ImageInfo info{};
  ASSERT_EQ(first->GetImageInfo(&info), S_OK);  // under way
  ExpectSameOutcome(DecodeOutcome(factory_, b), alone_b);
  ExpectSameOutcome(DecodeWith(factory_, first), alone_a);

  // Made here, released on another thread, which goes on decoding; and this one too.
  std::thread other([&] {
    first->Release();
    for (int i = 0; i < 3; ++i)
      ExpectSameOutcome(DecodeOutcome(factory_, i % 2 ? a : b), i % 2 ? alone_a : alone_b);
  });
  other.join();
  ExpectSameOutcome(DecodeOutcome(factory_, a), alone_a);
}

}  // namespace
