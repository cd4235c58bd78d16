// --record keeps each frame's timing beside the frames (FILE.csv), and a replay plays them at that
// pace, or at a rate asked for. Every timing asserted is the driver's own schedule as its capture
// timestamps tell it, never a time measured here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/check/check_runner.h"
#include "tests/support/temp_folder.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;

// A camera of one size at 20 frames a second, and the same whose capture timestamps jitter by
// 5 ms.
const char kSteady[] = R"({"formats": [{"width": 320, "height": 240, "intervals": [500000]}]})";
const char kJittery[] =
    R"({"formats": [{"width": 320, "height": 240, "intervals": [500000]}],
        "frame_faults": [{"kind": "jitter", "length": 5000}]})";
constexpr long long kIntervalUs = 50000;
constexpr long long kJitterUs = 5000;

struct TimingLine {
  size_t bytes = 0;
  long long sequence = -1;
  long long capture_us = 0;
  long long arrival_us = 0;
};

// FILE.csv as written; a test fails on a line not of its form.
std::vector<TimingLine> ReadTiming(const std::string& recording) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(recording + ".csv");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,bytes,sequence,capture_us,arrival_us");
  std::vector<TimingLine> lines;
  while (std::getline(in, line)) {
    TimingLine t;
    size_t frame = 0;
    char comma[4];
    std::istringstream fields(line);
    fields >> frame >> comma[0] >> t.bytes >> comma[1] >> t.sequence >> comma[2] >> t.capture_us >>
        comma[3] >> t.arrival_us;
    EXPECT_TRUE(fields && fields.peek() == EOF) << line;
    EXPECT_EQ(frame, lines.size()) << line;
    EXPECT_EQ(std::string(comma, 4), ",,,,") << line;
    lines.push_back(t);
  }
  return lines;
}

// The frames of a recording, cut where its timing says.
std::vector<testsupport::Bytes> FramesOf(const std::string& recording,
                                         const std::vector<TimingLine>& timing) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(recording);
  std::vector<testsupport::Bytes> frames;
  size_t at = 0;
  for (const TimingLine& t : timing) {
    if (at + t.bytes > bytes.size()) break;
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + t.bytes);
    at += t.bytes;
  }
  EXPECT_EQ(frames.size(), timing.size());
  EXPECT_EQ(at, bytes.size()) << "the lengths fill the recording";
  return frames;
}

Ran RecordFrom(const std::string& camera, const std::string& file, unsigned frames) {
  Ran ran = RunCheck(camera.c_str(), {"--size", "1", "--frames", std::to_string(frames), "--record", file});
  EXPECT_NE(ran.exit_code, 2) << ran.out << ran.err;
  return ran;
}

// Each frame's capture time is the camera's schedule for its sequence number (a frame every 50 ms
// from the first), moved by the jitter when there is some.
TEST(Record, KeepsTheDriversSequenceAndCaptureTimeOfEveryFrame) {
  for (const bool jitter : {false, true}) {
    const std::string file = checktest::TempPath(jitter ? "jittery.mjpeg" : "steady.mjpeg");
    RecordFrom(checktest::SimProfile(jitter ? kJittery : kSteady), file, 12);
    const std::vector<TimingLine> timing = ReadTiming(file);
    ASSERT_EQ(timing.size(), 12u);
    FramesOf(file, timing);
    std::vector<long long> moved;
    for (size_t k = 1; k < timing.size(); ++k) {
      ASSERT_GT(timing[k].sequence, timing[k - 1].sequence) << k;
      const long long scheduled = (timing[k].sequence - timing[0].sequence) * kIntervalUs;
      moved.push_back(timing[k].capture_us - timing[0].capture_us - scheduled);
    }
    for (long long m : moved) {
      if (jitter) {
        EXPECT_LE(std::abs(m), 2 * kJitterUs);
        EXPECT_EQ(m % kJitterUs, 0) << m;
      } else {
        EXPECT_EQ(m, 0);
      }
    }
    if (jitter) {
      EXPECT_NE(std::count(moved.begin(), moved.end(), 0), static_cast<long>(moved.size())) << "it jitters";
    }
  }
}

// The pace a recording plays at, as replay_source.h tells it: each frame at its capture time after
// the first frame's, looping one median gap after the last.
long long RecordedTime(const std::vector<TimingLine>& timing, long long n) {
  std::vector<long long> gaps;
  for (size_t i = 1; i < timing.size(); ++i) gaps.push_back(timing[i].capture_us - timing[i - 1].capture_us);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const long long count = static_cast<long long>(timing.size());
  const long long span = timing.back().capture_us - timing[0].capture_us + gaps[gaps.size() / 2];
  return n / count * span + timing[n % count].capture_us - timing[0].capture_us;
}

// Recorded from the jittery camera, played again, recorded again: each replayed frame is the
// recorded frame its sequence number names, captured when the recording says.
TEST(Replay, PlaysARecordingAtThePaceItWasRecordedAt) {
  const std::string first = checktest::TempPath("first.mjpeg"), second = checktest::TempPath("second.mjpeg");
  RecordFrom(checktest::SimProfile(kJittery), first, 30);
  const std::vector<TimingLine> recorded = ReadTiming(first);
  ASSERT_EQ(recorded.size(), 30u);
  const std::vector<testsupport::Bytes> frames = FramesOf(first, recorded);

  Ran ran = RecordFrom("replay:" + first, second, 8);
  EXPECT_EQ(ran.json["camera"], "recording " + first);
  const std::vector<TimingLine> replayed = ReadTiming(second);
  ASSERT_EQ(replayed.size(), 8u);
  const std::vector<testsupport::Bytes> played = FramesOf(second, replayed);
  for (size_t k = 0; k < replayed.size(); ++k) {
    const long long n = replayed[k].sequence;
    EXPECT_EQ(played[k], frames[n % 30]) << "frame " << k << " plays recorded frame " << n % 30;
    EXPECT_EQ(replayed[k].capture_us - replayed[0].capture_us,
              RecordedTime(recorded, n) - RecordedTime(recorded, replayed[0].sequence))
        << "frame " << k << " (recorded frame " << n << ")";
  }
}

// At a rate asked for, and without a timing file (a recording made before there was one, at 30
// frames a second), every frame is as far from the one before as the rate says.
TEST(Replay, AtARateAskedForOrWithoutTimingEveryIntervalIsTheSame) {
  const std::string file = checktest::TempPath("source.mjpeg"), plain = checktest::TempPath("plain.mjpeg");
  RecordFrom(checktest::SimProfile(kJittery), file, 6);
  ASSERT_TRUE(testsupport::WriteBytes(plain, testsupport::ReadBytes(file)));
  const struct {
    std::string camera;
    std::string description;
    double interval_us;
  } cases[] = {{"replay:" + file + "@25", "recording " + file + " at 25 fps", 40000},
               {"replay:" + plain, "recording " + plain, 1e6 / 30},
               {"replay:" + plain + "@12.5", "recording " + plain + " at 12.5 fps", 80000}};
  for (const auto& c : cases) {
    const std::string again = checktest::TempPath("again.mjpeg");
    Ran ran = RecordFrom(c.camera, again, 6);
    EXPECT_EQ(ran.json["camera"], c.description);
    const std::vector<TimingLine> timing = ReadTiming(again);
    ASSERT_EQ(timing.size(), 6u) << c.camera;
    for (size_t k = 1; k < timing.size(); ++k) {
      const double expected = (timing[k].sequence - timing[0].sequence) * c.interval_us;
      EXPECT_NEAR(static_cast<double>(timing[k].capture_us - timing[0].capture_us), expected, 1.0)
          << c.camera << " frame " << k;
    }
  }
}

TEST(Record, AFileThatCannotBeWrittenIsAnError) {
  Ran ran = RunCheck(
      "sim", {"--size", "1", "--rate", "30", "--frames", "2", "--record", "/nonexistent/r.mjpeg"}, false);
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.err.find("--record /nonexistent/r.mjpeg: "), std::string::npos) << ran.err;
}

}  // namespace
