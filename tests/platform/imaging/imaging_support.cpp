/*
 * Sets up the imaging library for fixture tests, turns the shared test pattern into JPEG bytes and
 * runs such bytes through the library's decoder. The bytes are copied into a LocalAlloc block, a
 * stream takes over the block, and a decoder made by the factory reads the stream. The decoding
 * helpers need a working factory, such as the one SetUp creates. The bitmap or decoder they hand
 * back belongs to the caller.
 */
#include "tests/platform/imaging/imaging_support.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"

namespace imaging_test {

void FactoryTest::SetUp() {
  // Cleared before the library is registered, so a value inherited from the shell cannot change
  // which decoders a test gets.
  unsetenv("OCULARO_DECODERS");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  platform::RegisterImagingLibrary();
  ASSERT_EQ(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                             reinterpret_cast<void**>(&factory_)),
            S_OK);
}

void FactoryTest::TearDown() {
  // TearDown also runs when an assertion in SetUp failed, so the factory may never have been made.
  if (factory_ != nullptr) factory_->Release();
  unsetenv("OCULARO_DECODERS");
}

std::vector<uint8_t> Encode(const Options& o) {
  testsupport::EncodeOptions options;
  options.quality = o.quality;
  options.sampling = o.sampling;
  options.arithmetic = o.arithmetic;
  options.progressive = o.progressive;
  return testsupport::Encode(testsupport::Pattern(o.width, o.height), options);
}

Decoded DecodeThroughLibrary(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                             size_t trailing_zeros) {
  Decoded result;
  // LPTR zero-fills the block, so the tail needs no writing: 1000 bytes of JPEG with 16 trailing
  // zeros give 1016 bytes, the last 16 already zero.
  HLOCAL block = LocalAlloc(LPTR, jpeg.size() + trailing_zeros);
  if (block == nullptr) return result;
  if (!jpeg.empty()) std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  result.hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(result.hr)) {
    // Without a stream nobody else owns the block, so it is freed here.
    LocalFree(block);
    return result;
  }
  IImageDecoder* decoder = nullptr;
  IImageSink* sink = nullptr;
  // From here each step runs only if the one before succeeded, so the first failure stays in
  // result.hr and the cleanup below still runs.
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
    // The limit of 1000 further calls keeps a decoder that never finishes from hanging the test;
    // EndDecode then receives E_PENDING.
    for (int i = 0; status == E_PENDING && i < 1000; ++i) status = decoder->Decode();
    result.hr = decoder->EndDecode(status);
  }
  if (decoder != nullptr) {
    IImageDecodeReport* reporter = nullptr;
    if (SUCCEEDED(decoder->QueryInterface(IID_IImageDecodeReport, reinterpret_cast<void**>(&reporter)))) {
      EXPECT_EQ(reporter->GetDecodeReport(&result.report), S_OK);
      reporter->Release();
    }
  }
  if (sink != nullptr) sink->Release();
  if (decoder != nullptr) decoder->Release();
  stream->Release();
  // A step after CreateNewBitmap may have failed, so the bitmap is dropped to keep it non-null
  // only on success.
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

IImageDecoder* DecoderOf(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                         const std::atomic<LONG>* flag) {
  HLOCAL block = LocalAlloc(LPTR, jpeg.size());
  std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IImageDecoder* decoder = nullptr;
  EXPECT_EQ(factory->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder), S_OK);
  stream->Release();  // the decoder holds it
  if (decoder != nullptr && flag != nullptr) {
    // The parameter is the pointer itself, hence its address and the size of a pointer. The flag
    // must outlive the decoder's use of it.
    EXPECT_EQ(decoder->SetDecoderParam(DecoderAbortFlag, sizeof flag, &flag), S_OK);
  }
  return decoder;
}

}  // namespace imaging_test
