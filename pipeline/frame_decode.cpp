#include "pipeline/frame_decode.h"

#include <cstdio>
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

// Whether a frame of this size is within the bound: no more pixels than twice the largest
// offered size has (any size without a list). A camera turned on its side, or one that codes
// 1080 rows as 1088, passes; a damaged header declaring a huge size does not.
static BOOL SizeWithinBound(const DecodeOptions* options, UINT width, UINT height) {
  if (options == nullptr || options->nSizes == 0) return TRUE;
  ULONGLONG largest = 0;
  for (DWORD i = 0; i < options->nSizes; ++i) {
    const ULONGLONG pixels = static_cast<ULONGLONG>(options->pSizes[i].dwWidth) * options->pSizes[i].dwHeight;
    if (pixels > largest) largest = pixels;
  }
  return static_cast<ULONGLONG>(width) * height <= DECODE_SIZE_BOUND_FACTOR * largest;
}

static BOOL Aborted(const DecodeOptions* options) {
  return options != nullptr && options->plAbort != nullptr && options->plAbort->load() != 0;
}

// The decoder's own report, when it keeps one.
static void ReadDecoderReport(IImageDecoder* decoder, ImageDecodeReport* report) {
  IImageDecodeReport* reporter = nullptr;
  try {
    if (SUCCEEDED(decoder->QueryInterface(IID_IImageDecodeReport, reinterpret_cast<void**>(&reporter))) &&
        reporter != nullptr) {
      reporter->GetDecodeReport(report);
    }
  } catch (...) {
    memset(report, 0, sizeof *report);  // a fault inside the library: no report
  }
  if (reporter != nullptr) reporter->Release();
}

// Why the library made no picture: a size the bound refuses, a limit of the library's (the
// bitmap's or the decoder's), a decode given up, or the library's error. refused: what
// ReadHeaderAndMakeBitmap found.
static DWORD LibraryRefusal(const DecodeOptions* options, DWORD refused, FrameReport* report) {
  if (refused == REFUSED_SIZE) return REFUSED_SIZE;
  if (refused == REFUSED_LIMIT) {
    report->dwLimit =
        ImageSizeLimit(static_cast<UINT>(report->info.lWidth), static_cast<UINT>(report->info.lHeight));
  } else {
    report->dwLimit = report->decoder.dwLimit;
  }
  if (report->dwLimit != ImageLimitNone) return REFUSED_LIMIT;
  return Aborted(options) ? REFUSED_STOPPED : REFUSED_DECODE;
}

// Reads the header (into report->info, and into info once the size passes the bound) and makes
// the bitmap for it. Each step stores its status in *hr as it comes, for the fault guard around;
// *refused becomes REFUSED_SIZE for a size the bound refuses, REFUSED_LIMIT when no bitmap could
// be made.
static void ReadHeaderAndMakeBitmap(const DecodeOptions* options, IImagingFactory* factory,
                                    IImageDecoder* decoder, IBitmapImage** image, FrameInfo* info,
                                    FrameReport* report, HRESULT* hr, DWORD* refused) {
  ImageInfo imageInfo;
  memset(&imageInfo, 0, sizeof imageInfo);
  *hr = decoder->GetImageInfo(&imageInfo);
  if (FAILED(*hr)) return;
  report->info.lHeight = static_cast<LONG>(imageInfo.Height);
  report->info.lWidth = static_cast<LONG>(imageInfo.Width);
  report->info.pixelFormat = imageInfo.PixelFormat;
  // A header that states far more pixels than the camera sends is damaged, whatever it holds.
  if (!SizeWithinBound(options, imageInfo.Width, imageInfo.Height)) {
    *hr = BAD_FRAME;
    *refused = REFUSED_SIZE;
    return;
  }
  if (info != nullptr) *info = report->info;
  *hr = factory->CreateNewBitmap(imageInfo.Width, imageInfo.Height, imageInfo.PixelFormat, image);
  if (SUCCEEDED(*hr) && *image == nullptr) *hr = E_POINTER;
  if (FAILED(*hr)) *refused = REFUSED_LIMIT;
}

// The decode proper, of a frame that passed the checks before the library, from its block.
static HRESULT DecodeBlock(const DecodeOptions* options, IImagingFactory* factory, BYTE* block,
                           IBitmapImage** bitmap, FrameInfo* info, FrameReport* report) {
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr) || stream == nullptr) {
    LocalFree(block);  // no stream took it over
    report->dwRefusal = REFUSED_DECODE;
    return FAILED(hr) ? hr : E_FAIL;
  }

  IImageDecoder* decoder = nullptr;
  IBitmapImage* image = nullptr;
  IImageSink* sink = nullptr;
  DWORD refused = REFUSED_NONE;  // REFUSED_SIZE, or REFUSED_LIMIT when no bitmap was made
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
    if (SUCCEEDED(hr))
      ReadHeaderAndMakeBitmap(options, factory, decoder, &image, info, report, &hr, &refused);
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

  if (decoder != nullptr) ReadDecoderReport(decoder, &report->decoder);
  if (sink != nullptr) sink->Release();
  if (decoder != nullptr) decoder->Release();
  stream->Release();  // frees the block
  if (SUCCEEDED(hr)) {
    *bitmap = image;
  } else if (image != nullptr) {
    image->Release();
  }
  if (*bitmap == nullptr) report->dwRefusal = LibraryRefusal(options, refused, report);
  return hr;
}

// The checks before the library, then the decode. info as DecodeFrameWith's.
static HRESULT DecodeWithReport(const DecodeOptions* options, const BYTE* frame, DWORD length,
                                IBitmapImage** bitmap, FrameInfo* info, FrameReport* report) {
  *bitmap = nullptr;
  report->dwLength = length;
  IImagingFactory* factory = options != nullptr ? options->pFactory : g_pImagingFactory;
  report->dwRefusal = REFUSED_SHORT;
  if (factory == nullptr) {
    report->dwRefusal = REFUSED_DECODE;
    return report->hr = E_NOINTERFACE;
  }
  if (frame == nullptr || length == 0) return report->hr = BAD_FRAME;
  if (frame[0] == 0) {  // an empty frame: nothing to show
    report->dwRefusal = REFUSED_EMPTY;
    return report->hr = 0;
  }
  if (length < 6) return report->hr = BAD_FRAME;
  const DWORD start = SpliceOffset(frame);
  report->dwSplice = start;
  if (start > length) return report->hr = BAD_FRAME;
  if (start > 100) {
    report->dwRefusal = REFUSED_SEGMENT;
    return report->hr = BAD_FRAME;
  }

  // The block is zero-filled: the decoder finds the completed frame followed by zeros.
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, static_cast<SIZE_T>(length) + DECODE_BLOCK_SLACK));
  if (block == nullptr) {
    report->dwRefusal = REFUSED_DECODE;
    return report->hr = DECODE_NO_MEMORY;
  }
  memcpy(block, JpegPrefix, JPEG_PREFIX_SIZE);
  memcpy(block + JPEG_PREFIX_SIZE, frame + start, length - start);
  report->dwRefusal = REFUSED_NONE;
  return report->hr = DecodeBlock(options, factory, block, bitmap, info, report);
}

static void ClearReport(FrameReport* report) {
  memset(report, 0, sizeof *report);
  report->dwReplyBytes = sizeof(FrameReply);
}

HRESULT DecodeFrameWith(const DecodeOptions* options, const BYTE* frame, DWORD length, IBitmapImage** bitmap,
                        FrameInfo* info) {
  FrameReport report;
  ClearReport(&report);
  return DecodeWithReport(options, frame, length, bitmap, info, &report);
}

HRESULT DecodeFrameReport(const DecodeOptions* options, const BYTE* frame, DWORD length,
                          IBitmapImage** bitmap, FrameReport* report) {
  ClearReport(report);
  return DecodeWithReport(options, frame, length, bitmap, nullptr, report);
}

HRESULT JudgeLentFrame(const DecodeOptions* options, DWORD max_length, DWORD reply_bytes, const BYTE* frame,
                       DWORD length, IBitmapImage** bitmap, FrameReport* report) {
  ClearReport(report);
  *bitmap = nullptr;
  report->dwReplyBytes = reply_bytes;
  report->dwMaxLength = max_length;
  report->dwLength = length;
  report->hr = BAD_FRAME;
  if (reply_bytes < sizeof(FrameReply)) {
    report->dwRefusal = REFUSED_REPLY;
    return BAD_FRAME;
  }
  if (max_length != 0 && length > max_length) {
    report->dwRefusal = REFUSED_LENGTH;
    return BAD_FRAME;
  }
  return DecodeWithReport(options, frame, length, bitmap, nullptr, report);
}

DWORD StreamFrameSizes(const CameraDevice* dev, const FrameFormat* format, FrameSize* sizes) {
  DWORD n = 0;
  for (DWORD i = 0; i < dev->nOfferedSizes && i < CAMERA_OFFERED_SIZES; ++i)
    sizes[n++] = dev->offeredSizes[i];
  sizes[n++] = {format->dwWidth, format->dwHeight};
  return n;
}

// The phrase for a frame past one of the imaging library's limits.
static void DescribeLimit(const FrameReport* report, char* text, DWORD chars) {
  const long width = static_cast<long>(report->info.lWidth), height = static_cast<long>(report->info.lHeight);
  switch (report->dwLimit) {
    case ImageLimitSide:
      snprintf(text, chars, "too large: %ldx%ld, past the imaging library's limit of %u pixels a side", width,
               height, IMAGE_MAX_SIDE);
      break;
    case ImageLimitPixels:
      snprintf(text, chars, "too large: %ldx%ld, past the imaging library's limit of %u M pixels", width,
               height, IMAGE_MAX_PIXELS >> 20);
      break;
    case ImageLimitScans:
      snprintf(text, chars, "too large: past the imaging library's limit of %u scans", IMAGE_MAX_SCANS);
      break;
    default:
      snprintf(text, chars, "too large: past the imaging library's limit of %u MB of decoder memory",
               IMAGE_MAX_DECODER_MEMORY >> 20);
      break;
  }
}

// The phrase for a frame the library made no picture of.
static void DescribeDecodeError(const FrameReport* report, char* text, DWORD chars) {
  if (report->decoder.szError[0] != 0) {
    snprintf(text, chars, "decoder error: %s", report->decoder.szError);
  } else if (report->hr == DECODE_NO_MEMORY) {
    snprintf(text, chars, "decoder error: no memory for the completed frame");
  } else {
    snprintf(text, chars, "decoder error 0x%08X", static_cast<unsigned>(report->hr));
  }
}

void DescribeFrameRefusal(const FrameReport* report, DWORD width, DWORD height, char* text, DWORD chars) {
  const unsigned long length = report->dwLength;
  switch (report->dwRefusal) {
    case REFUSED_EMPTY:
      snprintf(text, chars, "empty (first byte 0)");
      break;
    case REFUSED_REPLY:
      snprintf(text, chars, "a short reply (%lu of %lu bytes)",
               static_cast<unsigned long>(report->dwReplyBytes),
               static_cast<unsigned long>(sizeof(FrameReply)));
      break;
    case REFUSED_LENGTH:
      snprintf(text, chars, "too long: %lu bytes, past the format's largest frame of %lu bytes", length,
               static_cast<unsigned long>(report->dwMaxLength));
      break;
    case REFUSED_SHORT:
      if (length < 6) {
        snprintf(text, chars, "too short: %lu bytes", length);
      } else {
        snprintf(text, chars, "too short: %lu bytes, its first segment ends at byte %lu", length,
                 static_cast<unsigned long>(report->dwSplice));
      }
      break;
    case REFUSED_SEGMENT:
      snprintf(text, chars, "first segment too long: an APPn segment ending at byte %lu, past byte 100",
               static_cast<unsigned long>(report->dwSplice));
      break;
    case REFUSED_SIZE:
      snprintf(
          text, chars,
          "wrong size: %ldx%ld, not %lux%lu, over twice the pixels of the largest size the camera offers",
          static_cast<long>(report->info.lWidth), static_cast<long>(report->info.lHeight),
          static_cast<unsigned long>(width), static_cast<unsigned long>(height));
      break;
    case REFUSED_LIMIT:
      DescribeLimit(report, text, chars);
      break;
    case REFUSED_DECODE:
      DescribeDecodeError(report, text, chars);
      break;
    case REFUSED_STOPPED:
      snprintf(text, chars, "given up: the stream stopped");
      break;
    default:
      snprintf(text, chars, "shown");
      break;
  }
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
