#include "tests/uvc/uvc_frames.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/jpeg_fixtures.h"

namespace uvccheck {
namespace {

std::string Name(const std::string& dir, uint32_t w, uint32_t h, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/%ux%u-%02d.jpg", w, h, n);
  return dir + name;
}

// A picture that differs from frame to frame: a gradient and a box that moves.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int n) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const bool box = x / (w / 8) == static_cast<uint32_t>(n) % 8 && y > h / 3 && y < 2 * h / 3;
      p[0] = box ? 255 : static_cast<uint8_t>(x * 255 / w);
      p[1] = box ? 255 : static_cast<uint8_t>(y * 255 / h);
      p[2] = box ? 0 : static_cast<uint8_t>((x + y + 40 * n) & 0xFF);
    }
  }
  return rgb;
}

}  // namespace

bool MakeFrames(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const uint32_t sizes[][2] = {{640, 480}, {160, 120}};
  for (const auto& size : sizes) {
    for (int n = 0; n < 6; ++n) {
      const std::vector<uint8_t> rgb = Picture(size[0], size[1], n);
      std::vector<uint8_t> jpeg =
          jpegfix::Encode(rgb.data(), static_cast<int>(size[0]), static_cast<int>(size[1]),
                          jpegfix::PixelOrder::kRgb, jpegfix::CameraFrameOptions(80));
      if (jpeg.empty()) {
        *error = "libjpeg refused a frame";
        return false;
      }
      if (n == 3) jpeg.resize(jpeg.size() + 37, 0);
      std::ofstream out(Name(dir, size[0], size[1], n), std::ios::binary);
      out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      if (!out) {
        *error = "cannot write " + Name(dir, size[0], size[1], n);
        return false;
      }
    }
  }
  return true;
}

std::vector<std::vector<uint8_t>> ReadFrames(const std::string& dir, uint32_t width, uint32_t height) {
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 100; ++n) {
    std::ifstream in(Name(dir, width, height, n), std::ios::binary);
    if (!in) break;
    frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return frames;
}

}  // namespace uvccheck
