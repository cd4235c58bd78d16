// check/'s pieces in the process: the command line, what becomes of a frame on the decode path,
// and the stream statistics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/frames.h"
#include "check/options.h"
#include "check/stats.h"
#include "pipeline/imaging_factory.h"
#include "platform/imaging.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace {

// ---- the command line -----------------------------------------------------------------------

// The options point into the arguments, as into main()'s: they are kept for the whole test.
int Parse(const std::vector<std::string>& args, CheckOptions* options) {
  static std::vector<std::vector<std::string>> kept;
  kept.push_back(args);
  kept.back().insert(kept.back().begin(), "ocularo-check");
  std::vector<char*> argv;
  for (std::string& a : kept.back()) argv.push_back(a.data());
  return ParseCheckOptions(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(Options, Defaults) {
  CheckOptions o;
  ASSERT_EQ(Parse({}, &o), CHECK_EXIT_PASSED);
  EXPECT_EQ(std::u16string(o.szDevice), u"CAM1:");
  EXPECT_STREQ(o.szDeviceText, "CAM1:");
  EXPECT_EQ(o.nFrames, 30u);
  EXPECT_EQ(o.dwSizeIndex, 0u);
  EXPECT_EQ(o.dwSizeWidth, 0u);
  EXPECT_EQ(o.dRate, 0.0);
  EXPECT_FALSE(o.fStats || o.fList || o.fHelp || o.fVersion);
  EXPECT_EQ(o.pszJson, nullptr);
  EXPECT_EQ(o.pszRecord, nullptr);
  EXPECT_EQ(o.nFeatureCommands, 0u);
}

TEST(Options, ValuesSeparateOrAfterAnEqualsSign) {
  CheckOptions o;
  ASSERT_EQ(Parse({"--device=CAM2:", "--size", "640x480", "--rate=7.5", "--frames", "5", "--stats", "--json",
                   "r.json", "--record=s.mjpeg", "--list"},
                  &o),
            CHECK_EXIT_PASSED);
  EXPECT_EQ(std::u16string(o.szDevice), u"CAM2:");
  EXPECT_EQ(o.dwSizeWidth, 640u);
  EXPECT_EQ(o.dwSizeHeight, 480u);
  EXPECT_EQ(o.dwSizeIndex, 0u);
  EXPECT_EQ(o.dRate, 7.5);
  EXPECT_EQ(o.nFrames, 5u);
  EXPECT_TRUE(o.fStats);
  EXPECT_TRUE(o.fList);
  EXPECT_STREQ(o.pszJson, "r.json");
  EXPECT_STREQ(o.pszRecord, "s.mjpeg");
  ASSERT_EQ(Parse({"--size=3"}, &o), CHECK_EXIT_PASSED);
  EXPECT_EQ(o.dwSizeIndex, 3u);
}

TEST(Options, GetsAndSetsInOrder) {
  CheckOptions o;
  ASSERT_EQ(Parse({"--set", "Focus, Auto=0", "--get", "18", "--set=gain=-5"}, &o), CHECK_EXIT_PASSED);
  ASSERT_EQ(o.nFeatureCommands, 3u);
  EXPECT_EQ(std::string(o.featureCommands[0].pszFeature, o.featureCommands[0].cchFeature), "Focus, Auto");
  EXPECT_TRUE(o.featureCommands[0].fSet);
  EXPECT_EQ(o.featureCommands[0].lValue, 0);
  EXPECT_EQ(std::string(o.featureCommands[1].pszFeature, o.featureCommands[1].cchFeature), "18");
  EXPECT_FALSE(o.featureCommands[1].fSet);
  EXPECT_EQ(std::string(o.featureCommands[2].pszFeature, o.featureCommands[2].cchFeature), "gain");
  EXPECT_EQ(o.featureCommands[2].lValue, -5);
}

TEST(Options, Mistakes) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"--bogus"},
      {"stray"},
      {"--frames", "1"},
      {"--frames", "100001"},
      {"--frames", "3x"},
      {"--frames"},
      {"--size", "0"},
      {"--size", "x480"},
      {"--size", "640x"},
      {"--size", "65536"},
      {"--rate", "0"},
      {"--rate", "-30"},
      {"--rate", "fast"},
      {"--device", ""},
      {"--device", "K\xC3\xA4M1:"},
      {"--set", "Brightness"},
      {"--set", "=5"},
      {"--set", "Gain=x"},
      {"--set", "Gain=99999999999"},
      {"--get", ""},
      {"--stats=yes"},
  };
  for (const std::vector<std::string>& args : mistakes) {
    CheckOptions o;
    EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(Options, AtMost32GetsAndSets) {
  std::vector<std::string> args;
  for (int i = 0; i < 32; ++i) args.insert(args.end(), {"--get", "18"});
  CheckOptions o;
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_PASSED);
  args.insert(args.end(), {"--get", "18"});
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE);
}

// ---- frames -----------------------------------------------------------------------------------

class Frames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::RegisterImagingLibrary(); }
  void SetUp() override { ASSERT_EQ(InitImaging(nullptr), S_OK); }
  void TearDown() override { ReleaseImaging(); }

  // A camera-shaped frame of a test pattern, width x height (with restart markers when asked).
  static testsupport::Bytes CameraFrame(int width, int height, int restart_interval = 0) {
    const testsupport::Picture picture = testsupport::Pattern(width, height);
    if (restart_interval == 0) return testsupport::CameraFrame(picture);
    testsupport::EncodeOptions options;
    options.quality = 80;
    options.sampling = testsupport::Sampling::k422;
    options.restart_interval = restart_interval;
    options.jfif_header = false;
    options.avi1_length = 16;
    options.huffman_tables = false;
    return testsupport::Encode(picture, options);
  }

  static FrameVerdict Inspect(const testsupport::Bytes& frame, DWORD width = 64, DWORD height = 48) {
    FrameVerdict verdict;
    InspectFrame(frame.data(), static_cast<DWORD>(frame.size()), width, height, &verdict);
    return verdict;
  }
};

TEST_F(Frames, AGoodFrameAndItsSize) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  ASSERT_FALSE(frame.empty());
  FrameVerdict v = Inspect(frame);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_GOOD));
  EXPECT_EQ(v.lWidth, 64);
  EXPECT_EQ(v.lHeight, 48);
  EXPECT_EQ(Inspect(CameraFrame(64, 48, 2)).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "restart markers";
}

TEST_F(Frames, WhatComesAfterTheEndDoesNotMatter) {
  testsupport::Bytes padded = CameraFrame(64, 48);
  padded.insert(padded.end(), 300, 0);
  EXPECT_EQ(Inspect(padded).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
  testsupport::Bytes stale = CameraFrame(64, 48);
  const testsupport::Bytes copy = stale;
  stale.insert(stale.end(), copy.begin() + 2, copy.begin() + 400);  // old bytes, markers and all
  EXPECT_EQ(Inspect(stale).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
}

TEST_F(Frames, ACutFrameIsNeverGood) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  for (size_t cut = 6; cut + 1 < frame.size(); cut += 7) {
    const testsupport::Bytes part(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut));
    const DWORD v = Inspect(part).dwVerdict;
    EXPECT_TRUE(v == FRAME_TRUNCATED || v == FRAME_DECODER_ERROR || v == FRAME_SHORT || v == FRAME_DAMAGED)
        << cut << " " << v;
  }
  // The scan cut at three quarters: the decoder makes a picture, the frame still counts as cut.
  const testsupport::Bytes part(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(frame.size() * 3 / 4));
  EXPECT_EQ(Inspect(part).dwVerdict, static_cast<DWORD>(FRAME_TRUNCATED));
}

TEST_F(Frames, TheProgramsOwnRefusals) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  testsupport::Bytes empty(frame.size(), 0);
  EXPECT_EQ(Inspect(empty).dwVerdict, static_cast<DWORD>(FRAME_EMPTY));
  EXPECT_EQ(Inspect(testsupport::Bytes(frame.begin(), frame.begin() + 5)).dwVerdict,
            static_cast<DWORD>(FRAME_SHORT));
  EXPECT_EQ(Inspect(testsupport::Bytes()).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  testsupport::Bytes runs_past = frame;
  runs_past[4] = 0xFF;  // a first segment longer than the frame
  EXPECT_EQ(Inspect(runs_past).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  const testsupport::Picture grey = testsupport::Flat(64, 48, 128, 128, 128);
  testsupport::Bytes long_segment = testsupport::CameraFrame(grey, 80, 97);
  EXPECT_EQ(Inspect(long_segment).dwVerdict, static_cast<DWORD>(FRAME_LONG_SEGMENT));
  testsupport::Bytes longest = testsupport::CameraFrame(grey, 80, 96);
  EXPECT_EQ(Inspect(longest).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "S = 100 is decoded";
}

TEST_F(Frames, DecoderErrorAndWrongSize) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  testsupport::Bytes no_header(frame.begin(), frame.begin() + 40);
  no_header.push_back(0xFF);
  no_header.push_back(0xD9);
  FrameVerdict v = Inspect(no_header);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_DECODER_ERROR));
  EXPECT_LT(v.hr, 0);
  v = Inspect(frame, 160, 120);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_WRONG_SIZE));
  char text[128];
  DescribeFrameVerdict(&v, 160, 120, text, sizeof text);
  EXPECT_STREQ(text, "wrong size: decodes to 64x48, not 160x120");
}

TEST(FrameEnding, FollowsSegmentsToTheScanAndItsEnd) {
  const std::vector<uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF,
                                     0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};
  const DWORD n = static_cast<DWORD>(tiny.size());
  EXPECT_EQ(FrameEnding(tiny.data(), n), static_cast<DWORD>(FRAME_GOOD)) << "stuffing, a restart, fill";
  for (DWORD cut = 4; cut < n; ++cut) {
    EXPECT_EQ(FrameEnding(tiny.data(), cut), static_cast<DWORD>(FRAME_TRUNCATED)) << cut;
  }
  std::vector<uint8_t> second_scan = tiny;
  second_scan.insert(second_scan.end() - 2, {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x03, 0x00, 0x77});
  EXPECT_EQ(FrameEnding(second_scan.data(), static_cast<DWORD>(second_scan.size())),
            static_cast<DWORD>(FRAME_GOOD))
      << "a table and a second scan";
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } damaged[] = {
      {"an end without a scan", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"no SOI", {0x00, 0xD8, 0xFF, 0xD9}},
      {"a new image", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xD8, 0xFF, 0xD9}},
      {"a frame header after the scan",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}},
      {"a reserved marker after the scan",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xF3, 0x00, 0x02, 0xFF, 0xD9}},
      {"a segment too short for its length", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0xFF, 0xD9}},
      {"a segment after the scan past the end",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xC4, 0x30, 0x00}},
      {"no marker before the scan", {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xD9}},
  };
  for (const auto& d : damaged) {
    EXPECT_EQ(FrameEnding(d.frame.data(), static_cast<DWORD>(d.frame.size())),
              static_cast<DWORD>(FRAME_DAMAGED))
        << d.what;
  }
}

// ---- statistics -------------------------------------------------------------------------------

TEST(Stats, RateAndGapsFromTheSecondFrameOn) {
  const double arrivals[] = {12, 20, 53, 86, 120};  // a late first frame, then the stream's own pace
  const DWORD lengths[] = {500, 100, 900, 300, 700};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 5, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 30.0);
  EXPECT_DOUBLE_EQ(s.dGapMeanMs, 100.0 / 3);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 33);
  EXPECT_DOUBLE_EQ(s.dGapMaxMs, 34);
  EXPECT_NEAR(s.dGapStdDevMs, 0.4714, 1e-4);
  EXPECT_EQ(s.dwBytesMin, 100u) << "bytes of every frame, the first included";
  EXPECT_EQ(s.dwBytesMedian, 500u);
  EXPECT_EQ(s.dwBytesMax, 900u);
  const DWORD four[] = {500, 100, 900, 300};
  ComputeStreamStats(arrivals, four, 4, &s);
  EXPECT_EQ(s.dwBytesMedian, 300u) << "the lower of the middle two: a length that was sent";
}

TEST(Stats, TwoFramesGiveTheOneGap) {
  const double arrivals[] = {7, 57};
  const DWORD lengths[] = {1, 2};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 2, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 20.0);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 50);
}

TEST(Stats, OneFrameAndNone) {
  const double one_arrival[] = {12};
  const DWORD one_length[] = {777};
  StreamStats s = {};
  ComputeStreamStats(one_arrival, one_length, 1, &s);
  EXPECT_EQ(s.dFps, 0.0);
  EXPECT_EQ(s.dGapMeanMs, 0.0);
  EXPECT_EQ(s.dwBytesMin, 777u);
  EXPECT_EQ(s.dwBytesMedian, 777u);
  EXPECT_EQ(s.dwBytesMax, 777u);
  StreamStats none = {};
  none.dwBytesMax = 5;
  ComputeStreamStats(nullptr, nullptr, 0, &none);
  EXPECT_EQ(none.dwBytesMax, 0u);
  EXPECT_EQ(none.dFps, 0.0);
}

TEST(Stats, FrameRatesAsText) {
  const struct {
    double fps;
    const char* text;
  } cases[] = {
      {IntervalFps(333333), "30"}, {IntervalFps(1333333), "7.5"}, {29.97, "29.97"}, {14.999, "15"}, {0, "0"},
      {IntervalFps(2000000), "5"}};
  for (const auto& c : cases) {
    char text[32];
    FormatFps(c.fps, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.fps;
  }
  EXPECT_EQ(IntervalFps(0), 0.0);
  EXPECT_EQ(IntervalFps(0xFFFFFFFFu), 0.0);
}

}  // namespace
