// The imaging library: installed decoders, JPEG decoding, bitmaps, drawing.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging.h"
#include "platform/imaging/bitmap_pool.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "tests/platform/imaging/imaging_support.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/picture.h"

namespace {

using imaging_test::Sampling;
using testsupport::BitmapPixels;
using testsupport::Picture;

class Imaging : public imaging_test::FactoryTest {
 protected:
  IBitmapImage* NewBitmap(UINT width, UINT height) {
    IBitmapImage* bitmap = nullptr;
    EXPECT_EQ(factory_->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap), S_OK);
    return bitmap;
  }
};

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

// The decoder of the data in a block of its own, over a stream that frees it, watching flag when
// one is given.
IImageDecoder* DecoderOf(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                         const std::atomic<LONG>* flag = nullptr) {
  HLOCAL block = LocalAlloc(LPTR, jpeg.size());
  std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IImageDecoder* decoder = nullptr;
  EXPECT_EQ(factory->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder), S_OK);
  stream->Release();  // the decoder holds it
  if (decoder != nullptr && flag != nullptr) {
    EXPECT_EQ(decoder->SetDecoderParam(DecoderAbortFlag, sizeof flag, &flag), S_OK);
  }
  return decoder;
}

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
  IImageDecoder* decoder = DecoderOf(factory, jpeg, flag);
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
    IImageDecoder* decoder = DecoderOf(factory_, c.after);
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

  IImageDecoder* first = DecoderOf(factory_, a);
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

// ---- bitmaps ------------------------------------------------------------------------

TEST_F(Imaging, BitmapAnswersItsThreeInterfaces) {
  IBitmapImage* bitmap = NewBitmap(8, 4);
  ASSERT_NE(bitmap, nullptr);
  IImage* image = nullptr;
  IImageSink* sink = nullptr;
  IBitmapImage* again = nullptr;
  ASSERT_EQ(bitmap->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image)), S_OK);
  ASSERT_EQ(bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->QueryInterface(IID_IBitmapImage, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, bitmap);
  // One identity whichever interface is asked.
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  ASSERT_EQ(image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(bitmap->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(bitmap->AddRef(), 7u);  // bitmap, image, sink, again, u1, u2, this one
  for (IUnknown* i : {static_cast<IUnknown*>(image), static_cast<IUnknown*>(sink),
                      static_cast<IUnknown*>(again), u1, u2, static_cast<IUnknown*>(bitmap)})
    i->Release();

  ImageInfo info{};
  ASSERT_EQ(image->GetImageInfo(&info), S_OK);  // still held by the first reference
  EXPECT_EQ(info.Width, 8u);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(info.PixelFormat, PixelFormat24bppRGB);
  SIZE_T w = 0, h = 0;
  EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
  PixelFormat format = PixelFormatUndefined;
  EXPECT_EQ(bitmap->GetPixelFormatID(&format), S_OK);
  EXPECT_EQ(format, PixelFormat24bppRGB);
  EXPECT_EQ(bitmap->Release(), 0u);
}

TEST_F(Imaging, CreateNewBitmapRefusesBadArguments) {
  struct Case {
    UINT width, height;
    PixelFormat format;
  };
  const Case cases[] = {{0, 10, PixelFormat24bppRGB},          {10, 0, PixelFormat24bppRGB},
                        {10, 10, PixelFormat32bppRGB},         {10, 10, PixelFormatUndefined},
                        {100000, 100000, PixelFormat24bppRGB}, {65535, 2, PixelFormat24bppRGB}};
  for (const Case& c : cases) {
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    EXPECT_TRUE(FAILED(factory_->CreateNewBitmap(c.width, c.height, c.format, &bitmap)))
        << c.width << "x" << c.height;
    EXPECT_EQ(bitmap, nullptr);
  }
  EXPECT_EQ(factory_->CreateNewBitmap(1, 1, PixelFormat24bppRGB, nullptr), E_POINTER);
}

TEST_F(Imaging, LockBitsPadsRowsToFourBytes) {
  struct Case {
    UINT width;
    INT stride;
  };
  for (const Case c :
       {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{5, 16}, Case{176, 528}, Case{321, 964}}) {
    IBitmapImage* bitmap = NewBitmap(c.width, 3);
    ASSERT_NE(bitmap, nullptr);
    BitmapData data{};
    const RECT all{0, 0, static_cast<LONG>(c.width), 3};
    ASSERT_EQ(bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
    EXPECT_EQ(data.Width, c.width);
    EXPECT_EQ(data.Height, 3u);
    EXPECT_EQ(data.Stride, c.stride) << "width " << c.width;
    EXPECT_EQ(data.PixelFormat, PixelFormat24bppRGB);
    EXPECT_NE(data.Scan0, nullptr);
    // Every byte of every row is ours to touch.
    std::memset(data.Scan0, 0x5A, static_cast<size_t>(data.Stride) * 3);
    EXPECT_EQ(bitmap->UnlockBits(&data), S_OK);
    bitmap->Release();
  }
}

TEST_F(Imaging, LockBitsOfAPartAndRefusals) {
  IBitmapImage* bitmap = NewBitmap(10, 6);
  BitmapData all{};
  ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &all),
            S_OK);
  EXPECT_EQ(all.Width, 10u);
  EXPECT_EQ(all.Height, 6u);
  const RECT part{2, 3, 7, 5};
  BitmapData data{};
  ASSERT_EQ(bitmap->LockBits(&part, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
  EXPECT_EQ(data.Width, 5u);
  EXPECT_EQ(data.Height, 2u);
  EXPECT_EQ(data.Stride, all.Stride);
  EXPECT_EQ(static_cast<uint8_t*>(data.Scan0), static_cast<uint8_t*>(all.Scan0) + 3 * all.Stride + 2 * 3);
  EXPECT_EQ(bitmap->UnlockBits(&data), S_OK);
  EXPECT_EQ(bitmap->UnlockBits(&all), S_OK);
  EXPECT_TRUE(FAILED(bitmap->UnlockBits(&all)));  // not locked any more

  const RECT bad_rects[] = {{0, 0, 11, 6}, {0, 0, 10, 7}, {-1, 0, 5, 5}, {5, 2, 5, 4}, {6, 2, 4, 4}};
  for (const RECT& r : bad_rects) {
    BitmapData refused{};
    EXPECT_TRUE(FAILED(bitmap->LockBits(&r, ImageLockModeRead, PixelFormat24bppRGB, &refused)))
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  for (PixelFormat other : {PixelFormat32bppRGB, PixelFormatUndefined}) {
    BitmapData refused{};
    EXPECT_TRUE(FAILED(bitmap->LockBits(nullptr, ImageLockModeRead, other, &refused)));
  }
  bitmap->Release();
}

TEST_F(Imaging, SinkTakesPushedRows) {
  IBitmapImage* bitmap = NewBitmap(4, 2);
  IImageSink* sink = nullptr;
  ASSERT_EQ(bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
  ImageInfo info{};
  info.PixelFormat = PixelFormat32bppRGB;
  info.Width = 4;
  info.Height = 2;
  ASSERT_EQ(sink->BeginSink(&info, nullptr), S_OK);
  EXPECT_EQ(info.PixelFormat, PixelFormat24bppRGB);  // the sink names the format it takes
  uint8_t rows[2][12];
  for (int i = 0; i < 24; ++i) rows[i / 12][i % 12] = static_cast<uint8_t>(i + 1);
  BitmapData data{4, 2, 12, PixelFormat24bppRGB, rows, 0};
  const RECT all{0, 0, 4, 2};
  ASSERT_EQ(sink->PushPixelData(&all, &data, TRUE), S_OK);
  EXPECT_EQ(sink->EndSink(S_OK), S_OK);
  const std::vector<uint8_t> pixels = BitmapPixels(bitmap);
  ASSERT_EQ(pixels.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], i + 1);
  data.PixelFormat = PixelFormat32bppRGB;
  EXPECT_TRUE(FAILED(sink->PushPixelData(&all, &data, TRUE)));
  sink->Release();
  bitmap->Release();
}

// ---- recycled pixel memory ----------------------------------------------------------

TEST(PixelBufferPool, KeepsAFewBlocksBySize) {
  platform::PixelBufferPool pool(2, 1000);
  uint8_t* a = pool.Acquire(300);
  uint8_t* b = pool.Acquire(300);
  uint8_t* c = pool.Acquire(200);
  ASSERT_TRUE(a && b && c);
  pool.Recycle(a, 300);
  pool.Recycle(b, 300);
  EXPECT_EQ(pool.KeptBuffers(), 2u);
  EXPECT_EQ(pool.KeptBytes(), 600u);
  pool.Recycle(c, 200);  // full: the oldest (a) goes
  EXPECT_EQ(pool.KeptBuffers(), 2u);
  EXPECT_EQ(pool.KeptBytes(), 500u);
  EXPECT_EQ(pool.Acquire(300), b);  // the same size comes back
  EXPECT_EQ(pool.Acquire(200), c);
  EXPECT_EQ(pool.KeptBuffers(), 0u);
  uint8_t* big = pool.Acquire(2000);
  pool.Recycle(big, 2000);  // more than the pool holds: freed at once
  EXPECT_EQ(pool.KeptBuffers(), 0u);
  uint8_t* d = pool.Acquire(600);
  pool.Recycle(b, 300);
  pool.Recycle(d, 600);  // 900 bytes, within the limit
  pool.Recycle(c, 200);  // 1100 would be too many bytes: b goes
  EXPECT_EQ(pool.KeptBytes(), 800u);
}

TEST_F(Imaging, BitmapMemoryIsRecycledAndBounded) {
  platform::PixelBufferPool& pool = platform::PixelBufferPool::Bitmaps();
  const UINT sizes[][2] = {{640, 480}, {176, 144}, {1920, 1080}, {320, 240}, {800, 600}, {160, 120}};
  std::set<void*> blocks;
  for (int frame = 0; frame < 10000; ++frame) {
    const UINT* size = sizes[(frame / 50) % 6];
    IBitmapImage* bitmap = NewBitmap(size[0], size[1]);
    ASSERT_NE(bitmap, nullptr);
    BitmapData data{};
    // Locked for writing: a bitmap that is read before it was written is cleared first.
    ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), S_OK);
    if (size[0] == 1920) blocks.insert(data.Scan0);
    bitmap->UnlockBits(&data);
    bitmap->Release();
    ASSERT_LE(pool.KeptBuffers(), 4u);
    ASSERT_LE(pool.KeptBytes(), size_t{64} << 20);
  }
  // 1920x1080 came round 33 times and was dropped from the pool in between at most as
  // often as other sizes pushed it out: its memory was reused within each run of 50.
  EXPECT_LE(blocks.size(), 34u);
  // Consecutive bitmaps of one size share one block.
  IBitmapImage* first = NewBitmap(1920, 1080);
  BitmapData d1{};
  first->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &d1);
  first->UnlockBits(&d1);
  first->Release();
  IBitmapImage* second = NewBitmap(1920, 1080);
  BitmapData d2{};
  second->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &d2);
  second->UnlockBits(&d2);
  EXPECT_EQ(d1.Scan0, d2.Scan0);
  second->Release();
}

// A row starting on a 32-byte boundary is written past the cache by the JPEG decoder: no row of
// a bitmap whose stride is a multiple of 8 starts on one, new or recycled.
TEST_F(Imaging, NoBitmapRowStartsOnA32ByteBoundary) {
  for (UINT width : {160u, 176u, 320u, 352u, 640u, 800u, 1280u, 1920u, 8u, 96u}) {
    for (int round = 0; round < 2; ++round) {
      IBitmapImage* bitmap = NewBitmap(width, 8);
      ASSERT_NE(bitmap, nullptr);
      BitmapData data{};
      ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
      for (UINT y = 0; y < data.Height; ++y) {
        const uintptr_t row =
            reinterpret_cast<uintptr_t>(data.Scan0) + y * static_cast<uintptr_t>(data.Stride);
        EXPECT_NE(row % 32, 0u) << width << " wide, row " << y;
      }
      bitmap->UnlockBits(&data);
      bitmap->Release();
    }
  }
}

// A bitmap whose memory held another picture: every byte set to fill, and back to the pool.
void* Dirty(IImagingFactory* factory, UINT width, UINT height, uint8_t fill) {
  IBitmapImage* bitmap = nullptr;
  if (FAILED(factory->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap))) return nullptr;
  BitmapData data{};
  bitmap->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data);
  void* at = data.Scan0;
  std::memset(data.Scan0, fill, static_cast<size_t>(data.Stride) * height);
  bitmap->UnlockBits(&data);
  bitmap->Release();
  return at;
}

// The memory of a new bitmap is recycled; whoever reads it first finds it blank, and rows a sink
// fills are the only ones that are not.
TEST_F(Imaging, ANewBitmapIsBlankInRecycledMemory) {
  const UINT w = 40, h = 30;
  const std::vector<uint8_t> black(size_t{w} * h * 3, 0);

  void* used = Dirty(factory_, w, h, 0xAB);
  IBitmapImage* read = NewBitmap(w, h);
  BitmapData data{};
  ASSERT_EQ(read->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
  EXPECT_EQ(data.Scan0, used) << "the memory came back from the pool";
  read->UnlockBits(&data);
  EXPECT_EQ(BitmapPixels(read), black);
  read->Release();

  Dirty(factory_, w, h, 0xAB);
  IBitmapImage* part = NewBitmap(w, h);
  IImageSink* sink = nullptr;
  ASSERT_EQ(part->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
  const RECT top{0, 0, static_cast<LONG>(w), 2};
  ASSERT_EQ(sink->GetPixelDataBuffer(&top, PixelFormat24bppRGB, TRUE, &data), S_OK);
  for (int y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(data.Scan0) + y * data.Stride, 0x11, w * 3);
  sink->ReleasePixelDataBuffer(&data);
  sink->Release();
  std::vector<uint8_t> expected = black;
  std::fill(expected.begin(), expected.begin() + 2 * w * 3, 0x11);
  EXPECT_EQ(BitmapPixels(part), expected);
  part->Release();

  Dirty(factory_, w, h, 0xAB);
  IBitmapImage* drawn = NewBitmap(w, h);
  IImage* image = nullptr;
  ASSERT_EQ(drawn->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image)), S_OK);
  HDC dc = platform::CreateSurfaceDC(w, h);
  const RECT all{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  EXPECT_EQ(image->Draw(dc, &all, nullptr), S_OK);
  int sw = 0, sh = 0;
  EXPECT_EQ(platform::ReadSurface(dc, &sw, &sh), black);
  platform::DeleteSurfaceDC(dc);
  image->Release();
  drawn->Release();

  // A whole decode writes every pixel of recycled memory.
  const std::vector<uint8_t> jpeg = imaging_test::Encode({static_cast<int>(w), static_cast<int>(h)});
  Picture reference;
  ASSERT_TRUE(testsupport::ReferenceDecode(jpeg, testsupport::PixelOrder::kBgr, &reference));
  Dirty(factory_, w, h, 0xAB);
  imaging_test::Decoded decoded = imaging_test::DecodeThroughLibrary(factory_, jpeg, 0);
  ASSERT_EQ(decoded.hr, S_OK);
  EXPECT_EQ(BitmapPixels(decoded.bitmap), reference.pixels);
  decoded.bitmap->Release();
}

// Limits set for camera frames: 8192 pixels a side, 32 M pixels in all; ImageSizeLimit names the
// one a size is past.
TEST_F(Imaging, BitmapSizeLimits) {
  struct Case {
    UINT width, height;
    DWORD limit;
  };
  for (const Case c :
       {Case{8192, 4096, ImageLimitNone}, Case{4096, 8192, ImageLimitNone}, Case{7680, 4320, ImageLimitNone},
        Case{8193, 1, ImageLimitSide}, Case{1, 8193, ImageLimitSide}, Case{8192, 4097, ImageLimitPixels}}) {
    IBitmapImage* bitmap = nullptr;
    HRESULT hr = factory_->CreateNewBitmap(c.width, c.height, PixelFormat24bppRGB, &bitmap);
    EXPECT_EQ(hr, c.limit == ImageLimitNone ? S_OK : E_OUTOFMEMORY) << c.width << "x" << c.height;
    EXPECT_EQ(ImageSizeLimit(c.width, c.height), c.limit) << c.width << "x" << c.height;
    if (bitmap != nullptr) bitmap->Release();
  }
}

// ---- drawing ------------------------------------------------------------------------

// A bitmap holding the test pattern (as BGR).
IBitmapImage* PatternBitmap(IImagingFactory* factory, int width, int height) {
  IBitmapImage* bitmap = nullptr;
  if (FAILED(factory->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap))) return nullptr;
  const std::vector<uint8_t> rgb = testsupport::Pattern(width, height).pixels;
  BitmapData data{};
  bitmap->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(data.Scan0) + y * data.Stride;
    for (int x = 0; x < width * 3; x += 3) {
      const uint8_t* p = &rgb[static_cast<size_t>(y) * width * 3 + x];
      row[x] = p[2];
      row[x + 1] = p[1];
      row[x + 2] = p[0];
    }
  }
  bitmap->UnlockBits(&data);
  return bitmap;
}

uint32_t PixelOf(const std::vector<uint8_t>& bgr, int width, int x, int y) {
  const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

TEST_F(Imaging, DrawAtNaturalSizeCopiesExactPixels) {
  const int w = 37, h = 21;
  IBitmapImage* bitmap = PatternBitmap(factory_, w, h);
  IImage* image = nullptr;
  ASSERT_EQ(bitmap->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image)), S_OK);
  HDC dc = platform::CreateSurfaceDC(60, 50);
  const RECT dst{5, 25, 5 + w, 25 + h};
  ASSERT_EQ(image->Draw(dc, &dst, nullptr), S_OK);

  const std::vector<uint8_t> source = BitmapPixels(bitmap);
  int sw = 0, sh = 0;
  const std::vector<uint8_t> surface = platform::ReadSurface(dc, &sw, &sh);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const bool inside = x >= 5 && x < 5 + w && y >= 25 && y < 25 + h;
      const uint32_t expected = inside ? PixelOf(source, w, x - 5, y - 25) : 0xFFFFFF;
      ASSERT_EQ(PixelOf(surface, sw, x, y), expected) << x << "," << y;
    }
  }
  // Clipped at the surface's edge: what fits is drawn.
  const RECT off_edge{40, 40, 40 + w, 40 + h};
  ASSERT_EQ(image->Draw(dc, &off_edge, nullptr), S_OK);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 59, 49, &rgb));
  EXPECT_EQ(rgb, PixelOf(source, w, 19, 9));

  EXPECT_TRUE(FAILED(image->Draw(nullptr, &dst, nullptr)));
  EXPECT_TRUE(FAILED(image->Draw(dc, nullptr, nullptr)));
  platform::DeleteSurfaceDC(dc);
  EXPECT_TRUE(FAILED(image->Draw(dc, &dst, nullptr)));  // a surface that is gone
  image->Release();
  bitmap->Release();
}

TEST_F(Imaging, DrawScaledFillsTheDestination) {
  const int w = 20, h = 10;
  IBitmapImage* bitmap = PatternBitmap(factory_, w, h);
  const std::vector<uint8_t> source = BitmapPixels(bitmap);
  IImage* image = nullptr;
  ASSERT_EQ(bitmap->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image)), S_OK);

  for (const RECT dst : {RECT{3, 4, 43, 24}, RECT{0, 0, 7, 5}, RECT{10, 2, 61, 39}}) {
    HDC dc = platform::CreateSurfaceDC(64, 40);
    ASSERT_EQ(image->Draw(dc, &dst, nullptr), S_OK);
    int sw = 0, sh = 0;
    const std::vector<uint8_t> surface = platform::ReadSurface(dc, &sw, &sh);
    const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        const bool inside = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
        const uint32_t got = PixelOf(surface, sw, x, y);
        if (!inside) {
          ASSERT_EQ(got, 0xFFFFFFu) << x << "," << y;
          continue;
        }
        // Nearest neighbour: the source pixel under the destination pixel's centre.
        const int sx = static_cast<int>((2 * (x - dst.left) + 1) * w / (2 * dw));
        const int sy = static_cast<int>((2 * (y - dst.top) + 1) * h / (2 * dh));
        ASSERT_EQ(got, PixelOf(source, w, sx, sy)) << x << "," << y;
      }
    }
    platform::DeleteSurfaceDC(dc);
  }

  // A part of the image, given in pixels.
  HDC dc = platform::CreateSurfaceDC(30, 30);
  const RECT src{4, 2, 9, 5};
  const RECT dst{1, 1, 6, 4};
  ASSERT_EQ(image->Draw(dc, &dst, &src), S_OK);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 1, 1, &rgb));
  EXPECT_EQ(rgb, PixelOf(source, w, 4, 2));
  ASSERT_TRUE(platform::SurfacePixel(dc, 5, 3, &rgb));
  EXPECT_EQ(rgb, PixelOf(source, w, 8, 4));
  const RECT outside{15, 0, 25, 5};
  EXPECT_TRUE(FAILED(image->Draw(dc, &dst, &outside)));
  platform::DeleteSurfaceDC(dc);
  image->Release();
  bitmap->Release();
}

}  // namespace
