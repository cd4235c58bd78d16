// The imaging library's bitmaps: their interfaces, locking, the memory under them, drawing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/imaging.h"
#include "platform/imaging/bitmap_pool.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "tests/platform/imaging/imaging_support.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/picture.h"

namespace {

using testsupport::BitmapPixels;
using testsupport::Picture;
using Imaging = imaging_test::FactoryTest;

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
  // The way back through the sink must end at the very pointer it started from, not at a second
  // object or a copy.
  EXPECT_EQ(again, bitmap);
  // One identity whichever interface is asked.
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  ASSERT_EQ(image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  // Set to a value that is not null, so that the check below shows the failed query cleared it
  // rather than left it alone.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(bitmap->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(bitmap->AddRef(), 7u);  // bitmap, image, sink, again, u1, u2, this one
  // Gives back six of the seven references. The pointers in image and bitmap stay usable only
  // because one reference is left, and the Release that ends the test must bring the count to
  // exactly 0.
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
  // A side of zero, formats a new bitmap cannot have, and sizes out of range. 65535 x 2 is only
  // 131070 pixels, so it is the length of the side that rules it out, not the area.
  const Case cases[] = {{0, 10, PixelFormat24bppRGB},          {10, 0, PixelFormat24bppRGB},
                        {10, 10, PixelFormat32bppRGB},         {10, 10, PixelFormatUndefined},
                        {100000, 100000, PixelFormat24bppRGB}, {65535, 2, PixelFormat24bppRGB}};
  for (const Case& c : cases) {
    // Starts as a pointer that is not null: a refusal has to reset it, or a caller that looks only
    // at the pointer would use it.
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    EXPECT_TRUE(FAILED(factory_->CreateNewBitmap(c.width, c.height, c.format, &bitmap)))
        << c.width << "x" << c.height;
    EXPECT_EQ(bitmap, nullptr);
  }
  EXPECT_EQ(factory_->CreateNewBitmap(1, 1, PixelFormat24bppRGB, nullptr), E_POINTER);
}

// A row takes width * 3 bytes, rounded up to a multiple of 4. Width 5 needs 15 bytes and gets 16,
// width 321 needs 963 and gets 964, while width 4 needs 12 and gets no padding.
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
  // A null rectangle locks the whole bitmap. This lock is still held when the part is locked
  // below, so the two overlap and their addresses can be compared.
  ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &all),
            S_OK);
  EXPECT_EQ(all.Width, 10u);
  EXPECT_EQ(all.Height, 6u);
  // Right and bottom are exclusive: columns 2 to 6 and rows 3 to 4, which makes 5 x 2 pixels.
  const RECT part{2, 3, 7, 5};
  BitmapData data{};
  ASSERT_EQ(bitmap->LockBits(&part, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
  EXPECT_EQ(data.Width, 5u);
  EXPECT_EQ(data.Height, 2u);
  // The part is a window into the bitmap's own memory, so stepping down a row takes the full
  // bitmap's stride, not one worked out from the part's width.
  EXPECT_EQ(data.Stride, all.Stride);
  // Three rows down and two pixels of 3 bytes across. Ten pixels need 30 bytes, padded to 32, so
  // the part starts 3 * 32 + 6 = 102 bytes after the first pixel.
  EXPECT_EQ(static_cast<uint8_t*>(data.Scan0), static_cast<uint8_t*>(all.Scan0) + 3 * all.Stride + 2 * 3);
  EXPECT_EQ(bitmap->UnlockBits(&data), S_OK);
  // Each of the two locks needs its own unlock; the one after this has no lock left to end and
  // must fail.
  EXPECT_EQ(bitmap->UnlockBits(&all), S_OK);
  EXPECT_TRUE(FAILED(bitmap->UnlockBits(&all)));  // not locked any more

  // In order: one column too wide, one row too tall, a negative left edge, an empty width, and
  // left beyond right. They are refused, not clipped or put in order.
  const RECT bad_rects[] = {{0, 0, 11, 6}, {0, 0, 10, 7}, {-1, 0, 5, 5}, {5, 2, 5, 4}, {6, 2, 4, 4}};
  for (const RECT& r : bad_rects) {
    BitmapData refused{};
    EXPECT_TRUE(FAILED(bitmap->LockBits(&r, ImageLockModeRead, PixelFormat24bppRGB, &refused)))
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // A lock hands out the pixels as they are stored; asking for another format fails instead of
  // converting.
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
  // Offers a format the bitmap does not hold. BeginSink is expected to succeed all the same and
  // write its own format back into info.
  info.PixelFormat = PixelFormat32bppRGB;
  info.Width = 4;
  info.Height = 2;
  ASSERT_EQ(sink->BeginSink(&info, nullptr), S_OK);
  EXPECT_EQ(info.PixelFormat, PixelFormat24bppRGB);  // the sink names the format it takes
  uint8_t rows[2][12];
  // The values run from 1 to 24, so no two bytes are alike and none is zero: a byte that was
  // swapped, shifted or never written shows up. A row is 4 * 3 = 12 bytes and needs no padding.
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
  // Room for two blocks and 1000 bytes in all. The steps below run into each limit separately.
  platform::PixelBufferPool pool(2, 1000);
  uint8_t* a = pool.Acquire(300);
  uint8_t* b = pool.Acquire(300);
  uint8_t* c = pool.Acquire(200);
  ASSERT_TRUE(a && b && c);
  pool.Recycle(a, 300);
  pool.Recycle(b, 300);
  // Only blocks handed back are counted; c is still out with the caller and adds nothing.
  EXPECT_EQ(pool.KeptBuffers(), 2u);
  EXPECT_EQ(pool.KeptBytes(), 600u);
  pool.Recycle(c, 200);  // full: the oldest (a) goes
  EXPECT_EQ(pool.KeptBuffers(), 2u);
  // b with 300 bytes and c with 200 remain. The pointer a must not be used from here on, as its
  // block is gone.
  EXPECT_EQ(pool.KeptBytes(), 500u);
  // A block is found by its size, not by its turn, and leaves the pool when it is handed out. That
  // makes b and c the caller's again, which is why they can be recycled a second time further
  // down.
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
  // d with 600 bytes and c with 200. Here the byte limit pushed b out, although dropping it also
  // keeps the count at two.
  EXPECT_EQ(pool.KeptBytes(), 800u);
}

TEST_F(Imaging, BitmapMemoryIsRecycledAndBounded) {
  // The pool that bitmaps draw on, not one made for this test, so it may already hold blocks when
  // the loop starts.
  platform::PixelBufferPool& pool = platform::PixelBufferPool::Bitmaps();
  const UINT sizes[][2] = {{640, 480}, {176, 144}, {1920, 1080}, {320, 240}, {800, 600}, {160, 120}};
  std::set<void*> blocks;
  for (int frame = 0; frame < 10000; ++frame) {
    // The size changes every 50 frames and the round of six starts again after 300. Frames 100 to
    // 149 are the first run of 1920x1080, frames 400 to 449 the second.
    const UINT* size = sizes[(frame / 50) % 6];
    IBitmapImage* bitmap = NewBitmap(size[0], size[1]);
    ASSERT_NE(bitmap, nullptr);
    BitmapData data{};
    // Locked for writing: a bitmap that is read before it was written is cleared first.
    ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), S_OK);
    if (size[0] == 1920) blocks.insert(data.Scan0);
    bitmap->UnlockBits(&data);
    bitmap->Release();
    // Checked right after Release, when a block has just gone back. Four of the largest frames,
    // 1920 * 1080 * 3 bytes each, come to about 25 MB, so with these sizes the count is the limit
    // that is met first.
    ASSERT_LE(pool.KeptBuffers(), 4u);
    ASSERT_LE(pool.KeptBytes(), size_t{64} << 20);
  }
  // 1920x1080 came round 33 times and was dropped from the pool in between at most as
  // often as other sizes pushed it out: its memory was reused within each run of 50.
  EXPECT_LE(blocks.size(), 34u);
  // Consecutive bitmaps of one size share one block.
  IBitmapImage* first = NewBitmap(1920, 1080);
  // Scan0 is kept past the unlock and the release only to be compared as an address; the memory
  // behind it is no longer this bitmap's.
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
  // With a stride that is a multiple of 8, row starts keep the same remainder modulo 8, so a first
  // row off an 8-byte boundary keeps all rows off the 32-byte ones. At width 8 the stride is 24: a
  // start of 4 gives 4, 28, 20, 12 and then 4 again, modulo 32.
  for (UINT width : {160u, 176u, 320u, 352u, 640u, 800u, 1280u, 1920u, 8u, 96u}) {
    // The second round can get the block the first one gave back, so the rule is tried on reused
    // memory as well.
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
  // Returned for comparing addresses only. After the Release below the block belongs to the pool,
  // and the caller must not read or write through it.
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
  // What a blank bitmap reads as, without row padding: 40 * 30 * 3 = 3600 zero bytes.
  const std::vector<uint8_t> black(size_t{w} * h * 3, 0);

  void* used = Dirty(factory_, w, h, 0xAB);
  IBitmapImage* read = NewBitmap(w, h);
  BitmapData data{};
  ASSERT_EQ(read->LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
  // Without this check the test could pass on fresh memory that happened to be zero, and would say
  // nothing about recycled blocks.
  EXPECT_EQ(data.Scan0, used) << "the memory came back from the pool";
  read->UnlockBits(&data);
  EXPECT_EQ(BitmapPixels(read), black);
  read->Release();

  // The bitmap before this one left its block blank, so the memory is dirtied anew ahead of each
  // way of reading it.
  Dirty(factory_, w, h, 0xAB);
  IBitmapImage* part = NewBitmap(w, h);
  IImageSink* sink = nullptr;
  ASSERT_EQ(part->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink)), S_OK);
  const RECT top{0, 0, static_cast<LONG>(w), 2};
  // Only rows 0 and 1 of 30 are fetched and filled through the sink. The other 28 must read as
  // zero, not as the 0xAB left in the block.
  ASSERT_EQ(sink->GetPixelDataBuffer(&top, PixelFormat24bppRGB, TRUE, &data), S_OK);
  for (int y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(data.Scan0) + y * data.Stride, 0x11, w * 3);
  sink->ReleasePixelDataBuffer(&data);
  sink->Release();
  std::vector<uint8_t> expected = black;
  // Two rows of 120 bytes, so the first 240 bytes are 0x11 and the remaining 3360 stay zero.
  std::fill(expected.begin(), expected.begin() + 2 * w * 3, 0x11);
  EXPECT_EQ(BitmapPixels(part), expected);
  part->Release();

  Dirty(factory_, w, h, 0xAB);
  IBitmapImage* drawn = NewBitmap(w, h);
  IImage* image = nullptr;
  ASSERT_EQ(drawn->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image)), S_OK);
  HDC dc = platform::CreateSurfaceDC(w, h);
  const RECT all{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  // Here Draw is the first to read the bitmap; nothing has locked it or written to it. A new
  // surface is white, so black all over means that blank pixels were really drawn.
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
  // A pixel the decoder skipped would hold zero or the old 0xAB and differ from the reference
  // picture. The bitmap in decoded is the caller's to release.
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
  // The limits are inclusive: 8192 * 4096 is 33554432, exactly 32 * 1024 * 1024, and passes, while
  // one more row is 8192 pixels too many. 8193 x 1 has few pixels but too long a side.
  for (const Case c :
       {Case{8192, 4096, ImageLimitNone}, Case{4096, 8192, ImageLimitNone}, Case{7680, 4320, ImageLimitNone},
        Case{8193, 1, ImageLimitSide}, Case{1, 8193, ImageLimitSide}, Case{8192, 4097, ImageLimitPixels}}) {
    IBitmapImage* bitmap = nullptr;
    HRESULT hr = factory_->CreateNewBitmap(c.width, c.height, PixelFormat24bppRGB, &bitmap);
    EXPECT_EQ(hr, c.limit == ImageLimitNone ? S_OK : E_OUTOFMEMORY) << c.width << "x" << c.height;
    EXPECT_EQ(ImageSizeLimit(c.width, c.height), c.limit) << c.width << "x" << c.height;
    // Released before the next case, so that only one of these is alive at a time: the 8192 x 4096
    // bitmap alone takes about 100 MB.
    if (bitmap != nullptr) bitmap->Release();
  }
}

// ---- drawing ------------------------------------------------------------------------

// A bitmap holding the test pattern (as BGR).
IBitmapImage* PatternBitmap(IImagingFactory* factory, int width, int height) {
  // The caller gets the only reference and has to release it; null means the bitmap could not be
  // created.
  IBitmapImage* bitmap = nullptr;
  if (FAILED(factory->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap))) return nullptr;
  const std::vector<uint8_t> rgb = testsupport::Pattern(width, height).pixels;
  BitmapData data{};
  bitmap->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data);
  for (int y = 0; y < height; ++y) {
    // The rows of the pattern follow each other without gaps, those of the bitmap are a stride
    // apart. At width 37 that is 111 bytes against 112, so the two need separate offsets.
    uint8_t* row = static_cast<uint8_t*>(data.Scan0) + y * data.Stride;
    for (int x = 0; x < width * 3; x += 3) {
      const uint8_t* p = &rgb[static_cast<size_t>(y) * width * 3 + x];
      // The pattern is RGB and the bitmap BGR: the first and third byte change places, green
      // stays.
      row[x] = p[2];
      row[x + 1] = p[1];
      row[x + 2] = p[0];
    }
  }
  bitmap->UnlockBits(&data);
  return bitmap;
}

// The pixel as 0xRRGGBB, from BGR rows without padding. Bytes 10, 20, 30 in hex become 0x302010,
// the form in which SurfacePixel gives its colours.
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
  // The same 37 x 21 as the bitmap, so nothing is scaled. It ends at 42, 46, inside the 60 x 50
  // surface, which leaves a margin on all sides to check for stray pixels.
  const RECT dst{5, 25, 5 + w, 25 + h};
  ASSERT_EQ(image->Draw(dc, &dst, nullptr), S_OK);

  const std::vector<uint8_t> source = BitmapPixels(bitmap);
  int sw = 0, sh = 0;
  const std::vector<uint8_t> surface = platform::ReadSurface(dc, &sw, &sh);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const bool inside = x >= 5 && x < 5 + w && y >= 25 && y < 25 + h;
      // Outside the destination the surface must still have the white it was created with.
      const uint32_t expected = inside ? PixelOf(source, w, x - 5, y - 25) : 0xFFFFFF;
      ASSERT_EQ(PixelOf(surface, sw, x, y), expected) << x << "," << y;
    }
  }
  // Clipped at the surface's edge: what fits is drawn.
  const RECT off_edge{40, 40, 40 + w, 40 + h};
  ASSERT_EQ(image->Draw(dc, &off_edge, nullptr), S_OK);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 59, 49, &rgb));
  // The last pixel of the surface, 59, 49, lies 19 columns and 9 rows into a picture placed at 40,
  // 40. Clipping must not shift or shrink what remains visible.
  EXPECT_EQ(rgb, PixelOf(source, w, 19, 9));

  // The surface and the destination are required; only the source rectangle may be null, which
  // stands for the whole image.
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

  // Exactly twice the size, 40 x 20; smaller, 7 x 5; and 51 x 37, where source pixels cover uneven
  // numbers of destination pixels.
  for (const RECT dst : {RECT{3, 4, 43, 24}, RECT{0, 0, 7, 5}, RECT{10, 2, 61, 39}}) {
    // A fresh surface for each destination, as the check outside the rectangle relies on a white
    // background.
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
        // Doubling both sides of the fraction keeps the half pixel of the centre in whole numbers.
        // For 10 rows drawn on 20, rows 0 and 1 give 10 / 40 and 30 / 40, source row 0, and row 2
        // gives 50 / 40, row 1. For 10 rows on 5, row 0 gives 10 / 10, row 1.
        const int sy = static_cast<int>((2 * (y - dst.top) + 1) * h / (2 * dh));
        ASSERT_EQ(got, PixelOf(source, w, sx, sy)) << x << "," << y;
      }
    }
    platform::DeleteSurfaceDC(dc);
  }

  // A part of the image, given in pixels.
  HDC dc = platform::CreateSurfaceDC(30, 30);
  // Both rectangles are 5 x 3, so the part is copied pixel for pixel: 1, 1 on the surface shows 4,
  // 2 of the image, and the far corner 5, 3 shows 8, 4.
  const RECT src{4, 2, 9, 5};
  const RECT dst{1, 1, 6, 4};
  ASSERT_EQ(image->Draw(dc, &dst, &src), S_OK);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 1, 1, &rgb));
  EXPECT_EQ(rgb, PixelOf(source, w, 4, 2));
  ASSERT_TRUE(platform::SurfacePixel(dc, 5, 3, &rgb));
  EXPECT_EQ(rgb, PixelOf(source, w, 8, 4));
  // Overlaps the image, which is 20 pixels wide, but runs on to column 25. A source beyond the
  // image is refused, unlike a destination beyond the surface, which is clipped.
  const RECT outside{15, 0, 25, 5};
  EXPECT_TRUE(FAILED(image->Draw(dc, &dst, &outside)));
  platform::DeleteSurfaceDC(dc);
  image->Release();
  bitmap->Release();
}

}  // namespace
