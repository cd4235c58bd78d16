/*
 * Decides whether two decoded frames differ enough to count as motion. DetectMotion locks both
 * bitmaps, has CountChangedPixels compare them row by row, unlocks them and holds the count
 * against MotionThreshold. The counting goes to the walk that ChosenWalk picks for the processor
 * at each call, so no choice is stored. The remaining entry points give the brightness of single
 * pixels or of a row through the same arithmetic.
 */
#include "pipeline/motion.h"

#include <cstring>

#include "pipeline/motion_walk.h"

// The bytes are laid out as in a 24-bit bitmap, blue first, because Brightness reads them by
// position. The exact sum is common to both formulas; only the grey corrections passed in differ.
LONG PreviousBrightness(BYTE blue, BYTE green, BYTE red) {
  BYTE pixel[3] = {blue, green, red};
  return Brightness(pixel, kPreviousGreyFix);
}

LONG CurrentBrightness(BYTE blue, BYTE green, BYTE red) {
  BYTE pixel[3] = {blue, green, red};
  return Brightness(pixel, kCurrentGreyFix);
}

static ULONGLONG CountPortable(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                               ptrdiff_t previous_stride, LONG width, LONG height) {
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    changed += CountRowPortable(current, previous, 0, width);
    // Strides are signed, so rows stored bottom-up, with a negative stride, are walked just as
    // well.
    current += current_stride;
    previous += previous_stride;
  }
  return changed;
}

BOOL MotionWalkAvailable(DWORD walk) {
  switch (walk) {
    case MOTION_WALK_AUTO:
    case MOTION_WALK_PORTABLE:
      return TRUE;
#if MOTION_HAVE_X86_WALKS
    case MOTION_WALK_AVX2:
      return __builtin_cpu_supports("avx2") ? TRUE : FALSE;
    case MOTION_WALK_AVX512:
      // The AVX-512 functions are built for all four features, so a processor lacking even one of
      // them could hit an illegal instruction.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni")
                 ? TRUE
                 : FALSE;
#endif
    default:
      return FALSE;
  }
}

// The walk asked for when this processor has it, else the widest it has.
static DWORD ChosenWalk(DWORD walk) {
  // A walk this processor lacks falls through to the automatic choice: AVX-512 asked for where
  // only AVX2 exists gives AVX2. The list below must stay ordered widest first.
  if (walk != MOTION_WALK_AUTO && MotionWalkAvailable(walk)) return walk;
  for (DWORD widest : {MOTION_WALK_AVX512, MOTION_WALK_AVX2})
    if (MotionWalkAvailable(widest)) return widest;
  return MOTION_WALK_PORTABLE;
}

ULONGLONG CountChangedPixels(const BYTE* current, INT current_stride, const BYTE* previous,
                             INT previous_stride, LONG width, LONG height, DWORD walk) {
  if (width <= 0 || height <= 0) return 0;
  switch (ChosenWalk(walk)) {
#if MOTION_HAVE_X86_WALKS
    case MOTION_WALK_AVX512:
      return CountAvx512(current, current_stride, previous, previous_stride, width, height);
    case MOTION_WALK_AVX2:
      return CountAvx2(current, current_stride, previous, previous_stride, width, height);
#endif
    default:
      return CountPortable(current, current_stride, previous, previous_stride, width, height);
  }
}

void MotionBrightness(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current, DWORD walk) {
  switch (ChosenWalk(walk)) {
#if MOTION_HAVE_X86_WALKS
    case MOTION_WALK_AVX512:
      BrightnessRowAvx512(pixels, count, previous, current);
      return;
    case MOTION_WALK_AVX2:
      BrightnessRowAvx2(pixels, count, previous, current);
      return;
#endif
    default:
      BrightnessRowPortable(pixels, 0, count, previous, current);
  }
}

// ---- The detector -------------------------------------------------------------------------------

// Pixels that must change for motion: ((width * height) * sensitivity) * 0.006, truncated to a
// 32-bit number (held at its limits beyond them).
static LONGLONG MotionThreshold(LONG width, LONG height, DWORD sensitivity) {
  // Multiplied as doubles, since the product can exceed 32 bits. 640 x 480 at sensitivity 10 gives
  // 3072000, times 0.006 is 18432, so 18433 changed pixels are needed.
  double threshold =
      (static_cast<double>(width) * static_cast<double>(height)) * static_cast<double>(sensitivity);
  threshold = threshold * 0.006;
  // Limited before the cast, because converting a double outside the range of LONG is undefined.
  if (threshold >= 2147483647.0) return 2147483647;
  if (threshold <= -2147483648.0) return -2147483647 - 1;
  return static_cast<LONG>(threshold);
}

BOOL DetectMotion(IBitmapImage* current, IBitmapImage* previous, const FrameInfo* info, DWORD sensitivity) {
  // The walk takes 3 bytes a pixel; another format is never compared.
  if (info->pixelFormat != PixelFormat24bppRGB) return FALSE;
  RECT rect = {0, 0, info->lWidth, info->lHeight};

  BitmapData before;
  memset(&before, 0, sizeof before);
  before.Reserved = 0;
  if (previous->LockBits(&rect, ImageLockModeRead, info->pixelFormat, &before) != S_OK) return FALSE;
  if (before.Scan0 == nullptr) {
    // The lock itself succeeded, so it has to be undone even though it gave no pixels.
    previous->UnlockBits(&before);
    return FALSE;
  }

  BitmapData now;
  memset(&now, 0, sizeof now);
  now.Reserved = 0;
  BOOL current_locked = current->LockBits(&rect, ImageLockModeRead, info->pixelFormat, &now) == S_OK;
  if (current_locked && now.Scan0 == nullptr) {
    current->UnlockBits(&now);
    current_locked = FALSE;
  }
  // Without the current frame's rows the previous frame's stand in: nothing changed.
  const BYTE* now_rows = static_cast<const BYTE*>(current_locked ? now.Scan0 : before.Scan0);
  INT now_stride = current_locked ? now.Stride : before.Stride;

  // When the previous rows stand in, both formulas run on the same pixels. They differ by at most
  // 1 there, for greys, far below the step of 18, so the count is 0.
  ULONGLONG changed = CountChangedPixels(now_rows, now_stride, static_cast<const BYTE*>(before.Scan0),
                                         before.Stride, info->lWidth, info->lHeight, MOTION_WALK_AUTO);

  // Unlocked only after the count, as the row pointers hold only while the bitmaps are locked.
  previous->UnlockBits(&before);
  if (current_locked) current->UnlockBits(&now);

  LONGLONG threshold = MotionThreshold(info->lWidth, info->lHeight, sensitivity);
  return static_cast<LONGLONG>(changed) > threshold ? TRUE : FALSE;
}
