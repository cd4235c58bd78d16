/*
 * Keeps 24-bit pictures in memory and lets callers fill, read and draw them through three
 * interfaces of one object. Creation checks the size and format, then takes pixel memory from a
 * shared pool, and the destructor gives it back. Pixels go in by lending out a pointer into that
 * memory or by copying pushed rows, and come out by a lock or by drawing to a device context.
 * Recycled memory still holds old pixels, so each of these paths settles it (cleared, or about to
 * be written whole) before touching it.
 */
#include "platform/imaging/bitmap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/imaging/bitmap_pool.h"
#include "platform/imaging/com_object.h"
#include "platform/imaging/surface.h"

namespace platform {
namespace {

const GUID kImageFormatMemoryBMP = {
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Biggest bitmap made, set for camera frames: 8192 pixels a side and 32 M pixels (96 MB) in all,
// room for the largest frames USB cameras send (8K UHD, 7680 x 4320 = 33.2 million pixels) and no
// more, so a frame whose header claims more costs no memory.
constexpr UINT kMaxSide = 8192;
// 8192 x 4096 is exactly this many pixels and still passes; 8192 x 8192 passes the side limit but
// not this one.
constexpr uint64_t kMaxPixels = uint64_t{32} << 20;

// 0 marks a format that cannot be held, which Create refuses; that is why the address sums below
// can use 3 bytes a pixel.
int BytesPerPixel(PixelFormat format) { return format == PixelFormat24bppRGB ? 3 : 0; }

// Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16. The sum is
// done in 64 bits so that a large width cannot wrap.
INT StrideOf(UINT width) { return static_cast<INT>((static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3}); }

// IUnknown (and IBitmapImage) gives the IBitmapImage face.
class Bitmap final
    : public ComObject<ComInterface<IBitmapImage, IID_IBitmapImage>, ComInterface<IImage, IID_IImage>,
                       ComInterface<IImageSink, IID_IImageSink>> {
 public:
  static HRESULT Create(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) {
    if (width == 0 || height == 0) return E_INVALIDARG;
    if (BytesPerPixel(format) == 0) return E_NOTIMPL;
    // Checked before any memory is taken. The product is widened to 64 bits first, and the side
    // limit keeps every later cast to INT or LONG in range.
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) return E_OUTOFMEMORY;
    const INT stride = StrideOf(width);
    const size_t bytes = static_cast<size_t>(stride) * height;
    uint8_t* pixels = PixelBufferPool::Bitmaps().Acquire(bytes);
    if (pixels == nullptr) return E_OUTOFMEMORY;
    Bitmap* made = new (std::nothrow) Bitmap(width, height, format, stride, pixels, bytes);
    if (made == nullptr) {
      // No object exists yet whose destructor would hand the buffer back, so it is returned here.
      PixelBufferPool::Bitmaps().Recycle(pixels, bytes);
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
    // Locked whole for writing only, the bits are the caller's to fill: nothing to clear.
    const bool write_only = (flags & ImageLockModeWrite) != 0 && (flags & ImageLockModeRead) == 0;
    // Only a lock that Lend will grant may settle the pixels. A refused whole write-only lock
    // would otherwise mark old pixels as the bitmap's own with nobody about to write them.
    if (format == format_ && (rect == nullptr || Inside(*rect))) {
      MakeBlank(write_only && (rect == nullptr || IsWhole(*rect)));
    }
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
    // A bitmap nobody has written to yet draws black; once the pixels are settled this changes
    // nothing.
    MakeBlank(false);
    const uint8_t* first = pixels_ + static_cast<ptrdiff_t>(part.top) * stride_ + part.left * 3;
    return DrawBgr(dc, first, part.right - part.left, part.bottom - part.top, stride_, *dst) ? S_OK
                                                                                             : E_INVALIDARG;
  }

  // IImageSink
  HRESULT BeginSink(ImageInfo* info, RECT* subarea) override {
    if (info == nullptr) return E_POINTER;
    // A picture smaller than the bitmap is accepted and placed at the top-left corner; a larger
    // one is refused.
    if (info->Width > width_ || info->Height > height_) return E_INVALIDARG;
    info->PixelFormat = format_;  // the sink takes its own format
    if (subarea != nullptr)
      *subarea = RECT{0, 0, static_cast<LONG>(info->Width), static_cast<LONG>(info->Height)};
    return S_OK;
  }
  HRESULT EndSink(HRESULT /*status*/) override { return S_OK; }
  // Unlike LockBits, this needs a rectangle: null gives E_POINTER, not the whole picture.
  HRESULT GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL /*last_pass*/,
                             BitmapData* data) override {
    if (rect == nullptr || data == nullptr) return E_POINTER;
    // A decoder that takes the whole picture at once writes every pixel: nothing to clear.
    if (format == format_ && Inside(*rect)) MakeBlank(IsWhole(*rect));
    return Lend(rect, format, data);
  }
  HRESULT ReleasePixelDataBuffer(const BitmapData* data) override { return TakeBack(data); }
  HRESULT PushPixelData(const RECT* rect, const BitmapData* data, BOOL /*last_pass*/) override {
    if (rect == nullptr || data == nullptr || data->Scan0 == nullptr) return E_POINTER;
    if (data->PixelFormat != format_) return E_INVALIDARG;
    if (!Inside(*rect)) return E_INVALIDARG;
    const size_t row = static_cast<size_t>(rect->right - rect->left) * 3;
    // The source stride may be negative, for rows stored bottom-up, so its size is compared
    // without the sign; the copy loop then steps backwards through memory.
    if (data->Width < static_cast<UINT>(rect->right - rect->left) ||
        data->Height < static_cast<UINT>(rect->bottom - rect->top) ||
        std::abs(static_cast<int64_t>(data->Stride)) < static_cast<int64_t>(row))
      return E_INVALIDARG;
    // Comes after all the checks, so a refused push leaves the pixels unsettled.
    MakeBlank(IsWhole(*rect));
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
  ~Bitmap() override { PixelBufferPool::Bitmaps().Recycle(pixels_, bytes_); }

  // Empty and inverted rectangles are refused too. In a bitmap 5 wide, left 4 and right 5 is the
  // last column; right 6 is outside.
  bool Inside(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<LONG>(width_) && r.bottom <= static_cast<LONG>(height_);
  }
  bool IsWhole(const RECT& r) const {
    return r.left == 0 && r.top == 0 && r.right == static_cast<LONG>(width_) &&
           r.bottom == static_cast<LONG>(height_);
  }

  // The pixel memory comes recycled, holding an earlier picture. The first time anything is read
  // or only part of it written, it is cleared to black; a first write of the whole picture
  // (overwrite) leaves it as it is, since every pixel gets written.
  void MakeBlank(bool overwrite) {
    // Quick way out without the mutex. The acquire pairs with the release store below, so a thread
    // that sees true also sees the cleared pixels.
    if (settled_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(settle_mutex_);
    // Another thread may have settled the pixels while this one waited; clearing again would wipe
    // what has been written since.
    if (settled_.load(std::memory_order_relaxed)) return;
    if (!overwrite) std::memset(pixels_, 0, bytes_);
    settled_.store(true, std::memory_order_release);
  }

  // Lends a pointer into the bitmap's own memory, with no copy, so writes show at once. The stride
  // stays that of the full row even for a part: in a bitmap 5 wide, left 2, top 1 starts at byte 1
  // * 16 + 2 * 3 = 22.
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

  // A loan is recognised only by its address lying within the pixels; the rectangle and format are
  // not compared.
  HRESULT TakeBack(const BitmapData* data) {
    if (data == nullptr) return E_POINTER;
    const uint8_t* at = static_cast<const uint8_t*>(data->Scan0);
    if (at < pixels_ || at >= pixels_ + bytes_) return E_INVALIDARG;
    int held = locks_.load(std::memory_order_relaxed);
    // A failed exchange reloads held, so the zero test is made afresh each round. When two threads
    // return the last loan, one gets E_UNEXPECTED and the count never drops below 0.
    do {
      if (held == 0) return E_UNEXPECTED;
    } while (!locks_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
    return S_OK;
  }

  // Loans not yet returned. They are counted, not exclusive: several may be out at once, and
  // drawing does not wait for them.
  std::atomic<int> locks_{0};
  std::atomic<bool> settled_{false};  // the pixels are the bitmap's own: cleared or written whole
  std::mutex settle_mutex_;
  const UINT width_;
  const UINT height_;
  const PixelFormat format_;
  const INT stride_;
  uint8_t* const pixels_;
  // Stride times height, row padding included; the pool gets the same figure on Acquire and on
  // Recycle.
  const size_t bytes_;
};

}  // namespace

// On failure *bitmap is left untouched.
HRESULT CreateBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) {
  return Bitmap::Create(width, height, format, bitmap);
}

}  // namespace platform
