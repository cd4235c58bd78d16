// check/'s pieces for what a driver tells of each frame, in the process, on facts fixed by the
// tests: each frame against the frames before, the stream's figures and verdicts, their words in
// the statistics line, the quantiles, and the two options.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/frame_facts.h"
#include "check/options.h"
#include "check/report.h"
#include "check/stats.h"
#include "tests/check/options_support.h"

namespace {

using check_test::Parse;

// The facts a frame carries unless a case passes a smaller mask; leaving out a bit is how a test
// plays a driver that does not tell that fact.
constexpr DWORD kAll = FRAME_FACT_SEQUENCE | FRAME_FACT_TIMESTAMP | FRAME_FACT_FLAGS;
constexpr ULONGLONG kMs = 1000000;  // nanoseconds

// The numbers and the monotonic flag are filled in whatever valid says, so a frame can hold a
// sequence or time its mask does not vouch for. The cases with partial masks rely on this: code
// that read a field without looking at dwValid would give another outcome.
FrameFacts Facts(DWORD sequence, ULONGLONG timestamp_ns, DWORD valid = kAll) {
  FrameFacts f = {};
  f.dwValid = valid;
  f.dwSequence = sequence;
  f.qwTimestamp = timestamp_ns;
  f.dwFlags = FRAME_FLAG_TIME_MONOTONIC;
  return f;
}

// Each frame of a stream judged against the frames before it, as the frame log says it.
TEST(FactSteps, EachFrameAgainstTheFramesBefore) {
  struct Case {
    const char* what;
    std::vector<FrameFacts> frames;
    // Earlier frames only prepare the walk; what they are judged to be is not compared.
    DWORD outcome;  // of the last frame
    const char* text;
  };
  // Losses are the step in the count less one: 5 after 2 loses 2. The step is taken in 32 bits, so
  // 0 after 0xFFFFFFFF is a step of 1 and nothing is lost. A frame with two findings gets the
  // worse outcome and both texts, joined by "; ". In the row "against the last frame with each",
  // sequence 3 is held against the 2 of the first frame, since the 0 and 9 in between are not
  // marked valid.
  const Case cases[] = {
      {"the first frame", {Facts(7, 10 * kMs)}, CHECK_OK, ""},
      {"the next one", {Facts(7, 10 * kMs), Facts(8, 43 * kMs)}, CHECK_OK, ""},
      {"two lost",
       {Facts(2, 10 * kMs), Facts(5, 110 * kMs)},
       CHECK_WARN,
       "2 frames dropped before it (sequence 5 after 2)"},
      {"one lost",
       {Facts(2, 10 * kMs), Facts(4, 77 * kMs)},
       CHECK_WARN,
       "1 frame dropped before it (sequence 4 after 2)"},
      {"the count again", {Facts(2, 10 * kMs), Facts(2, 43 * kMs)}, CHECK_FAIL, "sequence 2 again"},
      {"the count back",
       {Facts(3, 10 * kMs), Facts(1, 43 * kMs)},
       CHECK_FAIL,
       "sequence 1 after 3: the count went back"},
      {"the count wraps", {Facts(0xFFFFFFFFu, 10 * kMs), Facts(0, 43 * kMs)}, CHECK_OK, ""},
      {"the time again",
       {Facts(2, 10 * kMs), Facts(3, 10 * kMs)},
       CHECK_FAIL,
       "the timestamp of the frame before again"},
      {"the time back",
       {Facts(2, 10 * kMs), Facts(3, 10 * kMs - 500000)},
       CHECK_FAIL,
       "its timestamp 0.500 ms before the frame before's"},
      {"both",
       {Facts(2, 10 * kMs), Facts(2, 9 * kMs)},
       CHECK_FAIL,
       "sequence 2 again; its timestamp 1.000 ms before the frame before's"},
      {"a lost one and the time again",
       {Facts(2, 10 * kMs), Facts(4, 10 * kMs)},
       CHECK_FAIL,
       "1 frame dropped before it (sequence 4 after 2); the timestamp of the frame before again"},
      {"against the last frame with each",
       {Facts(2, 10 * kMs), Facts(0, 0, FRAME_FACT_FLAGS), Facts(9, 5 * kMs, FRAME_FACT_TIMESTAMP),
        Facts(3, 0, FRAME_FACT_SEQUENCE)},
       CHECK_OK,
       ""},
      {"a frame without facts in between",
       {Facts(4, 10 * kMs), Facts(0, 0, 0), Facts(6, 77 * kMs)},
       CHECK_WARN,
       "1 frame dropped before it (sequence 6 after 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk carries what earlier frames told, so each case needs its own, zeroed: one left from
    // the case before would give the first frame something to be compared with.
    FactWalk walk = {};
    FactStep step;
    char text[CHECK_REASON_CHARS] = "";
    // No row expects this value, so a case whose frames were never judged cannot pass by chance.
    DWORD outcome = CHECK_OUTCOMES;
    for (const FrameFacts& f : c.frames) {
      // StepFacts has to come first: it fills step, which starts unset, and moves the walk on to
      // this frame. JudgeFactStep then words that step, replacing the text of the frame before.
      StepFacts(&walk, &f, &step);
      outcome = JudgeFactStep(&step, &f, text, sizeof text);
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_STREQ(text, c.text);
  }
}

// Five frames, the fourth lost: the counts, the device's intervals between its own stamps, and
// the latency of each from capture to arrival.
TEST(FactStats, FiguresFromTheDriversFacts) {
  // Sequence 13 is missing, and the stamps are 40 ms apart except across the loss, where they are
  // 80 ms apart.
  const FrameFacts facts[] = {Facts(10, 1000 * kMs), Facts(11, 1040 * kMs), Facts(12, 1080 * kMs),
                              Facts(14, 1160 * kMs), Facts(15, 1200 * kMs)};
  // Milliseconds after the start request at 990 ms: 1, 2, 3, 4 and 10 ms after each capture.
  const double arrivals[] = {11, 52, 93, 174, 220};
  StreamStats s = {};
  s.nFrames = 5;
  // 990 is the start request in milliseconds on the clock of the stamps. A latency is start plus
  // arrival less stamp: 990 + 11 - 1000 = 1 ms for the first frame, 990 + 220 - 1200 = 10 ms for
  // the last.
  ComputeFactStats(facts, arrivals, 990, 5, &s);
  EXPECT_EQ(s.nFactFrames, 5u);
  EXPECT_EQ(s.nSequenced, 5u);
  EXPECT_EQ(s.dwFirstSequence, 10u);
  EXPECT_EQ(s.dwLastSequence, 15u);
  EXPECT_EQ(s.nDropped, 1u);
  EXPECT_EQ(s.nGaps, 1u);
  // Frames are counted from 1 here: the gap lies before the fourth frame, between sequences 12 and
  // 14.
  EXPECT_EQ(s.dwFirstGap, 4u);
  EXPECT_EQ(s.dwGapFrom, 12u);
  EXPECT_EQ(s.dwGapTo, 14u);
  EXPECT_EQ(s.nRepeated + s.nBack + s.nTimeRepeated + s.nTimeBack, 0u);
  EXPECT_EQ(s.nStamped, 5u);
  EXPECT_EQ(s.nIntervals, 4u);  // 40, 40, 80, 40
  // 200 ms over four intervals. The lost frame's double interval counts in full, so the device's
  // rate is 1000 / 50 = 20 fps, not the 25 fps of its usual 40 ms.
  EXPECT_DOUBLE_EQ(s.dIntervalMeanMs, 50);
  EXPECT_DOUBLE_EQ(s.dDeviceFps, 20);
  EXPECT_DOUBLE_EQ(s.dIntervalMinMs, 40);
  EXPECT_DOUBLE_EQ(s.dIntervalMedianMs, 40);
  // Position 0.99 * 3 = 2.97 in the sorted 40, 40, 40, 80: 40 + 0.97 * 40 = 78.8.
  EXPECT_NEAR(s.dIntervalP99Ms, 78.8, 1e-9);
  EXPECT_DOUBLE_EQ(s.dIntervalMaxMs, 80);
  // The squares of -10, -10, 30 and -10 add up to 1200; divided by all four intervals, not three,
  // that is 300, whose root is 17.3205.
  EXPECT_NEAR(s.dIntervalStdDevMs, 17.3205, 1e-4);
  EXPECT_EQ(s.nLatencies, 5u);
  EXPECT_NEAR(s.dLatencyMedianMs, 3, 1e-9);
  // Position 0.99 * 4 = 3.96 in 1, 2, 3, 4, 10: 4 + 0.96 * 6 = 9.76, which the line below rounds
  // to 9.8.
  EXPECT_NEAR(s.dLatencyP99Ms, 9.76, 1e-9);
  EXPECT_NEAR(s.dLatencyMaxMs, 10, 1e-9);

  char text[512];
  DescribeStreamStats(&s, text, sizeof text);
  const std::string line = text;
  EXPECT_NE(
      line.find(", sequence 10 to 15: 1 dropped, 0 repeated, device 20 fps (interval 50.0 ms, median 40.0, "
                "p99 78.8, worst 80.0), latency 3.0 ms (p99 9.8)"),
      std::string::npos)
      << line;
}

// A driver that answers the reply alone: no figures, and the line says so.
TEST(FactStats, NothingTold) {
  // Zeroed facts have no valid bit set, so their zero sequences and stamps must not count as
  // repeats.
  const FrameFacts none[2] = {};
  const double arrivals[] = {5, 38};
  StreamStats s = {};
  s.nFrames = 2;
  ComputeFactStats(none, arrivals, 0, 2, &s);
  EXPECT_EQ(s.nFactFrames + s.nSequenced + s.nStamped + s.nIntervals + s.nLatencies, 0u);
  char text[512];
  DescribeStreamStats(&s, text, sizeof text);
  EXPECT_NE(std::string(text).find(", no frame facts"), std::string::npos) << text;
}

// The stream's verdicts from its counts.
TEST(FactVerdicts, SequenceAndTimestamps) {
  struct Case {
    const char* what;
    std::vector<FrameFacts> frames;
    DWORD sequence;
    const char* sequence_reason;
    DWORD timestamps;
    const char* timestamps_reason;
  };
  const char* nothing = "the driver tells nothing of its frames (no longer next-frame reply)";
  // Both verdicts come from the same frames, and a fault in one leaves the other OK. A reason
  // names the first frame at fault, counted from 1, then the totals: 0, 3, 4, 6 loses 2 + 1 = 3
  // frames in 2 gaps. CHECK_OUTCOMES stands for no verdict, as a single frame has no neighbour to
  // be compared with.
  const Case cases[] = {
      {"in order", {Facts(0, 10 * kMs), Facts(1, 43 * kMs), Facts(2, 76 * kMs)}, CHECK_OK, "", CHECK_OK, ""},
      {"frames lost",
       {Facts(0, 10 * kMs), Facts(3, 110 * kMs), Facts(4, 143 * kMs), Facts(6, 210 * kMs)},
       CHECK_WARN,
       "3 frames dropped (2 gaps, the first before frame 2: sequence 3 after 0)",
       CHECK_OK,
       ""},
      {"one lost",
       {Facts(0, 10 * kMs), Facts(2, 76 * kMs)},
       CHECK_WARN,
       "1 frame dropped (1 gap, the first before frame 2: sequence 2 after 0)",
       CHECK_OK,
       ""},
      {"repeated and lost",
       {Facts(0, 10 * kMs), Facts(0, 43 * kMs), Facts(3, 76 * kMs)},
       CHECK_FAIL,
       "frame 2 has sequence 0 after 0 (1 repeated, 0 going back; 2 dropped)",
       CHECK_OK,
       ""},
      {"gone back",
       {Facts(5, 10 * kMs), Facts(6, 43 * kMs), Facts(4, 76 * kMs)},
       CHECK_FAIL,
       "frame 3 has sequence 4 after 6 (0 repeated, 1 going back; 0 dropped)",
       CHECK_OK,
       ""},
      {"stamped back",
       {Facts(0, 10 * kMs), Facts(1, 43 * kMs), Facts(2, 41 * kMs), Facts(3, 41 * kMs)},
       CHECK_OK,
       "",
       CHECK_FAIL,
       "frame 3's timestamp is 2.000 ms before the frame before's (1 going back, 1 repeated)"},
      {"stamped again",
       {Facts(0, 10 * kMs), Facts(1, 10 * kMs)},
       CHECK_OK,
       "",
       CHECK_FAIL,
       "frame 2's timestamp repeats the frame before's (0 going back, 1 repeated)"},
      {"no facts",
       {Facts(0, 0, 0), Facts(0, 0, 0)},
       CHECK_NOT_SUPPORTED,
       nothing,
       CHECK_NOT_SUPPORTED,
       nothing},
      {"no timestamps",
       {Facts(0, 0, FRAME_FACT_SEQUENCE | FRAME_FACT_FLAGS),
        Facts(1, 0, FRAME_FACT_SEQUENCE | FRAME_FACT_FLAGS)},
       CHECK_OK,
       "",
       CHECK_NOT_SUPPORTED,
       "the driver tells no capture timestamps on the monotonic clock"},
      {"one frame: nothing to judge", {Facts(0, 10 * kMs)}, CHECK_OUTCOMES, "", CHECK_OUTCOMES, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD n = static_cast<DWORD>(c.frames.size());
    // Arrivals matter only to latencies, which neither verdict here is about, so zeros will do.
    std::vector<double> arrivals(n, 0);
    StreamStats s = {};
    s.nFrames = n;
    ComputeFactStats(c.frames.data(), arrivals.data(), 0, n, &s);
    // Left unset on purpose of the comparison: each judge has to write it, an empty string
    // included. Both use the same buffer, so the first reason is compared before the second call
    // replaces it.
    char reason[CHECK_REASON_CHARS];
    EXPECT_EQ(JudgeSequence(&s, reason, sizeof reason), c.sequence);
    EXPECT_STREQ(reason, c.sequence_reason);
    EXPECT_EQ(JudgeTimestamps(&s, reason, sizeof reason), c.timestamps);
    EXPECT_STREQ(reason, c.timestamps_reason);
  }
  // A stream without frames gets no verdict, unlike one whose frames came without facts, which is
  // CHECK_NOT_SUPPORTED.
  StreamStats none = {};
  char reason[CHECK_REASON_CHARS];
  EXPECT_EQ(JudgeSequence(&none, reason, sizeof reason), static_cast<DWORD>(CHECK_OUTCOMES)) << "no frame";
  EXPECT_EQ(JudgeTimestamps(&none, reason, sizeof reason), static_cast<DWORD>(CHECK_OUTCOMES)) << "no frame";
}

// Quantile takes values in ascending order and reads position q * (n - 1), going linearly between
// neighbours: 0.99 * 3 = 2.97 in 1, 2, 3, 4 gives 3.97. With one value the position is 0 for any
// q.
TEST(FactStats, QuantilesBetweenNeighbours) {
  const double four[] = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(Quantile(four, 4, 0), 1);
  EXPECT_DOUBLE_EQ(Quantile(four, 4, 0.5), 2.5) << "the mean of the middle two";
  EXPECT_DOUBLE_EQ(Quantile(four, 4, 0.99), 3.97);
  EXPECT_DOUBLE_EQ(Quantile(four, 4, 1), 4);
  const double three[] = {1, 5, 9};
  EXPECT_DOUBLE_EQ(Quantile(three, 3, 0.5), 5) << "the middle one";
  const double one[] = {7};
  EXPECT_DOUBLE_EQ(Quantile(one, 1, 0.99), 7);
  double values[] = {3, -1, 2};
  SortValues(values, 3);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{-1, 2, 3}));
}

TEST(Options, FrameLogAndJunit) {
  CheckOptions o;
  ASSERT_EQ(Parse({}, &o), CHECK_EXIT_PASSED);
  EXPECT_EQ(o.pszFrameLog, nullptr);
  EXPECT_EQ(o.pszJunit, nullptr);
  // One option has its file as the next argument, the other after an equals sign.
  ASSERT_EQ(Parse({"--frame-log", "f.jsonl", "--junit=j.xml"}, &o), CHECK_EXIT_PASSED);
  EXPECT_STREQ(o.pszFrameLog, "f.jsonl");
  EXPECT_STREQ(o.pszJunit, "j.xml");
  EXPECT_EQ(Parse({"--junit"}, &o), CHECK_EXIT_USAGE) << "a file is needed";
}

}  // namespace
