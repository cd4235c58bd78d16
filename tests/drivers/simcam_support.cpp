/*
 * Turns requests into little-endian byte records, sends them to a camera driver and checks or
 * measures what comes back. The builders' output goes through Call, which Stream and the feature
 * helpers use for every request. Stream keeps the address of the last frame it was lent and hands
 * it back with the next request, so Start comes before Next. The remaining helpers make test
 * pictures, compare them by luma and name temporary files.
 */
#include "tests/drivers/simcam_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace simcam_test {

namespace w = simcam::wire;

namespace {

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

Bytes U32(uint32_t v) {
  Bytes b;
  Put32(&b, v);
  return b;
}

Bytes FormatRequest(uint32_t selector) {
  Bytes b;
  Put32(&b, 8);
  Put32(&b, selector);
  return b;
}

// The first word of each sized record is its own length in bytes: here seven words, 28.
Bytes StartRequest(uint32_t selector, uint32_t interval) {
  Bytes b;
  for (uint32_t v : {28u, 0u, selector, interval, 5u, 512u, 0u}) Put32(&b, v);
  return b;
}

Bytes FrameRequest(uint32_t flags, uint32_t timeout_ms, uint32_t buffer) {
  Bytes b;
  for (uint32_t v : {16u, flags, timeout_ms, buffer}) Put32(&b, v);
  return b;
}

Bytes SetRequest(uint32_t id, int32_t value) {
  Bytes b;
  Put32(&b, 12);
  Put32(&b, id);
  Put32(&b, static_cast<uint32_t>(value));
  return b;
}

DWORD Call(platform::StreamDriver& cam, DWORD code, const Bytes& in, void* out, DWORD out_size,
           DWORD* returned) {
  // Starts at an unlikely value, so a driver that leaves the count untouched shows up in
  // *returned.
  DWORD count = 0xDEADBEEF;
  DWORD error = cam.IoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()), out,
                              out_size, &count);
  if (returned != nullptr) *returned = count;
  return error;
}

DWORD Stream::Start(uint32_t selector, uint32_t interval) {
  first_ = true;
  held_ = 0;
  return Call(cam_, w::kStartStream, StartRequest(selector, interval), nullptr, 0);
}

Lent Stream::Next(uint32_t timeout_ms) {
  uint8_t reply[16] = {16, 0, 0, 0};
  Lent lent;
  DWORD returned = 0;
  // The first request after Start sends flags 8 and buffer 0; later ones send 10 and the address
  // of the previous frame.
  lent.error = Call(cam_, w::kNextFrame, FrameRequest(first_ ? 8 : 10, timeout_ms, held_), reply,
                    sizeof reply, &returned);
  // A failed request leaves first_ and held_ alone, so the next call sends the same flags and
  // buffer again.
  if (lent.error != 0) return lent;
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(Get32(reply), 16u);
  EXPECT_EQ(Get32(reply + 4), 0u);
  first_ = false;
  lent.address = Get32(reply + 8);
  lent.length = Get32(reply + 12);
  held_ = lent.address;
  // The reply carries a 32-bit address in this process. The bytes are copied now because the next
  // request gives the buffer back.
  const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.address));
  lent.bytes.assign(data, data + lent.length);
  return lent;
}

DWORD Stream::Stop() {
  held_ = 0;
  first_ = true;
  return Call(cam_, w::kStopStream, {}, nullptr, 0);
}

int32_t GetFeature(platform::StreamDriver& cam, uint32_t id, DWORD* error) {
  int32_t value = 0;
  // If the driver fails without writing, the result stays 0; only *error tells that from a real 0.
  DWORD e = Call(cam, w::kGetFeature, U32(id), &value, sizeof value);
  if (error != nullptr) *error = e;
  return value;
}

DWORD SetFeature(platform::StreamDriver& cam, uint32_t id, int32_t value) {
  return Call(cam, w::kSetFeature, SetRequest(id, value), nullptr, 0);
}

Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval) {
  Picture picture = testsupport::Blank(width, height, PixelOrder::kRgb);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels depend only on position and seed, so equal arguments give equal pictures. At x 0, y
      // 0, seed 1, h is 101 ^ 1 = 100, and its low five bits add 4 to green.
      uint32_t h = static_cast<uint32_t>((x * 7 + y * 13 + seed * 101) ^ (x * y + seed));
      uint8_t* px = picture.at(x, y);
      px[0] = static_cast<uint8_t>((x * 4 + seed * 40) & 0xFF);
      px[1] = static_cast<uint8_t>((y * 3 + (h & 31)) & 0xFF);
      px[2] = static_cast<uint8_t>(((x ^ y) * 5 + seed * 70) & 0xFF);
    }
  }
  testsupport::EncodeOptions options;
  options.quality = 90;
  options.optimize_coding = true;
  options.restart_interval = restart_interval;
  return testsupport::Encode(picture, options);
}

double PixelLuma(const Picture& p, size_t i) {
  return 0.299 * p.pixels[i * 3] + 0.587 * p.pixels[i * 3 + 1] + 0.114 * p.pixels[i * 3 + 2];
}

double MeanLuma(const Picture& p) {
  double sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) sum += PixelLuma(p, i);
  return n == 0 ? 0 : sum / n;
}

double ChangedShare(const Picture& a, const Picture& b) {
  // Pictures of different sizes give 0, the same as no change, so compare sizes separately.
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  size_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    const double la = PixelLuma(a, i), lb = PixelLuma(b, i);
    // Strictly more than 18: luma 100 to 118 does not count, 100 to 119 does.
    if (la - lb > 18 || lb - la > 18) ++changed;
  }
  return static_cast<double>(changed) / n;
}

std::string TempPath(const std::string& name) {
  static const testsupport::TempFolder folder;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "simcam";
  for (char& ch : unique) {
    // Parameterized tests have slashes in their names, which would otherwise point into
    // subfolders.
    if (ch == '/') ch = '_';
  }
  return folder.Path(unique + "_" + name);
}

}  // namespace simcam_test
