/*
 * Makes JPEG data with libjpeg and decodes it along two paths whose results tests can compare.
 * Encode compresses what Pattern paints. ReferenceDecode turns the JPEG straight into bytes, while
 * DecodeThroughLibrary takes it through an imaging factory, such as the one FactoryTest creates,
 * into a bitmap that BitmapPixels then copies out. Both paths end in BGR rows without padding, so
 * the two vectors line up byte for byte.
 */
#include "tests/platform/imaging_support.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/kernel.h"

namespace testjpeg {

void FactoryTest::SetUp() {
  unsetenv("OCULARO_DECODERS");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  platform::RegisterImagingLibrary();
  ASSERT_EQ(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                             reinterpret_cast<void**>(&factory_)),
            S_OK);
}

void FactoryTest::TearDown() {
  // TearDown also runs after a failed ASSERT in SetUp, when there may be no factory yet.
  if (factory_ != nullptr) factory_->Release();
  unsetenv("OCULARO_DECODERS");
}

std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const bool check = ((x / 8) + (y / 8)) % 2 == 0;
      // Dividing by width - 1 lets the last column reach 255: at width 64, x = 63 gives 63 * 255 /
      // 63. A width of 1 divides by 1, not by zero.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>(check ? 40 : 210);
      if (x == width / 2) p[0] = p[1] = p[2] = 0;  // a sharp line
    }
  }
  return rgb;
}

std::vector<uint8_t> Encode(const Options& o) {
  const std::vector<uint8_t> rgb = Pattern(o.width, o.height);
  jpegfix::EncodeOptions options;
  options.quality = o.quality;
  options.sampling = o.sampling;
  options.arithmetic = o.arithmetic;
  options.progressive = o.progressive;
  return jpegfix::Encode(rgb.data(), o.width, o.height, jpegfix::PixelOrder::kRgb, options);
}

std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height) {
  jpegfix::Picture picture;
  if (!jpegfix::Decode(jpeg, jpegfix::PixelOrder::kBgr, &picture)) return {};
  *width = picture.width;
  *height = picture.height;
  // A member is not moved implicitly on return, so without std::move the pixels would be copied.
  return std::move(picture.pixels);
}

Decoded DecodeThroughLibrary(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                             size_t trailing_zeros) {
  Decoded result;
  HLOCAL block = LocalAlloc(LPTR, jpeg.size() + trailing_zeros);
  if (block == nullptr) return result;
  if (!jpeg.empty()) std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, but only on success; after a failure it still has to be
  // freed here.
  result.hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(result.hr)) {
    LocalFree(block);
    return result;
  }
  IImageDecoder* decoder = nullptr;
  IImageSink* sink = nullptr;
  result.hr = factory->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder);
  ImageInfo info{};
  if (SUCCEEDED(result.hr)) result.hr = decoder->GetImageInfo(&info);
  if (SUCCEEDED(result.hr))
    result.hr = factory->CreateNewBitmap(info.Width, info.Height, info.PixelFormat, &result.bitmap);
  if (SUCCEEDED(result.hr))
    result.hr = result.bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink));
  if (SUCCEEDED(result.hr)) result.hr = decoder->BeginDecode(sink, nullptr);
  if (SUCCEEDED(result.hr)) {
    HRESULT status = decoder->Decode();
    // The bound keeps a decoder that stays pending from hanging the test; EndDecode then gets
    // E_PENDING, a failure code.
    for (int i = 0; status == E_PENDING && i < 1000; ++i) status = decoder->Decode();
    result.hr = decoder->EndDecode(status);
  }
  if (sink != nullptr) sink->Release();
  if (decoder != nullptr) decoder->Release();
  stream->Release();
  // A step after CreateNewBitmap may have failed, so the bitmap is dropped to keep it null
  // whenever hr is a failure.
  if (FAILED(result.hr) && result.bitmap != nullptr) {
    result.bitmap->Release();
    result.bitmap = nullptr;
  }
  if (result.bitmap != nullptr) {
    result.width = info.Width;
    result.height = info.Height;
  }
  return result;
}

std::vector<uint8_t> BitmapPixels(IBitmapImage* bitmap) {
  SIZE_T width = 0, height = 0;
  if (FAILED(bitmap->GetSize(&width, &height))) return {};
  const RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  BitmapData data{};
  if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data) != S_OK) return {};
  std::vector<uint8_t> bgr(width * height * 3);
  // Rows are copied singly because Stride may include padding or be negative.
  for (SIZE_T y = 0; y < height; ++y)
    std::memcpy(&bgr[y * width * 3],
                static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride, width * 3);
  bitmap->UnlockBits(&data);
  return bgr;
}

}  // namespace testjpeg
