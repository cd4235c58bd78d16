/*
 * Turns a good frame into a faulty one inside its own buffer: zeroed, cut short, padded, partly
 * overwritten or given altered header bytes. ApplyFrameFault picks the change by the fault's kind
 * and returns the length that replaces the old one; for JPEG frames it finds its place by walking
 * the marker segments from the start. ValueAfterSet stands apart and works out what a feature
 * holds after a set. No state is kept between calls, so the same input gives the same result.
 */
#include "drivers/simcam/faults.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace simcam {
namespace {

// The marker segment of the given marker (its FF), or 0.
size_t FindSegment(const uint8_t* d, size_t n, bool (*match)(uint8_t)) {
  // The walk starts after the two SOI bytes, so no segment sits at offset 0 and 0 can mean not
  // found. The match comes before the stop at EOI or SOS, which lets a search for SOS itself
  // succeed.
  size_t p = 2;
  while (p + 3 < n && d[p] == 0xFF) {
    const uint8_t m = d[p + 1];
    if (match(m)) return p;
    if (m == 0xD9 || m == 0xDA) return 0;
    p += 2 + ((static_cast<size_t>(d[p + 2]) << 8) | d[p + 3]);
  }
  return 0;
}

bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool IsSos(uint8_t m) { return m == 0xDA; }

// One xorshift step. The state must not be 0, since it would then stay 0 and give only zero bytes.
uint8_t NextJunk(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return static_cast<uint8_t>(*s >> 24);
}

size_t FirstSegment(uint8_t* buf, size_t len, size_t capacity, uint32_t length, bool jpeg) {
  if (len < 6) return len;
  if (!jpeg) {
    buf[4] = static_cast<uint8_t>(length >> 8);
    buf[5] = static_cast<uint8_t>(length);
    return len;
  }
  const size_t old_end = 4 + ((static_cast<size_t>(buf[4]) << 8) | buf[5]);
  if (old_end > len) return len;
  // The segment keeps its marker and as much of its content as the new length holds; the rest is zeros.
  std::vector<uint8_t> segment(2 + length, 0);
  segment[0] = buf[2];
  segment[1] = buf[3];
  segment[2] = static_cast<uint8_t>(length >> 8);
  segment[3] = static_cast<uint8_t>(length);
  std::memcpy(segment.data() + 4, buf + 6, std::min<size_t>(old_end - 6, length - 2));
  // A segment longer than the buffer ends the frame where the buffer ends.
  const size_t kept = std::min(segment.size(), capacity - 2);
  const size_t rest = len - old_end;
  const size_t fit = std::min(rest, capacity - 2 - kept);
  // The tail moves before the segment is written, or a longer segment would overwrite it: when the
  // length goes from 16 to 97, the tail moves from offset 20 to 101.
  std::memmove(buf + 2 + kept, buf + old_end, fit);
  std::memcpy(buf + 2, segment.data(), kept);
  return 2 + kept + fit;
}

}  // namespace

size_t ScanStart(const uint8_t* frame, size_t len) {
  size_t sos = FindSegment(frame, len, IsSos);
  if (sos == 0) return 0;
  size_t start = sos + 2 + ((static_cast<size_t>(frame[sos + 2]) << 8) | frame[sos + 3]);
  return start < len ? start : 0;
}

size_t ApplyFrameFault(const FrameFault& fault, uint64_t frame, bool jpeg, uint8_t* buf, size_t len,
                       size_t capacity) {
  switch (fault.kind) {
    case FrameFaultKind::kEmpty: {
      size_t n = std::min<size_t>(fault.length.value_or(static_cast<uint32_t>(len)), capacity);
      std::memset(buf, 0, n);
      return n;
    }
    case FrameFaultKind::kTruncated:
      return std::min<size_t>(len, fault.length.value_or(static_cast<uint32_t>(len / 2)));
    case FrameFaultKind::kOversized: {
      // Stale bytes of earlier frames after the end of this one.
      size_t n = fault.length.value_or(static_cast<uint32_t>(len + len / 2 + 1024));
      n = std::min(std::max(n, len), capacity);
      for (size_t i = len; i < n && len > 2; ++i) buf[i] = buf[2 + (i - len) % (len - 2)];
      return n;
    }
    case FrameFaultKind::kDamaged: {
      size_t start = jpeg ? ScanStart(buf, len) : 0;
      size_t end = len >= 2 ? len - 2 : 0;
      if (start == 0 && jpeg) start = std::min<size_t>(len, 2);
      if (end <= start) return len;
      uint64_t s = (frame + 1) * 0x9E3779B97F4A7C15ull;
      // Only the middle third is overwritten, and the last two bytes lie outside the range: an
      // uncompressed frame of 602 bytes changes at 200 to 399.
      const size_t third = (end - start) / 3;
      for (size_t i = start + third; i < start + 2 * third; ++i) buf[i] = NextJunk(&s);
      return len;
    }
    case FrameFaultKind::kBadHeader: {
      if (!jpeg) return len;
      size_t sof = FindSegment(buf, len, IsSof);
      if (sof != 0 && sof + 9 < len) buf[sof + 9] = 0;  // no components
      return len;
    }
    case FrameFaultKind::kFirstSegment:
      return FirstSegment(buf, len, capacity, fault.length.value_or(97), jpeg);
  }
  return len;
}

int32_t ValueAfterSet(const FeatureDef& feature, int32_t current, int32_t asked) {
  if (feature.ignore_sets) return current;
  if (feature.step <= 0) return asked;
  const int64_t step = feature.step;
  const int64_t offset = static_cast<int64_t>(asked) - feature.min;
  int64_t k = (offset + step / 2) / step;
  // Less than a step from where it is: the next point of the grid that way.
  const int64_t from = static_cast<int64_t>(current) - feature.min;
  // With min 0 and step 10, 23 set over 20 gives 30, where rounding would give 20 again; 17 gives
  // 10.
  if (asked > current && asked - static_cast<int64_t>(current) < step) k = from / step + 1;
  if (asked < current && static_cast<int64_t>(current) - asked < step) k = (from + step - 1) / step - 1;
  // With max 25 on that grid, 25 set over 0 rounds to 30 and falls back to 20.
  if (feature.min + k * step > feature.max) --k;
  return static_cast<int32_t>(feature.min + k * step);
}

}  // namespace simcam
