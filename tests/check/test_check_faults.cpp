// ocularo-check against the simulated camera: with the default profile every check passes; with
// one profile per fault the profiles can inject, exactly the check that should notice it fails
// (or warns), with a reason that names the fault.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/check/check_runner.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;
using checktest::SimProfile;
using checktest::TextChecks;

// One size at one rate, few frames: the areas besides streaming still run in full.
const std::vector<std::string> kShort = {"--size", "1", "--rate", "30", "--frames", "10"};

// The text report and the JSON report list the same checks with the same results and reasons.
void ExpectTextMatchesJson(const Ran& ran) {
  // This ASSERT leaves only this helper, so the calling test carries on after a failure here. It
  // comes first because the lines below index into the report, which works only when the output
  // was parsed into a JSON object.
  ASSERT_TRUE(ran.json.is_object()) << ran.out << ran.err;
  const std::vector<checktest::TextCheck> text = TextChecks(ran.out);
  const nlohmann::json& checks = ran.json["checks"];
  // Must hold before the loop, which uses one index for both lists. The comparison is by position,
  // so the two reports must also agree on the order of the checks.
  ASSERT_EQ(text.size(), checks.size());
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(text[i].name, checks[i]["name"]);
    EXPECT_EQ(text[i].result, checks[i]["result"]);
    // Reasons are compared for failures and warnings; for other results the name and the result
    // are enough.
    if (text[i].result == "fail" || text[i].result == "warn") {
      EXPECT_EQ(text[i].reason, checks[i]["reason"]);
    }
  }
  EXPECT_EQ(ran.out.find('\r'), std::string::npos) << "no progress line when the output is no terminal";
}

// Returns copies of the checks with this result, in report order, or an empty vector when there
// are none. An exact count of the returned entries is what lets a test say that one check noticed
// and no other did.
std::vector<nlohmann::json> ChecksWith(const Ran& ran, const std::string& result) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (c["result"] == result) found.push_back(c);
  }
  return found;
}

// One row of the table below: a camera profile as JSON text and the single check expected to react
// to it. The pointers refer to string literals, so rows can be copied freely.
struct FaultRow {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits, as googletest requires.
  const char* name;
  const char* profile;
  const char* result;               // "fail" or "warn"
  const char* check;                // the one check that notices
  // Each entry must occur somewhere in the reason. The pieces are looked up separately, so wording
  // between them may change without breaking the row.
  std::vector<std::string> reason;  // what the reason must say
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class Fault : public ::testing::TestWithParam<FaultRow> {};

// Runs the checker once against the row's camera and looks at the outcome from three sides: the
// exit code, the agreement of the two reports, and the one check that carries the expected result.
// The run is short, so stream checks in the table are named after 160x120 at 30 fps and count 10
// frames.
TEST_P(Fault, ExactlyTheExpectedCheckNotices) {
  const FaultRow& row = GetParam();
  // Held in a local because RunCheck is given a pointer into this string.
  const std::string camera = SimProfile(row.profile);
  Ran ran = RunCheck(camera.c_str(), kShort);
  // Only a failure changes the exit code: a row that expects "warn" must still end with 0.
  const bool fails = std::string(row.result) == "fail";
  EXPECT_EQ(ran.exit_code, fails ? 1 : 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  const std::vector<nlohmann::json> noticed = ChecksWith(ran, row.result);
  // Stops the test here when the count is wrong, since the lines below read the first entry.
  ASSERT_EQ(noticed.size(), 1u) << ran.out;
  EXPECT_EQ(noticed[0]["name"], row.check) << ran.out;
  const std::string reason = noticed[0]["reason"];
  for (const std::string& words : row.reason) EXPECT_NE(reason.find(words), std::string::npos) << reason;
  // A "fail" row has already had its failures counted above. A "warn" row counted warnings, so the
  // absence of failures needs its own look.
  if (!fails) {
    EXPECT_TRUE(ChecksWith(ran, "fail").empty()) << ran.out;
  }
  EXPECT_EQ(ran.json["passed"], !fails);
}

// Called by googletest for each row to build the test's name; without it the rows would be
// numbered.
std::string Name(const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

// Numbers in the reasons follow from the profiles. "every": 3 over 10 frames hits frames 3, 6 and
// 9, hence "3 of 10"; "every": 2 hits 5. Entries in "frames" count from 0 while reasons count from
// 1, so [4] is reported as frame 5. Intervals are in units of 100 ns: 333333 is 30 fps, and a real
// interval of 666666 gives 15 fps, 50 % off. A step of 5 from 0 turns 127 into 125, which is a
// warning, whereas a set that has no effect is a failure.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Fault,
    ::testing::Values(
        FaultRow{"NextFrameRequestFails",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 31, "call": 5}]})",
                 "fail",
                 "160x120 30fps frames",
                 {"frame 5 of 10", "error 31"}},
        FaultRow{"FeatureListRequestFails",
                 R"({"request_faults": [{"request": "CAMREQ_FEATURE_LIST", "error": 31, "call": 1}]})",
                 "fail",
                 "feature list",
                 {"size query", "error 31"}},
        FaultRow{"StillRequestFails",
                 R"({"stills": [{"width": 320, "height": 240}],
                     "request_faults": [{"request": "CAMREQ_STILL_IMAGE", "error": 31, "call": 1}]})",
                 "fail",
                 "still 320x240",
                 {"still request failed", "error 31"}},
        FaultRow{"ShortFormatReply",
                 R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 2000000]},
                                 {"width": 176, "height": 144, "intervals": [333333]},
                                 {"width": 320, "height": 240, "intervals": [333333], "reply_length": 64}]})",
                 "fail",
                 "format records",
                 {"frame index 3", "64 bytes", "reads 2 frame sizes"}},
        FaultRow{"DamagedFrames",
                 R"({"frame_faults": [{"kind": "damaged", "every": 3}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"3 of 10 frames", "frame 3", "decoder error"}},
        FaultRow{"TruncatedFrames",
                 R"({"frame_faults": [{"kind": "truncated", "every": 3}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"3 of 10 frames", "truncated"}},
        FaultRow{"EmptyFrame",
                 R"({"frame_faults": [{"kind": "empty", "frames": [4]}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"1 of 10 frames", "frame 5", "empty"}},
        FaultRow{"FirstSegmentTooLong",
                 R"({"frame_faults": [{"kind": "first_segment", "every": 2}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"5 of 10 frames", "first segment too long"}},
        FaultRow{"BadFrameHeader",
                 R"({"frame_faults": [{"kind": "bad_header", "frames": [0]}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"1 of 10 frames", "frame 1", "decoder error"}},
        FaultRow{"NextFrameTimesOut",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 258, "delay_ms": 50,
                                         "call": 5}]})",
                 "fail",
                 "160x120 30fps frames",
                 {"frame 5 of 10", "time-out"}},
        FaultRow{"WrongFrameSize",
                 R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 2000000],
                                  "sent_width": 320, "sent_height": 240}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"10 of 10 frames", "wrong size", "320x240, not 160x120"}},
        FaultRow{"RateFarFromTheInterval",
                 R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 2000000],
                                  "real_interval": 666666}]})",
                 "fail",
                 "160x120 30fps rate",
                 {"measured 15", "asks for 30 fps", "50 % off"}},
        FaultRow{"FeatureDoesNotReadBack",
                 R"({"features": [{"id": 18, "min": -64, "max": 64, "ignore_sets": true}]})",
                 "fail",
                 "feature Brightness set",
                 {"set 64, read back -64"}},
        FaultRow{"StillOfTheWrongSize",
                 R"({"stills": [{"width": 640, "height": 480, "sent_width": 320, "sent_height": 240}]})",
                 "fail",
                 "still 640x480",
                 {"wrong size", "320x240, not 640x480"}},
        FaultRow{"StillTimesOut",
                 R"({"stills": [{"width": 320, "height": 240}],
                     "request_faults": [{"request": "CAMREQ_STILL_IMAGE", "error": 258, "delay_ms": 100}]})",
                 "fail",
                 "still 320x240",
                 {"time-out"}},
        FaultRow{
            "OpenFails", R"({"open_error": 1167})", "fail", "open", {"error 1167", "device not connected"}},
        FaultRow{"UncompressedFirstFormat",
                 R"({"formats": [{"type": 4, "width": 160, "height": 120, "intervals": [333333]},
                                 {"width": 176, "height": 144, "intervals": [333333]}]})",
                 "fail",
                 "Motion-JPEG first",
                 {"type 4", "refuses to start"}},
        FaultRow{
            "IntervalCountLies",
            R"({"formats": [{"width": 160, "height": 120, "intervals": [333333], "claimed_intervals": 12}]})",
            "fail",
            "frame intervals",
            {"frame index 1", "claims 12 intervals"}},
        FaultRow{"FeatureRoundsWhatIsSet",
                 R"({"features": [{"id": 27, "min": 0, "max": 255, "step": 5}]})",
                 "warn",
                 "feature Gain set",
                 {"set 127, read back 125", "rounded"}},
        FaultRow{
            "FeatureInError",
            R"({"features": [{"id": 18, "min": -64, "max": 64}, {"id": 4, "error": 1167, "max": 5000}]})",
            "warn",
            "feature Exposure Time (Abs) value",
            {"in error", "1167"}},
        FaultRow{"StillFormatsReplyWithStrayBytes",
                 R"({"still_formats_reply_length": 140})",
                 "warn",
                 "still formats",
                 {"140 bytes", "not whole records"}}),
    Name);

// A range that reaches the end of the 32-bit values leaves nothing outside it to try there.
TEST(Features, RangesAtTheEndsOfTheNumbers) {
  // Brightness (18) covers the whole signed 32-bit range, so neither end has a neighbour to try.
  // Gain (27) starts at the lowest value but ends at 0, which leaves values such as 1 outside it.
  const std::string camera = SimProfile(R"({"features": [{"id": 18, "min": -2147483648, "max": 2147483647},
                                                          {"id": 27, "min": -2147483648, "max": 0}]})");
  Ran ran = RunCheck(camera.c_str(), kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  ExpectTextMatchesJson(ran);
  std::map<std::string, std::string> results;
  // Keyed by name, so the order of the checks does not matter here. A check absent from the report
  // reads back as an empty string below and fails its comparison.
  for (const nlohmann::json& c : ran.json["checks"]) results[c["name"]] = c["result"];
  // "not_supported" is neither a failure nor a warning, which is why the exit code above is still
  // 0.
  EXPECT_EQ(results["feature Brightness out of range"], "not_supported");
  EXPECT_EQ(results["feature Brightness set"], "ok");
  EXPECT_EQ(results["feature Gain out of range"], "ok");
  EXPECT_EQ(results["features restored"], "ok");
}

TEST(DefaultCamera, EveryCheckOfOneSizePasses) {
  Ran ran = RunCheck("sim", kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  // Stricter than the exit code, which stays 0 for warnings and unsupported checks too.
  for (const nlohmann::json& c : ran.json["checks"]) EXPECT_EQ(c["result"], "ok") << c.dump();
  // The total is built from the JSON list, so adding a check needs no change here. The line breaks
  // at both ends make it match a whole line, and equal counts for checks and OK leave no room for
  // other results.
  EXPECT_NE(
      ran.out.find("\nTotal: " + std::to_string(ran.json["checks"].size()) + " checks, " +
                   std::to_string(ran.json["checks"].size()) + " OK, 0 FAIL, 0 WARN, 0 not supported\n"),
      std::string::npos)
      << ran.out;
}

// What CI runs: every size at its fastest and slowest interval, 30 frames each.
TEST(DefaultCamera, TheFullCheckPasses) {
  // No arguments, so the checker's own defaults pick the sizes, the rates and the 30 frames.
  Ran ran = RunCheck("sim", {});
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  for (const nlohmann::json& c : ran.json["checks"]) EXPECT_EQ(c["result"], "ok") << c.dump();
  // Tied to the default camera profile: a size added there with two distinct intervals adds two
  // streams to this number.
  ASSERT_EQ(ran.json["streams"].size(), 14u) << "seven sizes, two intervals each";
  // A stream must have delivered its full count and had no frame that failed to decode.
  for (const nlohmann::json& s : ran.json["streams"]) {
    EXPECT_EQ(s["frames"], 30);
    EXPECT_EQ(s["undecoded"], 0);
  }
}

}  // namespace
