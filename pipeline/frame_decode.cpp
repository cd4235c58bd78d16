#include "pipeline/frame_decode.h"

#include <cstring>

#include "pipeline/imaging_factory.h"
#include "pipeline/jpeg_prefix.h"
#include "platform/com.h"
#include "platform/kernel.h"

// Room after the completed frame: the block is the frame's length plus this.
#define DECODE_BLOCK_SLACK 512u
// Pause between Decode calls while the decoder reports E_PENDING.
#define DECODE_PENDING_PAUSE_MS 100u

HRESULT DecodeFrame(const BYTE* frame, DWORD length, IBitmapImage** bitmap, FrameInfo* info) {
  return DecodeFrameWith(nullptr, frame, length, bitmap, info);
}

// Whether one of the offered sizes holds a frame of this size (any size without a list).
static BOOL SizeOffered(const DecodeOptions* options, UINT width, UINT height) {
  if (options == nullptr || options->nSizes == 0) return TRUE;
  for (DWORD i = 0; i < options->nSizes; ++i) {
    if (width <= options->pSizes[i].dwWidth && height <= options->pSizes[i].dwHeight) return TRUE;
  }
  return FALSE;
}

static BOOL Aborted(const DecodeOptions* options) {
  return options != nullptr && options->plAbort != nullptr && options->plAbort->load() != 0;
}

HRESULT DecodeFrameWith(const DecodeOptions* options, const BYTE* frame, DWORD length, IBitmapImage** bitmap,
                        FrameInfo* info) {
  *bitmap = nullptr;
  IImagingFactory* factory = options != nullptr ? options->pFactory : g_pImagingFactory;
  if (factory == nullptr) return E_NOINTERFACE;
  if (frame == nullptr || length == 0) return BAD_FRAME;
  if (frame[0] == 0) return 0;  // an empty frame: nothing to show
  if (length < 6) return BAD_FRAME;
  DWORD start = SpliceOffset(frame);
  if (start > 100 || start > length) return BAD_FRAME;

  // The block is zero-filled: the decoder finds the completed frame followed by zeros.
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, static_cast<SIZE_T>(length) + DECODE_BLOCK_SLACK));
  if (block == nullptr) return DECODE_NO_MEMORY;
  memcpy(block, JpegPrefix, JPEG_PREFIX_SIZE);
  memcpy(block + JPEG_PREFIX_SIZE, frame + start, length - start);

  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr) || stream == nullptr) {
    LocalFree(block);  // no stream took it over
    return FAILED(hr) ? hr : E_FAIL;
  }

  IImageDecoder* decoder = nullptr;
  IBitmapImage* image = nullptr;
  IImageSink* sink = nullptr;
  // Each step leaves the status of the one before until its own result is stored: after a
  // fault, hr is the status last recorded.
  try {
    hr = factory->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder);
    if (SUCCEEDED(hr) && decoder == nullptr) hr = E_POINTER;
    if (SUCCEEDED(hr) && options != nullptr && options->plAbort != nullptr) {
      // The decoder watches the flag as it works; its answer changes nothing else.
      const std::atomic<LONG>* flag = options->plAbort;
      decoder->SetDecoderParam(DecoderAbortFlag, sizeof flag, &flag);
    }
    if (SUCCEEDED(hr)) {
      ImageInfo imageInfo;
      memset(&imageInfo, 0, sizeof imageInfo);
      hr = decoder->GetImageInfo(&imageInfo);
      // A header that states a size larger than the camera sends is damaged, whatever it holds.
      if (SUCCEEDED(hr) && !SizeOffered(options, imageInfo.Width, imageInfo.Height)) hr = BAD_FRAME;
      if (SUCCEEDED(hr)) {
        if (info != nullptr) {
          info->lHeight = static_cast<LONG>(imageInfo.Height);
          info->lWidth = static_cast<LONG>(imageInfo.Width);
          info->pixelFormat = imageInfo.PixelFormat;
        }
        hr = factory->CreateNewBitmap(imageInfo.Width, imageInfo.Height, imageInfo.PixelFormat, &image);
        if (SUCCEEDED(hr) && image == nullptr) hr = E_POINTER;
      }
    }
    if (SUCCEEDED(hr)) hr = image->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink));
    if (SUCCEEDED(hr) && sink == nullptr) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = decoder->BeginDecode(sink, nullptr);
    if (SUCCEEDED(hr)) {
      hr = decoder->Decode();
      // A decode given up is not waited for: EndDecode hears it was left pending.
      while (hr == E_PENDING && !Aborted(options)) {
        Sleep(DECODE_PENDING_PAUSE_MS);
        hr = decoder->Decode();
      }
      hr = decoder->EndDecode(hr);
    }
  } catch (...) {
    // A fault inside the library: go on with the status recorded last.
  }

  if (sink != nullptr) sink->Release();
  if (decoder != nullptr) decoder->Release();
  stream->Release();  // frees the block
  if (SUCCEEDED(hr)) {
    *bitmap = image;
  } else if (image != nullptr) {
    image->Release();
  }
  return hr;
}

HRESULT DrawBitmap(IBitmapImage* bitmap, HDC dc, const RECT* dst) {
  HRESULT hr = E_FAIL;  // what a fault before any status leaves
  IImage* image = nullptr;
  try {
    hr = bitmap->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image));
    if (SUCCEEDED(hr) && image == nullptr) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = image->Draw(dc, dst, nullptr);
  } catch (...) {
    // A fault inside the library: the status recorded last stands.
  }
  if (image != nullptr) image->Release();
  return hr;
}

HRESULT DecodeAndDraw(const BYTE* frame, DWORD length, HDC dc, const RECT* dst) {
  IBitmapImage* bitmap = nullptr;
  FrameInfo info;
  memset(&info, 0, sizeof info);
  HRESULT hr = DecodeFrame(frame, length, &bitmap, &info);
  if (bitmap != nullptr) {
    hr = DrawBitmap(bitmap, dc, dst);
    bitmap->Release();
  }
  return hr;
}
