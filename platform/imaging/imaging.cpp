// The imaging library: a factory listing the installed decoders (OCULARO_DECODERS), a
// JPEG decoder on libjpeg-turbo, and 24-bit BGR bitmaps that lock, sink and draw.
//
// Decoding is guarded by libjpeg's error manager: every error libjpeg raises unwinds
// (longjmp) to the call that started it and becomes a failure HRESULT. Warnings about
// damaged data (a truncated frame, a corrupt entropy segment) do not stop the decode:
// libjpeg fills what is missing and Decode returns S_OK with that picture, as far as the
// data went. The decoder reads only the bytes of the stream it was given.
#include "platform/imaging.h"

// libjpeg's header needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jerror.h>
#include <jpeglib.h>
// clang-format on
#include <setjmp.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/bitmap_pool.h"
#include "platform/imaging/com_object.h"
#include "platform/imaging/surface.h"

const CLSID CLSID_ImagingFactory = {
    0x327ABDA8, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImagingFactory = {
    0x327ABDA7, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImage = {0x327ABDA9, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IBitmapImage = {0x327ABDAA, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImageDecoder = {0x327ABDAB, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImageSink = {0x327ABDAE, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatJPEG = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

namespace {

const GUID kImageFormatMemoryBMP = {
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Biggest bitmap made: 16384 pixels a side, 64 million pixels (192 MB) in all.
constexpr UINT kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;
// Biggest stream a decoder takes in.
constexpr uint64_t kMaxStreamBytes = uint64_t{256} << 20;
// A progressive frame with more scans than this is refused (no picture needs them; a
// damaged one could otherwise keep the decoder busy for long).
constexpr int kMaxScans = 500;
// Memory libjpeg may use for whole-image buffers (progressive frames).
constexpr long kMaxDecoderMemory = 512L << 20;
// An HRESULT for data no installed decoder takes.
constexpr HRESULT kNoDecoder = E_FAIL;

// Leaves new elements uninitialised: the stream's bytes are read over them at once.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

int BytesPerPixel(PixelFormat format) { return format == PixelFormat24bppRGB ? 3 : 0; }

INT StrideOf(UINT width) { return static_cast<INT>((static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3}); }

// ---- the decoder list -----------------------------------------------------------

struct KnownFormat {
  const char* name;  // as OCULARO_DECODERS names it, any case
  const char16_t* description;
  GUID format;
  CLSID codec;
  const char16_t* codec_name;
  const char16_t* extensions;
  const char16_t* mime;
  BYTE signature[4];
  DWORD signature_size;
};

#define OCULARO_FORMAT_GUID(n)                                                            \
  {                                                                                       \
    0xB96B3C00u | (n), 0x0728, 0x11D3, { 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } \
  }
#define OCULARO_CODEC_GUID(n)                                                             \
  {                                                                                       \
    0x557CF400u | (n), 0x1A04, 0x11D3, { 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } \
  }

const KnownFormat kKnownFormats[] = {
    {"JPEG",
     u"JPEG",
     OCULARO_FORMAT_GUID(0xAE),
     OCULARO_CODEC_GUID(0x01),
     u"Built-in JPEG Codec",
     u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg",
     {0xFF, 0xD8},
     2},
    {"BMP",
     u"BMP",
     OCULARO_FORMAT_GUID(0xAB),
     OCULARO_CODEC_GUID(0x00),
     u"Built-in BMP Codec",
     u"*.BMP;*.DIB;*.RLE",
     u"image/bmp",
     {0x42, 0x4D},
     2},
    {"GIF",
     u"GIF",
     OCULARO_FORMAT_GUID(0xB0),
     OCULARO_CODEC_GUID(0x02),
     u"Built-in GIF Codec",
     u"*.GIF",
     u"image/gif",
     {0x47, 0x49, 0x46, 0x38},
     4},
    {"PNG",
     u"PNG",
     OCULARO_FORMAT_GUID(0xAF),
     OCULARO_CODEC_GUID(0x06),
     u"Built-in PNG Codec",
     u"*.PNG",
     u"image/png",
     {0x89, 0x50, 0x4E, 0x47},
     4},
    {"TIFF",
     u"TIFF",
     OCULARO_FORMAT_GUID(0xB1),
     OCULARO_CODEC_GUID(0x05),
     u"Built-in TIFF Codec",
     u"*.TIF;*.TIFF",
     u"image/tiff",
     {0x49, 0x49, 0x2A, 0x00},
     4},
    {"ICO",
     u"ICO",
     OCULARO_FORMAT_GUID(0xB5),
     OCULARO_CODEC_GUID(0x07),
     u"Built-in ICO Codec",
     u"*.ICO",
     u"image/x-icon",
     {0x00, 0x00, 0x01, 0x00},
     4},
};

constexpr DWORD kCodecFlagDecoder = 0x00000002u;
constexpr DWORD kCodecFlagSupportBitmap = 0x00000004u;
constexpr DWORD kCodecFlagBuiltin = 0x00010000u;

// The names in OCULARO_DECODERS: unset means "JPEG"; empty means none. Items are
// separated by commas; blanks around them and empty items are left out.
std::vector<QByteArray> DecoderNames() {
  const char* setting = std::getenv("OCULARO_DECODERS");
  if (setting == nullptr) return {QByteArray("JPEG")};
  std::vector<QByteArray> names;
  for (const QByteArray& item : QByteArray(setting).split(',')) {
    QByteArray name = item.trimmed();
    if (!name.isEmpty()) names.push_back(name);
  }
  return names;
}

const KnownFormat* FindKnown(const QByteArray& name) {
  for (const KnownFormat& known : kKnownFormats)
    if (name.compare(known.name, Qt::CaseInsensitive) == 0) return &known;
  return nullptr;
}

bool JpegDecoderInstalled() {
  for (const QByteArray& name : DecoderNames())
    if (FindKnown(name) == &kKnownFormats[0]) return true;
  return false;
}

// Lays out the records, then their strings and signature bytes, in one block.
class CodecBlock {
 public:
  explicit CodecBlock(size_t records) : records_(records) {}
  void CountString(const std::u16string& s) { string_units_ += s.size() + 1; }
  void CountBytes(size_t n) { byte_count_ += n; }
  bool Allocate() {
    const size_t bytes = records_ * sizeof(ImageCodecInfo) + string_units_ * sizeof(char16_t) + byte_count_;
    block_ = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (block_ == nullptr) return false;
    std::memset(block_, 0, bytes);
    strings_ = reinterpret_cast<char16_t*>(block_ + records_ * sizeof(ImageCodecInfo));
    bytes_ = reinterpret_cast<uint8_t*>(strings_ + string_units_);
    return true;
  }
  ImageCodecInfo* Records() { return reinterpret_cast<ImageCodecInfo*>(block_); }
  const WCHAR* PutString(const std::u16string& s) {
    char16_t* at = strings_;
    std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    strings_ += s.size() + 1;
    return at;
  }
  const BYTE* PutBytes(const BYTE* data, size_t n) {
    uint8_t* at = bytes_;
    std::memcpy(at, data, n);
    bytes_ += n;
    return at;
  }

 private:
  size_t records_;
  size_t string_units_ = 0;
  size_t byte_count_ = 0;
  uint8_t* block_ = nullptr;
  char16_t* strings_ = nullptr;
  uint8_t* bytes_ = nullptr;
};

struct CodecText {
  std::u16string codec_name, description, extensions, mime;
};

// ---- the JPEG decoder -----------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr pub;  // first: libjpeg sees only this
  jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  longjmp(errors->jump, 1);
}

// Warnings are counted (num_warnings) and otherwise kept quiet: a damaged frame is not
// news worth a line per frame.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

void OnJpegOutput(j_common_ptr) {}

void OnJpegProgress(j_common_ptr cinfo) {
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->progressive_mode && d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_BAD_PROGRESSION;
    cinfo->err->error_exit(cinfo);
  }
}

HRESULT FromJpegError(const jpeg_error_mgr& errors) {
  return errors.msg_code == JERR_OUT_OF_MEMORY || errors.msg_code == JERR_NO_BACKING_STORE ? E_OUTOFMEMORY
                                                                                           : E_FAIL;
}

class JpegDecoder final
    : public platform::ComObject<platform::ComInterface<IImageDecoder, IID_IImageDecoder>> {
 public:
  explicit JpegDecoder(Bytes data) : data_(std::move(data)) {}

  // Sets up libjpeg over the data; false when even that fails.
  bool Init() {
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = OnJpegError;
    errors_.pub.emit_message = OnJpegMessage;
    errors_.pub.output_message = OnJpegOutput;
    if (setjmp(errors_.jump) != 0) {
      if (created_) jpeg_destroy_decompress(&cinfo_);
      created_ = false;
      return false;
    }
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.mem->max_memory_to_use = kMaxDecoderMemory;
    progress_.progress_monitor = OnJpegProgress;
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, data_.data(), static_cast<unsigned long>(data_.size()));
    return true;
  }

  HRESULT GetImageInfo(ImageInfo* info) override {
    if (info == nullptr) return E_POINTER;
    HRESULT hr = ReadHeader();
    if (FAILED(hr)) return hr;
    FillInfo(info);
    return S_OK;
  }

  HRESULT BeginDecode(IImageSink* sink, IPropertySetStorage* /*properties*/) override {
    if (sink == nullptr) return E_POINTER;
    if (sink_ != nullptr) return E_UNEXPECTED;  // EndDecode first
    if (used_) Restart();
    HRESULT hr = ReadHeader();
    if (FAILED(hr)) return hr;
    ImageInfo info;
    FillInfo(&info);
    hr = sink->BeginSink(&info, nullptr);
    if (FAILED(hr)) return hr;
    if (info.PixelFormat != PixelFormat24bppRGB) {
      sink->EndSink(E_NOTIMPL);
      return E_NOTIMPL;
    }
    sink->AddRef();
    sink_ = sink;
    status_ = E_PENDING;
    return S_OK;
  }

  // The whole picture in one call, straight into the sink's rows.
  HRESULT Decode() override {
    if (sink_ == nullptr) return E_UNEXPECTED;
    if (status_ != E_PENDING) return status_;
    used_ = true;
    const RECT all{0, 0, static_cast<LONG>(cinfo_.image_width), static_cast<LONG>(cinfo_.image_height)};
    BitmapData rows{};
    HRESULT hr = sink_->GetPixelDataBuffer(&all, PixelFormat24bppRGB, TRUE, &rows);
    if (FAILED(hr)) return status_ = hr;
    if (rows.Scan0 == nullptr || rows.Width < cinfo_.image_width || rows.Height < cinfo_.image_height ||
        std::abs(static_cast<int64_t>(rows.Stride)) < static_cast<int64_t>(cinfo_.image_width) * 3) {
      hr = E_UNEXPECTED;
    } else {
      hr = DecodeRows(static_cast<JSAMPLE*>(rows.Scan0), rows.Stride);
    }
    sink_->ReleasePixelDataBuffer(&rows);
    return status_ = hr;
  }

  HRESULT EndDecode(HRESULT status) override {
    if (sink_ == nullptr) return E_UNEXPECTED;
    HRESULT result = status;
    if (SUCCEEDED(result) && status_ != S_OK) result = FAILED(status_) ? status_ : E_FAIL;
    if (status_ == E_PENDING) {  // given up before the picture was done
      jpeg_abort_decompress(&cinfo_);
      used_ = true;
    }
    HRESULT sunk = sink_->EndSink(result);
    if (SUCCEEDED(result) && FAILED(sunk)) result = sunk;
    sink_->Release();
    sink_ = nullptr;
    return result;
  }

 private:
  ~JpegDecoder() override {
    if (sink_ != nullptr) sink_->Release();
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  // Back to the start of the data for another decode.
  void Restart() {
    jpeg_abort_decompress(&cinfo_);
    header_read_ = false;
    used_ = false;
    if (setjmp(errors_.jump) != 0) {
      header_read_ = true;
      header_status_ = FromJpegError(errors_.pub);
      return;
    }
    jpeg_mem_src(&cinfo_, data_.data(), static_cast<unsigned long>(data_.size()));
  }

  HRESULT ReadHeader() {
    if (header_read_) return header_status_;
    header_read_ = true;
    if (setjmp(errors_.jump) != 0) {
      jpeg_abort_decompress(&cinfo_);
      return header_status_ = FromJpegError(errors_.pub);
    }
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) {
      jpeg_abort_decompress(&cinfo_);
      return header_status_ = E_FAIL;
    }
    cinfo_.out_color_space = JCS_EXT_BGR;
    cinfo_.dct_method = JDCT_ISLOW;
    return header_status_ = S_OK;
  }

  void FillInfo(ImageInfo* info) const {
    *info = ImageInfo{};
    info->RawDataFormat = ImageFormatJPEG;
    info->PixelFormat = PixelFormat24bppRGB;
    info->Width = cinfo_.image_width;
    info->Height = cinfo_.image_height;
    info->TileWidth = cinfo_.image_width;
    info->TileHeight = static_cast<UINT>(std::max(cinfo_.max_v_samp_factor, 1)) * DCTSIZE;
    double xdpi = 96, ydpi = 96;
    if (cinfo_.saw_JFIF_marker && cinfo_.X_density != 0 && cinfo_.Y_density != 0) {
      if (cinfo_.density_unit == 1) {
        xdpi = cinfo_.X_density;
        ydpi = cinfo_.Y_density;
      } else if (cinfo_.density_unit == 2) {
        xdpi = cinfo_.X_density * 2.54;
        ydpi = cinfo_.Y_density * 2.54;
      }
    }
    info->Xdpi = xdpi;
    info->Ydpi = ydpi;
  }

  // Decodes every row into scan0, rows stride bytes apart. Nothing here may need
  // destroying: an error unwinds straight to the setjmp.
  HRESULT DecodeRows(JSAMPLE* scan0, INT stride) {
    if (setjmp(errors_.jump) != 0) {
      jpeg_abort_decompress(&cinfo_);
      return FromJpegError(errors_.pub);
    }
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
        cinfo_.output_components != 3) {
      jpeg_abort_decompress(&cinfo_);
      return E_FAIL;
    }
    constexpr JDIMENSION kBand = 16;
    JSAMPROW band[kBand];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION first = cinfo_.output_scanline;
      const JDIMENSION count = std::min(kBand, cinfo_.output_height - first);
      for (JDIMENSION i = 0; i < count; ++i) band[i] = scan0 + static_cast<ptrdiff_t>(first + i) * stride;
      if (jpeg_read_scanlines(&cinfo_, band, count) == 0) {  // cannot happen with all data at hand
        jpeg_abort_decompress(&cinfo_);
        return E_FAIL;
      }
    }
    jpeg_finish_decompress(&cinfo_);
    return S_OK;
  }

  Bytes data_;
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  bool header_read_ = false;
  bool used_ = false;  // a decode ran (or was given up): the next one starts over
  HRESULT header_status_ = E_FAIL;
  IImageSink* sink_ = nullptr;
  HRESULT status_ = E_UNEXPECTED;
};

// ---- bitmaps --------------------------------------------------------------------

// IUnknown (and IBitmapImage) gives the IBitmapImage face.
class Bitmap final : public platform::ComObject<platform::ComInterface<IBitmapImage, IID_IBitmapImage>,
                                                platform::ComInterface<IImage, IID_IImage>,
                                                platform::ComInterface<IImageSink, IID_IImageSink>> {
 public:
  static HRESULT Create(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) {
    if (width == 0 || height == 0) return E_INVALIDARG;
    if (BytesPerPixel(format) == 0) return E_NOTIMPL;
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) return E_OUTOFMEMORY;
    const INT stride = StrideOf(width);
    const size_t bytes = static_cast<size_t>(stride) * height;
    uint8_t* pixels = platform::PixelBufferPool::Bitmaps().Acquire(bytes);
    if (pixels == nullptr) return E_OUTOFMEMORY;
    Bitmap* made = new (std::nothrow) Bitmap(width, height, format, stride, pixels, bytes);
    if (made == nullptr) {
      platform::PixelBufferPool::Bitmaps().Recycle(pixels, bytes);
      return E_OUTOFMEMORY;
    }
    *bitmap = static_cast<IBitmapImage*>(made);
    return S_OK;
  }

  // IBitmapImage
  HRESULT GetSize(SIZE_T* width, SIZE_T* height) override {
    if (width == nullptr || height == nullptr) return E_POINTER;
    *width = width_;
    *height = height_;
    return S_OK;
  }
  HRESULT GetPixelFormatID(PixelFormat* format) override {
    if (format == nullptr) return E_POINTER;
    *format = format_;
    return S_OK;
  }
  HRESULT LockBits(const RECT* rect, UINT flags, PixelFormat format, BitmapData* data) override {
    if (data == nullptr) return E_POINTER;
    if ((flags & ImageLockModeUserInputBuf) != 0) return E_NOTIMPL;
    return Lend(rect, format, data);
  }
  HRESULT UnlockBits(const BitmapData* data) override { return TakeBack(data); }

  // IImage
  HRESULT GetImageInfo(ImageInfo* info) override {
    if (info == nullptr) return E_POINTER;
    *info = ImageInfo{};
    info->RawDataFormat = kImageFormatMemoryBMP;
    info->PixelFormat = format_;
    info->Width = width_;
    info->Height = height_;
    info->TileWidth = width_;
    info->TileHeight = 1;
    info->Xdpi = 96;
    info->Ydpi = 96;
    return S_OK;
  }
  HRESULT Draw(HDC dc, const RECT* dst, const RECT* src) override {
    if (dst == nullptr) return E_POINTER;
    RECT part{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (src != nullptr) {
      if (!Inside(*src)) return E_INVALIDARG;
      part = *src;
    }
    const uint8_t* first = pixels_ + static_cast<ptrdiff_t>(part.top) * stride_ + part.left * 3;
    return platform::DrawBgr(dc, first, part.right - part.left, part.bottom - part.top, stride_, *dst)
               ? S_OK
               : E_INVALIDARG;
  }

  // IImageSink
  HRESULT BeginSink(ImageInfo* info, RECT* subarea) override {
    if (info == nullptr) return E_POINTER;
    if (info->Width > width_ || info->Height > height_) return E_INVALIDARG;
    info->PixelFormat = format_;  // the sink takes its own format
    if (subarea != nullptr)
      *subarea = RECT{0, 0, static_cast<LONG>(info->Width), static_cast<LONG>(info->Height)};
    return S_OK;
  }
  HRESULT EndSink(HRESULT /*status*/) override { return S_OK; }
  HRESULT GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL /*last_pass*/,
                             BitmapData* data) override {
    if (rect == nullptr || data == nullptr) return E_POINTER;
    return Lend(rect, format, data);
  }
  HRESULT ReleasePixelDataBuffer(const BitmapData* data) override { return TakeBack(data); }
  HRESULT PushPixelData(const RECT* rect, const BitmapData* data, BOOL /*last_pass*/) override {
    if (rect == nullptr || data == nullptr || data->Scan0 == nullptr) return E_POINTER;
    if (data->PixelFormat != format_) return E_INVALIDARG;
    if (!Inside(*rect)) return E_INVALIDARG;
    const size_t row = static_cast<size_t>(rect->right - rect->left) * 3;
    if (data->Width < static_cast<UINT>(rect->right - rect->left) ||
        data->Height < static_cast<UINT>(rect->bottom - rect->top) ||
        std::abs(static_cast<int64_t>(data->Stride)) < static_cast<int64_t>(row))
      return E_INVALIDARG;
    const uint8_t* from = static_cast<const uint8_t*>(data->Scan0);
    for (LONG y = rect->top; y < rect->bottom; ++y) {
      std::memcpy(pixels_ + static_cast<ptrdiff_t>(y) * stride_ + rect->left * 3, from, row);
      from += data->Stride;
    }
    return S_OK;
  }

 private:
  Bitmap(UINT width, UINT height, PixelFormat format, INT stride, uint8_t* pixels, size_t bytes)
      : width_(width), height_(height), format_(format), stride_(stride), pixels_(pixels), bytes_(bytes) {}
  ~Bitmap() override { platform::PixelBufferPool::Bitmaps().Recycle(pixels_, bytes_); }

  bool Inside(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<LONG>(width_) && r.bottom <= static_cast<LONG>(height_);
  }

  HRESULT Lend(const RECT* rect, PixelFormat format, BitmapData* data) {
    if (format != format_) return E_INVALIDARG;
    RECT r{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (rect != nullptr) {
      if (!Inside(*rect)) return E_INVALIDARG;
      r = *rect;
    }
    data->Width = static_cast<UINT>(r.right - r.left);
    data->Height = static_cast<UINT>(r.bottom - r.top);
    data->Stride = stride_;
    data->PixelFormat = format_;
    data->Scan0 = pixels_ + static_cast<ptrdiff_t>(r.top) * stride_ + r.left * 3;
    locks_.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }

  HRESULT TakeBack(const BitmapData* data) {
    if (data == nullptr) return E_POINTER;
    const uint8_t* at = static_cast<const uint8_t*>(data->Scan0);
    if (at < pixels_ || at >= pixels_ + bytes_) return E_INVALIDARG;
    int held = locks_.load(std::memory_order_relaxed);
    do {
      if (held == 0) return E_UNEXPECTED;
    } while (!locks_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
    return S_OK;
  }

  std::atomic<int> locks_{0};
  const UINT width_;
  const UINT height_;
  const PixelFormat format_;
  const INT stride_;
  uint8_t* const pixels_;
  const size_t bytes_;
};

// ---- the factory ----------------------------------------------------------------

class ImagingFactory final
    : public platform::ComObject<platform::ComInterface<IImagingFactory, IID_IImagingFactory>> {
 public:
  HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) override {
    if (count == nullptr || decoders == nullptr) return E_POINTER;
    *count = 0;
    *decoders = nullptr;
    const std::vector<QByteArray> names = DecoderNames();
    if (names.empty()) return S_OK;

    std::vector<CodecText> texts(names.size());
    CodecBlock block(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const KnownFormat* known = FindKnown(names[i]);
      CodecText& t = texts[i];
      if (known != nullptr) {
        t = {known->codec_name, known->description, known->extensions, known->mime};
        block.CountBytes(2 * known->signature_size);
      } else {
        const std::u16string name = QString::fromUtf8(names[i]).toStdU16String();
        t = {name + u" Codec", name, std::u16string(), std::u16string()};
      }
      block.CountString(t.codec_name);
      block.CountString(t.description);
      block.CountString(t.extensions);
      block.CountString(t.mime);
    }
    if (!block.Allocate()) return E_OUTOFMEMORY;

    ImageCodecInfo* records = block.Records();
    for (size_t i = 0; i < names.size(); ++i) {
      const KnownFormat* known = FindKnown(names[i]);
      ImageCodecInfo& r = records[i];
      r.CodecName = block.PutString(texts[i].codec_name);
      r.DllName = nullptr;
      r.FormatDescription = block.PutString(texts[i].description);
      r.FilenameExtension = block.PutString(texts[i].extensions);
      r.MimeType = block.PutString(texts[i].mime);
      r.Flags = kCodecFlagDecoder | kCodecFlagSupportBitmap;
      r.Version = 1;
      if (known != nullptr) {
        static const BYTE kMask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        r.Clsid = known->codec;
        r.FormatID = known->format;
        r.Flags |= kCodecFlagBuiltin;
        r.SigCount = 1;
        r.SigSize = known->signature_size;
        r.SigPattern = block.PutBytes(known->signature, known->signature_size);
        r.SigMask = block.PutBytes(kMask, known->signature_size);
      }
    }
    *count = static_cast<UINT>(names.size());
    *decoders = records;
    return S_OK;
  }

  HRESULT CreateImageDecoder(IStream* stream, DecoderInitFlag /*flags*/, IImageDecoder** decoder) override {
    if (stream == nullptr || decoder == nullptr) return E_POINTER;
    *decoder = nullptr;
    if (!JpegDecoderInstalled()) return kNoDecoder;

    // Everything from the stream's position to its end.
    Bytes data;
    ULONGLONG size = 0, position = 0;
    if (SUCCEEDED(stream->GetSize(&size)) && SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &position)) &&
        size > position) {
      if (size - position > kMaxStreamBytes) return E_OUTOFMEMORY;
      data.resize(static_cast<size_t>(size - position));
      ULONG read = 0;
      HRESULT hr = stream->Read(data.data(), static_cast<ULONG>(data.size()), &read);
      if (FAILED(hr)) return hr;
      data.resize(read);
    }
    for (;;) {  // a stream that does not know its size, or has grown
      uint8_t chunk[4096];
      ULONG read = 0;
      HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
      if (FAILED(hr)) return hr;
      if (read == 0) break;
      if (data.size() + read > kMaxStreamBytes) return E_OUTOFMEMORY;
      data.insert(data.end(), chunk, chunk + read);
    }
    // The JPEG decoder takes data that starts with SOI and another marker.
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return kNoDecoder;

    JpegDecoder* made = new (std::nothrow) JpegDecoder(std::move(data));
    if (made == nullptr) return E_OUTOFMEMORY;
    if (!made->Init()) {
      made->Release();
      return E_OUTOFMEMORY;
    }
    *decoder = made;
    return S_OK;
  }

  HRESULT CreateNewBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) override {
    if (bitmap == nullptr) return E_POINTER;
    *bitmap = nullptr;
    return Bitmap::Create(width, height, format, bitmap);
  }

 private:
  ~ImagingFactory() override = default;
};

}  // namespace

namespace platform {

void RegisterImagingLibrary() {
  RegisterComClass(CLSID_ImagingFactory, [](REFIID iid, void** object) -> HRESULT {
    ImagingFactory* factory = new (std::nothrow) ImagingFactory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  });
}

}  // namespace platform
