#include "platform/imaging/pixel_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXEL_ROWS_AVX2 1
#else
#define PIXEL_ROWS_AVX2 0
#endif

namespace platform {
namespace {

inline uint32_t Bgrx(const uint8_t* bgr) {
  return 0xFF000000u | bgr[0] | (uint32_t{bgr[1]} << 8) | (uint32_t{bgr[2]} << 16);
}

void WidenPlain(const uint8_t* bgr, uint8_t* bgrx, size_t from, size_t count) {
  for (size_t i = from; i < count; ++i) {
    const uint32_t pixel = Bgrx(bgr + 3 * i);
    std::memcpy(bgrx + 4 * i, &pixel, 4);
  }
}

#if PIXEL_ROWS_AVX2
// Compilers leave the plain loop one pixel at a time (GCC 12 and clang 14 at -O2 and -O3 for
// x86-64): eight pixels a step here, four steps a round. Bytes 0-15 go in the low half, 8-23 in
// the high half, so nothing is read past the eighth pixel.
__attribute__((target("avx2"))) inline __m256i WidenEight(const uint8_t* bgr, __m256i spread,
                                                          __m256i opaque) {
  const __m256i bytes =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bgr + 8), reinterpret_cast<const __m128i*>(bgr));
  return _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), opaque);
}

__attribute__((target("avx2"))) void WidenAvx2(const uint8_t* bgr, uint8_t* bgrx, size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const uint8_t* from = bgr + 3 * i;
    __m256i* to = reinterpret_cast<__m256i*>(bgrx + 4 * i);
    const __m256i a = WidenEight(from, spread, opaque), b = WidenEight(from + 24, spread, opaque);
    const __m256i c = WidenEight(from + 48, spread, opaque), d = WidenEight(from + 72, spread, opaque);
    _mm256_storeu_si256(to, a);
    _mm256_storeu_si256(to + 1, b);
    _mm256_storeu_si256(to + 2, c);
    _mm256_storeu_si256(to + 3, d);
  }
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgrx + 4 * i), WidenEight(bgr + 3 * i, spread, opaque));
  WidenPlain(bgr, bgrx, i, count);
}
#endif

}  // namespace

void WidenBgrRow(const uint8_t* bgr, uint8_t* bgrx, size_t count) {
#if PIXEL_ROWS_AVX2
  if (__builtin_cpu_supports("avx2")) {
    WidenAvx2(bgr, bgrx, count);
    return;
  }
#endif
  WidenPlain(bgr, bgrx, 0, count);
}

void NarrowBgrxRow(const uint8_t* bgrx, uint8_t* bgr, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(bgr + 3 * i, bgrx + 4 * i, 3);
}

}  // namespace platform
