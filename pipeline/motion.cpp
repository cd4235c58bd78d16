#include "pipeline/motion.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOTION_HAVE_AVX2 1
#else
#define MOTION_HAVE_AVX2 0
#endif

// ---- The two formulas, as the detector defines them ---------------------------------------------

static constexpr double PreviousFormula(int blue, int green, int red) {
  return (0.072169 * blue + 0.212671 * red) + 0.71516 * green;
}
static constexpr double CurrentFormula(int blue, int green, int red) {
  return (0.71516 * green + 0.072169 * blue) + 0.212671 * red;
}
// ceil for 0 <= x < 2^52, usable while the program is built.
static constexpr double CeilOf(double x) {
  double whole = static_cast<double>(static_cast<long long>(x));
  return whole < x ? whole + 1 : whole;
}

// ---- The exact integer form ---------------------------------------------------------------------
// Weights times 10^6: the sum S is exact, and ceil(S / 10^6) is the exact brightness. The double
// formulas agree with it except where S / 10^6 is a whole number: for greys only (b = g = r = v,
// S = 10^6 v), where a formula may come out one unit in the last place above v and so round up.

#define WEIGHT_BLUE 72169u
#define WEIGHT_GREEN 715160u
#define WEIGHT_RED 212671u
#define WEIGHT_SCALE 1000000u
static_assert(WEIGHT_BLUE + WEIGHT_GREEN + WEIGHT_RED == WEIGHT_SCALE);

struct GreyFix {
  BYTE add[256];  // what the formula's ceiling adds to the grey's exact brightness v
  DWORD bits[8];  // the same as a bit set
  bool whole;     // every correction is 0 or 1
  bool any;       // some grey has one
};

template <bool kCurrent>
static constexpr GreyFix MakeGreyFix() {
  GreyFix fix{};
  fix.whole = true;
  for (int v = 0; v < 256; ++v) {
    double formula = kCurrent ? CurrentFormula(v, v, v) : PreviousFormula(v, v, v);
    double add = CeilOf(formula) - v;
    if (add != 0 && add != 1) fix.whole = false;
    fix.add[v] = static_cast<BYTE>(add);
    if (add == 1) fix.bits[v >> 5] |= 1u << (v & 31);
    if (add != 0) fix.any = true;
  }
  return fix;
}
static constexpr GreyFix kPreviousGreyFix = MakeGreyFix<false>();
static constexpr GreyFix kCurrentGreyFix = MakeGreyFix<true>();
static_assert(kPreviousGreyFix.whole && kCurrentGreyFix.whole, "a grey's brightness is v or v + 1");

static inline DWORD ExactBrightness(DWORD blue, DWORD green, DWORD red) {
  DWORD sum = WEIGHT_BLUE * blue + WEIGHT_GREEN * green + WEIGHT_RED * red;
  return (sum + (WEIGHT_SCALE - 1)) / WEIGHT_SCALE;
}

static inline LONG Brightness(const BYTE* pixel, const GreyFix& fix) {
  DWORD blue = pixel[0], green = pixel[1], red = pixel[2];
  DWORD grey = (blue == green && green == red) ? fix.add[green] : 0;
  return static_cast<LONG>(ExactBrightness(blue, green, red) + grey);
}

LONG PreviousBrightness(BYTE blue, BYTE green, BYTE red) {
  BYTE pixel[3] = {blue, green, red};
  return Brightness(pixel, kPreviousGreyFix);
}

LONG CurrentBrightness(BYTE blue, BYTE green, BYTE red) {
  BYTE pixel[3] = {blue, green, red};
  return Brightness(pixel, kCurrentGreyFix);
}

static inline bool Changed(LONG previous, LONG current) {
  LONG step = previous - current;
  return step > MOTION_PIXEL_STEP || step < -MOTION_PIXEL_STEP;
}

// Pixels [from, width) of one row.
static ULONGLONG CountRowPortable(const BYTE* current, const BYTE* previous, LONG from, LONG width) {
  ULONGLONG changed = 0;
  for (LONG x = from; x < width; ++x) {
    const BYTE* p = previous + 3 * static_cast<ptrdiff_t>(x);
    const BYTE* c = current + 3 * static_cast<ptrdiff_t>(x);
    changed += Changed(Brightness(p, kPreviousGreyFix), Brightness(c, kCurrentGreyFix)) ? 1 : 0;
  }
  return changed;
}

static ULONGLONG CountPortable(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                               ptrdiff_t previous_stride, LONG width, LONG height) {
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    changed += CountRowPortable(current, previous, 0, width);
    current += current_stride;
    previous += previous_stride;
  }
  return changed;
}

#if MOTION_HAVE_AVX2
// Eight pixels at a time. Each pixel's channels are spread into 32-bit lanes, the exact sum is
// formed with 32-bit products, and its ceiling over 10^6 is taken in two exact steps.
#define AVX2_TARGET __attribute__((target("avx2")))

template <bool kGreyFix>
AVX2_TARGET static inline __m256i BrightnessAvx2(const BYTE* pixels, __m256i fix_bits) {
  // Bytes 0-15 in the low half, 8-23 in the high half: pixels 0-3 and 4-7 in reach of each.
  __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8)), 1);
  const __m256i take_blue = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                             4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i one_byte = _mm256_set1_epi32(1);
  __m256i blue = _mm256_shuffle_epi8(bytes, take_blue);
  __m256i green = _mm256_shuffle_epi8(bytes, _mm256_add_epi32(take_blue, one_byte));
  __m256i red = _mm256_shuffle_epi8(bytes, _mm256_add_epi32(take_blue, _mm256_set1_epi32(2)));

  __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(blue, _mm256_set1_epi32(WEIGHT_BLUE)),
                                 _mm256_mullo_epi32(green, _mm256_set1_epi32(WEIGHT_GREEN)));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(red, _mm256_set1_epi32(WEIGHT_RED)));
  // ceil(sum / 10^6) = ceil(ceil(sum / 64) / 15625); the inner quotient is below 2^22, exact in
  // a float, and (y + 0.5) / 15625 by the float reciprocal truncates to floor(y / 15625) for every
  // y that occurs (checked for every sum up to 255 * 10^6).
  __m256i sixtyfourths = _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(63)), 6);
  __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(sixtyfourths, _mm256_set1_epi32(15625 - 1)));
  __m256i brightness = _mm256_cvttps_epi32(
      _mm256_mul_ps(_mm256_add_ps(y, _mm256_set1_ps(0.5f)), _mm256_set1_ps(1.0f / 15625.0f)));

  if (!kGreyFix) return brightness;
  __m256i grey = _mm256_and_si256(_mm256_cmpeq_epi32(blue, green), _mm256_cmpeq_epi32(green, red));
  __m256i word = _mm256_permutevar8x32_epi32(fix_bits, _mm256_srli_epi32(green, 5));
  __m256i add =
      _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(green, _mm256_set1_epi32(31))), one_byte);
  return _mm256_add_epi32(brightness, _mm256_and_si256(add, grey));
}

AVX2_TARGET static ULONGLONG CountAvx2(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                                       ptrdiff_t previous_stride, LONG width, LONG height) {
  const __m256i previous_fix = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPreviousGreyFix.bits));
  const __m256i current_fix = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCurrentGreyFix.bits));
  const __m256i step = _mm256_set1_epi32(MOTION_PIXEL_STEP);
  const LONG whole = width & ~7;
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    __m256i counts = _mm256_setzero_si256();  // minus the changed pixels, per lane
    for (LONG x = 0; x < whole; x += 8) {
      __m256i before =
          BrightnessAvx2<kPreviousGreyFix.any>(previous + 3 * static_cast<ptrdiff_t>(x), previous_fix);
      __m256i now = BrightnessAvx2<kCurrentGreyFix.any>(current + 3 * static_cast<ptrdiff_t>(x), current_fix);
      __m256i moved = _mm256_abs_epi32(_mm256_sub_epi32(before, now));
      counts = _mm256_add_epi32(counts, _mm256_cmpgt_epi32(moved, step));
    }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    changed += static_cast<ULONGLONG>(-static_cast<LONGLONG>(_mm_cvtsi128_si32(half)));
    changed += CountRowPortable(current, previous, whole, width);
    current += current_stride;
    previous += previous_stride;
  }
  return changed;
}

AVX2_TARGET static void BrightnessRowAvx2(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current) {
  const __m256i previous_fix = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPreviousGreyFix.bits));
  const __m256i current_fix = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCurrentGreyFix.bits));
  LONG x = 0;
  for (; x + 8 <= count; x += 8) {
    alignas(32) int before[8], now[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(before),
                       BrightnessAvx2<kPreviousGreyFix.any>(pixels + 3 * x, previous_fix));
    _mm256_store_si256(reinterpret_cast<__m256i*>(now),
                       BrightnessAvx2<kCurrentGreyFix.any>(pixels + 3 * x, current_fix));
    for (int i = 0; i < 8; ++i) {
      previous[x + i] = static_cast<BYTE>(before[i]);
      current[x + i] = static_cast<BYTE>(now[i]);
    }
  }
  for (; x < count; ++x) {
    previous[x] = static_cast<BYTE>(Brightness(pixels + 3 * x, kPreviousGreyFix));
    current[x] = static_cast<BYTE>(Brightness(pixels + 3 * x, kCurrentGreyFix));
  }
}
#endif

BOOL MotionWalkAvailable(DWORD walk) {
  switch (walk) {
    case MOTION_WALK_AUTO:
    case MOTION_WALK_PORTABLE:
      return TRUE;
#if MOTION_HAVE_AVX2
    case MOTION_WALK_AVX2:
      return __builtin_cpu_supports("avx2") ? TRUE : FALSE;
#endif
    default:
      return FALSE;
  }
}

ULONGLONG CountChangedPixels(const BYTE* current, INT current_stride, const BYTE* previous,
                             INT previous_stride, LONG width, LONG height, DWORD walk) {
  if (width <= 0 || height <= 0) return 0;
  if (!MotionWalkAvailable(walk)) walk = MOTION_WALK_AUTO;
#if MOTION_HAVE_AVX2
  if (walk == MOTION_WALK_AUTO && MotionWalkAvailable(MOTION_WALK_AVX2)) walk = MOTION_WALK_AVX2;
  if (walk == MOTION_WALK_AVX2) {
    return CountAvx2(current, current_stride, previous, previous_stride, width, height);
  }
#endif
  return CountPortable(current, current_stride, previous, previous_stride, width, height);
}

void MotionBrightness(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current, DWORD walk) {
  if (!MotionWalkAvailable(walk)) walk = MOTION_WALK_AUTO;
#if MOTION_HAVE_AVX2
  if (walk == MOTION_WALK_AUTO && MotionWalkAvailable(MOTION_WALK_AVX2)) walk = MOTION_WALK_AVX2;
  if (walk == MOTION_WALK_AVX2) {
    BrightnessRowAvx2(pixels, count, previous, current);
    return;
  }
#endif
  for (LONG x = 0; x < count; ++x) {
    previous[x] = static_cast<BYTE>(Brightness(pixels + 3 * static_cast<ptrdiff_t>(x), kPreviousGreyFix));
    current[x] = static_cast<BYTE>(Brightness(pixels + 3 * static_cast<ptrdiff_t>(x), kCurrentGreyFix));
  }
}

// ---- The detector -------------------------------------------------------------------------------

// Pixels that must change for motion: ((width * height) * sensitivity) * 0.006, truncated to a
// 32-bit number (held at its limits beyond them).
static LONGLONG MotionThreshold(LONG width, LONG height, DWORD sensitivity) {
  double threshold =
      (static_cast<double>(width) * static_cast<double>(height)) * static_cast<double>(sensitivity);
  threshold = threshold * 0.006;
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

  ULONGLONG changed = CountChangedPixels(now_rows, now_stride, static_cast<const BYTE*>(before.Scan0),
                                         before.Stride, info->lWidth, info->lHeight, MOTION_WALK_AUTO);

  previous->UnlockBits(&before);
  if (current_locked) current->UnlockBits(&now);

  LONGLONG threshold = MotionThreshold(info->lWidth, info->lHeight, sensitivity);
  return static_cast<LONGLONG>(changed) > threshold ? TRUE : FALSE;
}
