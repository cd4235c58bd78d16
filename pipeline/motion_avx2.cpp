// The motion detector's walk eight pixels a step, in the 32-bit lanes of AVX2.
#include <immintrin.h>

#include "pipeline/motion_walk.h"

#define AVX2_TARGET __attribute__((target("avx2")))

namespace {

// Eight pixels, each one's bytes blue, green, red, 0 in a 32-bit lane. Bytes 0-15 go in the low
// half, 8-23 in the high half: pixels 0-3 and 4-7 in reach of each, nothing read past the eighth.
AVX2_TARGET inline __m256i Spread(const BYTE* pixels) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8)), 1);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_shuffle_epi8(bytes, spread);
}

// The exact brightness of eight spread pixels, with the grey fix when the formula has one.
template <bool kGreyFix>
AVX2_TARGET inline __m256i Brightness8(__m256i bgr, __m256i fix_bits) {
  const __m256i blue_red = _mm256_and_si256(bgr, _mm256_set1_epi32(0x00FF00FF));
  __m256i sum = _mm256_madd_epi16(blue_red, _mm256_set1_epi32((SPLIT_RED << 16) | SPLIT_BLUE));
  const __m256i part =
      _mm256_maddubs_epi16(bgr, _mm256_set1_epi32((PART_RED << 16) | (PART_GREEN << 8) | PART_BLUE));
  sum =
      _mm256_add_epi32(sum, _mm256_madd_epi16(part, _mm256_set1_epi32((SPLIT_FACTOR << 16) | SPLIT_FACTOR)));
  if (kGreyFix) {
    const __m256i green = _mm256_shuffle_epi8(
        bgr, _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,  //
                              1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1));
    const __m256i word = _mm256_permutevar8x32_epi32(fix_bits, green);  // word green & 7
    const __m256i add = _mm256_srlv_epi32(word, _mm256_srli_epi32(green, 3));
    sum = _mm256_add_epi32(sum, _mm256_and_si256(add, _mm256_set1_epi32(1)));
  }
  const __m256i sixtyfourths = _mm256_srli_epi32(
      _mm256_add_epi32(sum, _mm256_set1_epi32(SIXTY_FOURTHS_ROUNDING)), SIXTY_FOURTHS_SHIFT);
  return _mm256_cvttps_epi32(
      _mm256_mul_ps(_mm256_cvtepi32_ps(sixtyfourths), _mm256_set1_ps(1.0f / SIXTY_FOURTHS_SCALE)));
}

AVX2_TARGET inline __m256i FixBits(const GreyFix& fix) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fix.bits));
}

// The grey fixes of both formulas, as the exact walk takes them.
struct Fixes {
  __m256i previous, current;
};

// -1 in each lane whose pixel changed between the spread pixels before and now, by the exact
// brightnesses.
AVX2_TARGET inline __m256i Changed8(__m256i before, __m256i now, const Fixes& fix) {
  const __m256i moved =
      _mm256_abs_epi32(_mm256_sub_epi32(Brightness8<kPreviousGreyFix.any>(before, fix.previous),
                                        Brightness8<kCurrentGreyFix.any>(now, fix.current)));
  return _mm256_cmpgt_epi32(moved, _mm256_set1_epi32(MOTION_PIXEL_STEP));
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

// The groups of eight [from, whole) of one row, exactly: minus the changed pixels, per lane.
AVX2_TARGET inline __m256i CountExact8(const BYTE* current, const BYTE* previous, LONG from, LONG whole,
                                       const Fixes& fix, __m256i counts) {
  for (LONG x = from; x < whole; x += 8) {
    const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
    counts = _mm256_add_epi32(counts, Changed8(Spread(previous + at), Spread(current + at), fix));
  }
  return counts;
}

// The groups of eight [0, whole) of one row by the shortcut, each pair whose sums lie in the unsure
// band walked exactly, until the unsure groups outweigh the sure ones; the rest of the row exactly.
// Minus the changed pixels, per lane.
AVX2_TARGET inline __m256i CountRow8(const BYTE* current, const BYTE* previous, LONG whole,
                                     const Fixes& fix) {
  const __m256i still_below = _mm256_set1_epi32(SURELY_STILL_BELOW - 1);
  const __m256i moved_above = _mm256_set1_epi32(SURELY_MOVED_ABOVE);
  __m256i counts = _mm256_setzero_si256();
  const LONG allowance = SHORTCUT_SURE_SAVING * (whole / 8) / SHORTCUT_ALLOWANCE_SHARE;
  LONG unsure = 0;  // the unsure groups so far, by what they cost and would have saved
  for (LONG x = 0; x < whole; x += 8) {
    const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
    const __m256i before = Spread(previous + at), now = Spread(current + at);
    const __m256i apart = _mm256_abs_epi32(SumDifference8(before, now));
    const __m256i surely_moved = _mm256_cmpgt_epi32(apart, moved_above);
    const __m256i in_band = _mm256_xor_si256(_mm256_cmpgt_epi32(apart, still_below), surely_moved);
    counts = _mm256_add_epi32(counts, surely_moved);
    if (_mm256_testz_si256(in_band, in_band)) continue;
    counts = _mm256_add_epi32(counts, _mm256_and_si256(in_band, Changed8(before, now, fix)));
    unsure += SHORTCUT_UNSURE_EXTRA + SHORTCUT_SURE_SAVING;  // the saving is counted below for every group
    if (unsure > allowance + SHORTCUT_SURE_SAVING * (x / 8 + 1))
      return CountExact8(current, previous, x + 8, whole, fix, counts);
  }
  return counts;
}

}  // namespace

AVX2_TARGET ULONGLONG CountAvx2(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                                ptrdiff_t previous_stride, LONG width, LONG height) {
  const Fixes fix = {FixBits(kPreviousGreyFix), FixBits(kCurrentGreyFix)};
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

AVX2_TARGET void BrightnessRowAvx2(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current) {
  const __m256i previous_fix = FixBits(kPreviousGreyFix);
  const __m256i current_fix = FixBits(kCurrentGreyFix);
  LONG x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i bgr = Spread(pixels + 3 * static_cast<ptrdiff_t>(x));
    alignas(32) int before[8], now[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(before),
                       Brightness8<kPreviousGreyFix.any>(bgr, previous_fix));
    _mm256_store_si256(reinterpret_cast<__m256i*>(now), Brightness8<kCurrentGreyFix.any>(bgr, current_fix));
    for (int i = 0; i < 8; ++i) {
      previous[x + i] = static_cast<BYTE>(before[i]);
      current[x + i] = static_cast<BYTE>(now[i]);
    }
  }
  BrightnessRowPortable(pixels, x, count, previous, current);
}
