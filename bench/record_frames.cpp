// Records the simulated camera's frames for the live benchmark: COUNT frames of one size of its
// default profile, from frame FIRST on, at 30 frames a second, saved back to back into one file
// (a recording the replay camera streams) and, when a folder is given, each into a file of its
// own there (frame00000.jpg, ...) for other players. The bytes are the camera's own:
// camera-shaped Motion-JPEG, no Huffman tables.
//
//   ocularo_record_frames WIDTHxHEIGHT FIRST COUNT OUT.mjpeg [FOLDER]

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "drivers/simcam/simcam.h"

namespace {

constexpr DWORD kThirtyFps = 333333;

// The frame index of that size in the camera's default profile; 0 when it has none.
WORD FrameIndexOf(const simcam::Profile& profile, unsigned width, unsigned height) {
  for (const simcam::FormatDef& f : profile.formats)
    if (f.width == width && f.height == height) return f.frame_index;
  return 0;
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes, const char* mode) {
  FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 0, height = 0;
  if ((argc != 5 && argc != 6) || std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr, "usage: %s WIDTHxHEIGHT FIRST COUNT OUT.mjpeg [FOLDER]\n", argv[0]);
    return 2;
  }
  const unsigned long long first = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long count = std::strtoull(argv[3], nullptr, 10);
  const std::string out = argv[4];
  const std::string folder = argc == 6 ? argv[5] : "";

  std::shared_ptr<simcam::SimCam> camera = simcam::MakeDefaultSimCam();
  const WORD frame_index = FrameIndexOf(camera->profile(), width, height);
  if (frame_index == 0) {
    std::fprintf(stderr, "record: the simulated camera has no %ux%u frames\n", width, height);
    return 1;
  }
  if (!Save(out, {}, "wb")) {
    std::fprintf(stderr, "record: cannot write %s\n", out.c_str());
    return 1;
  }
  for (unsigned long long i = 0; i < count; ++i) {
    const std::vector<uint8_t> frame =
        camera->RenderFrame(MakeFormatSelector(1, frame_index), kThirtyFps, first + i);
    char name[32];
    std::snprintf(name, sizeof name, "/frame%05llu.jpg", i);
    if (!Save(out, frame, "ab") || (!folder.empty() && !Save(folder + name, frame, "wb"))) {
      std::fprintf(stderr, "record: cannot write frame %llu\n", i);
      return 1;
    }
  }
  return 0;
}
