// What the simulated camera tells of each frame in the longer next-frame reply: its frame count
// and capture time on the monotonic clock, and the profile's faults in them (sequence gaps and
// repeats, timestamps going back or repeating, jitter).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drivers/simcam/profile.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;
using Clock = std::chrono::steady_clock;

const uint32_t kSmall = w::Selector(1, 1);  // 160 x 120
constexpr uint64_t k30FpsNs = 333333ull * 100;

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// count frames of a stream at interval, each with room for the longer reply.
std::vector<Lent> Frames(simcam::SimCam& cam, uint32_t interval, int count) {
  Stream s(cam);
  EXPECT_EQ(s.Start(kSmall, interval), 0u);
  std::vector<Lent> frames;
  for (int i = 0; i < count; ++i) {
    frames.push_back(s.NextWithFacts());
    EXPECT_EQ(frames.back().error, 0u) << i;
  }
  EXPECT_EQ(s.Stop(), 0u);
  return frames;
}

// The frame count is the number of the scene the frame shows, its timestamp the moment that scene
// was due: the timestamps lie whole intervals apart, as many as the count moved, whatever the
// reader was doing meanwhile. Each was captured before it was lent.
TEST(SimCamFacts, TheLongerReplyTellsTheFrameCountAndItsCaptureTime) {
  auto cam = simcam::MakeDefaultSimCam();
  Stream s(*cam);
  ASSERT_EQ(s.Start(kSmall, 333333), 0u);
  std::vector<Lent> frames;
  for (int i = 0; i < 6; ++i) {
    frames.push_back(s.NextWithFacts());
    const uint64_t lent_by = NowNs();
    const Lent& f = frames.back();
    ASSERT_EQ(f.error, 0u) << i;
    EXPECT_EQ(f.returned, w::kFrameReplyWithFacts) << i;
    EXPECT_EQ(f.facts.dwValid, w::kFactSequence | w::kFactTimestamp | w::kFactFlags) << i;
    EXPECT_EQ(f.facts.dwFlags, w::kFrameTimeMonotonic) << i;
    EXPECT_LE(f.facts.qwTimestamp, lent_by) << "captured before it was lent: " << i;
  }
  EXPECT_EQ(s.Stop(), 0u);
  for (size_t i = 1; i < frames.size(); ++i) {
    const w::FrameFacts& before = frames[i - 1].facts;
    const w::FrameFacts& now = frames[i].facts;
    ASSERT_GT(now.dwSequence, before.dwSequence) << i;
    EXPECT_EQ(now.qwTimestamp - before.qwTimestamp, (now.dwSequence - before.dwSequence) * k30FpsNs) << i;
  }
}

// The program's reply, and the longer one when there is no room for all of it or the profile says
// the camera does not know it: the 16 bytes alone, the rest of the room untouched.
TEST(SimCamFacts, WithoutRoomOrWithoutFactsTheReplyAlone) {
  struct Case {
    const char* profile;
    DWORD room;
  };
  const Case cases[] = {{"{}", 16}, {"{}", w::kFrameReplyWithFacts - 1}, {R"({"frame_facts": false})", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " room " + std::to_string(c.room));
    std::string error;
    auto cam = simcam::MakeSimCamFromJson(c.profile, &error);
    ASSERT_NE(cam, nullptr) << error;
    ASSERT_EQ(Call(*cam, w::kStartStream, StartRequest(kSmall, w::kAnyInterval), nullptr, 0), 0u);
    uint8_t reply[w::kFrameReplyWithFacts];
    std::memset(reply, 0xEE, sizeof reply);
    DWORD returned = 0;
    ASSERT_EQ(Call(*cam, w::kNextFrame, FrameRequest(8, 1000, 0), reply, c.room, &returned), 0u);
    EXPECT_EQ(returned, 16u);
    for (size_t i = 16; i < sizeof reply; ++i) EXPECT_EQ(reply[i], 0xEE) << i;
  }
}

struct FaultRow {
  const char* name;
  const char* faults;              // the profile's frame_faults
  std::vector<uint32_t> sequence;  // the six frames' counts
  // Frame 3's timestamp less frame 2's, when the fault makes it exact (else: later).
  std::optional<int64_t> step_ns;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class FactFault : public ::testing::TestWithParam<FaultRow> {};

// Frames made as fast as they can be (no frame is ever skipped), faults on frame 3.
TEST_P(FactFault, ShapesWhatTheReplyTells) {
  const FaultRow& row = GetParam();
  std::string error;
  auto cam = simcam::MakeSimCamFromJson(
      std::string(R"({"free_run": true, "frame_faults": )") + row.faults + "}", &error);
  ASSERT_NE(cam, nullptr) << error;
  const std::vector<Lent> frames = Frames(*cam, w::kAnyInterval, 6);
  ASSERT_EQ(frames.size(), 6u);
  std::vector<uint32_t> sequence;
  for (const Lent& f : frames) sequence.push_back(f.facts.dwSequence);
  EXPECT_EQ(sequence, row.sequence);
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto step = static_cast<int64_t>(frames[i].facts.qwTimestamp - frames[i - 1].facts.qwTimestamp);
    if (i == 3 && row.step_ns) {
      EXPECT_EQ(step, *row.step_ns);
    } else {
      EXPECT_GT(step, 0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, FactFault,
    ::testing::Values(FaultRow{"NoFault", "[]", {0, 1, 2, 3, 4, 5}, std::nullopt},
                      FaultRow{"SequenceGap",
                               R"([{"kind": "sequence_gap", "frames": [3], "length": 2}])",
                               {0, 1, 2, 5, 6, 7},
                               std::nullopt},
                      FaultRow{"SequenceGapOfOne",
                               R"([{"kind": "sequence_gap", "frames": [3]}])",
                               {0, 1, 2, 4, 5, 6},
                               std::nullopt},
                      FaultRow{"SequenceRepeat",
                               R"([{"kind": "sequence_repeat", "frames": [3]}])",
                               {0, 1, 2, 2, 3, 4},
                               std::nullopt},
                      FaultRow{"TimestampBack",
                               R"([{"kind": "timestamp_back", "frames": [3], "length": 500}])",
                               {0, 1, 2, 3, 4, 5},
                               -500000},
                      FaultRow{"TimestampBackAMillisecond",
                               R"([{"kind": "timestamp_back", "frames": [3]}])",
                               {0, 1, 2, 3, 4, 5},
                               -1000000},
                      FaultRow{"TimestampRepeat",
                               R"([{"kind": "timestamp_repeat", "frames": [3]}])",
                               {0, 1, 2, 3, 4, 5},
                               0}),
    [](const ::testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

// Jitter moves the timestamps of odd frame numbers early: against the moment each frame's scene was
// due, every even frame is on time and every odd one early by the same length.
TEST(SimCamFacts, JitterMovesOddFramesEarly) {
  std::string error;
  auto cam = simcam::MakeSimCamFromJson(R"({"frame_faults": [{"kind": "jitter", "length": 4000}]})", &error);
  ASSERT_NE(cam, nullptr) << error;
  const std::vector<Lent> frames = Frames(*cam, 333333, 6);
  ASSERT_EQ(frames.size(), 6u);
  // The stream's start: frame 0's timestamp less its scene's due time.
  const uint64_t start = frames[0].facts.qwTimestamp - frames[0].facts.dwSequence * k30FpsNs;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint64_t due = start + frames[i].facts.dwSequence * k30FpsNs;
    EXPECT_EQ(due - frames[i].facts.qwTimestamp, i % 2 == 1 ? 4000000u : 0u) << i;
  }
}

// The faults in what the reply tells are given among the frame faults, chosen by frame number as
// they are; the longer reply can be turned off.
TEST(SimCamProfile, FactFaultsAreReadAmongTheFrameFaults) {
  simcam::Profile p;
  std::string error;
  ASSERT_TRUE(simcam::ParseProfile(R"({"frame_facts": false, "frame_faults": [
      {"kind": "damaged", "frames": [1]},
      {"kind": "sequence_gap", "every": 10, "length": 3},
      {"kind": "sequence_repeat", "frames": [4, 5]},
      {"kind": "timestamp_back", "frames": [7], "length": 2500},
      {"kind": "timestamp_repeat", "every": 2},
      {"kind": "jitter", "length": 800}]})",
                                   "p.json", "", &p, &error))
      << error;
  EXPECT_FALSE(p.frame_facts);
  ASSERT_EQ(p.frame_faults.size(), 1u);
  EXPECT_EQ(p.frame_faults[0].kind, simcam::FrameFaultKind::kDamaged);
  using K = simcam::FactFaultKind;
  ASSERT_EQ(p.fact_faults.size(), 5u);
  const K kinds[] = {K::kSequenceGap, K::kSequenceRepeat, K::kTimestampBack, K::kTimestampRepeat, K::kJitter};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.fact_faults[i].kind, kinds[i]) << i;
  EXPECT_EQ(p.fact_faults[0].length.value_or(0), 3u);
  EXPECT_TRUE(p.fact_faults[0].Matches(9) && !p.fact_faults[0].Matches(10)) << "every 10th: 9, 19, ...";
  EXPECT_TRUE(p.fact_faults[1].Matches(4) && p.fact_faults[1].Matches(5) && !p.fact_faults[1].Matches(6));
  EXPECT_EQ(p.fact_faults[2].length.value_or(0), 2500u);
  EXPECT_EQ(p.fact_faults[4].length.value_or(0), 800u);
  EXPECT_TRUE(p.fact_faults[4].Matches(0) && p.fact_faults[4].Matches(12345)) << "no frames: every frame";

  EXPECT_FALSE(
      simcam::ParseProfile(R"({"frame_faults": [{"kind": "sequence_skip"}]})", "p.json", "", &p, &error));
  EXPECT_NE(error.find("unknown kind \"sequence_skip\""), std::string::npos) << error;
  EXPECT_NE(error.find("sequence_gap, sequence_repeat, timestamp_back, timestamp_repeat, jitter"),
            std::string::npos)
      << error;
}

}  // namespace
