// The motion detector: the brightness formulas for every colour, the walks, the threshold and
// the locking of the two bitmaps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pipeline/frame_decode.h"
#include "pipeline/motion.h"
#include "platform/imaging.h"
#include "tests/pipeline/fake_imaging.h"

namespace {

using Bytes = std::vector<BYTE>;

// The formulas exactly as the detector defines them, in double precision.
double PreviousFormula(int b, int g, int r) { return (0.072169 * b + 0.212671 * r) + 0.71516 * g; }
// The weights match PreviousFormula and add up to 1, but the terms are summed in another order.
// Each addition rounds, so a sum that should be whole can land just above it and the ceiling goes
// up by one: grey 13 gives 14 here. Regrouping the terms would change results that the tests below
// compare exactly.
double CurrentFormula(int b, int g, int r) { return (0.71516 * g + 0.072169 * b) + 0.212671 * r; }

// The walk as written: brightness of both pixels by their formulas, the difference truncated
// to an integer, changed when its size is above 18.
unsigned long long ReferenceCount(const BYTE* current, int current_stride, const BYTE* previous,
                                  int previous_stride, int width, int height) {
  // With a width or height of zero or less the loops never run and the count stays 0.
  unsigned long long changed = 0;
  for (int y = 0; y < height; ++y) {
    // Strides are in bytes and may include padding, and the two bitmaps may have different ones.
    // Widening y first keeps the product from overflowing an int.
    const BYTE* c = current + static_cast<ptrdiff_t>(y) * current_stride;
    const BYTE* p = previous + static_cast<ptrdiff_t>(y) * previous_stride;
    for (int x = 0; x < width; ++x, c += 3, p += 3) {
      double before = std::ceil(PreviousFormula(p[0], p[1], p[2]));
      double now = std::ceil(CurrentFormula(c[0], c[1], c[2]));
      // Both values are whole after the ceiling, so the cast loses nothing. A pixel going from 151
      // to 133 is a step of 18 and is not counted; 151 to 132 is 19 and is, in either direction.
      int step = static_cast<int>(before - now);
      if (std::abs(step) > 18) ++changed;
    }
  }
  return changed;
}

// The portable walk is in the list unconditionally, the vector walks only where
// MotionWalkAvailable reports them. The tests that loop over this list therefore run on any
// machine, but cover a vector walk only on one that has it.
std::vector<DWORD> Walks() {
  std::vector<DWORD> walks = {MOTION_WALK_PORTABLE};
  if (MotionWalkAvailable(MOTION_WALK_AVX2)) walks.push_back(MOTION_WALK_AVX2);
  if (MotionWalkAvailable(MOTION_WALK_AVX512)) walks.push_back(MOTION_WALK_AVX512);
  return walks;
}

const char* WalkName(DWORD walk) {
  switch (walk) {
    case MOTION_WALK_AVX2:
      return "AVX2 walk";
    case MOTION_WALK_AVX512:
      return "AVX-512 walk";
    default:
      return "portable walk";
  }
}

// Worked through: 0.72169 for blue, 143.032 for green and 6.38013 for red make 150.13382, and the
// ceiling is 151. Rounding to nearest would give 150, so this colour also pins the ceiling.
TEST(Brightness, ExampleFromTheDetectorsDescription) {
  EXPECT_EQ(std::ceil(PreviousFormula(10, 200, 30)), 151.0);
  EXPECT_EQ(std::ceil(CurrentFormula(10, 200, 30)), 151.0);
  EXPECT_EQ(PreviousBrightness(10, 200, 30), 151);
  EXPECT_EQ(CurrentBrightness(10, 200, 30), 151);
}

#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in an #if of its own, because a preprocessor without __has_feature could
// not parse the call inside the condition that first asks whether it is defined.
#define UNDER_THREAD_SANITIZER 1
#endif
#endif

// Every colour, by both formulas: the fast form gives the double formula's ceiling in the
// arithmetic of every walk (the portable walk's is that of PreviousBrightness and
// CurrentBrightness). ThreadSanitizer looks for races and this test has none to offer: under it
// every seventh colour is checked, to keep the run short; the other builds check every colour.
TEST(Brightness, EveryColourByBothFormulasAndEveryWalk) {
#if defined(UNDER_THREAD_SANITIZER)
  const size_t kEvery = 7;
#else
  const size_t kEvery = 1;
#endif
  // This is 2^24 divided by kEvery, rounded up, so that the last partial step still gets a place:
  // 16777216 colours for 1, and 2396746 for 7, where the last n is 16777215.
  const size_t kCount = ((size_t{1} << 24) + kEvery - 1) / kEvery;
  // The products of the formulas, each rounded as the formula rounds it.
  double blue[256], green[256], red[256];
  // Looking the products up saves three multiplications for each of up to 16 million colours.
  for (int v = 0; v < 256; ++v) {
    blue[v] = 0.072169 * v;
    green[v] = 0.71516 * v;
    red[v] = 0.212671 * v;
  }
  // The sums of table entries must equal the formulas bit for bit, or the expected values below
  // would rest on a different rounding. One colour is tried for each order of addition before the
  // long loop starts.
  ASSERT_EQ((blue[10] + red[30]) + green[200], PreviousFormula(10, 200, 30));
  ASSERT_EQ((green[200] + blue[10]) + red[30], CurrentFormula(10, 200, 30));

  // Colour c = b | g << 8 | r << 16, in a scrambled order (an odd multiple modulo 2^24 takes every
  // colour once) so that the pixels a walk takes together differ in every channel.
  Bytes colours(3 * kCount);
  Bytes exact[2] = {Bytes(kCount), Bytes(kCount)};  // by the previous and the current formula
  // i is the place in the arrays, n the number that is scrambled into a colour. They differ only
  // when kEvery is above 1.
  for (size_t i = 0, n = 0; i < kCount; ++i, n += kEvery) {
    // The mask takes the product modulo 2^24, and a wrap of size_t does no harm because its range
    // is a multiple of that. For n = 1 the result is 0x3779B1, which is blue 177, green 121, red
    // 55.
    const size_t c = (n * 2654435761u) & 0xFFFFFF;
    const int b = static_cast<int>(c & 0xFF), g = static_cast<int>((c >> 8) & 0xFF),
              r = static_cast<int>(c >> 16);
    BYTE* pixel = &colours[3 * i];
    pixel[0] = static_cast<BYTE>(b);
    pixel[1] = static_cast<BYTE>(g);
    pixel[2] = static_cast<BYTE>(r);
    // The grouping of the additions must stay that of PreviousFormula here and of CurrentFormula
    // on the next line, as the ceiling can depend on it.
    exact[0][i] = static_cast<BYTE>(std::ceil((blue[b] + red[r]) + green[g]));
    exact[1][i] = static_cast<BYTE>(std::ceil((green[g] + blue[b]) + red[r]));
  }
  // White is the brightest colour: every brightness fits in a byte.
  EXPECT_EQ(std::ceil(PreviousFormula(255, 255, 255)), 255.0);
  EXPECT_EQ(std::ceil(CurrentFormula(255, 255, 255)), 255.0);

  // Index 0 holds the previous formula's results and index 1 the current one's, as in exact. The
  // buffers are reused, each walk writing over the results of the one before.
  Bytes fast[2] = {Bytes(kCount), Bytes(kCount)};
  for (DWORD walk : Walks()) {
    SCOPED_TRACE(WalkName(walk));
    MotionBrightness(colours.data(), static_cast<LONG>(kCount), fast[0].data(), fast[1].data(), walk);
    for (int f = 0; f < 2; ++f) {
      if (fast[f] == exact[f]) continue;
      // The search needs no bound: the two vectors have the same size and were just found unequal,
      // so a differing place exists.
      size_t first = 0;
      while (fast[f][first] == exact[f][first]) ++first;
      const BYTE* pixel = &colours[3 * first];
      ADD_FAILURE() << (f == 0 ? "previous" : "current") << " formula differs first at colour "
                    << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]) << ": "
                    << int(fast[f][first]) << " instead of " << int(exact[f][first]);
    }
  }
  // The scalar functions are the portable walk's own.
  for (size_t i = 0; i < kCount; i += 4099) {
    // A step of 4099 leaves some four thousand samples in the full run, enough to tie the scalar
    // functions to the values already checked for the walks.
    const BYTE* pixel = &colours[3 * i];
    EXPECT_EQ(PreviousBrightness(pixel[0], pixel[1], pixel[2]), exact[0][i]);
    EXPECT_EQ(CurrentBrightness(pixel[0], pixel[1], pixel[2]), exact[1][i]);
  }
}

TEST(MotionWalk, WalksAgreeWithTheFormulaOnAnyShape) {
  // The seed is fixed, so every run sees the same shapes and pixels and a failure can be repeated.
  std::mt19937 random(77);
  for (int round = 0; round < 60; ++round) {
    const int width = 1 + static_cast<int>(random() % 41);
    const int height = 1 + static_cast<int>(random() % 9);
    const int pad_now = static_cast<int>(random() % 3) * 4, pad_before = static_cast<int>(random() % 2) * 8;
    // The row is rounded up to a multiple of 4 bytes, then padded by 0, 4 or 8 more: a width of 5
    // has 15 bytes of pixels and a stride of 16, 20 or 24. The previous frame draws its own
    // padding, so a walk that used one stride for both frames would be caught.
    const int stride_now = (width * 3 + 3) / 4 * 4 + pad_now;
    const int stride_before = (width * 3 + 3) / 4 * 4 + pad_before;
    Bytes now(static_cast<size_t>(stride_now) * height), before(static_cast<size_t>(stride_before) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        BYTE* c = &now[static_cast<size_t>(y) * stride_now + 3 * x];
        BYTE* p = &before[static_cast<size_t>(y) * stride_before + 3 * x];
        // The previous pixel starts out random; the greys case below overwrites it.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(random());
        const int v = static_cast<int>(random() % 256);
        switch (random() % 5) {
          case 0:  // anything
            for (int k = 0; k < 3; ++k) c[k] = static_cast<BYTE>(random());
            break;
          case 1:  // greys on both sides, about a step apart
            p[0] = p[1] = p[2] = static_cast<BYTE>(v);
            // The change is 15 to 23 levels, on both sides of the limit of 18 where an error of
            // one in a brightness changes the count. Dark greys go up and light ones down, so v =
            // 100 becomes 115 to 123 and the clamp never cuts the step short.
            c[0] = c[1] = c[2] = static_cast<BYTE>(
                std::clamp(v + static_cast<int>(random() % 9) - 4 + (v < 128 ? 19 : -19), 0, 255));
            break;
          case 2:  // a small change of each channel
            // Each channel moves by -30 to 30. The clamp keeps 250 + 30 at 255; without it the
            // byte would wrap to 24 and the change would no longer be small.
            for (int k = 0; k < 3; ++k)
              c[k] = static_cast<BYTE>(std::clamp(p[k] + static_cast<int>(random() % 61) - 30, 0, 255));
            break;
          case 3:  // no change
            for (int k = 0; k < 3; ++k) c[k] = p[k];
            break;
          default:  // a grey now
            c[0] = c[1] = c[2] = static_cast<BYTE>(v);
            break;
        }
      }
    }
    const unsigned long long expected =
        ReferenceCount(now.data(), stride_now, before.data(), stride_before, width, height);
    for (DWORD walk : Walks()) {
      SCOPED_TRACE(std::string(WalkName(walk)) + " " + std::to_string(width) + "x" + std::to_string(height));
      EXPECT_EQ(CountChangedPixels(now.data(), stride_now, before.data(), stride_before, width, height, walk),
                expected);
    }
  }
}

TEST(MotionWalk, NoPixelsForZeroOrNegativeSizes) {
  Bytes a(64 * 3, 0), b(64 * 3, 255);
  for (DWORD walk : Walks()) {
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 0, 1, walk), 0u);
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 64, 0, walk), 0u);
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, -1, 1, walk), 0u);
    // The same buffers with a real size count all 64 pixels, which shows that the zeros above come
    // from the sizes and not from equal pixels.
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 64, 1, walk), 64u);
  }
}

// ---- DetectMotion with bitmaps --------------------------------------------------------------------

class DetectMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = fakeimaging::RealFactory();
    ASSERT_NE(factory_, nullptr);
  }
  // Wrappers and real bitmaps are released first, then the factory. Only after that can the count
  // of live fakes be expected to be 0, so a reference left over on a wrapper fails the test that
  // left it.
  void TearDown() override {
    for (IBitmapImage* b : bitmaps_) b->Release();
    factory_->Release();
    EXPECT_EQ(fakeimaging::LiveFakes(), 0);
  }
  // A bitmap of one colour; set() may change pixels after that.
  IBitmapImage* Bitmap(int width, int height, BYTE grey,
                       const std::function<void(int x, int y, BYTE* px)>& set = {}) {
    // The fixture owns the bitmap through bitmaps_ and releases it in TearDown, so a test must not
    // release what it gets from here.
    IBitmapImage* bitmap = nullptr;
    EXPECT_EQ(factory_->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap), S_OK);
    RECT all{0, 0, width, height};
    BitmapData data;
    memset(&data, 0, sizeof data);
    EXPECT_EQ(bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat24bppRGB, &data), S_OK);
    for (int y = 0; y < height; ++y) {
      // Rows are found by the stride the lock reports, which may be more than 3 * width.
      BYTE* row = static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      for (int x = 0; x < width; ++x) {
        BYTE* px = row + 3 * x;
        px[0] = px[1] = px[2] = grey;
        if (set) set(x, y, px);
      }
    }
    // The write lock ends before the bitmap is handed out, since DetectMotion takes locks of its
    // own.
    bitmap->UnlockBits(&data);
    bitmaps_.push_back(bitmap);
    return bitmap;
  }
  // The first n pixels (row by row) set to grey v.
  IBitmapImage* FirstPixels(int width, int height, int n, BYTE v) {
    // For 320x240 and n = 4608 this fills 14 whole rows and 128 pixels of the next; the rest stays
    // black.
    return Bitmap(width, height, 0, [=](int x, int y, BYTE* px) {
      if (y * width + x < n) px[0] = px[1] = px[2] = v;
    });
  }
  IBitmapImage* Wrap(IBitmapImage* real, std::shared_ptr<fakeimaging::Script> script,
                     std::shared_ptr<fakeimaging::Calls> calls) {
    // The real bitmap is already in bitmaps_ and is released from there. The extra reference is
    // for the wrapper, which is released separately.
    real->AddRef();
    IBitmapImage* fake = fakeimaging::WrapBitmap(real, std::move(script), std::move(calls));
    bitmaps_.push_back(fake);
    return fake;
  }
  static FrameInfo Info(int width, int height, PixelFormat format = PixelFormat24bppRGB) {
    // FrameInfo takes the height first, the reverse of this helper's parameters.
    return FrameInfo{height, width, format};
  }

  IImagingFactory* factory_ = nullptr;
  std::vector<IBitmapImage*> bitmaps_;
};

TEST_F(DetectMotionTest, IdenticalFramesAreNoMotion) {
  auto scene = [](int x, int y, BYTE* px) {
    px[0] = static_cast<BYTE>(x);
    px[1] = static_cast<BYTE>(y);
    px[2] = static_cast<BYTE>(x ^ y);
  };
  IBitmapImage* a = Bitmap(320, 240, 0, scene);
  IBitmapImage* b = Bitmap(320, 240, 0, scene);
  FrameInfo info = Info(320, 240);
  EXPECT_FALSE(DetectMotion(a, b, &info, MOTION_SENSITIVITY));
  EXPECT_FALSE(DetectMotion(a, a, &info, 0)) << "nothing changed is never more than a threshold of 0";
}

// The threshold is 6% of the pixels and the count must exceed it. 320x240 gives exactly 4608, so
// 4608 changed pixels are not motion and 4609 are. 176x144 gives 1520.64, which lies between 1520
// and 1521.
TEST_F(DetectMotionTest, ThresholdIsSixPercentAtSensitivity10) {
  struct Case {
    int width, height, changed;
    BOOL motion;
  };
  const Case cases[] = {
      {320, 240, 4608, FALSE},
      {320, 240, 4609, TRUE},
      {176, 144, 1520, FALSE},
      {176, 144, 1521, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.changed));
    IBitmapImage* before = Bitmap(c.width, c.height, 0);
    // Grey 19 on black is the smallest step that counts, so exactly c.changed pixels are counted,
    // whichever frame comes first.
    IBitmapImage* now = FirstPixels(c.width, c.height, c.changed, 19);
    FrameInfo info = Info(c.width, c.height);
    EXPECT_EQ(DetectMotion(now, before, &info, MOTION_SENSITIVITY), c.motion);
    EXPECT_EQ(DetectMotion(before, now, &info, MOTION_SENSITIVITY), c.motion) << "the other way round";
  }
}

TEST_F(DetectMotionTest, ABrightnessStepOf18DoesNotCount19Does) {
  FrameInfo one = Info(1, 1);  // threshold 0: one changed pixel is motion
  IBitmapImage* black = Bitmap(1, 1, 0);
  EXPECT_FALSE(DetectMotion(Bitmap(1, 1, 18), black, &one, MOTION_SENSITIVITY));
  EXPECT_TRUE(DetectMotion(Bitmap(1, 1, 19), black, &one, MOTION_SENSITIVITY));
  EXPECT_FALSE(DetectMotion(black, Bitmap(1, 1, 18), &one, MOTION_SENSITIVITY));
  EXPECT_TRUE(DetectMotion(black, Bitmap(1, 1, 19), &one, MOTION_SENSITIVITY));
  // Grey 13 is 14 by the current frame's formula: 32 -> 13 moves by 18 only.
  EXPECT_FALSE(DetectMotion(Bitmap(1, 1, 13), Bitmap(1, 1, 32), &one, MOTION_SENSITIVITY));
  // The current grey 13 counts as 14, and 33 - 14 is 19, just over the limit.
  EXPECT_TRUE(DetectMotion(Bitmap(1, 1, 13), Bitmap(1, 1, 33), &one, MOTION_SENSITIVITY));
}

// The threshold grows in proportion to the sensitivity: 1000 pixels give 6 for each unit. With 60
// changed pixels, 54 is exceeded and 60 is only reached.
TEST_F(DetectMotionTest, SensitivityScalesTheThreshold) {
  IBitmapImage* before = Bitmap(100, 10, 0);
  IBitmapImage* now = FirstPixels(100, 10, 60, 200);  // 60 of 1000 pixels
  FrameInfo info = Info(100, 10);
  EXPECT_TRUE(DetectMotion(now, before, &info, 9));    // threshold 54
  EXPECT_FALSE(DetectMotion(now, before, &info, 10));  // threshold 60
  EXPECT_TRUE(DetectMotion(now, before, &info, 0));
  // The largest value has to act as a threshold out of reach. Taken as -1 it would make any frame
  // count as motion.
  EXPECT_FALSE(DetectMotion(now, before, &info, 0xFFFFFFFFu));
}

TEST_F(DetectMotionTest, ZeroOrNegativeSizesAreNoMotion) {
  IBitmapImage* before = Bitmap(8, 8, 0);
  IBitmapImage* now = Bitmap(8, 8, 255);
  for (FrameInfo info : {Info(0, 8), Info(8, 0), Info(0, 0), Info(-8, 8), Info(8, -8)}) {
    SCOPED_TRACE(std::to_string(info.lWidth) + "x" + std::to_string(info.lHeight));
    EXPECT_FALSE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
  }
  FrameInfo all = Info(8, 8);
  // The same two bitmaps are motion at their true size, so the sizes alone decided the cases
  // above.
  EXPECT_TRUE(DetectMotion(now, before, &all, MOTION_SENSITIVITY));
}

TEST_F(DetectMotionTest, LocksPreviousThenCurrentReadOnly) {
  // Both wrappers write to one Calls object, so its log shows the order of locks across the two
  // bitmaps.
  auto calls = std::make_shared<fakeimaging::Calls>();
  auto before_script = std::make_shared<fakeimaging::Script>();
  before_script->name = "previous";
  auto now_script = std::make_shared<fakeimaging::Script>();
  now_script->name = "current";
  IBitmapImage* before = Wrap(Bitmap(24, 16, 0), before_script, calls);
  IBitmapImage* now = Wrap(Bitmap(24, 16, 255), now_script, calls);
  FrameInfo info = Info(24, 16);
  EXPECT_TRUE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
  // DetectMotion takes the current frame as its first argument but locks the previous one first,
  // and unlocks in that same order.
  EXPECT_EQ(calls->log,
            (std::vector<std::string>{"lock previous", "lock current", "unlock previous", "unlock current"}));
  EXPECT_EQ(calls->lock_reserved_not_zero.load(), 0);
  ASSERT_EQ(calls->locks.size(), 2u);
  for (const fakeimaging::Calls::Lock& lock : calls->locks) {
    EXPECT_EQ(lock.rect.left, 0);
    EXPECT_EQ(lock.rect.top, 0);
    EXPECT_EQ(lock.rect.right, 24);
    EXPECT_EQ(lock.rect.bottom, 16);
    EXPECT_EQ(lock.flags, static_cast<UINT>(ImageLockModeRead));
    EXPECT_EQ(lock.format, PixelFormat24bppRGB);
  }
}

TEST_F(DetectMotionTest, CurrentFrameThatCannotBeLockedIsNoChange) {
  auto calls = std::make_shared<fakeimaging::Calls>();
  auto before_script = std::make_shared<fakeimaging::Script>();
  before_script->name = "previous";
  auto now_script = std::make_shared<fakeimaging::Script>();
  now_script->name = "current";
  now_script->lock_fails = true;
  IBitmapImage* before = Wrap(Bitmap(16, 16, 0), before_script, calls);
  IBitmapImage* now = Wrap(Bitmap(16, 16, 255), now_script, calls);
  FrameInfo info = Info(16, 16);
  // With a sensitivity of 0 a single counted pixel would be motion, so FALSE here means that
  // nothing was counted although the frames are black and white.
  EXPECT_FALSE(DetectMotion(now, before, &info, 0));
  // The lock already held on the previous frame is given back, and the current one, never locked,
  // is not unlocked.
  EXPECT_EQ(calls->log, (std::vector<std::string>{"lock previous", "lock current", "unlock previous"}));
}

TEST_F(DetectMotionTest, PreviousFrameThatCannotBeLockedIsNoMotion) {
  auto calls = std::make_shared<fakeimaging::Calls>();
  auto before_script = std::make_shared<fakeimaging::Script>();
  before_script->name = "previous";
  before_script->lock_fails = true;
  auto now_script = std::make_shared<fakeimaging::Script>();
  now_script->name = "current";
  IBitmapImage* before = Wrap(Bitmap(16, 16, 0), before_script, calls);
  IBitmapImage* now = Wrap(Bitmap(16, 16, 255), now_script, calls);
  FrameInfo info = Info(16, 16);
  EXPECT_FALSE(DetectMotion(now, before, &info, 0));
  // After the first lock fails the current frame is not touched at all, and there is nothing to
  // unlock.
  EXPECT_EQ(calls->log, (std::vector<std::string>{"lock previous"}));
}

TEST_F(DetectMotionTest, PreviousFrameSmallerThanTheCurrentIsNoMotion) {
  IBitmapImage* before = Bitmap(8, 8, 0);
  IBitmapImage* now = Bitmap(16, 16, 255);
  // The info describes the larger frame. Walking 16x16 pixels of an 8x8 bitmap would read past its
  // end, so the answer has to be no motion.
  FrameInfo info = Info(16, 16);
  EXPECT_FALSE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
}

TEST_F(DetectMotionTest, OtherPixelFormatsAreNeverWalked) {
  auto calls = std::make_shared<fakeimaging::Calls>();
  // One script serves both wrappers, as this test counts locks and does not tell the bitmaps
  // apart.
  auto script = std::make_shared<fakeimaging::Script>();
  IBitmapImage* before = Wrap(Bitmap(16, 16, 0), script, calls);
  IBitmapImage* now = Wrap(Bitmap(16, 16, 255), script, calls);
  for (PixelFormat format : {PixelFormat32bppRGB, PixelFormatUndefined}) {
    FrameInfo info = Info(16, 16, format);
    EXPECT_FALSE(DetectMotion(now, before, &info, 0));
  }
  // Both bitmaps really are 24-bit, so the format in FrameInfo alone turns them away, before any
  // lock is taken.
  EXPECT_EQ(calls->lock_bits.load(), 0);
}

}  // namespace
