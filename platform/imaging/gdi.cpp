// Device contexts as retained surfaces: a 32-bit image per device context (blue, green, red, 255:
// what window systems show without converting), guarded by a lock, painted from any thread, in
// memory of its own or in a window's backing store; text in the system font; stock objects.
#include "platform/gdi.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/imaging/fonts.h"
#include "platform/imaging/pixel_rows.h"
#include "platform/imaging/surface.h"

namespace {

using ChangedCallback = std::function<void(const RECT&)>;

struct Surface {
  std::mutex pixels_mutex;
  QImage image;                    // Format_RGB32; a null image while the surface is 0 wide or high
  platform::SurfaceMemory memory;  // where image keeps its pixels when not in memory of its own
  // While nothing has been drawn since the surface took its size, its pixels are all white and
  // need not be made yet: this is that size, and image is null (Pixels makes them).
  QSize blank;
  // Held while the callback runs, so that replacing it waits for a running call. Recursive:
  // the callback may replace itself.
  std::recursive_mutex callback_mutex;
  std::shared_ptr<const ChangedCallback> callback;
  platform::TextOutCall last_text;  // under pixels_mutex
  bool text_drawn = false;
};

// The table's mutex covers lookup, insertion and removal, not painting, so slow work on one
// surface does not hold up the others.
struct SurfaceTable {
  std::mutex mutex;
  std::unordered_map<HDC, std::shared_ptr<Surface>> surfaces;
};

SurfaceTable& Surfaces() {
  static SurfaceTable table;
  return table;
}

// Returns a share in the surface, so it outlives a DeleteSurfaceDC on another thread until the
// caller is done. The handle is just a key and is not dereferenced: a null, unknown or deleted one
// gives nullptr.
std::shared_ptr<Surface> Find(HDC dc) {
  if (dc == nullptr) return nullptr;
  SurfaceTable& table = Surfaces();
  std::lock_guard lock(table.mutex);
  auto it = table.surfaces.find(dc);
  return it == table.surfaces.end() ? nullptr : it->second;
}

// A null image means either a side of zero or less, or no memory; callers tell the two apart by
// checking the sides themselves.
QImage WhiteImage(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(Qt::white);
  return image;
}

// Has the kernel make the memory under the image's pixels in one go, before they are written
// whole: a window system's fresh buffer otherwise takes a fault a page, most of the cost of
// filling it. (Where it cannot, the writing makes them.)
void MakePages(const QImage& image) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(image.constBits());
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t end = (begin + static_cast<uintptr_t>(image.sizeInBytes())) / page * page;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// New pixels of that size for the surface, all white: in its memory when it has some that takes
// them, otherwise its own. Under the pixel lock.
QImage NewPixels(Surface& surface, int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  if (surface.memory) {
    QImage image = surface.memory(width, height);
    if (!image.isNull() && image.size() == QSize(width, height) && image.depth() == 32) {
      MakePages(image);
      image.fill(Qt::white);
      return image;
    }
  }
  return WhiteImage(width, height);
}

// The surface's size, its pixels made or not.
QSize SizeOf(const Surface& surface) {
  return surface.blank.isEmpty() ? surface.image.size() : surface.blank;
}

// The surface's pixels, made now (white) if they were not made yet. Under the pixel lock.
QImage& Pixels(Surface& surface) {
  if (surface.blank.isEmpty()) return surface.image;
  surface.image = NewPixels(surface, surface.blank.width(), surface.blank.height());
  if (surface.image.isNull())
    std::fprintf(stderr, "surface: no memory for %dx%d\n", surface.blank.width(), surface.blank.height());
  surface.blank = QSize();
  return surface.image;
}

// Copies what fits of from into to, from the top left.
void CopyKept(const QImage& from, QImage& to) {
  const int keep_w = std::min(to.width(), from.width());
  const int keep_h = std::min(to.height(), from.height());
  for (int y = 0; y < keep_h; ++y)
    std::memcpy(to.scanLine(y), from.constScanLine(y), static_cast<size_t>(keep_w) * 4);
}

// QRect::right() is the last column inside, while a RECT's right is one past it, so the width is
// added instead: QRect(2, 3, 10, 5) becomes {2, 3, 12, 8}.
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QRect ToQRect(const RECT& r) {
  return QRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
               static_cast<int>(r.bottom - r.top));
}

// Tells the surface's owner what changed; called with the pixel lock released.
void Changed(Surface& surface, const QRect& changed) {
  // This also keeps a resize to zero width or height from being reported.
  if (changed.isEmpty()) return;
  std::lock_guard lock(surface.callback_mutex);
  // This copy keeps the function object alive while it runs, even if the callback replaces itself
  // and so drops the surface's reference.
  std::shared_ptr<const ChangedCallback> callback = surface.callback;
  if (callback && *callback) (*callback)(ToRect(changed));
}

// A plain QCoreApplication is not enough, since Qt's fonts need the GUI application.
bool HaveGuiApplication() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && app->inherits("QGuiApplication");
}

// On Linux the main thread's ID equals the process ID.
bool OnMainThread() { return gettid() == getpid(); }

// Made for a process that has no application of its own; kept to the end. (Deleting it at
// exit would run after Qt's own per-thread font caches are gone.)
QGuiApplication* g_test_application = nullptr;

}  // namespace

namespace platform {

// Does nothing when an application already exists or when called off the main thread. The mutex
// keeps two callers from both finding none.
void EnsureGuiForTests() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (QCoreApplication::instance() != nullptr || !OnMainThread()) return;
  // Static because QGuiApplication keeps referring to argc and argv for its whole life.
  static int argc = 3;
  static char name[] = "ocularo";
  static char platform_option[] = "-platform";
  static char platform_name[] = "offscreen";
  static char* argv[] = {name, platform_option, platform_name, nullptr};
  g_test_application = new QGuiApplication(argc, argv);
  // The font database is filled here, on the main thread, rather than by the first text a
  // worker thread draws.
  (void)QFontMetrics(SystemFont()).height();
}

HDC CreateSurfaceDC(int width, int height) {
  if (width < 0 || height < 0) return nullptr;
  if (QCoreApplication::instance() == nullptr) EnsureGuiForTests();
  auto surface = std::make_shared<Surface>();
  surface->image = WhiteImage(width, height);
  // A null image is a failure just when both sides are positive; an empty surface is valid and can
  // be resized later.
  if (width > 0 && height > 0 && surface->image.isNull()) return nullptr;
  // The surface's address serves as its handle, unique among the surfaces in the table. It must be
  // taken before the move below empties the pointer.
  HDC dc = reinterpret_cast<HDC>(surface.get());
  SurfaceTable& table = Surfaces();
  std::lock_guard lock(table.mutex);
  table.surfaces.emplace(dc, std::move(surface));
  return dc;
}

void DeleteSurfaceDC(HDC dc) {
  std::shared_ptr<Surface> surface;
  {
    SurfaceTable& table = Surfaces();
    std::lock_guard lock(table.mutex);
    auto it = table.surfaces.find(dc);
    if (it == table.surfaces.end()) return;
    surface = std::move(it->second);
    table.surfaces.erase(it);
  }
  // A painter still at work keeps its own reference (and paints nothing into memory that is
  // not the surface's); no callback runs after this.
  {
    std::lock_guard lock(surface->pixels_mutex);
    if (surface->memory) {
      surface->memory = nullptr;
      surface->image = QImage();
    }
  }
  std::lock_guard lock(surface->callback_mutex);
  surface->callback.reset();
}

void ResizeSurface(HDC dc, int width, int height) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return;
  width = std::max(width, 0);
  height = std::max(height, 0);
  {
    std::lock_guard lock(surface->pixels_mutex);
    QImage& current = surface->image;
    if (SizeOf(*surface) == QSize(width, height)) return;
    if (current.isNull() && !surface->memory) {
      // Nothing drawn, nothing to keep: white pixels of the new size, made when first needed.
      surface->blank = width > 0 && height > 0 ? QSize(width, height) : QSize();
    } else {
      // A window's memory goes when it is asked for the new size: what is kept is copied out first.
      QImage old = surface->memory ? current.copy() : current;
      QImage image = NewPixels(*surface, width, height);
      if (width > 0 && height > 0 && image.isNull()) {
        std::fprintf(stderr, "ResizeSurface: no memory for %dx%d\n", width, height);
        current = std::move(old);
        return;
      }
      CopyKept(old, image);
      current = std::move(image);
      surface->blank = QSize();
    }
  }
  Changed(*surface, QRect(0, 0, width, height));
}

void SurfaceSize(HDC dc, int* width, int* height) {
  int w = 0, h = 0;
  if (std::shared_ptr<Surface> surface = Find(dc)) {
    std::lock_guard lock(surface->pixels_mutex);
    w = SizeOf(*surface).width();
    h = SizeOf(*surface).height();
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

// At the image's own size each row widened to 4-byte pixels in one pass; otherwise
// nearest-neighbour scaling, each destination pixel taking the source pixel under its centre.
bool DrawBgr(HDC dc, const uint8_t* pixels, int width, int height, int stride, const RECT& dst) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  if (static_cast<int64_t>(std::abs(static_cast<int64_t>(stride))) < static_cast<int64_t>(width) * 3)
    return false;
  const int64_t dst_w = static_cast<int64_t>(dst.right) - dst.left;
  const int64_t dst_h = static_cast<int64_t>(dst.bottom) - dst.top;
  constexpr int64_t kLargest = int64_t{1} << 24;  // keeps the scaling arithmetic in range
  if (dst_w <= 0 || dst_h <= 0 || dst_w > kLargest || dst_h > kLargest) return false;
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return false;

  QRect changed;
  {
    std::lock_guard lock(surface->pixels_mutex);
    QImage& image = Pixels(*surface);
    const int64_t x0 = std::max<int64_t>(dst.left, 0), x1 = std::min<int64_t>(dst.right, image.width());
    const int64_t y0 = std::max<int64_t>(dst.top, 0), y1 = std::min<int64_t>(dst.bottom, image.height());
    if (x0 >= x1 || y0 >= y1) return true;  // nothing of it lands on the surface
    uint8_t* base = image.bits();
    const ptrdiff_t line = image.bytesPerLine();
    const ptrdiff_t src_stride = stride;
    if (dst_w == width && dst_h == height) {
      const size_t count = static_cast<size_t>(x1 - x0);
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* from = pixels + (y - dst.top) * src_stride + (x0 - dst.left) * 3;
        platform::WidenBgrRow(from, base + y * line + x0 * 4, count);
      }
    } else {
      std::vector<ptrdiff_t> columns(static_cast<size_t>(x1 - x0));
      for (int64_t x = x0; x < x1; ++x)
        columns[static_cast<size_t>(x - x0)] = ((2 * (x - dst.left) + 1) * width / (2 * dst_w)) * 3;
      for (int64_t y = y0; y < y1; ++y) {
        const int64_t sy = (2 * (y - dst.top) + 1) * height / (2 * dst_h);
        const uint8_t* from = pixels + sy * src_stride;
        uint8_t* to = base + y * line + x0 * 4;
        for (ptrdiff_t offset : columns) {
          to[0] = from[offset];
          to[1] = from[offset + 1];
          to[2] = from[offset + 2];
          to[3] = 0xFF;
          to += 4;
        }
      }
    }
    changed = QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
  }
  Changed(*surface, changed);
  return true;
}

std::vector<uint8_t> ReadSurface(HDC dc, int* width, int* height) {
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  if (std::shared_ptr<Surface> surface = Find(dc)) {
    std::lock_guard lock(surface->pixels_mutex);
    const QImage& image = Pixels(*surface);
    w = image.width();
    h = image.height();
    const size_t row = static_cast<size_t>(w) * 3;
    out.resize(row * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      platform::NarrowBgrxRow(image.constScanLine(y), out.data() + row * static_cast<size_t>(y),
                              static_cast<size_t>(w));
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return out;
}

// Reports the last call that ExtTextOutW recorded, which includes text that was clipped away or
// sent to an empty surface. False until there is one.
bool LastTextOut(HDC dc, TextOutCall* call) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return false;
  std::lock_guard lock(surface->pixels_mutex);
  if (!surface->text_drawn) return false;
  if (call != nullptr) *call = surface->last_text;
  return true;
}

bool SurfacePixel(HDC dc, int x, int y, uint32_t* rgb) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return false;
  std::lock_guard lock(surface->pixels_mutex);
  const QImage& image = Pixels(*surface);
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return false;
  const uint8_t* p = image.constScanLine(y) + static_cast<ptrdiff_t>(x) * 4;
  if (rgb != nullptr) *rgb = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  return true;
}

// An empty function turns notices off. The call waits for a callback running on another thread, so
// the caller must not hold a lock which that callback needs.
void SetSurfaceChangedCallback(HDC dc, std::function<void(const RECT&)> callback) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return;
  std::shared_ptr<const ChangedCallback> replacement;
  if (callback) replacement = std::make_shared<const ChangedCallback>(std::move(callback));
  std::lock_guard lock(surface->callback_mutex);
  surface->callback = std::move(replacement);
}

void SetSurfaceMemory(HDC dc, SurfaceMemory memory) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return;
  std::lock_guard lock(surface->pixels_mutex);
  QImage old = surface->memory ? surface->image.copy() : surface->image;
  surface->memory = std::move(memory);
  const QSize size = SizeOf(*surface);
  QImage image = surface->memory ? NewPixels(*surface, size.width(), size.height()) : QImage();
  if (image.isNull()) {
    surface->image = std::move(old);  // memory of its own: the copy, or the image it had (or none yet)
    return;
  }
  CopyKept(old, image);  // nothing when the pixels were not made yet
  surface->image = std::move(image);
  surface->blank = QSize();
}

void WithSurfacePixels(
    HDC dc, const std::function<void(const uint8_t* bgrx, int width, int height, int stride)>& fn) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return;
  std::lock_guard lock(surface->pixels_mutex);
  const QImage& image = Pixels(*surface);
  fn(image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine()));
}

void WithSurfaceImage(HDC dc, const std::function<void(const QImage& image)>& fn) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return;
  std::lock_guard lock(surface->pixels_mutex);
  fn(Pixels(*surface));
}

}  // namespace platform

namespace {

struct StockObject {
  bool has_colour;
  uint32_t rgb;
};

// WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH.
const StockObject kStockBrushes[] = {
    {true, 0xFFFFFF}, {true, 0xC0C0C0}, {true, 0x808080}, {true, 0x404040}, {true, 0x000000}, {false, 0},
};

}  // namespace

// The object number is the index into the table, and the entry's address is the handle. Numbers
// outside the table give nullptr. The cast just fits the handle type; the entries are constant and
// must not be written through it.
HGDIOBJ GetStockObject(int object) {
  if (object < 0 || object >= static_cast<int>(std::size(kStockBrushes))) return nullptr;
  return const_cast<StockObject*>(&kStockBrushes[object]);
}

// Finds the brush by comparing addresses and does not read through the handle, so a foreign or
// null one gives false, as the brush without a colour does.
bool platform::StockBrushColor(HGDIOBJ brush, uint32_t* rgb) {
  for (const StockObject& stock : kStockBrushes) {
    if (brush != &stock) continue;
    if (!stock.has_colour) return false;
    if (rgb != nullptr) *rgb = stock.rgb;
    return true;
  }
  return false;
}

// The text box (the advance of the text by the font's line height) is filled white, and
// with ETO_OPAQUE the given rectangle too; the text is black. dx, when given, places each
// character that many pixels after the one before.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx) {
  std::shared_ptr<Surface> surface = Find(dc);
  if (!surface) return FALSE;
  if (text == nullptr && count != 0) return FALSE;
  if (!HaveGuiApplication()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) std::fprintf(stderr, "ExtTextOutW: no GUI application, no fonts for text\n");
    return FALSE;
  }
  const QString string = QString::fromUtf16(text, static_cast<qsizetype>(count));
  const QFont font = platform::SystemFont();

  QRect changed;
  {
    std::lock_guard lock(surface->pixels_mutex);
    surface->last_text = {x, y, options, rect != nullptr, std::u16string(text, count)};
    surface->text_drawn = true;
    QImage& image = Pixels(*surface);
    if (image.isNull()) return TRUE;
    const QFontMetrics metrics(font, &image);
    int advance = 0;
    if (dx != nullptr) {
      for (UINT i = 0; i < count; ++i) advance += dx[i];
    } else {
      advance = metrics.horizontalAdvance(string);
    }
    const QRect box(x, y, std::max(advance, 0), metrics.height());
    QRect painted = box;
    if ((options & ETO_OPAQUE) != 0 && rect != nullptr) painted |= ToQRect(*rect);
    QRect clip = image.rect();
    if ((options & ETO_CLIPPED) != 0 && rect != nullptr) clip &= ToQRect(*rect);
    painted &= clip;
    if (painted.isEmpty()) return TRUE;

    QPainter painter(&image);
    painter.setClipRect(painted);
    if ((options & ETO_OPAQUE) != 0 && rect != nullptr) painter.fillRect(ToQRect(*rect), Qt::white);
    painter.fillRect(box, Qt::white);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int baseline = y + metrics.ascent();
    if (dx != nullptr) {
      int cx = x;
      for (UINT i = 0; i < count; ++i) {
        painter.drawText(cx, baseline, QString(QChar(static_cast<char16_t>(text[i]))));
        cx += dx[i];
      }
    } else {
      painter.drawText(x, baseline, string);
    }
    painter.end();
    changed = painted;
  }
  Changed(*surface, changed);
  return TRUE;
}
