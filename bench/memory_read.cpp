/*
 * Touches every byte of two frames and folds them into one OR, with a way to push the data out of
 * the caches first. ReadBoth picks the AVX2 loop when the running processor has it and the byte
 * loop otherwise; both return the same value.
 */
#include "bench/memory_read.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MEMREAD_X86 1
#else
#define MEMREAD_X86 0
#endif

namespace memread {
namespace {

uint8_t ReadRowPlain(const uint8_t* row, size_t from, size_t bytes) {
  uint8_t all = 0;
  for (size_t i = from; i < bytes; ++i) all |= row[i];
  return all;
}

uint8_t ReadBothPlain(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                      size_t row_bytes, int height) {
  uint8_t all = 0;
  for (int y = 0; y < height; ++y, a += a_stride, b += b_stride)
    all |= ReadRowPlain(a, 0, row_bytes) | ReadRowPlain(b, 0, row_bytes);
  return all;
}

#if MEMREAD_X86
// The target attribute enables AVX2 for this function alone, so it must run only after the
// processor check in ReadBoth.
__attribute__((target("avx2"))) uint8_t ReadBothAvx2(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                                                     ptrdiff_t b_stride, size_t row_bytes, int height) {
  // Rounded down to a multiple of 32: a 100-byte row gives 96, three loads, and ReadRowPlain takes
  // the last 4 bytes, so no load passes the row's end.
  const size_t whole = row_bytes & ~size_t{31};
  __m256i all = _mm256_setzero_si256();
  uint8_t rest = 0;
  for (int y = 0; y < height; ++y, a += a_stride, b += b_stride) {
    for (size_t x = 0; x < whole; x += 32) {
      all = _mm256_or_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)));
      all = _mm256_or_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
    }
    rest |= ReadRowPlain(a, whole, row_bytes) | ReadRowPlain(b, whole, row_bytes);
  }
  alignas(32) uint8_t lanes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  for (uint8_t lane : lanes) rest |= lane;
  return rest;
}
#endif

}  // namespace

void Evict(const void* data, size_t bytes) {
#if MEMREAD_X86
  // Starts at the 64-byte line holding the first byte, as data may begin mid-line.
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~uintptr_t{63};
  const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
  for (uintptr_t line = first; line < end; line += 64) _mm_clflush(reinterpret_cast<const void*>(line));
  // Waits for the flushes to finish before any later read.
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

uint8_t ReadBoth(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, size_t row_bytes,
                 int height) {
#if MEMREAD_X86
  if (__builtin_cpu_supports("avx2")) return ReadBothAvx2(a, a_stride, b, b_stride, row_bytes, height);
#endif
  return ReadBothPlain(a, a_stride, b, b_stride, row_bytes, height);
}

}  // namespace memread
