#include "tests/support/damaged_frames.h"

namespace damagedframes {
namespace {

void Put16(Bytes* out, unsigned value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// SOI and the camera's APP0 "AVI1" segment (length 16).
void Head(Bytes* out) {
  *out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
  out->resize(out->size() + 10, 0);
}

// One DQT segment with the given number of tables, all coefficients 1.
void Quantisation(Bytes* out, int tables) {
  out->push_back(0xFF);
  out->push_back(0xDB);
  Put16(out, 2 + 65 * static_cast<unsigned>(tables));
  for (int t = 0; t < tables; ++t) {
    out->push_back(static_cast<uint8_t>(t));
    out->insert(out->end(), 64, 1);
  }
}

// SOFn with three components: sampling factors of the first, then 1x1 for the other two.
void StartOfFrame(Bytes* out, uint8_t marker, uint16_t width, uint16_t height, uint8_t first_sampling,
                  uint8_t chroma_table) {
  out->push_back(0xFF);
  out->push_back(marker);
  Put16(out, 17);
  out->push_back(8);  // precision
  Put16(out, height);
  Put16(out, width);
  const uint8_t components[] = {3, 1, first_sampling, 0, 2, 0x11, chroma_table, 3, 0x11, chroma_table};
  out->insert(out->end(), components, components + sizeof components);
}

// SOS over all three components, spectral selection ss..se, successive approximation 0.
void StartOfScan(Bytes* out, uint8_t ss, uint8_t se) {
  const uint8_t segment[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, ss, se, 0x00};
  out->insert(out->end(), segment, segment + sizeof segment);
}

// Where the entropy-coded data of the first scan begins; 0 when there is none.
size_t ScanStart(const Bytes& frame) {
  size_t p = 2;
  while (p + 4 <= frame.size() && frame[p] == 0xFF) {
    const size_t end = p + 2 + 256u * frame[p + 2] + frame[p + 3];
    if (frame[p + 1] == 0xDA) return end;
    p = end;
  }
  return 0;
}

}  // namespace

Bytes WithoutScanStretch(const Bytes& frame, size_t offset, size_t count) {
  const size_t scan = ScanStart(frame);
  size_t from = scan + offset, to = from + count;
  if (scan == 0 || to + 2 > frame.size()) return frame;
  while (from < to && frame[from - 1] == 0xFF) ++from;
  while (to + 2 < frame.size() && frame[to - 1] == 0xFF) ++to;
  Bytes out(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(from));
  out.insert(out.end(), frame.begin() + static_cast<ptrdiff_t>(to), frame.end());
  return out;
}

Bytes HugeBaselineFrame(uint16_t width, uint16_t height) {
  Bytes frame;
  Head(&frame);
  Quantisation(&frame, 2);
  StartOfFrame(&frame, 0xC0, width, height, 0x22, 0x01);
  StartOfScan(&frame, 0, 63);
  frame.insert(frame.end(), 20, 0x00);
  frame.push_back(0xFF);
  frame.push_back(0xD9);
  return frame;
}

Bytes ManyScanProgressiveFrame(uint16_t width, uint16_t height, int scans) {
  Bytes frame;
  Head(&frame);
  Quantisation(&frame, 1);
  StartOfFrame(&frame, 0xC2, width, height, 0x11, 0x00);
  for (int i = 0; i < scans; ++i) {
    StartOfScan(&frame, 0, 0);
    frame.push_back(0x00);
  }
  frame.push_back(0xFF);
  frame.push_back(0xD9);
  return frame;
}

}  // namespace damagedframes
