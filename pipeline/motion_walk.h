#pragma once
// The motion detector's exact integer form of the two brightness formulas, shared by its walks,
// and the walks that need processor features (each built for them in a file of its own and run
// only where MotionWalkAvailable says so).
//
// Weights times 10^6: the sum S is exact, and ceil(S / 10^6) is the exact brightness. The double
// formulas agree with it except where S / 10^6 is a whole number: for greys only (b = g = r = v,
// S = 10^6 v), where a formula may come out one unit in the last place above v and so round up.

#include <cstddef>

#include "pipeline/motion.h"

#define WEIGHT_BLUE 72169u
#define WEIGHT_GREEN 715160u
#define WEIGHT_RED 212671u
#define WEIGHT_SCALE 1000000u
static_assert(WEIGHT_BLUE + WEIGHT_GREEN + WEIGHT_RED == WEIGHT_SCALE);

// The vector walks form S from two multiply-adds of 16-bit pairs:
//   S = (SPLIT_BLUE b + SPLIT_RED r) + SPLIT_FACTOR (PART_BLUE b + PART_GREEN g + PART_RED r),
// the part in brackets formed from the pixel's bytes by one multiply-add of byte pairs (at most
// 44 * 255, no saturation); every factor fits a signed 16-bit number.
#define SPLIT_BLUE 653
#define SPLIT_RED 16002
#define SPLIT_FACTOR 17879
#define PART_BLUE 4
#define PART_GREEN 40
#define PART_RED 11
static_assert(SPLIT_BLUE + SPLIT_FACTOR * PART_BLUE == WEIGHT_BLUE);
static_assert(SPLIT_FACTOR * PART_GREEN == WEIGHT_GREEN);
static_assert(SPLIT_RED + SPLIT_FACTOR * PART_RED == WEIGHT_RED);
// ceil(S / 10^6) = floor(floor((S + 999999) / 64) / 15625), and ceil(S / 10^6) + k the same with
// (k + 1) 10^6 - 1 for 999999. The inner quotient is below 2^23, exact in a float, and its product
// with the float nearest 1 / 15625 truncates to the outer quotient for every quotient below 2^23
// (each was checked; the tests check every colour's, the largest of which, with k = 18, is 4.3
// million).
#define SIXTY_FOURTHS_ROUNDING 999999
#define SIXTY_FOURTHS_SHIFT 6
#define SIXTY_FOURTHS_SCALE 15625

// The two formulas, as the detector defines them.
constexpr double PreviousFormula(int blue, int green, int red) {
  return (0.072169 * blue + 0.212671 * red) + 0.71516 * green;
}
constexpr double CurrentFormula(int blue, int green, int red) {
  return (0.71516 * green + 0.072169 * blue) + 0.212671 * red;
}
// ceil for 0 <= x < 2^52, usable while the program is built.
constexpr double CeilOf(double x) {
  double whole = static_cast<double>(static_cast<long long>(x));
  return whole < x ? whole + 1 : whole;
}

// What a formula's ceiling adds to a grey's exact brightness. Adding 1 to S makes the ceiling one
// more exactly where S is a whole million, which it is for greys only: so the vector walks look the
// correction up by one channel or two (a grey's are all its value) and add it to every pixel's S.
struct GreyFix {
  BYTE add[256];     // for grey v
  DWORD bits[8];     // the same as a bit set: grey v is bit v >> 3 of word v & 7
  DWORD bits16[16];  // and in 16 words: grey v is bit v >> 4 of word v & 15
  bool whole;        // every correction is 0 or 1
  bool any;          // some grey has one
};

template <bool kCurrent>
constexpr GreyFix MakeGreyFix() {
  GreyFix fix{};
  fix.whole = true;
  for (int v = 0; v < 256; ++v) {
    double formula = kCurrent ? CurrentFormula(v, v, v) : PreviousFormula(v, v, v);
    double add = CeilOf(formula) - v;
    if (add != 0 && add != 1) fix.whole = false;
    fix.add[v] = static_cast<BYTE>(add);
    if (add == 1) {
      fix.bits[v & 7] |= 1u << (v >> 3);
      fix.bits16[v & 15] |= 1u << (v >> 4);
    }
    if (add != 0) fix.any = true;
  }
  return fix;
}
inline constexpr GreyFix kPreviousGreyFix = MakeGreyFix<false>();
inline constexpr GreyFix kCurrentGreyFix = MakeGreyFix<true>();
static_assert(kPreviousGreyFix.whole && kCurrentGreyFix.whole, "a grey's brightness is v or v + 1");

inline DWORD ExactBrightness(DWORD blue, DWORD green, DWORD red) {
  DWORD sum = WEIGHT_BLUE * blue + WEIGHT_GREEN * green + WEIGHT_RED * red;
  return (sum + (WEIGHT_SCALE - 1)) / WEIGHT_SCALE;
}

inline LONG Brightness(const BYTE* pixel, const GreyFix& fix) {
  DWORD blue = pixel[0], green = pixel[1], red = pixel[2];
  DWORD grey = (blue == green && green == red) ? fix.add[green] : 0;
  return static_cast<LONG>(ExactBrightness(blue, green, red) + grey);
}

// Pixels [from, width) of one row, one at a time.
inline ULONGLONG CountRowPortable(const BYTE* current, const BYTE* previous, LONG from, LONG width) {
  ULONGLONG changed = 0;
  for (LONG x = from; x < width; ++x) {
    const BYTE* p = previous + 3 * static_cast<ptrdiff_t>(x);
    const BYTE* c = current + 3 * static_cast<ptrdiff_t>(x);
    LONG step = Brightness(p, kPreviousGreyFix) - Brightness(c, kCurrentGreyFix);
    changed += (step > MOTION_PIXEL_STEP || step < -MOTION_PIXEL_STEP) ? 1 : 0;
  }
  return changed;
}

// Pixels [from, count) of a row by both formulas, one at a time.
inline void BrightnessRowPortable(const BYTE* pixels, LONG from, LONG count, BYTE* previous, BYTE* current) {
  for (LONG x = from; x < count; ++x) {
    previous[x] = static_cast<BYTE>(Brightness(pixels + 3 * static_cast<ptrdiff_t>(x), kPreviousGreyFix));
    current[x] = static_cast<BYTE>(Brightness(pixels + 3 * static_cast<ptrdiff_t>(x), kCurrentGreyFix));
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define MOTION_HAVE_X86_WALKS 1
// Eight pixels a step (motion_avx2.cpp) and sixteen (motion_avx512.cpp, AVX-512 F, BW, VBMI and
// VNNI); the rest of each row one at a time.
ULONGLONG CountAvx2(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                    ptrdiff_t previous_stride, LONG width, LONG height);
void BrightnessRowAvx2(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current);
ULONGLONG CountAvx512(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                      ptrdiff_t previous_stride, LONG width, LONG height);
void BrightnessRowAvx512(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current);
#else
#define MOTION_HAVE_X86_WALKS 0
#endif
