#include "drivers/v4l2/formats.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <utility>

namespace v4l2 {
namespace {

namespace wire = kit::wire;

// Bounds on what a device may list, so that a device that never says "no more" ends.
constexpr unsigned kMostFormats = 64;
constexpr unsigned kMostSizes = 256;
constexpr unsigned kMostIntervals = 64;
constexpr size_t kMostSizePoints = 15;

constexpr uint32_t kUsualIntervals[] = {166666, 200000,  333333,  400000,  500000,
                                        666666, 1000000, 1333333, 2000000, 10000000};

constexpr std::pair<uint32_t, uint32_t> kUsualSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},   {800, 600},
    {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

uint16_t TypeOf(const v4l2_fmtdesc& d) {
  if (IsMotionJpeg(d.pixelformat)) return kMjpegType;
  return (d.flags & V4L2_FMT_FLAG_COMPRESSED) ? kFrameBasedType : kUncompressedType;
}

// The grid point of [min, max] with this step nearest to value.
uint32_t OnGrid(uint64_t value, uint64_t min, uint64_t max, uint64_t step) {
  value = std::clamp(value, min, max);
  uint64_t k = (value - min + step / 2) / step;
  uint64_t point = min + k * step;
  if (point > max) point -= step;
  return static_cast<uint32_t>(point);
}

std::vector<uint32_t> ReadIntervals(Node& node, uint32_t fourcc, uint32_t width, uint32_t height) {
  std::vector<uint32_t> intervals;
  for (unsigned i = 0; i < kMostIntervals && intervals.size() < wire::kMaxIntervals; ++i) {
    v4l2_frmivalenum v{};
    v.index = i;
    v.pixel_format = fourcc;
    v.width = width;
    v.height = height;
    if (node.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &v) != 0) break;
    if (v.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (uint32_t t = IntervalOf(v.discrete)) intervals.push_back(t);
      continue;
    }
    const uint32_t step = v.type == V4L2_FRMIVAL_TYPE_CONTINUOUS ? 1 : IntervalOf(v.stepwise.step);
    return IntervalPoints(IntervalOf(v.stepwise.min), IntervalOf(v.stepwise.max), step);
  }
  return intervals;
}

std::vector<std::pair<uint32_t, uint32_t>> SizePoints(const v4l2_frmsize_stepwise& s, bool continuous) {
  const uint32_t sw = continuous || s.step_width == 0 ? 1 : s.step_width;
  const uint32_t sh = continuous || s.step_height == 0 ? 1 : s.step_height;
  std::vector<std::pair<uint32_t, uint32_t>> points;
  if (s.min_width == 0 || s.min_height == 0 || s.max_width < s.min_width || s.max_height < s.min_height)
    return points;
  points.push_back({s.min_width, s.min_height});
  for (auto [w, h] : kUsualSizes) {
    if (w < s.min_width || w > s.max_width || h < s.min_height || h > s.max_height) continue;
    if ((w - s.min_width) % sw != 0 || (h - s.min_height) % sh != 0) continue;
    points.push_back({w, h});
  }
  points.push_back({OnGrid(s.max_width, s.min_width, s.max_width, sw),
                    OnGrid(s.max_height, s.min_height, s.max_height, sh)});
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return static_cast<uint64_t>(a.first) * a.second < static_cast<uint64_t>(b.first) * b.second;
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() > kMostSizePoints) {
    points.erase(points.begin() + (kMostSizePoints - 1), points.end() - 1);
  }
  return points;
}

std::vector<FrameSize> ReadSizes(Node& node, uint32_t fourcc) {
  std::vector<FrameSize> sizes;
  for (unsigned i = 0; i < kMostSizes; ++i) {
    v4l2_frmsizeenum s{};
    s.index = i;
    s.pixel_format = fourcc;
    if (node.Ioctl(VIDIOC_ENUM_FRAMESIZES, &s) != 0) break;
    if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back({s.discrete.width, s.discrete.height, {}});
      continue;
    }
    for (auto [w, h] : SizePoints(s.stepwise, s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS))
      sizes.push_back({w, h, {}});
    break;
  }
  for (FrameSize& size : sizes) size.intervals = ReadIntervals(node, fourcc, size.width, size.height);
  return sizes;
}

}  // namespace

bool IsMotionJpeg(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG; }

std::vector<Format> ReadFormats(Node& node) {
  std::vector<Format> formats;
  for (unsigned i = 0; i < kMostFormats; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.Ioctl(VIDIOC_ENUM_FMT, &d) != 0) break;
    formats.push_back({d.pixelformat, d.flags, TypeOf(d), {}});
  }
  std::stable_partition(formats.begin(), formats.end(), [](const Format& f) { return f.type == kMjpegType; });
  for (Format& f : formats) f.sizes = ReadSizes(node, f.fourcc);
  return formats;
}

uint32_t IntervalOf(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  const uint64_t t = static_cast<uint64_t>(f.numerator) * 10000000u / f.denominator;
  return static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFEu));
}

v4l2_fract FractionOf(uint32_t interval) {
  const uint32_t g = std::gcd(interval, 10000000u);
  return v4l2_fract{interval / g, 10000000u / g};
}

std::vector<uint32_t> IntervalPoints(uint32_t min, uint32_t max, uint32_t step) {
  std::vector<uint32_t> points;
  if (min == 0 || max < min) return points;
  if (step == 0) step = 1;
  const uint64_t count = (static_cast<uint64_t>(max) - min) / step + 1;
  if (count <= wire::kMaxIntervals) {
    for (uint64_t k = 0; k < count; ++k) points.push_back(static_cast<uint32_t>(min + k * step));
    return points;
  }
  points.push_back(min);
  for (uint32_t t : kUsualIntervals) {
    if (t >= min && t <= max) points.push_back(OnGrid(t, min, max, step));
  }
  points.push_back(OnGrid(max, min, max, step));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() > wire::kMaxIntervals)
    points.erase(points.begin() + (wire::kMaxIntervals - 1), points.end() - 1);
  return points;
}

wire::FrameFormat Record(const Format& format, uint16_t format_index, uint16_t frame_index) {
  wire::FrameFormat r{};
  r.dwSize = sizeof r;
  r.wFormatType = format.type;
  r.wFormatIndex = format_index;
  r.wFrameIndex = frame_index;
  const FrameSize& size = format.sizes[frame_index - 1u];
  r.dwWidth = size.width;
  r.dwHeight = size.height;
  r.nIntervals = static_cast<uint32_t>(std::min<size_t>(size.intervals.size(), wire::kMaxIntervals));
  for (uint32_t i = 0; i < r.nIntervals; ++i) r.dwIntervals[i] = size.intervals[i];
  return r;
}

bool FindSize(const std::vector<Format>& formats, uint32_t selector, const Format** format,
              const FrameSize** size) {
  const uint32_t format_index = selector & 0xFFFFu, frame_index = selector >> 16;
  if (format_index == 0 || format_index > formats.size()) return false;
  const Format& f = formats[format_index - 1];
  if (frame_index == 0 || frame_index > f.sizes.size()) return false;
  *format = &f;
  *size = &f.sizes[frame_index - 1];
  return true;
}

}  // namespace v4l2
