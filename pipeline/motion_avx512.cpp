// The motion detector's walk sixteen pixels a step, in the 32-bit lanes of AVX-512 (F, BW, VBMI and
// VNNI).
#include <immintrin.h>

#include "pipeline/motion_walk.h"

// GCC 12's AVX-512 headers start vectors from an "undefined" value that its own uninitialised-use
// check then reports inside the inlined intrinsics.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

namespace {

// Sixteen pixels, each one's bytes blue, green, red, 0 in a 32-bit lane; nothing read past the
// sixteenth pixel.
AVX512_TARGET inline __m512i Spread(const BYTE* pixels) {
  const __m512i bytes =
      _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels))),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32)), 2);
  const __m512i spread =
      _mm512_set_epi32(0x002F2E2D, 0x002C2B2A, 0x00292827, 0x00262524, 0x00232221, 0x00201F1E, 0x001D1C1B,
                       0x001A1918, 0x00171615, 0x00141312, 0x0011100F, 0x000E0D0C, 0x000B0A09, 0x00080706,
                       0x00050403, 0x00020100);  // lane i: bytes 3i, 3i + 1, 3i + 2
  return _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, spread, bytes);
}

// The exact brightness of sixteen spread pixels, with the grey fix when the formula has one.
template <bool kGreyFix>
AVX512_TARGET inline __m512i Brightness16(__m512i bgr, __m512i fix_bits) {
  const __m512i blue_red = _mm512_and_si512(bgr, _mm512_set1_epi32(0x00FF00FF));
  __m512i sum = _mm512_dpwssd_epi32(_mm512_set1_epi32(SIXTY_FOURTHS_ROUNDING), blue_red,
                                    _mm512_set1_epi32((SPLIT_RED << 16) | SPLIT_BLUE));
  const __m512i part =
      _mm512_maddubs_epi16(bgr, _mm512_set1_epi32((PART_RED << 16) | (PART_GREEN << 8) | PART_BLUE));
  sum = _mm512_dpwssd_epi32(sum, part, _mm512_set1_epi32((SPLIT_FACTOR << 16) | SPLIT_FACTOR));
  if (kGreyFix) {
    const __m512i green = _mm512_srli_epi32(_mm512_and_si512(bgr, _mm512_set1_epi32(0xFF00)), 8);
    const __m512i word = _mm512_permutexvar_epi32(green, fix_bits);  // word green & 15
    const __m512i add = _mm512_srlv_epi32(word, _mm512_srli_epi32(green, 4));
    sum = _mm512_add_epi32(sum, _mm512_and_si512(add, _mm512_set1_epi32(1)));
  }
  // sum already holds the rounding.
  const __m512i sixtyfourths = _mm512_srli_epi32(sum, SIXTY_FOURTHS_SHIFT);
  return _mm512_cvttps_epi32(
      _mm512_mul_ps(_mm512_cvtepi32_ps(sixtyfourths), _mm512_set1_ps(1.0f / SIXTY_FOURTHS_SCALE)));
}

AVX512_TARGET inline __m512i FixBits(const GreyFix& fix) { return _mm512_loadu_si512(fix.bits16); }

}  // namespace

AVX512_TARGET ULONGLONG CountAvx512(const BYTE* current, ptrdiff_t current_stride, const BYTE* previous,
                                    ptrdiff_t previous_stride, LONG width, LONG height) {
  const __m512i previous_fix = FixBits(kPreviousGreyFix);
  const __m512i current_fix = FixBits(kCurrentGreyFix);
  const __m512i step = _mm512_set1_epi32(MOTION_PIXEL_STEP);
  const __m512i one = _mm512_set1_epi32(1);
  const LONG whole = width & ~15;
  ULONGLONG changed = 0;
  for (LONG y = 0; y < height; ++y) {
    __m512i counts = _mm512_setzero_si512();  // the changed pixels, per lane
    for (LONG x = 0; x < whole; x += 16) {
      const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
      const __m512i before = Brightness16<kPreviousGreyFix.any>(Spread(previous + at), previous_fix);
      const __m512i now = Brightness16<kCurrentGreyFix.any>(Spread(current + at), current_fix);
      const __mmask16 moved = _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(_mm512_sub_epi32(before, now)), step);
      counts = _mm512_mask_add_epi32(counts, moved, counts, one);
    }
    changed += static_cast<ULONGLONG>(_mm512_reduce_add_epi32(counts));
    changed += CountRowPortable(current, previous, whole, width);
    current += current_stride;
    previous += previous_stride;
  }
  return changed;
}

AVX512_TARGET void BrightnessRowAvx512(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current) {
  const __m512i previous_fix = FixBits(kPreviousGreyFix);
  const __m512i current_fix = FixBits(kCurrentGreyFix);
  LONG x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m512i bgr = Spread(pixels + 3 * static_cast<ptrdiff_t>(x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(previous + x),
                     _mm512_cvtepi32_epi8(Brightness16<kPreviousGreyFix.any>(bgr, previous_fix)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(current + x),
                     _mm512_cvtepi32_epi8(Brightness16<kCurrentGreyFix.any>(bgr, current_fix)));
  }
  BrightnessRowPortable(pixels, x, count, previous, current);
}
