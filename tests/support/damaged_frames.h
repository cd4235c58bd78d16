#pragma once
// Damaged camera frames, put together byte by byte: small frames whose headers promise far more
// work than their few bytes hold. Camera-shaped (SOI, APP0 "AVI1", DQT, SOFn, SOS, no DHT), so
// the program's completion applies to them as to any frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace damagedframes {

using Bytes = std::vector<uint8_t>;

// A baseline frame of 209 bytes whose SOF0 declares width x height (4:2:0, three components);
// its scan holds 20 bytes, so almost the whole picture comes from the decoder's filling in.
Bytes HugeBaselineFrame(uint16_t width = 16384, uint16_t height = 4096);

// A progressive frame (SOF2, three components 4:4:4) declaring width x height, with scans
// first-DC scans of all components, each with one byte of data: about 15 bytes a scan, 7.6 KB
// with the 499 scans of the default.
Bytes ManyScanProgressiveFrame(uint16_t width = 8192, uint16_t height = 8192, int scans = 499);

// The frame with a stretch of its scan's entropy-coded data gone, as a lost packet leaves it:
// count bytes from offset bytes into the scan, the end-of-image marker kept. Both ends move on
// past a byte 0xFF, so that no half marker is left. The frame as it was when its scan is shorter.
Bytes WithoutScanStretch(const Bytes& frame, size_t offset, size_t count);

}  // namespace damagedframes
