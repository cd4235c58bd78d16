// Device contexts: retained surfaces, drawing, text, the changed-callback, threads.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QSize>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/imaging/fonts.h"
#include "platform/imaging/pixel_rows.h"
#include "platform/imaging/surface.h"

namespace {

// A surface of one colour all over.
void Fill(HDC dc, uint8_t blue, uint8_t green, uint8_t red) {
  int w = 0, h = 0;
  platform::SurfaceSize(dc, &w, &h);
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = blue;
    bgr[i + 1] = green;
    bgr[i + 2] = red;
  }
  ASSERT_TRUE(platform::DrawBgr(dc, bgr.data(), w, h, w * 3, RECT{0, 0, w, h}));
}

uint32_t Pixel(HDC dc, int x, int y) {
  uint32_t rgb = 0xDEADBEEF;
  EXPECT_TRUE(platform::SurfacePixel(dc, x, y, &rgb)) << x << "," << y;
  return rgb;
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Records the rectangles the changed-callback reports.
struct Changes {
  std::mutex mutex;
  std::vector<RECT> rects;
  void Watch(HDC dc) {
    platform::SetSurfaceChangedCallback(dc, [this](const RECT& r) {
      std::lock_guard lock(mutex);
      rects.push_back(r);
    });
  }
  std::vector<RECT> Take() {
    std::lock_guard lock(mutex);
    return std::move(rects);
  }
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Surface, StartsWhiteAndResizesKeepingWhatFits) {
  HDC dc = platform::CreateSurfaceDC(20, 10);
  ASSERT_NE(dc, nullptr);
  int w = 0, h = 0;
  platform::SurfaceSize(dc, &w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(Pixel(dc, 19, 9), 0xFFFFFFu);
  Fill(dc, 0x10, 0x20, 0x30);

  Changes changes;
  changes.Watch(dc);
  platform::ResizeSurface(dc, 30, 6);
  platform::SurfaceSize(dc, &w, &h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(Pixel(dc, 19, 5), 0x302010u);  // kept
  EXPECT_EQ(Pixel(dc, 20, 0), 0xFFFFFFu);  // new
  uint32_t rgb = 0;
  EXPECT_FALSE(platform::SurfacePixel(dc, 0, 6, &rgb));
  EXPECT_FALSE(platform::SurfacePixel(dc, -1, 0, &rgb));
  std::vector<RECT> seen = changes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(SameRect(seen[0], RECT{0, 0, 30, 6}));

  // Down to nothing and back.
  platform::ResizeSurface(dc, 0, 0);
  platform::SurfaceSize(dc, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(platform::ReadSurface(dc, &w, &h).empty());
  platform::ResizeSurface(dc, 4, 4);
  EXPECT_EQ(Pixel(dc, 3, 3), 0xFFFFFFu);
  platform::DeleteSurfaceDC(dc);
  platform::SurfaceSize(dc, &w, &h);  // a deleted surface is no surface
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(platform::SurfacePixel(dc, 0, 0, &rgb));
}

TEST(Surface, DrawBgrClipsAndReports) {
  HDC dc = platform::CreateSurfaceDC(16, 12);
  Changes changes;
  changes.Watch(dc);
  const uint8_t red[3 * 4 * 4] = {0};
  std::vector<uint8_t> pixels(red, red + sizeof red);
  for (size_t i = 2; i < pixels.size(); i += 3) pixels[i] = 0xFF;
  ASSERT_TRUE(platform::DrawBgr(dc, pixels.data(), 4, 4, 12, RECT{14, -2, 18, 2}));
  std::vector<RECT> seen = changes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(SameRect(seen[0], RECT{14, 0, 16, 2}));
  EXPECT_EQ(Pixel(dc, 14, 0), 0xFF0000u);
  EXPECT_EQ(Pixel(dc, 15, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(dc, 13, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(dc, 14, 2), 0xFFFFFFu);

  // Entirely off the surface: nothing changes, nothing is reported.
  EXPECT_TRUE(platform::DrawBgr(dc, pixels.data(), 4, 4, 12, RECT{20, 20, 24, 24}));
  EXPECT_TRUE(changes.Take().empty());

  // Bad arguments.
  EXPECT_FALSE(platform::DrawBgr(dc, nullptr, 4, 4, 12, RECT{0, 0, 4, 4}));
  EXPECT_FALSE(platform::DrawBgr(dc, pixels.data(), 4, 4, 11, RECT{0, 0, 4, 4}));
  EXPECT_FALSE(platform::DrawBgr(dc, pixels.data(), 0, 4, 12, RECT{0, 0, 4, 4}));
  EXPECT_FALSE(platform::DrawBgr(dc, pixels.data(), 4, 4, 12, RECT{4, 0, 4, 4}));
  EXPECT_FALSE(platform::DrawBgr(nullptr, pixels.data(), 4, 4, 12, RECT{0, 0, 4, 4}));
  EXPECT_TRUE(changes.Take().empty());

  // Removed callbacks are not called.
  platform::SetSurfaceChangedCallback(dc, nullptr);
  EXPECT_TRUE(platform::DrawBgr(dc, pixels.data(), 4, 4, 12, RECT{0, 0, 4, 4}));
  EXPECT_TRUE(changes.Take().empty());
  platform::DeleteSurfaceDC(dc);
}

// Rows of every length around the widths the vector steps take, with guard bytes after each.
TEST(PixelRows, WidenAndNarrowEveryLengthExactly) {
  std::mt19937 random(13);
  for (size_t count = 0; count <= 40; ++count) {
    std::vector<uint8_t> bgr(count * 3 + 5), bgrx(count * 4 + 8, 0xA5), back(count * 3 + 8, 0x5A);
    for (uint8_t& b : bgr) b = static_cast<uint8_t>(random());
    platform::WidenBgrRow(bgr.data(), bgrx.data(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(bgrx[4 * i], bgr[3 * i]) << count << " " << i;
      EXPECT_EQ(bgrx[4 * i + 1], bgr[3 * i + 1]) << count << " " << i;
      EXPECT_EQ(bgrx[4 * i + 2], bgr[3 * i + 2]) << count << " " << i;
      EXPECT_EQ(bgrx[4 * i + 3], 0xFF) << count << " " << i;
    }
    for (size_t i = count * 4; i < bgrx.size(); ++i) EXPECT_EQ(bgrx[i], 0xA5) << count;
    platform::NarrowBgrxRow(bgrx.data(), back.data(), count);
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.begin() + static_cast<ptrdiff_t>(count * 3), back.begin()))
        << count;
    for (size_t i = count * 3; i < back.size(); ++i) EXPECT_EQ(back[i], 0x5A) << count;
  }
}

// A picture at its own size lands pixel for pixel, whatever its width and wherever the surface
// clips it on the left.
TEST(Surface, NaturalSizeDrawIsExactForEveryWidthAndClip) {
  std::mt19937 random(5);
  HDC dc = platform::CreateSurfaceDC(48, 3);
  for (int width = 1; width <= 40; ++width) {
    for (int left : {0, 3, -5}) {
      const int stride = (width * 3 + 3) & ~3;
      std::vector<uint8_t> bgr(static_cast<size_t>(stride) * 2);
      for (uint8_t& b : bgr) b = static_cast<uint8_t>(random());
      ASSERT_TRUE(platform::DrawBgr(dc, bgr.data(), width, 2, stride, RECT{left, 1, left + width, 3}));
      int w = 0, h = 0;
      const std::vector<uint8_t> shown = platform::ReadSurface(dc, &w, &h);
      for (int y = 0; y < 2; ++y)
        for (int x = std::max(0, -left); x < width; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(shown[(static_cast<size_t>(y + 1) * w + left + x) * 3 + c], bgr[y * stride + x * 3 + c])
                << width << " wide at " << left << ": " << x << "," << y;
    }
  }
  platform::DeleteSurfaceDC(dc);
}

TEST(Surface, WithSurfacePixelsAndImageSeeTheSamePixels) {
  HDC dc = platform::CreateSurfaceDC(5, 3);
  const uint8_t one[3] = {1, 2, 3};
  ASSERT_TRUE(platform::DrawBgr(dc, one, 1, 1, 3, RECT{4, 2, 5, 3}));
  int calls = 0;
  platform::WithSurfacePixels(dc, [&](const uint8_t* bgrx, int w, int h, int stride) {
    ++calls;
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_GE(stride, 20);
    const uint8_t* p = bgrx + 2 * stride + 4 * 4;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(p[3], 0xFF);
  });
  platform::WithSurfaceImage(dc, [&](const QImage& image) {
    ++calls;
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(4, 2), qRgb(3, 2, 1));
  });
  EXPECT_EQ(calls, 2);
  platform::DeleteSurfaceDC(dc);
}

// ---- Surfaces in a window's memory ---------------------------------------------------------

// A window's memory as its backing store gives it: a buffer made anew for every size asked for,
// the old one scribbled over first (memory given back), or none at all when refusing.
struct WindowMemory {
  enum Refusal { kTakes, kNoImage, kWrongSize, kThreeBytes };
  Refusal refusal = kTakes;
  std::vector<uint8_t> bytes;
  std::vector<QSize> asked;
  int stride = 0;

  platform::SurfaceMemory Give() {
    return [this](int width, int height) {
      asked.push_back(QSize(width, height));
      std::fill(bytes.begin(), bytes.end(), uint8_t{0xAB});
      stride = width * 4 + 8;  // rows with room to spare, as stores may have
      bytes.assign(static_cast<size_t>(stride) * height, 0xCD);
      switch (refusal) {
        case kNoImage:
          return QImage();
        case kWrongSize:
          return QImage(bytes.data(), width, height - 1, stride, QImage::Format_ARGB32_Premultiplied);
        case kThreeBytes:
          return QImage(bytes.data(), width, height, stride, QImage::Format_RGB888);
        case kTakes:
          break;
      }
      return QImage(bytes.data(), width, height, stride, QImage::Format_ARGB32_Premultiplied);
    };
  }
  // A pixel of the memory as 0xRRGGBB, and whether its fourth byte is 255.
  uint32_t Pixel(int x, int y, bool* opaque = nullptr) const {
    const uint8_t* p = bytes.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    if (opaque != nullptr) *opaque = p[3] == 0xFF;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

bool InMemory(HDC dc, const WindowMemory& memory) {
  bool in = false;
  platform::WithSurfaceImage(dc, [&](const QImage& image) {
    in = !memory.bytes.empty() && image.constBits() == memory.bytes.data();
  });
  return in;
}

// Given a window's memory, the surface moves its pixels there and draws there from then on (what
// the window shows is what was drawn, with no copy between); it asks the memory for every new
// size, keeping its pixels; taken away, the memory leaves the pixels with the surface.
TEST(Surface, KeepsItsPixelsInTheMemoryOfAWindowWhileItHasOne) {
  HDC dc = platform::CreateSurfaceDC(8, 4);
  Fill(dc, 0x10, 0x20, 0x30);
  WindowMemory memory;
  platform::SetSurfaceMemory(dc, memory.Give());
  EXPECT_EQ(memory.asked, std::vector<QSize>{QSize(8, 4)});
  ASSERT_TRUE(InMemory(dc, memory));
  bool opaque = false;
  EXPECT_EQ(memory.Pixel(7, 3, &opaque), 0x302010u);
  EXPECT_TRUE(opaque);

  const uint8_t red[3] = {0, 0, 255};
  ASSERT_TRUE(platform::DrawBgr(dc, red, 1, 1, 3, RECT{2, 1, 3, 2}));
  EXPECT_EQ(memory.Pixel(2, 1, &opaque), 0xFF0000u);
  EXPECT_TRUE(opaque);
  EXPECT_EQ(Pixel(dc, 2, 1), 0xFF0000u);

  platform::ResizeSurface(dc, 10, 6);
  EXPECT_EQ(memory.asked.back(), QSize(10, 6));
  ASSERT_TRUE(InMemory(dc, memory));
  EXPECT_EQ(memory.Pixel(2, 1), 0xFF0000u);  // kept
  EXPECT_EQ(memory.Pixel(7, 3), 0x302010u);
  EXPECT_EQ(memory.Pixel(9, 5), 0xFFFFFFu);  // new
  EXPECT_EQ(Pixel(dc, 9, 5), 0xFFFFFFu);

  platform::SetSurfaceMemory(dc, nullptr);
  EXPECT_FALSE(InMemory(dc, memory));
  std::fill(memory.bytes.begin(), memory.bytes.end(), uint8_t{0});  // the window's again
  EXPECT_EQ(Pixel(dc, 2, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(dc, 9, 5), 0xFFFFFFu);
  const size_t asked = memory.asked.size();
  platform::ResizeSurface(dc, 3, 3);
  EXPECT_EQ(memory.asked.size(), asked);
  EXPECT_EQ(Pixel(dc, 2, 1), 0xFF0000u);
  platform::DeleteSurfaceDC(dc);
}

// Memory that cannot hold the surface's pixels (none, another size, 3 bytes a pixel) leaves them
// in memory of the surface's own, drawn and resized as before.
TEST(Surface, KeepsItsOwnMemoryWhenAWindowsCannotHoldItsPixels) {
  const struct {
    const char* name;
    WindowMemory::Refusal refusal;
  } cases[] = {{"no image", WindowMemory::kNoImage},
               {"another size", WindowMemory::kWrongSize},
               {"3 bytes a pixel", WindowMemory::kThreeBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HDC dc = platform::CreateSurfaceDC(6, 4);
    Fill(dc, 0x10, 0x20, 0x30);
    WindowMemory memory;
    memory.refusal = c.refusal;
    platform::SetSurfaceMemory(dc, memory.Give());
    EXPECT_EQ(memory.asked.size(), 1u);
    EXPECT_FALSE(InMemory(dc, memory));
    EXPECT_EQ(Pixel(dc, 5, 3), 0x302010u);
    const uint8_t red[3] = {0, 0, 255};
    ASSERT_TRUE(platform::DrawBgr(dc, red, 1, 1, 3, RECT{1, 1, 2, 2}));
    platform::ResizeSurface(dc, 7, 5);
    EXPECT_EQ(memory.asked.size(), 2u);  // asked again, for the new size
    EXPECT_FALSE(InMemory(dc, memory));
    EXPECT_EQ(Pixel(dc, 1, 1), 0xFF0000u);
    EXPECT_EQ(Pixel(dc, 5, 3), 0x302010u);
    EXPECT_EQ(Pixel(dc, 6, 4), 0xFFFFFFu);
    platform::DeleteSurfaceDC(dc);
  }
}

TEST(Gdi, StockObjects) {
  uint32_t rgb = 0;
  ASSERT_NE(GetStockObject(WHITE_BRUSH), nullptr);
  EXPECT_TRUE(platform::StockBrushColor(GetStockObject(WHITE_BRUSH), &rgb));
  EXPECT_EQ(rgb, 0xFFFFFFu);
  EXPECT_TRUE(platform::StockBrushColor(GetStockObject(BLACK_BRUSH), &rgb));
  EXPECT_EQ(rgb, 0u);
  ASSERT_NE(GetStockObject(NULL_BRUSH), nullptr);
  EXPECT_FALSE(platform::StockBrushColor(GetStockObject(NULL_BRUSH), &rgb));
  EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST(Gdi, SystemFontIsMsSansSerif) {
  platform::EnsureGuiForTests();
  const QFontInfo info(platform::SystemFont());
  EXPECT_EQ(info.family().toStdString(), "MS Sans Serif");
  EXPECT_EQ(info.pixelSize(), 13);
}

const char16_t kMotion[] = u"Motion Detected!";

TEST(Gdi, TextIsDarkInAWhiteBoxAtItsPosition) {
  HDC dc = platform::CreateSurfaceDC(160, 40);
  Fill(dc, 0x80, 0x40, 0x20);
  Changes changes;
  changes.Watch(dc);
  ASSERT_TRUE(ExtTextOutW(dc, 10, 7, ETO_OPAQUE, nullptr, kMotion, 16, nullptr));
  std::vector<RECT> seen = changes.Take();
  ASSERT_EQ(seen.size(), 1u);
  const RECT box = seen[0];
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 7);
  EXPECT_GT(box.right - box.left, 16 * 3);  // sixteen characters
  EXPECT_GE(box.bottom - box.top, 8);
  int dark = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint32_t rgb = Pixel(dc, x, y);
      if (!Inside(box, x, y)) {
        ASSERT_EQ(rgb, 0x204080u) << "outside the box at " << x << "," << y;
        continue;
      }
      const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
      ASSERT_TRUE(r == g && g == b) << "not black on white at " << x << "," << y;
      if (r < 96) ++dark;
    }
  }
  EXPECT_GT(dark, 40);
  // The box's corners are background: the text sits inside it.
  EXPECT_EQ(Pixel(dc, box.right - 1, box.top), 0xFFFFFFu);
  platform::DeleteSurfaceDC(dc);
}

TEST(Gdi, TextOptions) {
  HDC dc = platform::CreateSurfaceDC(100, 30);
  Fill(dc, 0, 0, 0xFF);
  // ETO_OPAQUE with a rectangle whitens it as well.
  const RECT wide{0, 0, 100, 20};
  ASSERT_TRUE(ExtTextOutW(dc, 2, 2, ETO_OPAQUE, &wide, u"Hi", 2, nullptr));
  EXPECT_EQ(Pixel(dc, 99, 19), 0xFFFFFFu);
  EXPECT_EQ(Pixel(dc, 99, 20), 0xFF0000u);

  // ETO_CLIPPED keeps everything inside the rectangle.
  Fill(dc, 0, 0, 0xFF);
  const RECT clip{0, 0, 12, 30};
  ASSERT_TRUE(ExtTextOutW(dc, 2, 2, ETO_CLIPPED, &clip, kMotion, 16, nullptr));
  for (int y = 0; y < 30; ++y)
    for (int x = 12; x < 100; ++x) ASSERT_EQ(Pixel(dc, x, y), 0xFF0000u) << x << "," << y;
  EXPECT_EQ(Pixel(dc, 11, 2), 0xFFFFFFu);

  // Character spacing given: the box is as wide as the advances.
  Fill(dc, 0, 0, 0xFF);
  const INT dx[3] = {20, 20, 20};
  Changes changes;
  changes.Watch(dc);
  ASSERT_TRUE(ExtTextOutW(dc, 5, 5, 0, nullptr, u"abc", 3, dx));
  std::vector<RECT> seen = changes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].right - seen[0].left, 60);

  EXPECT_FALSE(ExtTextOutW(nullptr, 0, 0, 0, nullptr, u"x", 1, nullptr));
  EXPECT_FALSE(ExtTextOutW(dc, 0, 0, 0, nullptr, nullptr, 1, nullptr));

  // The last call's arguments, as tests read them back.
  platform::TextOutCall call;
  ASSERT_TRUE(platform::LastTextOut(dc, &call));
  EXPECT_EQ(call.x, 5);
  EXPECT_EQ(call.y, 5);
  EXPECT_EQ(call.options, 0u);
  EXPECT_FALSE(call.rect_given);
  EXPECT_EQ(call.text, u"abc");
  ASSERT_TRUE(ExtTextOutW(dc, 2, 2, ETO_OPAQUE | ETO_CLIPPED, &clip, kMotion, 16, nullptr));
  ASSERT_TRUE(platform::LastTextOut(dc, &call));
  EXPECT_EQ(call.options, static_cast<UINT>(ETO_OPAQUE | ETO_CLIPPED));
  EXPECT_TRUE(call.rect_given);
  EXPECT_EQ(call.text, kMotion);
  HDC fresh = platform::CreateSurfaceDC(10, 10);
  EXPECT_FALSE(platform::LastTextOut(fresh, &call));
  platform::DeleteSurfaceDC(fresh);
  platform::DeleteSurfaceDC(dc);
}

// The stream worker paints whole frames and text while the window reads the surface:
// every read sees one frame, never a mix, and the callback follows each change.
TEST(Gdi, PaintedFromOneThreadReadFromAnother) {
  const int w = 96, h = 40;
  HDC dc = platform::CreateSurfaceDC(w, h);
  std::atomic<int> callbacks{0};
  std::atomic<int> read_in_callback{0};
  platform::SetSurfaceChangedCallback(dc, [&](const RECT&) {
    ++callbacks;
    uint32_t rgb;
    if (platform::SurfacePixel(dc, 0, h - 1, &rgb)) ++read_in_callback;
  });
  std::atomic<bool> done{false};
  constexpr int kFrames = 150;
  std::thread worker([&] {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (int i = 0; i < kFrames; ++i) {
      std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(i % 2 == 0 ? 0x11 : 0xEE));
      platform::DrawBgr(dc, frame.data(), w, h, w * 3, RECT{0, 0, w, h});
      ExtTextOutW(dc, 2, 2, ETO_OPAQUE, nullptr, kMotion, 16, nullptr);
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads < 10) {
    int rw = 0, rh = 0;
    const std::vector<uint8_t> bgr = platform::ReadSurface(dc, &rw, &rh);
    ASSERT_EQ(rw, w);
    // The bottom row is never under the text: one frame's colour all along it.
    const uint8_t* row = &bgr[static_cast<size_t>(h - 1) * w * 3];
    for (int i = 1; i < w * 3; ++i) ASSERT_EQ(row[i], row[0]);
    platform::WithSurfacePixels(dc, [](const uint8_t* p, int, int, int) { (void)*p; });
    ++reads;
  }
  worker.join();
  EXPECT_EQ(callbacks, 2 * kFrames);
  EXPECT_EQ(read_in_callback, 2 * kFrames);
  platform::SetSurfaceChangedCallback(dc, nullptr);
  platform::DeleteSurfaceDC(dc);
}

}  // namespace
