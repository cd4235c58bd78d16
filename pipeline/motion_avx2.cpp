// The motion detector's walk eight pixels a step, in the 32-bit lanes of AVX2.
#include <immintrin.h>

#include "pipeline/motion_walk.h"

// Enables AVX2 for just the functions marked with it, so the rest of the program can be built for
// a plainer processor.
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

// The exact brightness of eight spread pixels, with the grey fix when the formula has one.
template <bool kGreyFix>
AVX2_TARGET inline __m256i Brightness8(__m256i bgr, __m256i fix_bits) {
  const __m256i blue_red = _mm256_and_si256(bgr, _mm256_set1_epi32(0x00FF00FF));
  __m256i sum = _mm256_madd_epi16(blue_red, _mm256_set1_epi32((SPLIT_RED << 16) | SPLIT_BLUE));
  // Blue 10, green 20, red 30: the sum above is 653 * 10 + 16002 * 30 = 486590, the parts are 840
  // and 330, and 17879 * 1170 brings the sum to 21405020, the exact S.
  const __m256i part =
      _mm256_maddubs_epi16(bgr, _mm256_set1_epi32((PART_RED << 16) | (PART_GREEN << 8) | PART_BLUE));
  sum =
      _mm256_add_epi32(sum, _mm256_madd_epi16(part, _mm256_set1_epi32((SPLIT_FACTOR << 16) | SPLIT_FACTOR)));
  if (kGreyFix) {
    const __m256i green = _mm256_shuffle_epi8(
        bgr, _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,  //
                              1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1));
    // The permutation looks at the low three bits of each index only, so green needs no mask. Grey
    // 100 is found in word 4, and the shift by 12 brings its bit to the bottom.
    const __m256i word = _mm256_permutevar8x32_epi32(fix_bits, green);  // word green & 7
    const __m256i add = _mm256_srlv_epi32(word, _mm256_srli_epi32(green, 3));
    sum = _mm256_add_epi32(sum, _mm256_and_si256(add, _mm256_set1_epi32(1)));
  }
  // For S = 21405020, adding 999999 and shifting by 6 gives 350078; divided by 15625 that is 22.4,
  // cut to 22. The conversion must truncate, not round.
  const __m256i sixtyfourths = _mm256_srli_epi32(
      _mm256_add_epi32(sum, _mm256_set1_epi32(SIXTY_FOURTHS_ROUNDING)), SIXTY_FOURTHS_SHIFT);
  return _mm256_cvttps_epi32(
      _mm256_mul_ps(_mm256_cvtepi32_ps(sixtyfourths), _mm256_set1_ps(1.0f / SIXTY_FOURTHS_SCALE)));
}

// An unaligned load, since GreyFix promises no 32-byte alignment for its words.
AVX2_TARGET inline __m256i FixBits(const GreyFix& fix) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fix.bits));
}

}  // namespace

AVX2_TARGET ULONGLONG CountAvx2(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                                ptrdiff_t previous_stride, LONG width, LONG height) {
  const __m256i previous_fix = FixBits(kPreviousGreyFix);
  const __m256i current_fix = FixBits(kCurrentGreyFix);
  const __m256i step = _mm256_set1_epi32(MOTION_PIXEL_STEP);
  // Width rounded down to a multiple of 8: of 645 pixels, 640 go through the vectors and
  // CountRowPortable takes the last 5.
  const LONG whole = width & ~7;
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    // Started afresh for each row, so a lane holds at most an eighth of the width and cannot
    // overflow.
    __m256i counts = _mm256_setzero_si256();  // minus the changed pixels, per lane
    for (LONG x = 0; x < whole; x += 8) {
      const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
      const __m256i before = Brightness8<kPreviousGreyFix.any>(Spread(previous + at), previous_fix);
      const __m256i now = Brightness8<kCurrentGreyFix.any>(Spread(current + at), current_fix);
      const __m256i moved = _mm256_abs_epi32(_mm256_sub_epi32(before, now));
      // A true comparison is all ones, that is -1, so each changed pixel lowers its lane by one.
      counts = _mm256_add_epi32(counts, _mm256_cmpgt_epi32(moved, step));
    }
    // Folds eight lanes to four, then two, then one; the total is negated below to give a positive
    // count.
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
    // The aligned stores below need this 32-byte alignment and fault without it.
    alignas(32) int before[8], now[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(before),
                       Brightness8<kPreviousGreyFix.any>(bgr, previous_fix));
    _mm256_store_si256(reinterpret_cast<__m256i*>(now), Brightness8<kCurrentGreyFix.any>(bgr, current_fix));
    for (int i = 0; i < 8; ++i) {
      previous[x + i] = static_cast<BYTE>(before[i]);
      current[x + i] = static_cast<BYTE>(now[i]);
    }
  }
  // x now stands at the first pixel not yet done, so fewer than 8 are left; a short row is done
  // here entirely.
  BrightnessRowPortable(pixels, x, count, previous, current);
}
