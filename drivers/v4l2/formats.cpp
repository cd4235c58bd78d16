/*
 * Builds a tree of formats, sizes and frame intervals by raising an index until the device's ioctl
 * fails or a bound is reached. ReadFormats fixes the order of the formats first, then fills in
 * sizes through ReadSizes, which calls ReadIntervals for each size. Ranges are cut down to a short
 * list of points on the way. Record and FindSize address the finished tree by position, counted
 * from 1, so its order must not change once indexes have been handed out.
 */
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

// The usual rates (60, 50, 30, 25, 20, 15, 10, 7.5, 5 and 1 per second) as fractions of a second.
constexpr v4l2_fract kUsualFractions[] = {{1, 60}, {1, 50}, {1, 30}, {1, 25}, {1, 20},
                                          {1, 15}, {1, 10}, {2, 15}, {1, 5},  {1, 1}};

constexpr std::pair<uint32_t, uint32_t> kUsualSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},   {800, 600},
    {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// Motion-JPEG is tested first because drivers flag it as compressed too, and the flag test alone
// would make it frame based.
uint16_t TypeOf(const v4l2_fmtdesc& d) {
  if (IsMotionJpeg(d.pixelformat)) return kMjpegType;
  return (d.flags & V4L2_FMT_FLAG_COMPRESSED) ? kFrameBasedType : kUncompressedType;
}

// The grid point of [min, max] with this step nearest to value.
uint32_t OnGrid(uint64_t value, uint64_t min, uint64_t max, uint64_t step) {
  // step must not be 0 and min must not exceed max; the callers see to both.
  value = std::clamp(value, min, max);
  // Adding half a step rounds to the nearest point: with min 100000 and step 100000, the value
  // 333333 gives k = 283333 / 100000 = 2, the point 300000.
  uint64_t k = (value - min + step / 2) / step;
  uint64_t point = min + k * step;
  // Rounding up can pass a max that is off the grid: 350000 on that grid gives 400000, which goes
  // back to 300000. One step is enough, as the value itself was at most max.
  if (point > max) point -= step;
  return static_cast<uint32_t>(point);
}

// a + k * b, reduced; false when it does not fit 32 bits.
bool AddSteps(const v4l2_fract& a, const v4l2_fract& b, uint64_t k, v4l2_fract* sum) {
  uint64_t left = 0, right = 0, num = 0, den = 0;
  // Adds over the common denominator: 1/30 + 2 * 1/60 is (60 + 60) / 1800, reduced to 1/15. k *
  // b.numerator goes unchecked because the caller's k comes from 32-bit values, so the product
  // fits 64 bits.
  if (__builtin_mul_overflow(uint64_t{a.numerator}, uint64_t{b.denominator}, &left) ||
      __builtin_mul_overflow(k * b.numerator, uint64_t{a.denominator}, &right) ||
      __builtin_add_overflow(left, right, &num) ||
      __builtin_mul_overflow(uint64_t{a.denominator}, uint64_t{b.denominator}, &den) || den == 0)
    return false;
  // Reducing before the range check accepts sums whose unreduced terms need more than 32 bits.
  const uint64_t g = std::gcd(num, den);
  if (g == 0 || num / g > 0xFFFFFFFFu || den / g > 0xFFFFFFFFu) return false;
  *sum = v4l2_fract{static_cast<uint32_t>(num / g), static_cast<uint32_t>(den / g)};
  return true;
}

// The fraction of a second a point of a range of intervals stands for: an end of the range, a
// whole number of steps from its low end, a usual rate on a continuous range, else the point.
v4l2_fract PointFraction(const v4l2_frmivalenum& v, uint32_t point) {
  const v4l2_frmival_stepwise& range = v.stepwise;
  const uint32_t min = IntervalOf(range.min);
  if (point == min) return range.min;
  if (point == IntervalOf(range.max)) return range.max;
  v4l2_fract f{};
  if (v.type == V4L2_FRMIVAL_TYPE_STEPWISE) {
    const uint32_t step = IntervalOf(range.step);
    // The step count comes from truncated intervals, but the sum uses the device's own fractions:
    // with low end and step both 1/30, the point 666666 is one step up and gives 1/15, not
    // 666666/10000000.
    if (step != 0 && point > min && (point - min) % step == 0 &&
        AddSteps(range.min, range.step, (point - min) / step, &f))
      return f;
  } else {
    for (const v4l2_fract& usual : kUsualFractions) {
      if (IntervalOf(usual) == point) return usual;
    }
  }
  return FractionOf(point);
}

void ReadIntervals(Node& node, uint32_t fourcc, FrameSize* size) {
  for (unsigned i = 0; i < kMostIntervals && size->intervals.size() < wire::kMaxIntervals; ++i) {
    v4l2_frmivalenum v{};
    v.index = i;
    v.pixel_format = fourcc;
    v.width = size->width;
    v.height = size->height;
    if (node.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &v) != 0) break;
    if (v.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // A fraction that converts to 0 is left out of both lists, which must stay parallel:
      // FractionToAsk pairs them by index.
      if (uint32_t t = IntervalOf(v.discrete)) {
        size->intervals.push_back(t);
        size->fractions.push_back(v.discrete);
      }
      continue;
    }
    const uint32_t step = v.type == V4L2_FRMIVAL_TYPE_CONTINUOUS ? 1 : IntervalOf(v.stepwise.step);
    // One range answer describes all the intervals, so it replaces anything collected before it
    // and ends the enumeration.
    size->intervals = IntervalPoints(IntervalOf(v.stepwise.min), IntervalOf(v.stepwise.max), step);
    size->fractions.clear();
    for (uint32_t point : size->intervals) size->fractions.push_back(PointFraction(v, point));
    return;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> SizePoints(const v4l2_frmsize_stepwise& s, bool continuous) {
  // A step of 0 counts as 1, which keeps the remainders below and OnGrid from dividing by zero.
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
  // For max itself OnGrid yields the highest grid point not above it, so the largest size offered
  // can be smaller than the device's stated maximum.
  points.push_back({OnGrid(s.max_width, s.min_width, s.max_width, sw),
                    OnGrid(s.max_height, s.min_height, s.max_height, sh)});
  // Sorted by area, in 64 bits so that large sizes don't overflow. The sort has to come before
  // std::unique, which drops only neighbouring duplicates, such as a minimum that is also a usual
  // size.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return static_cast<uint64_t>(a.first) * a.second < static_cast<uint64_t>(b.first) * b.second;
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() > kMostSizePoints) {
    // Keeps the first fourteen and the last, so both ends survive: of sixteen points only the
    // second largest goes.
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
      sizes.push_back({s.discrete.width, s.discrete.height, {}, {}});
      continue;
    }
    for (auto [w, h] : SizePoints(s.stepwise, s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS))
      sizes.push_back({w, h, {}, {}});
    // A stepwise or continuous answer covers every size, so there is no further index to ask for.
    break;
  }
  for (FrameSize& size : sizes) ReadIntervals(node, fourcc, &size);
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
  // Stable, so the device's order holds within each group. Capture::Still relies on this step when
  // it looks for Motion-JPEG in the first format only.
  std::stable_partition(formats.begin(), formats.end(), [](const Format& f) { return f.type == kMjpegType; });
  for (Format& f : formats) f.sizes = ReadSizes(node, f.fourcc);
  return formats;
}

uint32_t IntervalOf(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  // The product needs 64 bits; 2/15 gives 20000000 / 15 = 1333333.
  const uint64_t t = static_cast<uint64_t>(f.numerator) * 10000000u / f.denominator;
  return static_cast<uint32_t>(std::min<uint64_t>(t, 0xFFFFFFFEu));
}

v4l2_fract FractionOf(uint32_t interval) {
  // 400000 shares the divisor 400000 with 10^7 and becomes 1/25, while 333333 shares none and
  // stays 333333/10000000. An interval of 0 gives 0/1.
  const uint32_t g = std::gcd(interval, 10000000u);
  return v4l2_fract{interval / g, 10000000u / g};
}

std::vector<uint32_t> IntervalPoints(uint32_t min, uint32_t max, uint32_t step) {
  std::vector<uint32_t> points;
  if (min == 0 || max < min) return points;
  if (step == 0) step = 1;
  // Counts both ends: 333333 to 666666 in steps of 333333 is two points.
  const uint64_t count = (static_cast<uint64_t>(max) - min) / step + 1;
  if (count <= wire::kMaxIntervals) {
    for (uint64_t k = 0; k < count; ++k) points.push_back(static_cast<uint32_t>(min + k * step));
    return points;
  }
  points.push_back(min);
  for (const v4l2_fract& usual : kUsualFractions) {
    const uint32_t t = IntervalOf(usual);
    // Rates outside the range are skipped. On a coarse grid several rates can land on one point,
    // which the std::unique below removes.
    if (t >= min && t <= max) points.push_back(OnGrid(t, min, max, step));
  }
  points.push_back(OnGrid(max, min, max, step));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // Drops the slowest points but one, so the low end and the slowest grid point both remain.
  if (points.size() > wire::kMaxIntervals)
    points.erase(points.begin() + (wire::kMaxIntervals - 1), points.end() - 1);
  return points;
}

v4l2_fract FractionToAsk(const FrameSize& size, uint32_t interval) {
  // If two listed fractions truncate to the same interval, the first one listed is used.
  for (size_t i = 0; i < size.intervals.size() && i < size.fractions.size(); ++i) {
    if (size.intervals[i] == interval) return size.fractions[i];
  }
  return FractionOf(interval);
}

wire::FrameFormat Record(const Format& format, uint16_t format_index, uint16_t frame_index) {
  wire::FrameFormat r{};
  r.dwSize = sizeof r;
  r.wFormatType = format.type;
  r.wFormatIndex = format_index;
  r.wFrameIndex = frame_index;
  // frame_index must be between 1 and the number of sizes; it is not checked here. format_index is
  // only copied into the record.
  const FrameSize& size = format.sizes[frame_index - 1u];
  r.dwWidth = size.width;
  r.dwHeight = size.height;
  r.nIntervals = static_cast<uint32_t>(std::min<size_t>(size.intervals.size(), wire::kMaxIntervals));
  for (uint32_t i = 0; i < r.nIntervals; ++i) r.dwIntervals[i] = size.intervals[i];
  return r;
}

bool FindSize(const std::vector<Format>& formats, uint32_t selector, const Format** format,
              const FrameSize** size) {
  // 0x00020001 is format 1, frame size 2. The pointers returned lead into formats and last only
  // while that vector is unchanged.
  const uint32_t format_index = selector & 0xFFFFu, frame_index = selector >> 16;
  if (format_index == 0 || format_index > formats.size()) return false;
  const Format& f = formats[format_index - 1];
  if (frame_index == 0 || frame_index > f.sizes.size()) return false;
  *format = &f;
  *size = &f.sizes[frame_index - 1];
  return true;
}

}  // namespace v4l2
