/*
 * Builds test pictures and measures decoded ones for the simulated camera's tests. EncodeTestJpeg
 * draws a pattern fixed by its arguments and encodes it; MeanLuma and ChangedShare both weigh
 * pixels through PixelLuma, so their results are on one 0 to 255 scale. TempPath keeps the only
 * shared state, a folder made at its first call.
 */
#include "tests/drivers/simcam/simcam_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace simcam_test {

namespace w = kit::wire;

Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval) {
  Picture picture = testsupport::Blank(width, height, PixelOrder::kRgb);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t h = static_cast<uint32_t>((x * 7 + y * 13 + seed * 101) ^ (x * y + seed));
      uint8_t* px = picture.at(x, y);
      px[0] = static_cast<uint8_t>((x * 4 + seed * 40) & 0xFF);
      // Only the low five bits of h are used, so the green ramp gets 0 to 31 of uneven detail.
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
  // Pictures of different sizes count as unchanged, so a test that expects movement fails on them.
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  size_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    const double la = PixelLuma(a, i), lb = PixelLuma(b, i);
    if (la - lb > 18 || lb - la > 18) ++changed;
  }
  return static_cast<double>(changed) / n;
}

std::string TempPath(const std::string& name) {
  static const testsupport::TempFolder folder;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "simcam";
  // Names of parameterized tests contain slashes, which would otherwise be read as folders.
  for (char& ch : unique) {
    if (ch == '/') ch = '_';
  }
  return folder.Path(unique + "_" + name);
}

}  // namespace simcam_test
