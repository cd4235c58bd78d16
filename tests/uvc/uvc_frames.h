#pragma once
// The frames the uvc-vm kit's camera is fed for the check: shaped as webcams send them.

#include <cstdint>
#include <string>
#include <vector>

namespace uvccheck {

// Writes DIR/WxH-NN.jpg, six frames for each Motion-JPEG size of the kit's camera (640x480,
// 160x120): SOI, APP0 "AVI1", DQT, SOF0 4:2:2, SOS, the scan with the standard Huffman tables
// (no DHT), EOI; frame 3 has 37 zero bytes after its EOI. False with a reason.
bool MakeFrames(const std::string& dir, std::string* error);

// The fed frames of one size (DIR/WxH-*.jpg, in name order).
std::vector<std::vector<uint8_t>> ReadFrames(const std::string& dir, uint32_t width, uint32_t height);

}  // namespace uvccheck
