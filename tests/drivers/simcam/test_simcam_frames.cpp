// The simulated camera's frames: shaped like a webcam's, decodable after the program's
// completion, deterministic, still and moving in stretches, following the features.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "drivers/simcam/profile.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;

// The interval is in units of 100 ns: 333333 of them are 33.3333 ms, a little under a thirtieth of
// a second.
constexpr uint32_t kFast = 333333;  // 30 frames a second

// Frame indexes count from 1, so the size behind Sel(n) is formats[n - 1] in the profile.
uint32_t Sel(uint16_t frame_index) { return w::Selector(1, frame_index); }

// SOI, APP0 "AVI1", DQT..., SOF0 (Y 2x1, Cb and Cr 1x1), SOS, ..., EOI; no DHT.
void ExpectWebcamShape(const Bytes& f, uint32_t width, uint32_t height) {
  // The six markers asked for below are the fewest a frame of this shape can have: SOI, APP0, one
  // DQT, SOF0, SOS and EOI. The ASSERT keeps the fixed indexes that follow inside the list.
  std::vector<Marker> m = HeaderMarkers(f);
  ASSERT_GE(m.size(), 6u);
  EXPECT_EQ(m[0].code, 0xD8);
  ASSERT_EQ(m[1].code, 0xE0);
  EXPECT_EQ(m[1].offset, 2u);
  EXPECT_EQ(m[1].length, 33u);
  // The segment starts at offset 2, and its marker and length take two bytes each, so the text
  // starts at 6. The explicit length of 5 keeps the closing zero byte in the comparison.
  EXPECT_EQ(std::string(f.begin() + 6, f.begin() + 11), std::string("AVI1\0", 5));
  size_t i = 2;
  size_t dqt = 0;
  while (i < m.size() && m[i].code == 0xDB) ++dqt, ++i;
  EXPECT_GE(dqt, 1u);
  ASSERT_LT(i, m.size());
  ASSERT_EQ(m[i].code, 0xC0) << "SOF0 after the DQT";
  // Offsets from the marker: the length at 2, precision at 4, height at 5, width at 7, both high
  // byte first, and the component count at 9. Three bytes for each component follow from 10, the
  // sampling factors in the middle one, hence 11, 14 and 17. The length of 17 is 8 + 3 x 3.
  const size_t sof = m[i].offset;
  EXPECT_EQ(m[i].length, 17u);
  EXPECT_EQ(f[sof + 4], 8);  // precision
  EXPECT_EQ((f[sof + 5] << 8) | f[sof + 6], static_cast<int>(height));
  EXPECT_EQ((f[sof + 7] << 8) | f[sof + 8], static_cast<int>(width));
  EXPECT_EQ(f[sof + 9], 3);
  EXPECT_EQ(f[sof + 11], 0x21) << "Y sampled 2x1";
  EXPECT_EQ(f[sof + 14], 0x11);
  EXPECT_EQ(f[sof + 17], 0x11);
  ++i;
  ASSERT_LT(i, m.size());
  EXPECT_EQ(m[i].code, 0xDA) << "SOS after SOF0";
  EXPECT_EQ(m.back().code, 0xD9) << "ends with EOI";
  for (const Marker& k : m) EXPECT_NE(k.code, 0xC4) << "no DHT";
}

TEST(SimCamFrames, StandardTablesAreThoseOfAnnexK) {
  const Bytes& dht = StandardDht();
  ASSERT_EQ(dht.size(), 420u);
  // The length field counts itself but not the two marker bytes: 420 - 2 = 418.
  EXPECT_EQ((dht[2] << 8) | dht[3], 418);
}

// The parameter is a frame index of the default profile, counted from 1.
class FrameShape : public ::testing::TestWithParam<uint16_t> {};

TEST_P(FrameShape, StreamedFramesLookLikeAWebcamsAndDecodeAfterCompletion) {
  auto cam = simcam::MakeDefaultSimCam();
  ASSERT_TRUE(cam);
  const simcam::FormatDef& format = cam->profile().formats[GetParam() - 1];
  Stream s(*cam);
  ASSERT_EQ(s.Start(Sel(GetParam()), w::kAnyInterval), 0u);
  for (int n = 0; n < 3; ++n) {
    Lent f = s.Next();
    ASSERT_EQ(f.error, 0u);
    ExpectWebcamShape(f.bytes, format.width, format.height);
    Picture completed, untouched;
    std::string error;
    ASSERT_TRUE(ReferenceDecode(Complete(f.bytes), PixelOrder::kRgb, &completed, &error)) << error;
    EXPECT_EQ(completed.width, static_cast<int>(format.width));
    EXPECT_EQ(completed.height, static_cast<int>(format.height));
    // A decoder that falls back on the standard tables sees the same pixels: the scan is coded with them.
    ASSERT_TRUE(ReferenceDecode(f.bytes, PixelOrder::kRgb, &untouched, &error)) << error;
    // Equal pixels show that completing the frame changes only how it can be read, not what it
    // shows.
    EXPECT_EQ(completed.pixels, untouched.pixels);
  }
  EXPECT_EQ(s.Stop(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SmallSizes, FrameShape, ::testing::Values(1, 2, 3, 4));

// The larger sizes are rendered directly, one frame each, without a stream. At 30 frames a second
// frames 100 and 120 fall in the moving stretch and frame 0 in the still one.
TEST(SimCamFrames, LargeSizesAndMotionFramesHaveTheSameShape) {
  auto cam = simcam::MakeDefaultSimCam();
  struct Case {
    uint16_t index;
    uint64_t frame;
  };
  for (Case c : {Case{5, 100}, Case{6, 0}, Case{7, 120}}) {
    const simcam::FormatDef& format = cam->profile().formats[c.index - 1];
    Bytes f = cam->RenderFrame(Sel(c.index), kFast, c.frame);
    SCOPED_TRACE(std::to_string(format.width) + "x" + std::to_string(format.height));
    ExpectWebcamShape(f, format.width, format.height);
    Picture p;
    std::string error;
    ASSERT_TRUE(ReferenceDecode(Complete(f), PixelOrder::kRgb, &p, &error)) << error;
    EXPECT_EQ(p.width, static_cast<int>(format.width));
    EXPECT_EQ(p.height, static_cast<int>(format.height));
  }
}

// With Y sampled 2x1 a coding unit covers 16 x 8 pixels. 150 x 101 needs 10 x 13 of them, 160 x
// 104 pixels, so the header must carry the true size for the decoder to cut off the padding.
TEST(SimCamFrames, SizesThatAreNotWholeBlocksStillDecode) {
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"width": 150, "height": 101, "intervals": [333333]}]})", nullptr);
  ASSERT_TRUE(cam);
  Bytes f = cam->RenderFrame(Sel(1), kFast, 0);
  ExpectWebcamShape(f, 150, 101);
  Picture p;
  ASSERT_TRUE(ReferenceDecode(Complete(f), PixelOrder::kRgb, &p));
  EXPECT_EQ(p.width, 150);
  EXPECT_EQ(p.height, 101);
}

TEST(SimCamFrames, RestartIntervalAddsDriAndRestartMarkers) {
  auto cam = simcam::MakeSimCamFromJson(R"({"restart_interval": 4})", nullptr);
  ASSERT_TRUE(cam);
  Bytes f = cam->RenderFrame(Sel(1), kFast, 0);
  std::vector<Marker> m = HeaderMarkers(f);
  bool dri = false;
  for (const Marker& k : m) dri = dri || k.code == 0xDD;
  EXPECT_TRUE(dri);
  size_t rst = 0;
  // Counting starts at the last marker but one, past the tables. Inside coded data an FF byte is
  // followed by a stuffed 00, so FF with D0 to D7 can only be a restart marker. At 160 x 120 there
  // are 150 coding units, and a marker after every 4 of them gives 37, well over the 10 asked for.
  for (size_t i = m[m.size() - 2].offset; i + 1 < f.size(); ++i)
    rst += f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7;
  EXPECT_GT(rst, 10u);
  Picture p;
  std::string error;
  EXPECT_TRUE(ReferenceDecode(Complete(f), PixelOrder::kRgb, &p, &error)) << error;
}

// Two separate cameras are compared, so a picture that depended on the clock, on chance or on
// earlier calls would show up here. Frame 0 is still; 95 and 130 are in motion.
TEST(SimCamFrames, TheSameFrameNumberGivesTheSameBytes) {
  auto a = simcam::MakeDefaultSimCam();
  auto b = simcam::MakeDefaultSimCam();
  for (uint64_t n : {0u, 95u, 130u}) {
    EXPECT_EQ(a->RenderFrame(Sel(1), kFast, n), b->RenderFrame(Sel(1), kFast, n)) << n;
  }
  // What the stream sends is what RenderFrame makes.
  Stream s(*a);
  ASSERT_EQ(s.Start(Sel(2), w::kAnyInterval), 0u);
  // RenderFrame gets the same interval as the stream, because the moment of the scene that a frame
  // number stands for depends on it.
  for (uint64_t n = 0; n < 3; ++n) EXPECT_EQ(s.Next().bytes, a->RenderFrame(Sel(2), w::kAnyInterval, n));
}

TEST(SimCamFrames, StillStretchesRepeatTheFrameAndMotionChangesEnoughToBeSeen) {
  auto cam = simcam::MakeDefaultSimCam();
  // At 30 frames a second: still for 3 s (frames 0 to 89), then the tram passes for 4 s.
  EXPECT_FALSE(cam->FrameInMotion(Sel(3), kFast, 0));
  EXPECT_FALSE(cam->FrameInMotion(Sel(3), kFast, 89));
  // Frame 90 is due at 90 x 33.3333 = 2999.997 ms, right on the edge of the 3 s stretch, so the
  // check takes 91. The end of the motion at 7 s is likewise checked at 211 rather than 210.
  EXPECT_TRUE(cam->FrameInMotion(Sel(3), kFast, 91));
  EXPECT_FALSE(cam->FrameInMotion(Sel(3), kFast, 211));
  EXPECT_EQ(cam->RenderFrame(Sel(3), kFast, 10), cam->RenderFrame(Sel(3), kFast, 11));
  EXPECT_EQ(cam->RenderFrame(Sel(3), kFast, 0), cam->RenderFrame(Sel(3), kFast, 80));

  Picture a, b;
  // Frames 140 and 141 are neighbours, so the change measured is what one frame interval brings,
  // the least a motion detector comparing successive frames would see.
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 140)), PixelOrder::kRgb, &a));
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 141)), PixelOrder::kRgb, &b));
  EXPECT_GT(ChangedShare(a, b), 0.06) << "more than the motion detector's 6 %";
  Picture still;
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 10)), PixelOrder::kRgb, &still));
  EXPECT_GT(ChangedShare(still, a), 0.06) << "the tram is in the picture";
}

TEST(SimCamFrames, SceneTimingFollowsTheProfile) {
  auto cam = simcam::MakeSimCamFromJson(R"({"still_ms": 100, "motion_ms": 200})", nullptr);
  ASSERT_TRUE(cam);
  // 30 fps: frames 0-2 still, 3-8 moving, 9-11 still again.
  EXPECT_FALSE(cam->FrameInMotion(Sel(1), kFast, 2));
  // Frames 3 and 9 lie on the edges at 100 and 300 ms, so the checks use frames well inside each
  // stretch: 2 is at 67 ms, 4 at 133 ms and 10 at 333 ms.
  EXPECT_TRUE(cam->FrameInMotion(Sel(1), kFast, 4));
  EXPECT_FALSE(cam->FrameInMotion(Sel(1), kFast, 10));
  EXPECT_NE(cam->RenderFrame(Sel(1), kFast, 4), cam->RenderFrame(Sel(1), kFast, 5));
}

// How a feature changes the picture: a measure of the decoded frame before and after.
struct Look {
  uint32_t feature;
  int32_t value;
  const char* what;
  double (*change)(const Picture& before, const Picture& after);  // must come out above 2
};

// Up and Down turn a measure of one picture into the two-picture form that Look holds. The measure
// is a template argument, so Up<Luma> is an ordinary function whose address fits the change
// pointer. The result is positive when the measure moved the expected way.
template <double (*M)(const Picture&)>
double Up(const Picture& a, const Picture& b) {
  return M(b) - M(a);
}
template <double (*M)(const Picture&)>
double Down(const Picture& a, const Picture& b) {
  return M(a) - M(b);
}

double Luma(const Picture& p) { return MeanLuma(p); }

// The standard deviation of the luma: 0 for a flat picture, and larger the further the pixels lie
// from the mean, which is how contrast shows.
double Spread(const Picture& p) {
  double mean = MeanLuma(p), sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) sum += (PixelLuma(p, i) - mean) * (PixelLuma(p, i) - mean);
  return std::sqrt(sum / n);
}

// The mean distance between the strongest and weakest channel. A grey pixel adds 0, and one of
// (200, 150, 100) adds 100.
double Colourfulness(const Picture& p) {
  double sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) {
    int r = p.pixels[i * 3], g = p.pixels[i * 3 + 1], b = p.pixels[i * 3 + 2];
    sum += std::max({r, g, b}) - std::min({r, g, b});
  }
  return sum / n;
}

// Signed, so it tells direction: above 0 the picture leans to blue, below 0 to red. A pixel of
// (120, 100, 90) adds -30.
double BlueOverRed(const Picture& p) {
  double sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) sum += p.pixels[i * 3 + 2] - p.pixels[i * 3];
  return sum / n;
}

// The darkest tenth of the picture, on average.
double Darkest(const Picture& p) {
  std::vector<double> l;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) l.push_back(PixelLuma(p, i));
  std::sort(l.begin(), l.end());
  double sum = 0;
  // After the sort the first n / 10 values are the darkest. The picture must have at least ten
  // pixels, or there is nothing to average.
  for (size_t i = 0; i < n / 10; ++i) sum += l[i];
  return sum / (n / 10);
}

// How far the colours moved, brightness aside: mean change of (R - G, B - G).
double HueShift(const Picture& a, const Picture& b) {
  double sum = 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  for (size_t i = 0; i < n; ++i) {
    // Adding the same amount to all three channels cancels out: (100, 80, 60) and (110, 90, 70)
    // both have differences of 20 and -20, so they add 0. Absolute values keep opposite shifts
    // from cancelling, and let one measure serve both directions of hue.
    sum += std::fabs((b.pixels[i * 3] - b.pixels[i * 3 + 1]) - (a.pixels[i * 3] - a.pixels[i * 3 + 1]));
    sum +=
        std::fabs((b.pixels[i * 3 + 2] - b.pixels[i * 3 + 1]) - (a.pixels[i * 3 + 2] - a.pixels[i * 3 + 1]));
  }
  return sum / n;
}

// Flicker shows as bands: the change of each row's mean luma varies from row to row.
double Banding(const Picture& a, const Picture& b) {
  // One value for each row, its mean luma change. The result is their standard deviation, so a
  // picture that brightens evenly gives 0, while rows moving by +4 and -4 in turn give 4.
  std::vector<double> d;
  for (int y = 0; y < a.height; ++y) {
    double sum = 0;
    for (int x = 0; x < a.width; ++x) {
      size_t i = static_cast<size_t>(y) * a.width + x;
      sum += PixelLuma(b, i) - PixelLuma(a, i);
    }
    d.push_back(sum / a.width);
  }
  double mean = 0;
  for (double v : d) mean += v;
  mean /= d.size();
  double var = 0;
  for (double v : d) var += (v - mean) * (v - mean);
  return std::sqrt(var / d.size());
}

// GoogleTest finds this by argument lookup, so it has to stay in Look's namespace. Failures then
// name the row by its text.
void PrintTo(const Look& look, std::ostream* os) { *os << look.what; }

class FeatureLook : public ::testing::TestWithParam<Look> {};

// Both pictures are frame 7, in the still stretch, so the scene is the same and only the feature
// can change the measure. Each row gets a new camera, so no setting carries over from another row.
TEST_P(FeatureLook, ThePictureFollowsTheFeature) {
  const Look& look = GetParam();
  auto cam = simcam::MakeDefaultSimCam();
  Picture before, after;
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 7)), PixelOrder::kRgb, &before));
  ASSERT_EQ(SetFeature(*cam, look.feature, look.value), 0u);
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 7)), PixelOrder::kRgb, &after));
  EXPECT_GT(look.change(before, after), 2.0) << look.what;
}

// Each row changes one feature and leaves the rest at their defaults. The exposure time and white
// balance rows set no mode first, so they hold only while the default camera has neither on
// automatic.
INSTANTIATE_TEST_SUITE_P(
    Features, FeatureLook,
    ::testing::Values(Look{simcam::kBrightness, 64, "brightness up", Up<Luma>},
                      Look{simcam::kBrightness, -64, "brightness down", Down<Luma>},
                      Look{simcam::kContrast, 0, "no contrast", Down<Spread>},
                      Look{simcam::kContrast, 95, "more contrast", Up<Spread>},
                      Look{simcam::kSaturation, 0, "grey", Down<Colourfulness>},
                      Look{simcam::kSaturation, 100, "colourful", Up<Colourfulness>},
                      Look{simcam::kHue, 2000, "hue turned one way", HueShift},
                      Look{simcam::kHue, -2000, "hue turned the other way", HueShift},
                      Look{simcam::kGamma, 300, "gamma lifts the middle", Up<Luma>},
                      Look{simcam::kWhiteBalanceTemp, 2800, "set for warm light: bluer", Up<BlueOverRed>},
                      Look{simcam::kWhiteBalanceTemp, 6500, "set for cold light: redder", Down<BlueOverRed>},
                      Look{simcam::kGain, 255, "gain", Up<Luma>},
                      Look{simcam::kExposureTime, 5000, "long exposure", Up<Luma>},
                      Look{simcam::kExposureTime, 1, "short exposure", Down<Luma>},
                      Look{simcam::kBacklightCompensation, 2, "shadows lifted", Up<Darkest>},
                      Look{simcam::kPrivacy, 1, "shutter closed", Down<Luma>},
                      Look{simcam::kPowerLineFrequency, 2, "60 Hz setting under 50 Hz lights", Banding},
                      Look{simcam::kPowerLineFrequency, 0, "no flicker cancelling", Banding}));

TEST(SimCamFrames, SettingsThatChangeNothingByDefault) {
  // Exposure set by hand counts only in manual exposure; white balance only while not automatic.
  auto cam = simcam::MakeDefaultSimCam();
  const Bytes plain = cam->RenderFrame(Sel(1), kFast, 0);
  // Mode 8 is set before the exposure time, so that the time is accepted but has no effect on the
  // picture.
  ASSERT_EQ(SetFeature(*cam, simcam::kAutoExposureMode, 8), 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kExposureTime, 5000), 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kWhiteBalanceTempAuto, 1), 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kWhiteBalanceTemp, 2800), 0u);
  EXPECT_EQ(cam->RenderFrame(Sel(1), kFast, 0), plain);
  // Mode 1 brings out the 5000 set earlier, which shows that the value was kept while it did not
  // count.
  ASSERT_EQ(SetFeature(*cam, simcam::kAutoExposureMode, 1), 0u);
  EXPECT_NE(cam->RenderFrame(Sel(1), kFast, 0), plain);
}

TEST(SimCamFrames, ZoomAndPanChangeTheView) {
  auto cam = simcam::MakeDefaultSimCam();
  Picture wide, zoomed, panned;
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 0)), PixelOrder::kRgb, &wide));
  ASSERT_EQ(SetFeature(*cam, simcam::kZoom, 300), 0u);
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 0)), PixelOrder::kRgb, &zoomed));
  // Zoom goes back to 100 before the pan, so that the change against the wide view comes from the
  // pan alone.
  ASSERT_EQ(SetFeature(*cam, simcam::kZoom, 100), 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kPanTilt, 36000), 0u);
  ASSERT_TRUE(ReferenceDecode(Complete(cam->RenderFrame(Sel(3), kFast, 0)), PixelOrder::kRgb, &panned));
  EXPECT_GT(ChangedShare(wide, zoomed), 0.2);
  EXPECT_GT(ChangedShare(wide, panned), 0.05);
}

TEST(SimCamFrames, FlickerAndGrainMakeEveryFrameDifferent) {
  auto cam = simcam::MakeDefaultSimCam();
  // The starting point has to hold first: if frames 3 and 4 already differed, the checks below
  // would pass without flicker or grain.
  ASSERT_EQ(cam->RenderFrame(Sel(1), kFast, 3), cam->RenderFrame(Sel(1), kFast, 4));
  ASSERT_EQ(SetFeature(*cam, simcam::kPowerLineFrequency, 0), 0u);
  EXPECT_NE(cam->RenderFrame(Sel(1), kFast, 3), cam->RenderFrame(Sel(1), kFast, 4)) << "the bands roll";
  // Cancelling is on again before the gain goes up, so rolling bands cannot account for the second
  // difference.
  ASSERT_EQ(SetFeature(*cam, simcam::kPowerLineFrequency, 1), 0u);
  ASSERT_EQ(SetFeature(*cam, simcam::kGain, 200), 0u);
  EXPECT_NE(cam->RenderFrame(Sel(1), kFast, 3), cam->RenderFrame(Sel(1), kFast, 4)) << "grain";
}

TEST(SimCamFrames, AnUncompressedFormatSendsYuy2) {
  auto cam = simcam::MakeSimCamFromJson(
      R"({"formats": [{"type": 4, "width": 64, "height": 48, "intervals": [333333]}]})", nullptr);
  ASSERT_TRUE(cam);
  Stream s(*cam);
  ASSERT_EQ(s.Start(Sel(1), w::kAnyInterval), 0u);
  Lent f = s.Next();
  ASSERT_EQ(f.error, 0u);
  // YUY2 takes two bytes a pixel and is not compressed, so the length is exact: 64 x 48 x 2 =
  // 6144.
  EXPECT_EQ(f.length, 64u * 48u * 2u);
  // A JPEG would begin with FF; here the first byte is the first pixel's luma.
  EXPECT_NE(f.bytes[0], 0xFF);
}

}  // namespace
