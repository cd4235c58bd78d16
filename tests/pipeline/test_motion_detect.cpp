// DetectMotion over two bitmaps: the threshold, the sensitivity, a step of 18 against one of 19,
// and the locking of the two bitmaps.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/frame_decode.h"
#include "pipeline/motion.h"
#include "platform/imaging.h"
#include "tests/pipeline/fake_imaging.h"

namespace {

// Checks DetectMotion by building pairs of 24-bit bitmaps whose number of changed pixels is known,
// then asking for the verdict. The fixture owns what its helpers create: Bitmap() and Wrap() put
// each bitmap on one list, and TearDown releases that list, so a test passes the pointers on
// without releasing them. Wrap() puts a recording fake in front of a real bitmap, for the tests
// that look at lock calls or make a lock fail. The current frame is the first argument of
// DetectMotion and the previous frame the second.
class DetectMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = fakeimaging::RealFactory();
    ASSERT_NE(factory_, nullptr);
  }
  // The fakes are counted last, because those made by Wrap() are on the list and live until the
  // loop has released them.
  void TearDown() override {
    for (IBitmapImage* b : bitmaps_) b->Release();
    factory_->Release();
    EXPECT_EQ(fakeimaging::LiveFakes(), 0);
  }
  // A bitmap of one colour; set() may change pixels after that.
  IBitmapImage* Bitmap(int width, int height, BYTE grey,
                       const std::function<void(int x, int y, BYTE* px)>& set = {}) {
    IBitmapImage* bitmap = nullptr;
    EXPECT_EQ(factory_->CreateNewBitmap(width, height, PixelFormat24bppRGB, &bitmap), S_OK);
    RECT all{0, 0, width, height};
    BitmapData data;
    memset(&data, 0, sizeof data);
    EXPECT_EQ(bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat24bppRGB, &data), S_OK);
    for (int y = 0; y < height; ++y) {
      // Rows are found by the stride the lock returned, not by 3 * width, since a row may be
      // padded. The cast makes the product pointer-sized before it is added.
      BYTE* row = static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      for (int x = 0; x < width; ++x) {
        BYTE* px = row + 3 * x;
        px[0] = px[1] = px[2] = grey;
        // Runs after the grey fill, so a callback that leaves a pixel alone keeps the base colour.
        // FirstPixels depends on this for its black remainder.
        if (set) set(x, y, px);
      }
    }
    bitmap->UnlockBits(&data);
    bitmaps_.push_back(bitmap);
    return bitmap;
  }
  // The first n pixels (row by row) set to grey v.
  IBitmapImage* FirstPixels(int width, int height, int n, BYTE v) {
    // Pixels are numbered y * width + x. With width 320 and n = 4608 that sets 14 full rows and
    // the first 128 pixels of the next.
    return Bitmap(width, height, 0, [=](int x, int y, BYTE* px) {
      if (y * width + x < n) px[0] = px[1] = px[2] = v;
    });
  }
  IBitmapImage* Wrap(IBitmapImage* real, std::shared_ptr<fakeimaging::Script> script,
                     std::shared_ptr<fakeimaging::Calls> calls) {
    // The real bitmap is already on the list, which gives up one reference; the wrapper needs
    // another of its own.
    real->AddRef();
    IBitmapImage* fake = fakeimaging::WrapBitmap(real, std::move(script), std::move(calls));
    bitmaps_.push_back(fake);
    return fake;
  }
  static FrameInfo Info(int width, int height, PixelFormat format = PixelFormat24bppRGB) {
    // Height comes first in FrameInfo, the reverse of this helper's parameters.
    return FrameInfo{height, width, format};
  }

  IImagingFactory* factory_ = nullptr;
  std::vector<IBitmapImage*> bitmaps_;
};

TEST_F(DetectMotionTest, IdenticalFramesAreNoMotion) {
  // Neighbouring pixels differ here, so comparing a pixel with the wrong column or row would show
  // as change, which a flat picture would hide.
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

// The count must exceed the threshold, not just reach it. For 320x240, 6 % of 76800 is exactly
// 4608, so 4608 is still and 4609 is motion. For 176x144 it is 1520.64, so 1520 falls short and
// 1521 passes.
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
    // Grey 19 on black is the smallest step that counts, so the number of set pixels is the number
    // of changed ones.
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
  // One grey more in the previous frame makes the step 33 to 14, which is 19 and counts.
  EXPECT_TRUE(DetectMotion(Bitmap(1, 1, 13), Bitmap(1, 1, 33), &one, MOTION_SENSITIVITY));
}

TEST_F(DetectMotionTest, SensitivityScalesTheThreshold) {
  IBitmapImage* before = Bitmap(100, 10, 0);
  IBitmapImage* now = FirstPixels(100, 10, 60, 200);  // 60 of 1000 pixels
  FrameInfo info = Info(100, 10);
  EXPECT_TRUE(DetectMotion(now, before, &info, 9));    // threshold 54
  EXPECT_FALSE(DetectMotion(now, before, &info, 10));  // threshold 60
  EXPECT_TRUE(DetectMotion(now, before, &info, 0));
  // The largest sensitivity must still give a threshold of at least 60; one that wrapped round to
  // a small or negative value would report motion here.
  EXPECT_FALSE(DetectMotion(now, before, &info, 0xFFFFFFFFu));
}

TEST_F(DetectMotionTest, ZeroOrNegativeSizesAreNoMotion) {
  IBitmapImage* before = Bitmap(8, 8, 0);
  IBitmapImage* now = Bitmap(8, 8, 255);
  // Every pixel differs between the two bitmaps, so only the size can make the answer FALSE. The
  // 8x8 call after the loop proves that the same pair is motion.
  for (FrameInfo info : {Info(0, 8), Info(8, 0), Info(0, 0), Info(-8, 8), Info(8, -8)}) {
    SCOPED_TRACE(std::to_string(info.lWidth) + "x" + std::to_string(info.lHeight));
    EXPECT_FALSE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
  }
  FrameInfo all = Info(8, 8);
  EXPECT_TRUE(DetectMotion(now, before, &all, MOTION_SENSITIVITY));
}

TEST_F(DetectMotionTest, LocksPreviousThenCurrentReadOnly) {
  // Both fakes share one record, so the log shows the order of calls across the two bitmaps.
  auto calls = std::make_shared<fakeimaging::Calls>();
  auto before_script = std::make_shared<fakeimaging::Script>();
  before_script->name = "previous";
  auto now_script = std::make_shared<fakeimaging::Script>();
  now_script->name = "current";
  IBitmapImage* before = Wrap(Bitmap(24, 16, 0), before_script, calls);
  IBitmapImage* now = Wrap(Bitmap(24, 16, 255), now_script, calls);
  FrameInfo info = Info(24, 16);
  EXPECT_TRUE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
  EXPECT_EQ(calls->log,
            (std::vector<std::string>{"lock previous", "lock current", "unlock previous", "unlock current"}));
  EXPECT_EQ(calls->lock_reserved_not_zero.load(), 0);
  // Without exactly two locks the loop below could pass while checking too little.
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
  // Sensitivity 0 makes a single changed pixel enough, so FALSE can only come from the failed
  // lock. The previous frame, locked first, must still be unlocked; the current one never was
  // locked and must not be.
  EXPECT_FALSE(DetectMotion(now, before, &info, 0));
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
  // The first lock failed, so the current frame is not tried and there is nothing to unlock.
  EXPECT_EQ(calls->log, (std::vector<std::string>{"lock previous"}));
}

TEST_F(DetectMotionTest, PreviousFrameSmallerThanTheCurrentIsNoMotion) {
  IBitmapImage* before = Bitmap(8, 8, 0);
  IBitmapImage* now = Bitmap(16, 16, 255);
  // The size describes the current frame, so the area to compare reaches past the 8x8 previous
  // bitmap.
  FrameInfo info = Info(16, 16);
  EXPECT_FALSE(DetectMotion(now, before, &info, MOTION_SENSITIVITY));
}

TEST_F(DetectMotionTest, OtherPixelFormatsAreNeverWalked) {
  auto calls = std::make_shared<fakeimaging::Calls>();
  auto script = std::make_shared<fakeimaging::Script>();
  IBitmapImage* before = Wrap(Bitmap(16, 16, 0), script, calls);
  IBitmapImage* now = Wrap(Bitmap(16, 16, 255), script, calls);
  for (PixelFormat format : {PixelFormat32bppRGB, PixelFormatUndefined}) {
    FrameInfo info = Info(16, 16, format);
    EXPECT_FALSE(DetectMotion(now, before, &info, 0));
  }
  // Bitmap() fills the real bitmap before it is wrapped, so its own lock is not counted and zero
  // means that DetectMotion turned the format down before locking either frame.
  EXPECT_EQ(calls->lock_bits.load(), 0);
}

}  // namespace
