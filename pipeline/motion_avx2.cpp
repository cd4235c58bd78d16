// The motion detector's walk eight pixels a group, in the 32-bit lanes of AVX2: each group by a
// shortcut that compares the pixels' sums S alone, the pairs it cannot settle exactly, and the
// rest of a row exactly once its unsure groups outweigh what the shortcut saves.
//
// The exact walk divides once a pair, not twice. With Bp the previous pixel's brightness and Sc the
// current pixel's sum, its grey fix included (so that its brightness is ceil(Sc / 10^6)), the
// brightness moved up by more than the step exactly when ceil(Sc / 10^6) > Bp + 18, that is when
// Sc > 10^6 (Bp + 18), and down by more than it exactly when ceil(Sc / 10^6) <= Bp - 19, that is
// when Sc <= 10^6 (Bp - 19). So the pair is still exactly when 0 <= 10^6 (Bp + 18) - Sc < 37 10^6:
// one compare, unsigned, of the difference with the bound 10^6 (Bp + 18), which comes of the
// previous pixel alone. The previous formula needs no grey fix (its brightness is the exact ceiling
// for every colour); the current pixel's goes into Sc.
#include <immintrin.h>

#include <cstdint>

#include "pipeline/motion_walk.h"

static_assert(!kPreviousGreyFix.any, "the bound takes the previous brightness as the exact ceiling");

// The shortcut. A pixel's brightness B and its sum S in millions, x, have x <= B <= x + 1 (B is
// ceil(x), or x + 1 for a grey whose x is whole). So two pixels whose sums lie d million apart have
// brightnesses between d - 1 and d + 1 apart: at most 18 when d < 18, at least 19 when d > 19.
// Only pairs with d in [18, 19] are walked exactly, and both ends need it: greys 8 (the previous
// frame) and 26 (the current, 27 by its formula) are 18 million apart and change; greys 32 and 13
// (14) are 19 million apart and do not.
#define SURELY_STILL_BELOW (MOTION_PIXEL_STEP * WEIGHT_SCALE)
#define SURELY_MOVED_ABOVE ((MOTION_PIXEL_STEP + 1) * WEIGHT_SCALE)
static_assert(SURELY_MOVED_ABOVE < 0x7FFFFFFFu, "the band's ends fit a signed 32-bit lane");

// The exact walk's window: a pair is still when 10^6 (Bp + 18) - Sc lies in [0, STILL_WINDOW).
#define STILL_WINDOW ((2 * MOTION_PIXEL_STEP + 1) * WEIGHT_SCALE)
// 10^6 (Bp + 18) and Sc are below 2^31, so their difference as a signed number is exact, and as an
// unsigned one below STILL_WINDOW exactly when it is in the window.
static_assert((255 + MOTION_PIXEL_STEP + 1) * static_cast<long long>(WEIGHT_SCALE) < 0x7FFFFFFF);

// A group with an unsure pair costs the shortcut more than the exact walk alone; a sure one costs
// it less. A row goes on with the exact walk alone from the first step at which its unsure groups
// so far, by what each costs over the exact walk, outweigh its sure ones, by what each saves, and
// an allowance of what the shortcut saves on a 32nd of the row's groups. So a row costs at most
// that allowance and one step more than walking it exactly, however its pixels lie, and a row with
// few unsure groups never leaves the shortcut. The weights are this walk's measured times a
// group, in tenths of a nanosecond: 29 exact, 18 sure, 47 unsure.
#define SHORTCUT_UNSURE_EXTRA 18
#define SHORTCUT_SURE_SAVING 11
#define SHORTCUT_ALLOWANCE_SHARE 32

#define AVX2_TARGET __attribute__((target("avx2")))

namespace {

// Eight pixels, each one's bytes blue, green, red, 0 in a 32-bit lane. Bytes 0-15 go in the low
// half, 8-23 in the high half: pixels 0-3 and 4-7 in reach of each, nothing read past the eighth.
AVX2_TARGET inline __m256i Spread(const BYTE* pixels) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8)), 1);
  // The shuffle cannot carry bytes across the two halves, hence the overlapping loads. Pixel 5
  // starts at byte 15, which is byte 7 of the high half, so its lane takes 7, 8, 9; -1 writes a
  // zero.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_shuffle_epi8(bytes, spread);
}

// The same from one load of the 32 bytes that start 4 before the pixels: bytes 4-15 of the low half
// are pixels 0-3, bytes 0-11 of the high half pixels 4-7. It reads 4 bytes either side of the
// group, so it is only for groups with room for that in their row: not the first group of a row,
// nor one that starts fewer than 10 pixels before its end (the walks take it for the groups with a
// whole group after them).
AVX2_TARGET inline __m256i SpreadInside(const BYTE* pixels) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels - 4));
  const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm256_shuffle_epi8(bytes, spread);
}

template <bool kInside>
AVX2_TARGET inline __m256i Spread8(const BYTE* pixels) {
  if constexpr (kInside) return SpreadInside(pixels);
  return Spread(pixels);
}

// S of eight spread pixels, exact.
AVX2_TARGET inline __m256i Sum8(__m256i bgr) {
  const __m256i blue_red = _mm256_and_si256(bgr, _mm256_set1_epi32(0x00FF00FF));
  const __m256i sum = _mm256_madd_epi16(blue_red, _mm256_set1_epi32((SPLIT_RED << 16) | SPLIT_BLUE));
  const __m256i part =
      _mm256_maddubs_epi16(bgr, _mm256_set1_epi32((PART_RED << 16) | (PART_GREEN << 8) | PART_BLUE));
  return _mm256_add_epi32(sum,
                          _mm256_madd_epi16(part, _mm256_set1_epi32((SPLIT_FACTOR << 16) | SPLIT_FACTOR)));
}

// The grey fix of eight spread pixels, 0 or 1: bit red >> 3 (the lane's bits 19-23) of the word
// blue & 7 (its low bits) picks. A grey's blue and red are both its value, so it gets its own
// correction; any other pixel's S is never a whole million, and adding 1 to it changes neither its
// brightness nor how it compares with a whole number of millions.
AVX2_TARGET inline __m256i GreyFix8(__m256i bgr, __m256i fix_bits) {
  const __m256i word = _mm256_permutevar8x32_epi32(fix_bits, bgr);  // word blue & 7
  return _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_srli_epi32(bgr, 19)), _mm256_set1_epi32(1));
}

// ceil(S / 10^6) + kAbove of eight sums.
template <int kAbove>
AVX2_TARGET inline __m256i CeilingAbove8(__m256i sum) {
  const __m256i rounding = _mm256_set1_epi32(SIXTY_FOURTHS_ROUNDING + kAbove * WEIGHT_SCALE);
  const __m256i sixtyfourths = _mm256_srli_epi32(_mm256_add_epi32(sum, rounding), SIXTY_FOURTHS_SHIFT);
  return _mm256_cvttps_epi32(
      _mm256_mul_ps(_mm256_cvtepi32_ps(sixtyfourths), _mm256_set1_ps(1.0f / SIXTY_FOURTHS_SCALE)));
}

// The current frame's S of eight spread pixels with their grey fix, from their S.
AVX2_TARGET inline __m256i WithGreyFix8(__m256i sum, __m256i bgr, __m256i fix_bits) {
  if constexpr (kCurrentGreyFix.any) return _mm256_add_epi32(sum, GreyFix8(bgr, fix_bits));
  return sum;
}

// 10^6 (Bp + 18) of eight previous pixels, from their S.
AVX2_TARGET inline __m256i Bound8(__m256i sum) {
  return _mm256_mullo_epi32(CeilingAbove8<MOTION_PIXEL_STEP>(sum), _mm256_set1_epi32(WEIGHT_SCALE));
}

// -1 in each lane whose pixel changed, from the previous pixels' bounds and the current pixels' S
// with their grey fix.
AVX2_TARGET inline __m256i Changed8(__m256i bound, __m256i current_sum) {
  const __m256i apart = _mm256_sub_epi32(bound, current_sum);
  return _mm256_cmpeq_epi32(_mm256_max_epu32(apart, _mm256_set1_epi32(STILL_WINDOW)), apart);
}

// The same from the bounds and the spread current pixels.
AVX2_TARGET inline __m256i Changed8(__m256i bound, __m256i now, __m256i fix_bits) {
  return Changed8(bound, WithGreyFix8(Sum8(now), now, fix_bits));
}

// The same from the spread pixels of both frames.
AVX2_TARGET inline __m256i PairsChanged8(__m256i before, __m256i now, __m256i fix_bits) {
  return Changed8(Bound8(Sum8(before)), now, fix_bits);
}

// An unaligned load, since GreyFix promises no 32-byte alignment for its words.
AVX2_TARGET inline __m256i FixBits(const GreyFix& fix) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fix.bits));
}

// S of the spread pixels before less S of those now, exact: S is linear in the bytes, so the
// difference is formed from the differences of its 16-bit parts (each fits a signed 16-bit number).
AVX2_TARGET inline __m256i SumDifference8(__m256i before, __m256i now) {
  const __m256i blue_red_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i parts = _mm256_set1_epi32((PART_RED << 16) | (PART_GREEN << 8) | PART_BLUE);
  const __m256i blue_red =
      _mm256_sub_epi16(_mm256_and_si256(before, blue_red_bytes), _mm256_and_si256(now, blue_red_bytes));
  const __m256i part =
      _mm256_sub_epi16(_mm256_maddubs_epi16(before, parts), _mm256_maddubs_epi16(now, parts));
  return _mm256_add_epi32(_mm256_madd_epi16(blue_red, _mm256_set1_epi32((SPLIT_RED << 16) | SPLIT_BLUE)),
                          _mm256_madd_epi16(part, _mm256_set1_epi32((SPLIT_FACTOR << 16) | SPLIT_FACTOR)));
}

// Both frames are asked for this many bytes ahead of the walk: it then waits far less for memory
// (measured). The address may lie past the frame, which a prefetch never faults on; it is formed
// as a number so that no pointer goes past its block.
#define PREFETCH_AHEAD 4096

AVX2_TARGET inline void Prefetch(const BYTE* current, const BYTE* previous, LONG x) {
  const uintptr_t ahead = 3 * static_cast<uintptr_t>(x) + PREFETCH_AHEAD;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(previous) + ahead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(current) + ahead), _MM_HINT_T0);
}

inline ptrdiff_t At(LONG x) { return 3 * static_cast<ptrdiff_t>(x); }

// The groups of eight [from, whole) of one row, from 8 on, exactly: minus the changed pixels, per
// lane. Each group's bounds are formed a step ahead of their use (the walk goes faster so, measured).
AVX2_TARGET inline __m256i CountExact8(const BYTE* current, const BYTE* previous, LONG from, LONG whole,
                                       __m256i fix, __m256i counts) {
  LONG x = from;
  if (x + 16 <= whole) {
    __m256i bound = Bound8(Sum8(SpreadInside(previous + At(x))));
    for (; x + 24 <= whole; x += 8) {
      Prefetch(current, previous, x);
      const __m256i next = Bound8(Sum8(SpreadInside(previous + At(x + 8))));
      counts = _mm256_add_epi32(counts, Changed8(bound, SpreadInside(current + At(x)), fix));
      bound = next;
    }
    counts = _mm256_add_epi32(counts, Changed8(bound, SpreadInside(current + At(x)), fix));
    x += 8;
  }
  for (; x < whole; x += 8)
    counts = _mm256_add_epi32(counts, PairsChanged8(Spread(previous + At(x)), Spread(current + At(x)), fix));
  return counts;
}

// One group of eight pixel pairs by the shortcut: the spread pixels, S before less S now, the lanes
// whose pixel surely changed (-1), and the lanes in the unsure band (-1).
struct Shortcut {
  __m256i before, now, difference, moved, band;
};

template <bool kInside>
AVX2_TARGET inline Shortcut Shortcut8(const BYTE* current, const BYTE* previous, LONG x) {
  Shortcut group;
  group.before = Spread8<kInside>(previous + At(x));
  group.now = Spread8<kInside>(current + At(x));
  group.difference = SumDifference8(group.before, group.now);
  const __m256i apart = _mm256_abs_epi32(group.difference);
  group.moved = _mm256_cmpgt_epi32(apart, _mm256_set1_epi32(SURELY_MOVED_ABOVE));
  const __m256i not_still = _mm256_cmpgt_epi32(apart, _mm256_set1_epi32(SURELY_STILL_BELOW - 1));
  group.band = _mm256_xor_si256(not_still, group.moved);
  return group;
}

// Minus the changed pixels among a group's unsure lanes, per lane, walked exactly; a group with
// any adds its weight to unsure.
AVX2_TARGET inline __m256i Unsure8(const Shortcut& group, __m256i fix, LONGLONG& unsure) {
  if (_mm256_testz_si256(group.band, group.band)) return _mm256_setzero_si256();
  unsure += SHORTCUT_UNSURE_EXTRA + SHORTCUT_SURE_SAVING;  // the saving is counted for every group
  const __m256i before = Sum8(group.before);               // and S now is S before less the difference
  const __m256i now = WithGreyFix8(_mm256_sub_epi32(before, group.difference), group.now, fix);
  return _mm256_and_si256(group.band, Changed8(Bound8(before), now));
}

// Minus the changed pixels of one group by the shortcut, per lane.
template <bool kInside>
AVX2_TARGET inline __m256i CountOne8(const BYTE* current, const BYTE* previous, LONG x, __m256i fix,
                                     LONGLONG& unsure) {
  const Shortcut group = Shortcut8<kInside>(current, previous, x);
  return _mm256_add_epi32(group.moved, Unsure8(group, fix, unsure));
}

// The groups of eight [0, whole) of one row by the shortcut (the first and the last ones alone, the
// others two a step) until the unsure groups outweigh the sure ones; the rest of the row exactly.
// Minus the changed pixels, per lane.
AVX2_TARGET inline __m256i CountRow8(const BYTE* current, const BYTE* previous, LONG whole, __m256i fix) {
  const LONGLONG allowance =
      SHORTCUT_SURE_SAVING * static_cast<LONGLONG>(whole / 8) / SHORTCUT_ALLOWANCE_SHARE;
  LONGLONG unsure = 0;  // the unsure groups so far, by what they cost and would have saved
  __m256i counts = _mm256_setzero_si256();
  if (whole == 0) return counts;
  counts = CountOne8<false>(current, previous, 0, fix, unsure);
  LONG x = 8;
  for (; x + 24 <= whole; x += 16) {
    Prefetch(current, previous, x);
    const Shortcut first = Shortcut8<true>(current, previous, x),
                   second = Shortcut8<true>(current, previous, x + 8);
    counts = _mm256_add_epi32(counts, _mm256_add_epi32(first.moved, second.moved));
    const __m256i band = _mm256_or_si256(first.band, second.band);
    if (_mm256_testz_si256(band, band)) continue;
    counts =
        _mm256_add_epi32(counts, _mm256_add_epi32(Unsure8(first, fix, unsure), Unsure8(second, fix, unsure)));
    if (unsure > allowance + SHORTCUT_SURE_SAVING * static_cast<LONGLONG>(x / 8 + 2))
      return CountExact8(current, previous, x + 16, whole, fix, counts);
  }
  for (; x < whole; x += 8)
    counts = _mm256_add_epi32(counts, CountOne8<false>(current, previous, x, fix, unsure));
  return counts;
}

}  // namespace

AVX2_TARGET ULONGLONG CountAvx2(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                                ptrdiff_t previous_stride, LONG width, LONG height) {
  const __m256i fix = FixBits(kCurrentGreyFix);
  const LONG whole = width & ~7;
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    const __m256i counts = CountRow8(current, previous, whole, fix);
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

// The previous brightness as the bound holds it, ceil(S / 10^6) + 18 less 18, and the current one
// from the sum and grey fix the exact walk compares: each by the walk's own arithmetic.
AVX2_TARGET void BrightnessRowAvx2(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current) {
  const __m256i fix = FixBits(kCurrentGreyFix);
  const __m256i step = _mm256_set1_epi32(MOTION_PIXEL_STEP);
  LONG x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i bgr = Spread(pixels + At(x));
    alignas(32) int before[8], now[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(before),
                       _mm256_sub_epi32(CeilingAbove8<MOTION_PIXEL_STEP>(Sum8(bgr)), step));
    _mm256_store_si256(reinterpret_cast<__m256i*>(now), CeilingAbove8<0>(WithGreyFix8(Sum8(bgr), bgr, fix)));
    for (int i = 0; i < 8; ++i) {
      previous[x + i] = static_cast<BYTE>(before[i]);
      current[x + i] = static_cast<BYTE>(now[i]);
    }
  }
  BrightnessRowPortable(pixels, x, count, previous, current);
}
