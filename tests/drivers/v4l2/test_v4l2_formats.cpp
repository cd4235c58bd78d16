// The V4L2 camera's frame formats and still formats, and its intervals in 100-ns units.

#include <gtest/gtest.h>

#include "drivers/v4l2/formats.h"
#include "drivers/v4l2/node.h"
#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;

// Checks how a device's pixel formats, sizes and frame intervals become fixed-size records, and
// how intervals in 100-ns units turn into fractions and back. Format asks for one record by
// selector and returns the status; Intervals takes the used part of the record's array, at most
// its 10 places. Tests that need another device edit a copy of KitCamera and hand it to Use before
// they ask. One test also opens a Node on the same fake device to see the fractions behind the
// intervals, and the last two call the conversions directly, without a device.
class V4l2Formats : public V4l2Test {
 protected:
  // The record of a selector; the error of the request when it fails.
  DWORD Format(uint32_t selector, wire::FrameFormat* record) {
    DWORD returned = 0;
    DWORD error =
        Call(*cam_, wire::kVideoFormat, kit_test::FormatRequest(selector), record, sizeof *record, &returned);
    if (error == 0) {
      EXPECT_EQ(returned, sizeof *record);
    }
    return error;
  }
  static std::vector<uint32_t> Intervals(const wire::FrameFormat& r) {
    return std::vector<uint32_t>(r.dwIntervals, r.dwIntervals + std::min<uint32_t>(r.nIntervals, 10));
  }
};

TEST_F(V4l2Formats, TheKitsCameraAsRecords) {
  struct Case {
    uint32_t selector;
    uint16_t type;
    uint32_t width, height;
    std::vector<uint32_t> intervals;
  };
  // Type 7 is Motion-JPEG and 5 is YUYV. A selector holds the format's index in its low 16 bits
  // and the size's in its high 16, so Selector(1, 2) is 0x00020001 and its record must carry
  // format 1 and frame 2.
  const Case cases[] = {
      {wire::Selector(1, 1), 7, 640, 480, {333333, 666666}},
      // A stepwise range 1/30..1/10 s, step 1/30: every point of its grid, as the device takes them.
      {wire::Selector(1, 2), 7, 160, 120, {333333, 666666, 999999}},
      {wire::Selector(2, 1), 5, 160, 120, {333333, 666666}},
  };
  for (const Case& c : cases) {
    wire::FrameFormat r{};
    ASSERT_EQ(Format(c.selector, &r), 0u) << std::hex << c.selector;
    EXPECT_EQ(r.wFormatType, c.type);
    EXPECT_EQ(r.wFormatIndex, c.selector & 0xFFFF);
    EXPECT_EQ(r.wFrameIndex, c.selector >> 16);
    EXPECT_EQ(r.dwWidth, c.width);
    EXPECT_EQ(r.dwHeight, c.height);
    EXPECT_EQ(Intervals(r), c.intervals) << std::hex << c.selector;
  }
  wire::FrameFormat r{};
  // One past the last size of each format, one past the last format, and 0 in either place, since
  // both indexes count from 1.
  for (uint32_t missing : {wire::Selector(1, 3), wire::Selector(2, 2), wire::Selector(3, 1),
                           wire::Selector(0, 1), wire::Selector(1, 0)})
    EXPECT_EQ(Format(missing, &r), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << missing;
}

TEST_F(V4l2Formats, MotionJpegComesFirstWhateverTheDevicesOrder) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  std::swap(def.formats[0], def.formats[1]);  // YUYV listed first
  Use(def);
  wire::FrameFormat r{};
  ASSERT_EQ(Format(wire::Selector(1, 1), &r), 0u);
  EXPECT_EQ(r.wFormatType, 7);
  // The size has to move with its format: 640x480 belongs to Motion-JPEG, which the device now
  // lists second.
  EXPECT_EQ(r.dwWidth, 640u);
  ASSERT_EQ(Format(wire::Selector(2, 1), &r), 0u);
  EXPECT_EQ(r.wFormatType, 5);
}

TEST_F(V4l2Formats, ADeviceWithoutMotionJpegHasAnotherTypeFirst) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  // Motion-JPEG is the first of the kit's formats; erasing it leaves YUYV to take index 1.
  def.formats.erase(def.formats.begin());
  Use(def);
  wire::FrameFormat r{};
  ASSERT_EQ(Format(wire::Selector(1, 1), &r), 0u);
  EXPECT_EQ(r.wFormatType, 5) << "the program shows that it needs Motion-JPEG";
  uint8_t out[68 * 4];
  // Starts at 1 so that the 0 expected below must have been written by the call. Having no stills
  // is a success with an empty reply, not an error.
  DWORD returned = 1;
  EXPECT_EQ(Call(*cam_, wire::kStillFormats, kit_test::U32(1), out, sizeof out, &returned), 0u);
  EXPECT_EQ(returned, 0u) << "stills are Motion-JPEG frames";
}

TEST_F(V4l2Formats, StillFormatsAreTheMotionJpegSizesAsFitTheSpace) {
  wire::FrameFormat out[4]{};
  DWORD returned = 0;
  ASSERT_EQ(Call(*cam_, wire::kStillFormats, kit_test::U32(1), out, sizeof out, &returned), 0u);
  // Room for four records, but only the two Motion-JPEG sizes come back; returned counts bytes,
  // not records.
  ASSERT_EQ(returned, 2 * sizeof(wire::FrameFormat));
  EXPECT_EQ(out[0].wFormatType, 7);
  EXPECT_EQ(out[0].wFormatIndex, 1);
  EXPECT_EQ(out[0].wFrameIndex, 1);
  EXPECT_EQ(out[0].dwWidth, 640u);
  EXPECT_EQ(out[1].wFrameIndex, 2);
  EXPECT_EQ(out[1].dwHeight, 120u);
  // Room for one record and 4 bytes more: the second size is dropped without an error. Only a
  // buffer too small for a single record, such as the 64 bytes below, is refused.
  EXPECT_EQ(Call(*cam_, wire::kStillFormats, kit_test::U32(1), out, sizeof out[0] + 4, &returned), 0u);
  EXPECT_EQ(returned, sizeof(wire::FrameFormat)) << "whole records only";
  EXPECT_EQ(Call(*cam_, wire::kStillFormats, kit_test::U32(1), out, 64, &returned),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The buffer is large enough here, so it is the argument 2 that is refused, where the calls
  // above send 1.
  EXPECT_EQ(Call(*cam_, wire::kStillFormats, kit_test::U32(2), out, sizeof out, &returned),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(V4l2Formats, ManyDiscreteIntervalsKeepTheFirstTen) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.formats[0].frames[0].intervals.clear();
  // Twelve intervals, two more than a record can hold; the last two must be dropped and nIntervals
  // must say 10, not 12.
  for (uint32_t i = 1; i <= 12; ++i) def.formats[0].frames[0].intervals.push_back(333333 * i);
  Use(def);
  wire::FrameFormat r{};
  ASSERT_EQ(Format(wire::Selector(1, 1), &r), 0u);
  ASSERT_EQ(r.nIntervals, 10u);
  EXPECT_EQ(r.dwIntervals[9], 3333333u) << "3333330 x 100 ns comes back from uvcvideo as 1/3 s";
}

// Each interval is kept as the fraction the device means by it, so that a start asks for exactly
// that: a discrete one as listed, a point of a stepwise range as its low end plus whole steps
// (999999, the range's last point, is 1/30 + 2 x 1/30 = 1/10), a usual rate on a continuous range
// as that rate; an interval the size does not list as itself, reduced.
TEST_F(V4l2Formats, EachIntervalIsKeptAsTheFractionTheDeviceListed) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.formats[0].frames[0].intervals = {333333, 666666, 1333333};
  // Copies the kit's stepwise size and gives it new ends from 1/30 to 1 s; the step of 0 makes the
  // range continuous.
  fakev4l2::FrameDef continuous = def.formats[0].frames[1];
  continuous.width = 320;
  continuous.height = 240;
  continuous.min_interval = 333333;
  continuous.max_interval = 10000000;
  continuous.step = 0;
  def.formats[0].frames.push_back(continuous);
  Use(def);
  int error = 0;
  // The records carry intervals only, so the fractions have to be read from the driver's own
  // format list.
  std::shared_ptr<v4l2::Node> node = v4l2::Node::Open(fake_, "/dev/video0", nullptr, &error);
  ASSERT_NE(node, nullptr);
  const std::vector<v4l2::Format> formats = v4l2::ReadFormats(*node);
  ASSERT_FALSE(formats.empty());
  // ASSERT, because the cases index these three sizes: 0 is discrete, 1 stepwise and 2 continuous.
  ASSERT_EQ(formats[0].sizes.size(), 3u);
  struct Case {
    size_t size;
    uint32_t interval;
    v4l2_fract asked;
  };
  // 450000 is not among the intervals of size 0, so it becomes 450000/10000000 reduced, 9/200.
  // 1333333 is listed there and comes back as 2/15, not as the unwieldy 1333333/10000000.
  const Case cases[] = {
      {0, 333333, {1, 30}}, {0, 666666, {1, 15}},  {0, 1333333, {2, 15}}, {0, 450000, {9, 200}},
      {1, 333333, {1, 30}}, {1, 666666, {1, 15}},  {1, 999999, {1, 10}},  {2, 333333, {1, 30}},
      {2, 400000, {1, 25}}, {2, 1333333, {2, 15}}, {2, 10000000, {1, 1}},
  };
  for (const Case& c : cases) {
    const v4l2::FrameSize& size = formats[0].sizes[c.size];
    const v4l2_fract f = v4l2::FractionToAsk(size, c.interval);
    EXPECT_EQ(f.numerator, c.asked.numerator) << size.width << "x" << size.height << " " << c.interval;
    EXPECT_EQ(f.denominator, c.asked.denominator) << size.width << "x" << size.height << " " << c.interval;
  }
  // The two vectors run in parallel, one fraction for each interval, so their lengths must agree.
  EXPECT_EQ(formats[0].sizes[0].fractions.size(), formats[0].sizes[0].intervals.size());
  EXPECT_EQ(formats[0].sizes[2].fractions.size(), formats[0].sizes[2].intervals.size());
}

TEST_F(V4l2Formats, ARangeOfSizesBecomesItsEndsAndTheUsualSizesOnItsGrid) {
  struct Case {
    v4l2_frmsize_stepwise range;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  };
  // A usual size must fit the range and lie a whole number of steps from the minimum in both
  // directions: 640x360 is 37 steps of 16 from 48 and 41 steps of 8 from 32. When both ends are
  // the same, as with 100x100, the size is given once.
  const Case cases[] = {
      // Steps of 16 by 8 from 48x32 to 1920x1088, smallest first; 1600x1200 is too tall.
      {{48, 1920, 16, 32, 1088, 8},
       {{48, 32},
        {160, 120},
        {176, 144},
        {320, 240},
        {352, 288},
        {640, 360},
        {640, 480},
        {800, 600},
        {1024, 768},
        {1280, 720},
        {1280, 960},
        {1920, 1080},
        {1920, 1088}}},
      // A grid of 64 by 64: of the usual sizes only 1024x768 and 1280x960 lie on it.
      {{64, 3840, 64, 64, 2176, 64}, {{64, 64}, {1024, 768}, {1280, 960}, {3840, 2176}}},
      {{320, 640, 1, 240, 480, 1}, {{320, 240}, {352, 288}, {640, 360}, {640, 480}}},
      {{100, 100, 1, 100, 100, 1}, {{100, 100}}},
  };
  for (const Case& c : cases) {
    fakev4l2::CameraDef def = fakev4l2::KitCamera();
    def.formats[0].size_range = c.range;
    Use(def);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    wire::FrameFormat r{};
    // Frame indexes run without gaps from 1, so the first refused selector marks the end of the
    // sizes.
    for (uint16_t i = 1; Format(wire::Selector(1, i), &r) == 0; ++i) {
      sizes.push_back({r.dwWidth, r.dwHeight});
      EXPECT_EQ(Intervals(r), (std::vector<uint32_t>{333333, 666666})) << "the intervals of every size in it";
    }
    EXPECT_EQ(sizes, c.sizes) << c.range.min_width << ".." << c.range.max_width;
  }
}

TEST(V4l2Intervals, FractionsBecomeWhole100NsUnitsRoundedDown) {
  struct Case {
    uint32_t num, den, interval;
  };
  // 1001/30000 s is 333666.67 units and loses its fraction. A zero denominator gives 0 instead of
  // a division by zero, and 1000 s, which is 10000000000 units and too much for 32 bits, is held
  // at 0xFFFFFFFE.
  for (Case c : {Case{1, 30, 333333}, Case{1, 15, 666666}, Case{2, 15, 1333333}, Case{1, 10, 1000000},
                 Case{1, 60, 166666}, Case{1001, 30000, 333666}, Case{333333, 10000000, 333333},
                 Case{5, 1, 50000000}, Case{1, 0, 0}, Case{1000, 1, 0xFFFFFFFEu}}) {
    EXPECT_EQ(v4l2::IntervalOf(v4l2_fract{c.num, c.den}), c.interval) << c.num << "/" << c.den;
  }
  // FractionOf only reduces: 333333 shares no factor with 10000000 and stays as it is, not turned
  // into 1/30, while 2000000/10000000 becomes 1/5.
  const v4l2_fract f = v4l2::FractionOf(333333);
  EXPECT_EQ(f.numerator, 333333u);
  EXPECT_EQ(f.denominator, 10000000u);
  const v4l2_fract g = v4l2::FractionOf(2000000);
  EXPECT_EQ(g.numerator, 1u);
  EXPECT_EQ(g.denominator, 5u);
}

TEST(V4l2Intervals, RangesBecomeAFewPointsOnTheirGrid) {
  struct Case {
    uint32_t min, max, step;
    std::vector<uint32_t> points;
  };
  // A range with few points gives them all; a fine one gives its ends and the usual rates between
  // them. On the coarse grid 666666 moves to 700000 and 1333333 to 1300000, the nearest points. A
  // minimum of 0 or one above the maximum gives no points.
  const Case cases[] = {
      {333333, 999999, 333333, {333333, 666666, 999999}},
      {333333, 1000000, 333333, {333333, 666666, 999999}},  // 1/10 s is not on the grid
      {333333, 333333, 1, {333333}},
      // Continuous from 1/60 to 1 s: its ends and the usual rates.
      {166666,
       10000000,
       1,
       {166666, 200000, 333333, 400000, 500000, 666666, 1000000, 1333333, 2000000, 10000000}},
      // A coarse grid: the usual rates moved onto it.
      {100000,
       2100000,
       100000,
       {100000, 200000, 300000, 400000, 500000, 700000, 1000000, 1300000, 2000000, 2100000}},
      // Continuous 1/30 to 1/5 s.
      {333333, 2000000, 1, {333333, 400000, 500000, 666666, 1000000, 1333333, 2000000}},
      {0, 100, 1, {}},
      {500, 100, 1, {}},
  };
  for (const Case& c : cases) {
    // Whole vectors are compared, so the points must come in ascending order and without repeats.
    EXPECT_EQ(v4l2::IntervalPoints(c.min, c.max, c.step), c.points)
        << c.min << ".." << c.max << " step " << c.step;
  }
}

}  // namespace
