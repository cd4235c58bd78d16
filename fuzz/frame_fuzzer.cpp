// Fuzz target: arbitrary bytes as a camera frame, through what the stream worker does with a
// frame while motion detection is on (completion with the program's JPEG head, decoding,
// drawing into the window's device context, the comparison with the frame before, which is
// the previous input's picture) and through the still-file writer, whose file must hold
// exactly the head and the frame's bytes from its splice offset on.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/jpeg_prefix.h"
#include "pipeline/still_file.h"
#include "pipeline/stream.h"
#include "platform/com.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"

namespace {

// The main window's surface, and where a 160 x 120 stream's pictures go on it.
constexpr int kWindowWidth = 640, kWindowHeight = 480;
const RECT kDest = {5, 25, 5 + 160, 25 + 120};

HDC g_dc = nullptr;
IBitmapImage* g_held = nullptr;  // the previous frame's picture, as the worker holds it
std::string g_folder;
std::string g_still;
std::u16string g_still_name;

void RemoveStillFolder() {
  unlink(g_still.c_str());
  rmdir(g_folder.c_str());
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "frame fuzzer: %s\n", what);
  std::abort();
}

std::vector<uint8_t> ReadStill() {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(g_still.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

// The still file holds the head, then the frame from its splice offset on (the end of an APPn
// first segment, else right after SOI); a frame too short for that makes no file.
void CheckStill(const uint8_t* data, size_t size) {
  unlink(g_still.c_str());
  const LONG rc = WriteStillFile(g_still_name.c_str(), data, static_cast<DWORD>(size));
  const bool too_short = size < 6 || size < SpliceOffset(data);
  if (too_short) {
    if (rc != BAD_FRAME) Fail("a frame too short for a still was written");
    if (access(g_still.c_str(), F_OK) == 0) Fail("a frame too short for a still left a file");
    return;
  }
  if (rc != 0) Fail("the still file could not be written");
  std::vector<uint8_t> expected(JpegPrefix, JpegPrefix + JPEG_PREFIX_SIZE);
  expected.insert(expected.end(), data + SpliceOffset(data), data + size);
  if (ReadStill() != expected) Fail("the still file is not the head and the frame's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::RegisterImagingLibrary();
  if (InitImaging(u"JPEG") != 0) Fail("no imaging library");
  g_dc = platform::CreateSurfaceDC(kWindowWidth, kWindowHeight);

  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ocularo-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) Fail("no folder for the still file");
  g_folder = folder;
  g_still = folder + "/still.jpg";
  g_still_name.assign(g_still.begin(), g_still.end());
  atexit(RemoveStillFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BOOL motion = FALSE;
  DetectFrame(data, static_cast<DWORD>(size), g_dc, &kDest, &g_held, &motion);
  CheckStill(data, size);
  return 0;
}
