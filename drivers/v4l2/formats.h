#pragma once
// The device's frame formats as the camera's records describe them: read once with
// VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and VIDIOC_ENUM_FRAMEINTERVALS, Motion-JPEG first
// (format index 1), then the device's other formats in its own order.
//
// Each format's type is the USB Video Class frame descriptor subtype: 7 for Motion-JPEG, 5 for
// an uncompressed format, 17 for another compressed one (frame based). Sizes come in the order
// the device lists them; intervals are converted to 100-ns units, rounded down (1/30 s is 333333,
// as a UVC descriptor has it), and each is kept as the device's own fraction too. A stepwise or
// continuous range of intervals becomes every point of its grid when there are at most ten, else
// the range's ends and the usual rates (60, 50, 30, 25, 20, 15, 10, 7.5, 5 and 1 per second)
// moved onto its grid. A stepwise or continuous range of sizes becomes its ends and the usual
// sizes on its grid, at most fifteen.

#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/kit/wire.h"
#include "drivers/v4l2/node.h"

namespace v4l2 {

constexpr uint16_t kMjpegType = 7;
constexpr uint16_t kUncompressedType = 5;
constexpr uint16_t kFrameBasedType = 17;

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> intervals;  // 100-ns units, at most ten
  // Each interval as the device means it, an exact fraction of a second (1/30, where intervals
  // has 333333): what a start asks the device for.
  std::vector<v4l2_fract> fractions;
};

struct Format {
  uint32_t fourcc = 0;
  uint32_t flags = 0;  // of VIDIOC_ENUM_FMT
  uint16_t type = 0;
  std::vector<FrameSize> sizes;
};

// True for the fourccs that carry Motion-JPEG frames (MJPG, and JPEG as some drivers name it).
bool IsMotionJpeg(uint32_t fourcc);

// The device's formats, Motion-JPEG first.
std::vector<Format> ReadFormats(Node& node);

// An interval in 100-ns units, rounded down; 0 for a fraction with no denominator, at most
// 0xFFFFFFFE (0xFFFFFFFF means "none chosen").
uint32_t IntervalOf(const v4l2_fract& f);
// An interval as a reduced fraction of a second.
v4l2_fract FractionOf(uint32_t interval);
// The points a stepwise range of intervals (100-ns units) is offered as, fastest first.
std::vector<uint32_t> IntervalPoints(uint32_t min, uint32_t max, uint32_t step);

// What a start asks the device for when interval (100-ns units) is chosen at this size: the
// fraction the device means by it (its own listed one, 1/30 for 333333; for a point of a range,
// its low end plus so many steps), else the interval as a reduced fraction of 10^7. A device
// may take a fraction it does not list for the next faster interval it has (vivid does: it
// streams 1/40 s for 333333/10000000), so the truncated interval is never sent for a listed one.
v4l2_fract FractionToAsk(const FrameSize& size, uint32_t interval);

// The record of frame size frame_index (from 1) of format format_index (from 1).
kit::wire::FrameFormat Record(const Format& format, uint16_t format_index, uint16_t frame_index);

// The format and size a selector names (format index in the low half, frame index in the high
// half, both from 1); false when there is none.
bool FindSize(const std::vector<Format>& formats, uint32_t selector, const Format** format,
              const FrameSize** size);

}  // namespace v4l2
