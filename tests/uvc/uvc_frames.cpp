/*
 * Makes the JPEG frames fed to the test camera, reads them back from disk and describes a JPEG's
 * marker structure in one line. MakeFrames writes a set for both sizes through MakeFrame, which
 * encodes a scene and then pads, cuts or thins it as the layout asks; an empty frame stands for
 * failure. Writer and reader share one naming function, so file numbers become positions in what
 * ReadFrames returns. DescribeLayout works on the bytes alone and also reports on broken frames.
 */
#include "tests/uvc/uvc_frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace uvccheck {
namespace {

using Bytes = std::vector<uint8_t>;

// A new layout needs a row here, or LayoutFromName cannot find it and LayoutIsGood answers false.
struct LayoutEntry {
  Layout layout;
  const char* name;
  bool good;
};
constexpr LayoutEntry kLayouts[] = {
    {Layout::kAvi1, "avi1", true},          {Layout::kJfif, "jfif", true},
    {Layout::kDqtFirst, "dqt-first", true}, {Layout::kTruncated, "truncated", false},
    {Layout::kScanGap, "scan-gap", false},  {Layout::kWrongSize, "wrong-size", false},
};

// The damage at 2 and 5 and the padding at 3 further down rely on frames being numbered 0 to 5.
constexpr int kFramesPerSize = 6;

std::string Name(const std::string& dir, uint32_t w, uint32_t h, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "/%ux%u-%02d.jpg", w, h, n);
  return dir + name;
}

// A byte that may end kept scan data: not an FF, which would make a marker of what follows.
size_t BackOffFill(const Bytes& f, size_t at, size_t floor) {
  while (at > floor && f[at - 1] == 0xFF) --at;
  return at;
}

// The frame cut short three fifths into its scan.
Bytes CutInScan(Bytes f) {
  const size_t scan = testsupport::ScanDataStart(f);
  // No scan, or one too short to cut, gives an empty frame, which MakeFrames reports as an error.
  if (scan == 0 || f.size() < scan + 16) return {};
  // The 2 taken off is the EOI marker. With the scan at 600 in 10602 bytes, 10000 are data and the
  // cut falls at 600 + 6000 = 6600.
  f.resize(BackOffFill(f, scan + (f.size() - 2 - scan) * 3 / 5, scan + 1));
  return f;
}

// The frame without a stretch of its scan two fifths in: 3072 bytes (a high-bandwidth
// isochronous microframe's worth) or a quarter of the scan when that is less. EOI stays.
Bytes DropFromScan(const Bytes& f) {
  const size_t scan = testsupport::ScanDataStart(f);
  if (scan == 0 || f.size() < scan + 16) return {};
  const size_t data = f.size() - 2 - scan;
  // 20000 bytes of data lose 3072, 10000 lose 2500. Starting at two fifths and taking a quarter at
  // most, the gap ends inside the scan.
  const size_t gap = std::min<size_t>(3072, data / 4);
  const size_t from = BackOffFill(f, scan + data * 2 / 5, scan + 1);
  Bytes out(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(from));
  out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(from + gap), f.end());
  return out;
}

// The result may point into buffer, which must outlive it. C4 and CC are named in the switch
// because they lie within the SOF range tested below.
const char* MarkerName(uint8_t m, char* buffer, size_t size) {
  switch (m) {
    case 0xD8:
      return "SOI";
    case 0xD9:
      return "EOI";
    case 0xC4:
      return "DHT";
    case 0xCC:
      return "DAC";
    case 0xDA:
      return "SOS";
    case 0xDB:
      return "DQT";
    case 0xDD:
      return "DRI";
    case 0xFE:
      return "COM";
    default:
      break;
  }
  if (m >= 0xE0 && m <= 0xEF) {
    std::snprintf(buffer, size, "APP%d", m - 0xE0);
  } else if (m >= 0xC0 && m <= 0xCF) {
    std::snprintf(buffer, size, "SOF%d", m - 0xC0);
  } else {
    std::snprintf(buffer, size, "FF%02X", m);
  }
  return buffer;
}

}  // namespace

// An unknown name leaves *layout alone.
bool LayoutFromName(const std::string& name, Layout* layout) {
  for (const LayoutEntry& e : kLayouts) {
    if (name == e.name) {
      *layout = e.layout;
      return true;
    }
  }
  return false;
}

const char* LayoutName(Layout layout) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.layout == layout) return e.name;
  }
  return "";
}

bool LayoutIsGood(Layout layout) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.layout == layout) return e.good;
  }
  return false;
}

bool FrameIsDamaged(Layout layout, int n) {
  switch (layout) {
    case Layout::kTruncated:
    case Layout::kScanGap:
      return n == 2 || n == 5;
    case Layout::kWrongSize:
      return true;
    default:
      return false;
  }
}

Bytes MakeFrame(Layout layout, uint32_t width, uint32_t height, int n) {
  int w = static_cast<int>(width), h = static_cast<int>(height);
  // The file name keeps the full size while the picture is halved: 320x240 inside a 640x480 feed.
  if (layout == Layout::kWrongSize) {
    w /= 2;
    h /= 2;
  }
  // n * w / 8 grows by 80 a frame at width 640, so frame 5 gets 400. Frames have to differ,
  // because the camera check tells them apart by their bytes.
  const testsupport::Picture scene = testsupport::Scene(w, h, n * w / 8, h / 3);
  switch (layout) {
    case Layout::kJfif: {
      testsupport::EncodeOptions cjpeg;  // cjpeg's defaults but the quality: JFIF, 4:2:0, DHT
      cjpeg.quality = 75;
      return testsupport::Encode(scene, cjpeg);
    }
    case Layout::kDqtFirst:
      return testsupport::DqtFirstCameraFrame(scene, 80);
    default:
      break;
  }
  Bytes frame = testsupport::CameraFrame(scene, 80);
  // Tested before the padding: an empty frame grown by 37 bytes would no longer look like a
  // failure.
  if (frame.empty()) return frame;
  if (layout == Layout::kAvi1 && n == 3) frame.resize(frame.size() + 37, 0);
  // kWrongSize counts as damaged too but matches neither test inside, as its picture was already
  // halved above.
  if (FrameIsDamaged(layout, n)) {
    if (layout == Layout::kTruncated) return CutInScan(frame);
    if (layout == Layout::kScanGap) return DropFromScan(frame);
  }
  return frame;
}

bool MakeFrames(const std::string& dir, Layout layout, std::string* error) {
  std::error_code ec;
  // ec is not examined; a directory that could not be made shows up when the first file fails to
  // write.
  std::filesystem::create_directories(dir, ec);
  const uint32_t sizes[][2] = {{640, 480}, {160, 120}};
  for (const auto& size : sizes) {
    for (int n = 0; n < kFramesPerSize; ++n) {
      const Bytes jpeg = MakeFrame(layout, size[0], size[1], n);
      if (jpeg.empty()) {
        *error = "libjpeg refused a frame";
        return false;
      }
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

bool MakeFrames(const std::string& dir, std::string* error) { return MakeFrames(dir, Layout::kAvi1, error); }

std::vector<std::vector<uint8_t>> ReadFrames(const std::string& dir, uint32_t width, uint32_t height) {
  std::vector<std::vector<uint8_t>> frames;
  // Stops at the first missing number, so the files have to run from 00 without gaps.
  for (int n = 0; n < 100; ++n) {
    std::ifstream in(Name(dir, width, height, n), std::ios::binary);
    if (!in) break;
    frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return frames;
}

std::string DescribeLayout(const Bytes& f) {
  std::string text;
  char name[16], part[96];
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return "no SOI";
  text = "SOI";
  size_t p = 2;
  for (;;) {
    if (p + 4 > f.size() || f[p] != 0xFF) return text + " (then no marker where one belongs)";
    const uint8_t m = f[p + 1];
    const size_t length = (static_cast<size_t>(f[p + 2]) << 8) | f[p + 3];
    std::snprintf(part, sizeof part, " %s(%zu", MarkerName(m, name, sizeof name), length);
    text += part;
    // Shows up to eight printable characters of the segment's name; the zero byte after JFIF ends
    // that one.
    if (m >= 0xE0 && m <= 0xEF && p + 8 < f.size()) {
      std::string id;
      for (size_t i = p + 4;
           i < p + 2 + length && i < f.size() && f[i] >= 0x20 && f[i] < 0x7F && id.size() < 8; ++i)
        id += static_cast<char>(f[i]);
      if (!id.empty()) text += " " + id;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xCC && p + 10 <= f.size()) {
      // SOF stores height before width, so the later pair of bytes is printed first.
      std::snprintf(part, sizeof part, " %ux%u", (f[p + 7] << 8) | f[p + 8], (f[p + 5] << 8) | f[p + 6]);
      text += part;
      const size_t components = f[p + 9];
      for (size_t c = 0; c < components && p + 12 + 3 * c < f.size(); ++c) {
        // The high half is the horizontal sampling factor, the low half the vertical: 0x21 prints
        // as 2x1.
        const uint8_t s = f[p + 11 + 3 * c];
        std::snprintf(part, sizeof part, "%s%ux%u", c == 0 ? " " : ",", s >> 4, s & 15);
        text += part;
      }
    }
    text += ")";
    // The length counts its own two bytes but not the marker: 16 at p = 2 leads to 20. After SOS,
    // p is where the scan data begins.
    p += 2 + length;
    if (m == 0xDA) break;
  }
  // The scan: to the first marker that is neither a stuffed zero nor a restart marker.
  size_t q = p;
  while (q + 1 < f.size() && !(f[q] == 0xFF && f[q + 1] != 0x00 && (f[q + 1] < 0xD0 || f[q + 1] > 0xD7))) ++q;
  if (q + 1 >= f.size()) {
    std::snprintf(part, sizeof part, " scan %zu, then the data ends (no EOI)", f.size() - p);
    return text + part;
  }
  std::snprintf(part, sizeof part, " scan %zu %s", q - p, MarkerName(f[q + 1], name, sizeof name));
  text += part;
  // The 2 is the marker that ended the scan. Padded frame 3 of the webcam layout shows its 37
  // extra bytes here.
  if (q + 2 < f.size()) {
    std::snprintf(part, sizeof part, ", %zu bytes after it", f.size() - q - 2);
    text += part;
  }
  return text;
}

}  // namespace uvccheck
