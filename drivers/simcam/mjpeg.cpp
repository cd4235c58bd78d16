#include "drivers/simcam/mjpeg.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace simcam {
namespace {

bool IsRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

bool IsStartOfFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// In entropy-coded data from p on: the first FF that starts a marker, one followed by anything but
// 00 (a stuffed FF), a restart number or another FF (fill); n when there is none, and n - 1 for a
// last byte FF.
size_t NextMarkerPlain(const uint8_t* d, size_t p, size_t n) {
  for (; p < n; ++p) {
    if (d[p] != 0xFF) continue;
    if (p + 1 >= n) return p;
    const uint8_t next = d[p + 1];
    if (next != 0x00 && !IsRestart(next) && next != 0xFF) return p;
  }
  return n;
}

#if defined(__SSE2__)
// Sixteen bytes a step (a recording of many megabytes is scanned when the camera is made).
size_t NextMarker(const uint8_t* d, size_t p, size_t n) {
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i zero = _mm_setzero_si128();
  const __m128i restart_mask = _mm_set1_epi8(static_cast<char>(0xF8));
  const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
  for (; p + 17 <= n; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 1));
    const __m128i not_marker =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, zero), _mm_cmpeq_epi8(next, ff)),
                     _mm_cmpeq_epi8(_mm_and_si128(next, restart_mask), restart));
    const int found = _mm_movemask_epi8(_mm_andnot_si128(not_marker, _mm_cmpeq_epi8(here, ff)));
    if (found != 0) return p + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
  return NextMarkerPlain(d, p, n);
}
#else
size_t NextMarker(const uint8_t* d, size_t p, size_t n) { return NextMarkerPlain(d, p, n); }
#endif

// Scans one frame starting at its SOI. Returns its end (one past EOI), or 0 when the frame is cut
// off; *resume is where the search for the next SOI goes on.
size_t ScanFrame(const uint8_t* d, size_t n, size_t start, size_t* resume) {
  size_t p = start + 2;
  for (;;) {
    // A marker, after any fill bytes.
    if (p >= n || d[p] != 0xFF) {
      *resume = p;  // not a marker where one must be: a damaged frame
      return 0;
    }
    while (p + 1 < n && d[p + 1] == 0xFF) ++p;
    if (p + 1 >= n) {
      *resume = n;
      return 0;
    }
    const uint8_t m = d[p + 1];
    if (m == 0xD9) return p + 2;
    if (m == 0xD8) {
      *resume = p;  // a new frame begins before this one ended
      return 0;
    }
    if (m == 0x01 || IsRestart(m)) {
      p += 2;
      continue;
    }
    if (p + 4 > n) {
      *resume = n;
      return 0;
    }
    const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
    if (length < 2 || p + 2 + length > n) {
      *resume = length < 2 ? p + 2 : n;
      return 0;
    }
    p += 2 + length;
    if (m != 0xDA) continue;
    // Entropy-coded data up to the next real marker.
    p = NextMarker(d, p, n);
    if (p + 1 >= n) {
      *resume = n;
      return 0;
    }
  }
}

}  // namespace

std::vector<ByteRange> SplitMjpeg(const uint8_t* data, size_t size) {
  std::vector<ByteRange> frames;
  size_t p = 0;
  while (p + 1 < size) {
    if (data[p] != 0xFF || data[p + 1] != 0xD8) {
      ++p;
      continue;
    }
    size_t resume = size;
    size_t end = ScanFrame(data, size, p, &resume);
    if (end != 0) {
      frames.push_back({p, end - p});
      p = end;
    } else {
      p = resume > p ? resume : p + 1;
    }
  }
  return frames;
}

bool JpegFrameSize(const uint8_t* d, size_t n, uint32_t* width, uint32_t* height) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t p = 2;
  while (p + 3 < n) {
    if (d[p] != 0xFF) return false;
    const uint8_t m = d[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return false;
    if (m == 0x01 || IsRestart(m)) {
      p += 2;
      continue;
    }
    const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
    if (length < 2) return false;
    if (IsStartOfFrame(m)) {
      if (length < 7 || p + 9 > n) return false;
      *height = (static_cast<uint32_t>(d[p + 5]) << 8) | d[p + 6];
      *width = (static_cast<uint32_t>(d[p + 7]) << 8) | d[p + 8];
      return true;
    }
    p += 2 + length;
  }
  return false;
}

}  // namespace simcam
