/*
 * Generates the JPEG frames for the camera feed and loads them back for comparison. MakeFrames and
 * ReadFrames both build paths through Name, so the numbering written is the numbering looked for.
 */
#include "tests/uvc/uvc_frames.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace uvccheck {
namespace {

std::string Name(const std::string& dir, uint32_t w, uint32_t h, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/%ux%u-%02d.jpg", w, h, n);
  return dir + name;
}

}  // namespace

bool MakeFrames(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const uint32_t sizes[][2] = {{640, 480}, {160, 120}};
  for (const auto& size : sizes) {
    for (int n = 0; n < 6; ++n) {
      // The test scene with its block a little further along in every frame.
      const int w = static_cast<int>(size[0]), h = static_cast<int>(size[1]);
      // The block moves an eighth of the width per frame, at x = 0, 80, 160 up to 400 for 640, so
      // no two frames match and an index identifies one.
      std::vector<uint8_t> jpeg = testsupport::CameraFrame(testsupport::Scene(w, h, n * w / 8, h / 3), 80);
      if (jpeg.empty()) {
        *error = "libjpeg refused a frame";
        return false;
      }
      // Trailing zeros test that bytes after the EOI survive the trip.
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
    // The first missing number ends the list, so a gap hides later frames; a missing folder gives
    // an empty list.
    if (!in) break;
    frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return frames;
}

}  // namespace uvccheck
