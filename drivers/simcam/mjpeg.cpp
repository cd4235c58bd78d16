#include "drivers/simcam/mjpeg.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "drivers/simcam/read_file.h"

namespace simcam {
namespace {

bool IsRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

bool IsStartOfFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Scans one frame starting at its SOI. Returns its end (one past EOI), or 0 when the frame is cut
// off; *resume is where the search for the next SOI goes on.
size_t ScanFrame(const uint8_t* d, size_t n, size_t start, size_t* resume) {
  size_t p = start + 2;
  for (;;) {
    // A marker, after any fill bytes.
    if (p >= n || d[p] != 0xFF) {
      *resume = p;  // not a marker where one must be: a damaged frame
      return 0;
    }
    while (p + 1 < n && d[p + 1] == 0xFF) ++p;
    if (p + 1 >= n) {
      *resume = n;
      return 0;
    }
    const uint8_t m = d[p + 1];
    if (m == 0xD9) return p + 2;
    if (m == 0xD8) {
      *resume = p;  // a new frame begins before this one ended
      return 0;
    }
    if (m == 0x01 || IsRestart(m)) {
      p += 2;
      continue;
    }
    if (p + 4 > n) {
      *resume = n;
      return 0;
    }
    const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
    if (length < 2 || p + 2 + length > n) {
      *resume = length < 2 ? p + 2 : n;
      return 0;
    }
    p += 2 + length;
    if (m != 0xDA) continue;
    // Entropy-coded data up to the next real marker.
    while (p < n) {
      if (d[p] != 0xFF) {
        ++p;
        continue;
      }
      if (p + 1 >= n) break;
      const uint8_t next = d[p + 1];
      if (next == 0x00 || IsRestart(next)) {
        p += 2;
      } else if (next == 0xFF) {
        ++p;
      } else {
        break;
      }
    }
    if (p + 1 >= n) {
      *resume = n;
      return 0;
    }
  }
}

}  // namespace

std::vector<ByteRange> SplitMjpeg(const uint8_t* data, size_t size) {
  std::vector<ByteRange> frames;
  size_t p = 0;
  while (p + 1 < size) {
    if (data[p] != 0xFF || data[p + 1] != 0xD8) {
      ++p;
      continue;
    }
    size_t resume = size;
    size_t end = ScanFrame(data, size, p, &resume);
    if (end != 0) {
      frames.push_back({p, end - p});
      p = end;
    } else {
      p = resume > p ? resume : p + 1;
    }
  }
  return frames;
}

bool JpegFrameSize(const uint8_t* d, size_t n, uint32_t* width, uint32_t* height) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t p = 2;
  while (p + 3 < n) {
    if (d[p] != 0xFF) return false;
    const uint8_t m = d[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return false;
    if (m == 0x01 || IsRestart(m)) {
      p += 2;
      continue;
    }
    const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
    if (length < 2) return false;
    if (IsStartOfFrame(m)) {
      if (length < 7 || p + 9 > n) return false;
      *height = (static_cast<uint32_t>(d[p + 5]) << 8) | d[p + 6];
      *width = (static_cast<uint32_t>(d[p + 7]) << 8) | d[p + 8];
      return true;
    }
    p += 2 + length;
  }
  return false;
}

bool LoadRecording(const std::string& path, Recording* recording, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string problem;
  if (!ReadWholeFile(path, &bytes, &problem)) {
    if (error != nullptr) *error = "replay " + path + ": " + problem;
    return false;
  }
  std::vector<ByteRange> ranges = SplitMjpeg(bytes.data(), bytes.size());
  if (ranges.empty()) {
    if (error != nullptr) *error = "replay " + path + ": no JPEG frames found";
    return false;
  }
  Recording r;
  if (!JpegFrameSize(bytes.data() + ranges[0].offset, ranges[0].length, &r.width, &r.height) ||
      r.width == 0 || r.height == 0) {
    if (error != nullptr) *error = "replay " + path + ": the first frame has no frame size (SOF)";
    return false;
  }
  for (const ByteRange& range : ranges) {
    r.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(range.offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(range.offset + range.length));
  }
  *recording = std::move(r);
  return true;
}

}  // namespace simcam
