#pragma once
// The frames the uvc-vm kit's camera is fed: good frames in the layouts cameras and encoders
// send, and frames damaged as cameras and their USB links damage them.

#include <cstdint>
#include <string>
#include <vector>

namespace uvccheck {

// How a feed's frames are laid out. Six frames for each Motion-JPEG size of the kit's camera
// (640x480, 160x120), the test scene with its block a little further along in every frame.
enum class Layout {
  // SOI, APP0 "AVI1", DQT, SOF0 4:2:2, SOS, the scan with the standard Huffman tables (no DHT),
  // EOI, as webcams send them; frame 3 has 37 zero bytes after its EOI.
  kAvi1,
  // What cjpeg makes with its defaults: SOI, APP0 JFIF, DQT, DQT, SOF0 4:2:0, four DHT segments
  // (the typical tables), SOS, the scan, EOI; quality 75.
  kJfif,
  // SOI, one DQT with both tables, SOF0 4:2:2, SOS, the scan (standard tables, no DHT), EOI: no
  // APPn segment at all, as some cameras send them.
  kDqtFirst,
  // The webcam layout with frames 2 and 5 cut short in their scan: no EOI.
  kTruncated,
  // The webcam layout with frames 2 and 5 missing a stretch from the middle of their scan (as
  // when USB packets are lost), their EOI kept.
  kScanGap,
  // The webcam layout at the wrong size: 320x240 pictures where 640x480 is announced, 80x60
  // where 160x120 is.
  kWrongSize,
};

// The layout called NAME (avi1, jfif, dqt-first, truncated, scan-gap, wrong-size).
bool LayoutFromName(const std::string& name, Layout* layout);
const char* LayoutName(Layout layout);
// True for the layouts of good frames, which every decoder must take.
bool LayoutIsGood(Layout layout);

// One frame of a feed: frame n of the size width x height (a size of the kit's camera).
std::vector<uint8_t> MakeFrame(Layout layout, uint32_t width, uint32_t height, int n);
// True when frame n of a feed of this layout is one of its damaged frames.
bool FrameIsDamaged(Layout layout, int n);

// Writes DIR/WxH-NN.jpg, the six frames of each size. False with a reason.
bool MakeFrames(const std::string& dir, Layout layout, std::string* error);
// The webcam layout (Layout::kAvi1), the feed of ocularo_uvc_check.
bool MakeFrames(const std::string& dir, std::string* error);

// The fed frames of one size (DIR/WxH-*.jpg, in name order).
std::vector<std::vector<uint8_t>> ReadFrames(const std::string& dir, uint32_t width, uint32_t height);

// One line on a JPEG's layout: its markers up to SOS with their lengths (an APP0's identifier,
// the size and sampling of a SOFn), the bytes of the scan and what ends the data, e.g.
// "SOI APP0(16 AVI1) DQT(132) SOF0(17 640x480 2x1,1x1,1x1) SOS(12) scan 30112 EOI".
std::string DescribeLayout(const std::vector<uint8_t>& jpeg);

}  // namespace uvccheck
