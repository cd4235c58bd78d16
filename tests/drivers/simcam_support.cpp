#include "tests/drivers/simcam_support.h"

#include <gtest/gtest.h>

#include <fstream>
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

DWORD Call(simcam::SimCam& cam, DWORD code, const Bytes& in, void* out, DWORD out_size, DWORD* returned) {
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
  lent.error = Call(cam_, w::kNextFrame, FrameRequest(first_ ? 8 : 10, timeout_ms, held_), reply,
                    sizeof reply, &returned);
  if (lent.error != 0) return lent;
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(Get32(reply), 16u);
  EXPECT_EQ(Get32(reply + 4), 0u);
  first_ = false;
  lent.address = Get32(reply + 8);
  lent.length = Get32(reply + 12);
  held_ = lent.address;
  const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.address));
  lent.bytes.assign(data, data + lent.length);
  return lent;
}

DWORD Stream::Stop() {
  held_ = 0;
  first_ = true;
  return Call(cam_, w::kStopStream, {}, nullptr, 0);
}

int32_t GetFeature(simcam::SimCam& cam, uint32_t id, DWORD* error) {
  int32_t value = 0;
  DWORD e = Call(cam, w::kGetFeature, U32(id), &value, sizeof value);
  if (error != nullptr) *error = e;
  return value;
}

DWORD SetFeature(simcam::SimCam& cam, uint32_t id, int32_t value) {
  return Call(cam, w::kSetFeature, SetRequest(id, value), nullptr, 0);
}

bool Decode(const Bytes& jpeg, Picture* picture, std::string* error) {
  jpegfix::Picture decoded;
  const bool ok = jpegfix::Decode(jpeg, jpegfix::PixelOrder::kRgb, &decoded, true, error);
  if (!decoded.pixels.empty()) {  // decoded, perhaps with a warning
    picture->width = decoded.width;
    picture->height = decoded.height;
    picture->rgb = std::move(decoded.pixels);
  }
  return ok;
}

std::vector<Marker> HeaderMarkers(const Bytes& f) {
  std::vector<Marker> list;
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return list;
  list.push_back({0xD8, 0, 0});
  size_t p = 2;
  while (p + 3 < f.size() && f[p] == 0xFF) {
    Marker m{f[p + 1], p, (static_cast<size_t>(f[p + 2]) << 8) | f[p + 3]};
    list.push_back(m);
    if (m.code == 0xDA) break;
    p += 2 + m.length;
  }
  if (f.size() >= 2 && f[f.size() - 2] == 0xFF && f[f.size() - 1] == 0xD9)
    list.push_back({0xD9, f.size() - 2, 0});
  return list;
}

Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &rgb[static_cast<size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      uint32_t h = static_cast<uint32_t>((x * 7 + y * 13 + seed * 101) ^ (x * y + seed));
      row[static_cast<size_t>(x) * 3 + 0] = static_cast<uint8_t>((x * 4 + seed * 40) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>((y * 3 + (h & 31)) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(((x ^ y) * 5 + seed * 70) & 0xFF);
    }
  }
  jpegfix::EncodeOptions options;
  options.quality = 90;
  options.optimize_coding = true;
  options.restart_interval = restart_interval;
  return jpegfix::Encode(rgb.data(), width, height, jpegfix::PixelOrder::kRgb, options);
}

double MeanLuma(const Picture& p) {
  double sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) {
    sum += 0.299 * p.rgb[i * 3] + 0.587 * p.rgb[i * 3 + 1] + 0.114 * p.rgb[i * 3 + 2];
  }
  return n == 0 ? 0 : sum / n;
}

double ChangedShare(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  size_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    double la = 0.299 * a.rgb[i * 3] + 0.587 * a.rgb[i * 3 + 1] + 0.114 * a.rgb[i * 3 + 2];
    double lb = 0.299 * b.rgb[i * 3] + 0.587 * b.rgb[i * 3 + 1] + 0.114 * b.rgb[i * 3 + 2];
    if (la - lb > 18 || lb - la > 18) ++changed;
  }
  return static_cast<double>(changed) / n;
}

std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "simcam";
  for (char& ch : unique) {
    if (ch == '/') ch = '_';
  }
  return ::testing::TempDir() + unique + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace simcam_test
