// A measured stream's statistics and their line, and the rate judged from its arrivals.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/stats.h"
#include "check/streaming.h"
#include "platform/kernel.h"

namespace {

// The gap from 12 to 20 is left out. The rest are 33, 33 and 34 ms: three gaps in 100 ms make 30
// frames a second and a mean of 33.33 ms.
TEST(Stats, RateAndGapsFromTheSecondFrameOn) {
  const double arrivals[] = {12, 20, 53, 86, 120};  // a late first frame, then the stream's own pace
  const DWORD lengths[] = {500, 100, 900, 300, 700};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 5, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 30.0);
  EXPECT_DOUBLE_EQ(s.dGapMeanMs, 100.0 / 3);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 33);
  EXPECT_DOUBLE_EQ(s.dGapMaxMs, 34);
  // The deviation divides by the number of gaps: the squares 1/9, 1/9 and 4/9 sum to 2/3, a third
  // of that is 0.2222, and its root is 0.4714.
  EXPECT_NEAR(s.dGapStdDevMs, 0.4714, 1e-4);
  EXPECT_EQ(s.dwBytesMin, 100u) << "bytes of every frame, the first included";
  EXPECT_EQ(s.dwBytesMedian, 500u);
  EXPECT_EQ(s.dwBytesMax, 900u);
  const DWORD four[] = {500, 100, 900, 300};
  ComputeStreamStats(arrivals, four, 4, &s);
  EXPECT_EQ(s.dwBytesMedian, 300u) << "the lower of the middle two: a length that was sent";
}

// With two frames the first gap is kept, since leaving it out would leave none: 50 ms, so 20
// frames a second.
TEST(Stats, TwoFramesGiveTheOneGap) {
  const double arrivals[] = {7, 57};
  const DWORD lengths[] = {1, 2};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 2, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 20.0);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 50);
}

// One frame has no gap, so rate and gaps are 0 while its length is minimum, median and maximum at
// once.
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
  // The stale 5 shows that the figures are cleared even when there is no frame to count.
  none.dwBytesMax = 5;
  ComputeStreamStats(nullptr, nullptr, 0, &none);
  EXPECT_EQ(none.dwBytesMax, 0u);
  EXPECT_EQ(none.dFps, 0.0);
}

// Bytes after a frame's end are counted (frames with some, in all, the most), not judged.
TEST(Stats, BytesAfterTheEndAreCounted) {
  StreamStats s = {};
  s.nAsked = s.nFrames = 3;
  char text[512];
  DescribeStreamStats(&s, text, sizeof text);
  EXPECT_EQ(std::string(text).find("after the end"), std::string::npos) << "named only when there are some";
  // The frame with 0 bytes counts as good but not as a trailing one: two frames, 300 + 398 = 698
  // bytes, 398 the most.
  for (DWORD trailing : {300u, 0u, 398u}) {
    FrameVerdict v = {};
    v.dwVerdict = FRAME_GOOD;
    v.dwTrailingBytes = trailing;
    CountFrameVerdict(&v, &s);
  }
  EXPECT_EQ(s.anVerdicts[FRAME_GOOD], 3u);
  EXPECT_EQ(s.nTrailingFrames, 2u);
  EXPECT_EQ(s.qwTrailingBytes, 698u);
  EXPECT_EQ(s.dwTrailingMax, 398u);
  DescribeStreamStats(&s, text, sizeof text);
  EXPECT_NE(std::string(text).find(
                "0 not decoded, 2 with bytes after the end (698 in all, 398 at most), 0 time-outs"),
            std::string::npos)
      << text;
}

// A stream with every figure the line can name, each about as long as it gets (the timestamps'
// figures from 64-bit nanoseconds): the line, well over 512 characters, comes out whole, on
// standard output too; room for less takes its start and still tells the whole line's length.
TEST(Stats, ALongLineComesOutWhole) {
  const DWORD most = 0xFFFFFFFFu;
  // A half is exact in a double of this size, so the one decimal in the text comes out as .5
  // without rounding.
  const double far = -12345678901234.5;
  StreamStats s = {};
  snprintf(s.szLabel, sizeof s.szLabel, "65535x65535 0.01fps");
  s.nAsked = s.nFrames = s.nTimeouts = most;
  s.dFps = s.dDeviceFps = 123456789.25;
  s.dGapMeanMs = s.dGapStdDevMs = s.dGapMinMs = s.dGapMaxMs = s.dFirstFrameMs = far;
  s.dwBytesMin = s.dwBytesMedian = s.dwBytesMax = most;
  // Good frames stay at 0. Each other verdict up to FRAME_VERDICTS gets a count, so a verdict
  // added to the enumeration lengthens this line too.
  for (DWORD v = FRAME_GOOD + 1; v < FRAME_VERDICTS; ++v) s.anVerdicts[v] = most;
  s.nTrailingFrames = s.dwTrailingMax = most;
  s.qwTrailingBytes = ~0ull;
  s.nFactFrames = s.nSequenced = s.dwFirstSequence = s.dwLastSequence = s.nDropped = s.nRepeated = most;
  s.nBack = s.nTimeRepeated = s.nTimeBack = s.nIntervals = s.nLatencies = most;
  s.dIntervalMeanMs = s.dIntervalMedianMs = s.dIntervalP99Ms = s.dIntervalMaxMs = far;
  s.dLatencyMedianMs = s.dLatencyP99Ms = far;
  const std::string end = ", latency -12345678901234.5 ms (p99 -12345678901234.5)";

  // With no buffer the call just measures, as snprintf does; the length leaves out the terminator.
  const DWORD length = DescribeStreamStats(&s, nullptr, 0);
  EXPECT_GT(length, 512u);
  // The line is allocated for the caller, who frees it with LocalFree, hence the copy taken first.
  char* line = StreamStatsLine(&s);
  ASSERT_NE(line, nullptr);
  const std::string whole = line;
  LocalFree(line);
  EXPECT_EQ(whole.size(), length);
  ASSERT_GE(whole.size(), end.size());
  EXPECT_EQ(whole.substr(whole.size() - end.size()), end) << whole;
  EXPECT_NE(whole.find(", 4294967295 decoder warning, 4294967295 with bytes after the end"),
            std::string::npos)
      << whole;

  char start[40];
  // Forty bytes hold 39 characters and the terminator, yet the value returned is still the whole
  // line's length.
  EXPECT_EQ(DescribeStreamStats(&s, start, sizeof start), length);
  EXPECT_EQ(std::string(start), whole.substr(0, sizeof start - 1));

  Report report;
  ASSERT_TRUE(InitReport(&report, TRUE, FALSE));
  ::testing::internal::CaptureStdout();
  ReportStream(&report, &s);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\tstats 65535x65535 0.01fps: " + whole + "\n");
  FreeReport(&report);
}

// Intervals count units of 100 ns: 10000000 / 333333 is 30.00003, shown as 30. The text has two
// decimals at most and drops trailing zeros, so 14.999 becomes 15.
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
  // An interval of 0 gives the rate 0 instead of a division by zero, and so does the largest
  // DWORD.
  EXPECT_EQ(IntervalFps(0), 0.0);
  EXPECT_EQ(IntervalFps(0xFFFFFFFFu), 0.0);
}

// frames arrivals gap_ms apart, from first_ms on.
std::vector<double> Paced(DWORD frames, double gap_ms, double first_ms = 5) {
  std::vector<double> arrivals;
  for (DWORD i = 0; i < frames; ++i) arrivals.push_back(first_ms + i * gap_ms);
  return arrivals;
}

// The cases bracket the tolerance: 9 % off passes and 11 % fails. Judging takes at least 11
// frames, which is 10 gaps; with ten frames or fewer the outcome is a warning, however far off
// they are.
TEST(Rate, TheMedianGapAgainstTheInterval) {
  std::vector<double> hiccups = Paced(31, 1000.0 / 30);
  // These three changes spoil five of the 30 gaps (2, 64.7, 66.7, 0 and 66.7 ms), so the median
  // stays at 33.3 ms.
  hiccups[1] = hiccups[0] + 2;  // a late first frame: the next comes at once
  for (size_t i = 10; i < hiccups.size(); ++i) hiccups[i] += 1000.0 / 30;  // a frame dropped
  hiccups[20] = hiccups[19];                                               // two at once
  const struct {
    const char* what;
    std::vector<double> arrivals;
    DWORD interval;
    DWORD outcome;
    const char* reason;
  } cases[] = {
      {"paced exactly", Paced(11, 1000.0 / 30), 333333, CHECK_OK, ""},
      {"a few gaps off, the median on time", hiccups, 333333, CHECK_OK, ""},
      {"9 % slow", Paced(11, 1000.0 / 30 / 0.91), 333333, CHECK_OK, ""},
      {"half the rate", Paced(11, 1000.0 / 15), 333333, CHECK_FAIL,
       "measured 15 fps (the median of 10 gaps), the interval 333333 asks for 30 fps (50 % off)"},
      {"11 % fast", Paced(21, 200 / 1.11), 2000000, CHECK_FAIL,
       "measured 5.55 fps (the median of 20 gaps), the interval 2000000 asks for 5 fps (11 % off)"},
      {"all at once", Paced(11, 0), 333333, CHECK_FAIL,
       "half the frames or more came together, the interval 333333 asks for 30 fps"},
      {"ten frames", Paced(10, 1000.0 / 30), 333333, CHECK_WARN, "not judged (10 frames)"},
      {"two frames, far off", Paced(2, 1000.0 / 7), 333333, CHECK_WARN, "not judged (2 frames)"},
      {"one frame", Paced(1, 0), 333333, CHECK_WARN, "not judged (1 frame)"},
  };
  for (const auto& c : cases) {
    // The "x" shows that a passing judgement empties the reason and does not just leave it alone.
    char reason[256] = "x";
    EXPECT_EQ(JudgeRate(c.arrivals.data(), static_cast<DWORD>(c.arrivals.size()), c.interval, reason,
                        sizeof reason),
              c.outcome)
        << c.what;
    EXPECT_STREQ(reason, c.reason) << c.what;
  }
}

TEST(Rate, NothingToJudge) {
  const std::vector<double> arrivals = Paced(30, 33);
  char reason[64];
  // CHECK_OUTCOMES is none of the outcomes, so a caller can tell "nothing to judge" from the
  // warning given for too few frames.
  EXPECT_EQ(JudgeRate(arrivals.data(), 30, STREAM_INTERVAL_NONE, reason, sizeof reason),
            static_cast<DWORD>(CHECK_OUTCOMES))
      << "no interval asked for";
  EXPECT_EQ(JudgeRate(nullptr, 0, 333333, reason, sizeof reason), static_cast<DWORD>(CHECK_OUTCOMES))
      << "no frame";
}

}  // namespace
