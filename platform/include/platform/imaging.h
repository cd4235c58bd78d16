#pragma once
// The imaging library: a factory that lists its decoders, decodes JPEG streams into
// bitmaps, and bitmaps that lock their pixels and draw into a device context.
//
// Bitmaps are 24 bits a pixel, 3 bytes in the order blue, green, red, rows padded to
// 4 bytes. Decoding never faults or hangs on damaged data: every decode error becomes
// a failure HRESULT.

#include <atomic>

#include "platform/com.h"
#include "platform/types.h"

typedef int PixelFormat;
#define PixelFormatUndefined 0
#define PixelFormat24bppRGB 0x00021808
#define PixelFormat32bppRGB 0x00022009

// {327ABDA8-072B-11D3-9D7B-0000F81EF32E}
extern const CLSID CLSID_ImagingFactory;
// {327ABDA7-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IImagingFactory;
// {327ABDA9-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IImage;
// {327ABDAA-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IBitmapImage;
// {327ABDAB-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IImageDecoder;
// {327ABDAE-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IImageSink;
// {B96B3CAE-0728-11D3-9D7B-0000F81EF32E}
extern const GUID ImageFormatJPEG;
// A decoder parameter of this platform's (IImageDecoder::SetDecoderParam), for a caller that may
// have to give a decode up from another thread. The value is the address of a std::atomic<LONG>
// (length: the size of that address). The decoder looks at it as it goes, a few thousand times
// a second at the least, and gives up once it is non-zero: Decode then returns E_ABORT with the
// picture unfinished. The LONG must outlive the decoder.
// {0C5A9D3E-5E1B-4C2F-8E57-6F6361726F31}
extern const GUID DecoderAbortFlag;

#define DecoderInitFlagNone 0u
#define DecoderInitFlagNoBlock 1u
#define DecoderInitFlagBuiltIn1st 2u
typedef DWORD DecoderInitFlag;

#define ImageLockModeRead 0x0001u
#define ImageLockModeWrite 0x0002u
#define ImageLockModeUserInputBuf 0x0004u

struct ImageInfo {
  GUID RawDataFormat;
  ::PixelFormat PixelFormat;  // qualified: the member has the type's name
  UINT Width;
  UINT Height;
  UINT TileWidth;
  UINT TileHeight;
  double Xdpi;
  double Ydpi;
  UINT Flags;
};

struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  ::PixelFormat PixelFormat;  // qualified: the member has the type's name
  void* Scan0;
  UINT_PTR Reserved;
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

struct IPropertySetStorage;

struct IImageSink : IUnknown {
  virtual HRESULT BeginSink(ImageInfo* info, RECT* subarea) = 0;
  virtual HRESULT EndSink(HRESULT status) = 0;
  // Lends the sink's own rows for rect in the given format; the caller fills them and
  // hands them back with ReleasePixelDataBuffer.
  virtual HRESULT GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL last_pass,
                                     BitmapData* data) = 0;
  virtual HRESULT ReleasePixelDataBuffer(const BitmapData* data) = 0;
  // Copies pixels in from the caller's buffer.
  virtual HRESULT PushPixelData(const RECT* rect, const BitmapData* data, BOOL last_pass) = 0;

 protected:
  ~IImageSink() = default;
};

struct IImage : IUnknown {
  virtual HRESULT GetImageInfo(ImageInfo* info) = 0;
  // Scales the whole image (or src, in pixels, when given) into dst on the device context.
  virtual HRESULT Draw(HDC dc, const RECT* dst, const RECT* src) = 0;

 protected:
  ~IImage() = default;
};

struct IBitmapImage : IUnknown {
  virtual HRESULT GetSize(SIZE_T* width, SIZE_T* height) = 0;
  virtual HRESULT GetPixelFormatID(PixelFormat* format) = 0;
  // Lends the pixels of rect in format (only the bitmap's own format is supported).
  virtual HRESULT LockBits(const RECT* rect, UINT flags, PixelFormat format, BitmapData* data) = 0;
  virtual HRESULT UnlockBits(const BitmapData* data) = 0;

 protected:
  ~IBitmapImage() = default;
};

struct IImageDecoder : IUnknown {
  virtual HRESULT GetImageInfo(ImageInfo* info) = 0;
  virtual HRESULT BeginDecode(IImageSink* sink, IPropertySetStorage* properties) = 0;
  // S_OK when the image is complete, E_PENDING while more calls are needed, a failure
  // HRESULT on damaged data.
  virtual HRESULT Decode() = 0;
  virtual HRESULT EndDecode(HRESULT status) = 0;
  // Sets a decoder parameter (DecoderAbortFlag is the one known); E_NOTIMPL for any other,
  // E_INVALIDARG for a value of the wrong length.
  virtual HRESULT SetDecoderParam(REFGUID param, UINT length, void* value) = 0;

 protected:
  ~IImageDecoder() = default;
};

struct IImagingFactory : IUnknown {
  // An array of *count records in one CoTaskMemAlloc block (strings included); the caller
  // frees it with CoTaskMemFree. The decoders are those OCULARO_DECODERS names.
  virtual HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) = 0;
  virtual HRESULT CreateImageDecoder(IStream* stream, DecoderInitFlag flags, IImageDecoder** decoder) = 0;
  // A new bitmap, blank (black) to whoever looks at it. Its memory is recycled and cleared only
  // when needed: a decoder that fills it whole in one go writes over it uncleared.
  virtual HRESULT CreateNewBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) = 0;

 protected:
  ~IImagingFactory() = default;
};

// ---- the library's limits, and what a decode met -----------------------------------------------

// The limits the library holds every picture to, set for camera frames. ImageLimit* names one.
#define IMAGE_MAX_SIDE 8192u                   // pixels a side: no bitmap is wider or taller
#define IMAGE_MAX_PIXELS (32u << 20)           // pixels in all: no bitmap has more
#define IMAGE_MAX_SCANS 64u                    // scans of a progressive picture: the decode ends past them
#define IMAGE_MAX_DECODER_MEMORY (160u << 20)  // bytes of whole-picture buffers a decode may use
#define ImageLimitNone 0u
#define ImageLimitSide 1u
#define ImageLimitPixels 2u
#define ImageLimitScans 3u
#define ImageLimitMemory 4u

// The limit a bitmap of width x height is past: ImageLimitSide, ImageLimitPixels, or
// ImageLimitNone within both. CreateNewBitmap makes none past them (E_OUTOFMEMORY).
DWORD ImageSizeLimit(UINT width, UINT height);

// The longest text in an ImageDecodeReport, its terminating zero included.
#define IMAGE_REPORT_TEXT_CHARS 200

// What a decoder met in its latest decode: from its creation, or from the BeginDecode that started
// it over, to now (the header read included).
struct ImageDecodeReport {
  // Damaged data the decoder went past, filling in what was missing or garbled (the picture comes
  // out all the same), and the first of these warnings in the JPEG library's own words, such as
  // "Corrupt JPEG data: premature end of data segment"; "" without any.
  UINT nWarnings;
  CHAR szWarning[IMAGE_REPORT_TEXT_CHARS];
  // Why the header read or the decode failed, in the JPEG library's words ("Bogus marker
  // length"), or the limit's own ("more than 64 scans"); "" when nothing failed.
  CHAR szError[IMAGE_REPORT_TEXT_CHARS];
  // ImageLimitScans or ImageLimitMemory when that limit ended the decode, else ImageLimitNone.
  DWORD dwLimit;
};

// {0C5A9D40-5E1B-4C2F-8E57-6F6361726F31}
extern const IID IID_IImageDecodeReport;

// A face of the library's decoders (IImageDecoder::QueryInterface gives it), for a caller that
// wants to know why a picture failed or came out damaged.
struct IImageDecodeReport : IUnknown {
  virtual HRESULT GetDecodeReport(ImageDecodeReport* report) = 0;

 protected:
  ~IImageDecodeReport() = default;
};

namespace platform {
// Registers CLSID_ImagingFactory in the COM class registry (the process entry and tests
// call it once; harmless to call again).
void RegisterImagingLibrary();
}  // namespace platform
