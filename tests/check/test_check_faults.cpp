// ocularo-check against the simulated camera: with the default profile every check passes; with
// one profile per fault the profiles can inject, exactly the check that should notice it fails
// (or warns), with a reason that names the fault.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/check/check_runner.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;
using checktest::SimProfile;
using checktest::TextChecks;

// One size at one rate, few frames (enough for the rate's ten gaps): the areas besides streaming
// still run in full.
const std::vector<std::string> kShort = {"--size", "1", "--rate", "30", "--frames", "11"};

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

// A stream's sequence numbers with frames missing. The simulated camera drops frames as a camera
// does when its reader falls behind, which a loaded machine can make it do: such a WARN names the
// frames dropped, and is the only one a machine's load may add.
bool FramesDropped(const nlohmann::json& check) {
  const std::string name = check["name"], suffix = " sequence numbers";
  return check["result"] == "warn" && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         check["reason"].get<std::string>().find(" dropped (") != std::string::npos;
}

// The checks with that result; a WARN for frames dropped only when those are what is looked for.
std::vector<nlohmann::json> ChecksWith(const Ran& ran, const std::string& result, bool dropped = false) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (c["result"] == result && (dropped || !FramesDropped(c))) found.push_back(c);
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

TEST_P(Fault, ExactlyTheExpectedCheckNotices) {
  const FaultRow& row = GetParam();
  const std::string camera = SimProfile(row.profile);
  Ran ran = RunCheck(camera.c_str(), kShort);
  const bool fails = std::string(row.result) == "fail";
  // A camera that cannot be opened at all checks nothing: exit code 3, not a failed check's 1.
  const int failed = std::string(row.check) == "open" ? 3 : 1;
  EXPECT_EQ(ran.exit_code, fails ? failed : 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  const std::string check = row.check;
  const std::vector<nlohmann::json> noticed =
      ChecksWith(ran, row.result, check.find(" sequence numbers") != std::string::npos);
  ASSERT_EQ(noticed.size(), 1u) << ran.out;
  EXPECT_EQ(noticed[0]["name"], row.check) << ran.out;
  const std::string reason = noticed[0]["reason"];
  for (const std::string& words : row.reason) EXPECT_NE(reason.find(words), std::string::npos) << reason;
  if (!fails) {
    EXPECT_TRUE(ChecksWith(ran, "fail").empty()) << ran.out;
  }
  EXPECT_EQ(ran.json["passed"], !fails);
}

// Called by googletest for each row to build the test's name; without it the rows would be
// numbered.
std::string Name(const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Profiles, Fault,
    ::testing::Values(
        FaultRow{"NextFrameRequestFails",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 31, "call": 5}]})",
                 "fail",
                 "160x120 30fps frames",
                 {"frame 5 of 11", "error 31"}},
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
                 {"3 of 11 frames", "frame 3", "decoder error"}},
        FaultRow{"TruncatedFrames",
                 R"({"frame_faults": [{"kind": "truncated", "every": 3}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"3 of 11 frames", "truncated"}},
        FaultRow{"EmptyFrame",
                 R"({"frame_faults": [{"kind": "empty", "frames": [4]}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"1 of 11 frames", "frame 5", "empty"}},
        FaultRow{"FirstSegmentTooLong",
                 R"({"frame_faults": [{"kind": "first_segment", "every": 2}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"5 of 11 frames", "first segment too long"}},
        FaultRow{"BadFrameHeader",
                 R"({"frame_faults": [{"kind": "bad_header", "frames": [0]}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"1 of 11 frames", "frame 1", "decoder error"}},
        FaultRow{"NextFrameTimesOut",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 258, "delay_ms": 50,
                                         "call": 5}]})",
                 "fail",
                 "160x120 30fps frames",
                 {"frame 5 of 11", "error 258 WAIT_TIMEOUT"}},
        FaultRow{"WrongFrameSize",
                 R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 2000000],
                                  "sent_width": 320, "sent_height": 240}]})",
                 "fail",
                 "160x120 30fps decode",
                 {"11 of 11 frames", "wrong size", "320x240, not 160x120"}},
        // Half the rate asked for: far past the tolerance, whatever the machine's load adds.
        FaultRow{"RateFarFromTheInterval",
                 R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 2000000],
                                  "real_interval": 666666}]})",
                 "fail",
                 "160x120 30fps rate",
                 {"the median of 10 gaps", "the interval 333333 asks for 30 fps"}},
        // What the driver tells of the frames: frames lost, the count repeated or gone back (a jump
        // of 2^32 - 2 is two back: the count is 32 bits), timestamps gone back or repeated.
        FaultRow{"SequenceGap",
                 R"({"frame_faults": [{"kind": "sequence_gap", "frames": [5], "length": 3}]})",
                 "warn",
                 "160x120 30fps sequence numbers",
                 {" frames dropped (", " gap"}},
        FaultRow{"SequenceRepeated",
                 R"({"frame_faults": [{"kind": "sequence_repeat", "frames": [5]}]})",
                 "fail",
                 "160x120 30fps sequence numbers",
                 {"frame 6 has sequence ", "(1 repeated, 0 going back; "}},
        FaultRow{"SequenceBack",
                 R"({"frame_faults": [{"kind": "sequence_gap", "frames": [5], "length": 4294967294}]})",
                 "fail",
                 "160x120 30fps sequence numbers",
                 {"frame 6 has sequence ", "(0 repeated, 1 going back; "}},
        FaultRow{"TimestampBack",
                 R"({"frame_faults": [{"kind": "timestamp_back", "frames": [5]}]})",
                 "fail",
                 "160x120 30fps timestamps",
                 {"frame 6's timestamp is ", " ms before the frame before's (1 going back, 0 repeated)"}},
        FaultRow{"TimestampRepeated",
                 R"({"frame_faults": [{"kind": "timestamp_repeat", "every": 4}]})",
                 "fail",
                 "160x120 30fps timestamps",
                 {"frame 4's timestamp repeats the frame before's (0 going back, 2 repeated)"}},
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
                 {"error 258 WAIT_TIMEOUT"}},
        FaultRow{"OpenFails",
                 R"({"open_error": 1167})",
                 "fail",
                 "open",
                 {"error 1167 ERROR_DEVICE_NOT_CONNECTED"}},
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
                 R"({"feature_details": false, "features": [{"id": 27, "min": 0, "max": 255, "step": 5}]})",
                 "warn",
                 "feature Gain set",
                 {"set 127, read back 125", "rounded"}},
        // uvcvideo's auto exposure: a menu with items missing, to a check the driver tells nothing more.
        FaultRow{"MenuWithGaps",
                 R"({"feature_details": false,
                     "features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 3], "default": 3}]})",
                 "warn",
                 "feature Auto-Exposure Mode set",
                 {"the device takes 1, 3 of 0 to 3 and refuses 0, 2 (error 87 ERROR_INVALID_PARAMETER)"}},
        FaultRow{"LargeRangeWithGaps",
                 R"({"feature_details": false,
                     "features": [{"id": 10, "min": 0, "max": 1000, "menu": [0, 1000]}]})",
                 "warn",
                 "feature Zoom (Abs) set",
                 {"the device takes 2 of 17 values tried from 0 to 1000",
                  "refuses 62, 125, 187, 250, 312, 375, 437, 500, ... (error 87 ERROR_INVALID_PARAMETER)"}},
        FaultRow{"NoValueTaken",
                 R"({"feature_details": false, "features": [{"id": 18, "min": 0, "max": 3}],
                     "request_faults": [{"request": "CAMREQ_SET_FEATURE", "error": 31}]})",
                 "fail",
                 "feature Brightness set",
                 {"no value of 0 to 3 is taken: the device refuses 0, 1, 2, 3 (error 31 ERROR_GEN_FAILURE)"}},
        // uvcvideo's exposure while auto exposure is on; the driver tells the auto exposure's items.
        FaultRow{"InactiveControl",
                 R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 3], "default": 3},
                                  {"id": 4, "min": 3, "max": 2047, "default": 250, "inactive": true}]})",
                 "warn",
                 "feature Exposure Time (Abs) set",
                 {"inactive: the device refuses sets (error 5 ERROR_ACCESS_DENIED)"}},
        FaultRow{"AccessDeniedUnexplained",
                 R"({"feature_details": false,
                     "features": [{"id": 4, "min": 3, "max": 2047, "default": 250, "inactive": true}]})",
                 "warn",
                 "feature Exposure Time (Abs) set",
                 {"the device refuses sets (error 5 ERROR_ACCESS_DENIED): inactive, or governed by another "
                  "control"}},
        FaultRow{"BusyControl",
                 R"({"features": [{"id": 10, "min": 100, "max": 400, "default": 100, "grabbed": true}]})",
                 "warn",
                 "feature Zoom (Abs) set",
                 {"held by a stream: the device refuses sets (error 170 ERROR_BUSY)"}},
        // vivid's gain under automatic gain.
        FaultRow{"AutomaticGain",
                 R"({"features": [{"id": 27, "min": 0, "max": 255, "default": 21, "automatic": true,
                                   "inactive": true}]})",
                 "warn",
                 "feature Gain set",
                 {"automatic: the device sets the value itself (set 0, read back 21)"}},
        FaultRow{"AutomaticUnexplained",
                 R"({"feature_details": false,
                     "features": [{"id": 27, "min": 0, "max": 255, "default": 21, "automatic": true}]})",
                 "fail",
                 "feature Gain set",
                 {"set 0, read back 21"}},
        FaultRow{"MenuItemRefused",
                 R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 3], "default": 3}],
                     "request_faults": [{"request": "CAMREQ_SET_FEATURE", "error": 87, "call": 1}]})",
                 "fail",
                 "feature Auto-Exposure Mode set",
                 {"1 is one of the menu's items, but a set of it failed: error 87 ERROR_INVALID_PARAMETER"}},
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

// What the driver says of a control in the longer feature list decides what is tried: a
// write-only or disabled control is not read, a read-only one not set, a menu's items and a
// step's grid are what is set. Nothing of it fails, and every feature is left as it was.
TEST(Features, WhatTheDriverTellsOfEachControl) {
  const std::string camera = SimProfile(R"({"features": [
      {"id": 7, "min": -10, "max": 10, "write_only": true},
      {"id": 8, "min": 0, "max": 10, "disabled": true},
      {"id": 17, "min": 0, "max": 1, "read_only": true},
      {"id": 2, "min": 0, "max": 15, "menu": [1, 2, 4, 8], "default": 8},
      {"id": 27, "min": 0, "max": 255, "step": 5, "default": 20}]})");
  Ran ran = RunCheck(camera.c_str(), kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  ExpectTextMatchesJson(ran);
  std::map<std::string, std::string> results;
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (c["area"] == "features")
      results[c["name"]] = c["result"].get<std::string>() + " " + c["reason"].get<std::string>();
  }
  const std::map<std::string, std::string> expected = {
      {"feature list", "ok "},
      {"feature Focus (Rel) value", "not_supported write-only: the device gives no value"},
      {"feature Iris (Abs) value", "not_supported disabled: the device marks it so"},
      {"feature Privacy value", "ok "},
      {"feature Privacy set", "not_supported read-only: the device takes no sets"},
      {"feature Privacy out of range", "ok "},
      {"feature Auto-Exposure Mode value", "ok "},
      {"feature Auto-Exposure Mode set", "ok "},
      {"feature Auto-Exposure Mode out of range", "ok "},
      {"feature Gain value", "ok "},
      {"feature Gain set", "ok "},
      {"feature Gain out of range", "ok "},
      {"features restored", "ok "},
  };
  EXPECT_EQ(results, expected) << ran.out;
}

TEST(DefaultCamera, EveryCheckOfOneSizePasses) {
  Ran ran = RunCheck("sim", kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  size_t dropped = 0;
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (FramesDropped(c)) {
      ++dropped;
    } else {
      EXPECT_EQ(c["result"], "ok") << c.dump();
    }
  }
  const size_t checks = ran.json["checks"].size();
  EXPECT_NE(
      ran.out.find("\nTotal: " + std::to_string(checks) + " checks, " + std::to_string(checks - dropped) +
                   " OK, 0 FAIL, " + std::to_string(dropped) + " WARN, 0 not supported\n"),
      std::string::npos)
      << ran.out;
}

// What CI runs: every size at its fastest and slowest interval, 30 frames each.
TEST(DefaultCamera, TheFullCheckPasses) {
  Ran ran = RunCheck("sim", {});
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  ExpectTextMatchesJson(ran);
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (!FramesDropped(c)) {
      EXPECT_EQ(c["result"], "ok") << c.dump();
    }
  }
  ASSERT_EQ(ran.json["streams"].size(), 14u) << "seven sizes, two intervals each";
  for (const nlohmann::json& s : ran.json["streams"]) {
    EXPECT_EQ(s["frames"], 30);
    EXPECT_EQ(s["undecoded"], 0);
  }
}

// Each of the cycles' starts is judged by what became of it: with every start refused, none of
// the twenty starts a stream (not "after 20 cycles"), and the check says what the driver answers.
TEST(Cycles, EachStartIsJudgedByItself) {
  const std::string camera =
      SimProfile(R"({"request_faults": [{"request": "CAMREQ_START_STREAM", "error": 2, "from": 1}]})");
  Ran ran = RunCheck(camera.c_str(), kShort);
  EXPECT_EQ(ran.exit_code, 1) << ran.out;
  ExpectTextMatchesJson(ran);
  std::string reason;
  for (const nlohmann::json& c : ran.json["checks"]) {
    if (c["name"] == "160x120 30fps start/stop cycles" && c["result"] == "fail") reason = c["reason"];
  }
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(reason, m, std::regex(R"(^(\d+) of 20 started, the first failure \(start \d+\): )")))
      << ran.out;
  EXPECT_LT(std::stoul(m[1].str()), 20u) << reason;
  EXPECT_NE(reason.find("the worker's stream ended by itself"), std::string::npos) << reason;
  EXPECT_NE(reason.find("after the cycles the start request failed: error 2"), std::string::npos) << reason;
}

// ---- requests that do not return --------------------------------------------------------------

// How long a run that gives up on a request may take at the most before the test stops it: far
// past the watch's limits (12 s for a next-frame request, 5 s for the others, 20 s of silence).
constexpr unsigned kStuckRunLimitS = 100;

struct StuckRow {
  const char* name;
  const char* profile;               // a request held for ten minutes
  const char* check;                 // the one check that fails
  std::vector<std::string> reason;   // what its reason says
  std::vector<std::string> skipped;  // the checks reported skipped after it
};

void PrintTo(const StuckRow& row, std::ostream* os) { *os << row.name; }

class Stuck : public ::testing::TestWithParam<StuckRow> {};

// The run gives up on the request past its limit, fails that check, skips what would ask the
// camera again, writes the whole report (text and JSON) and ends with 1, leaving the request's
// thread inside the driver: the sanitizers have nothing to say of it.
TEST_P(Stuck, TheRunGivesUpReportsAndEnds) {
  const StuckRow& row = GetParam();
  const std::string camera = SimProfile(row.profile);
  Ran ran = RunCheck(camera.c_str(), kShort, true, {}, kStuckRunLimitS);
  ASSERT_FALSE(ran.killed) << ran.out;
  EXPECT_EQ(ran.exit_code, 1) << ran.out << ran.err;
  EXPECT_EQ(ran.err.find("Sanitizer"), std::string::npos) << ran.err;
  ExpectTextMatchesJson(ran);
  EXPECT_EQ(ran.json["passed"], false);
  EXPECT_NE(ran.out.find("\nTotal: " + std::to_string(ran.json["checks"].size()) + " checks, "),
            std::string::npos)
      << ran.out;
  const std::vector<nlohmann::json> failed = ChecksWith(ran, "fail");
  ASSERT_EQ(failed.size(), 1u) << ran.out;
  EXPECT_EQ(failed[0]["name"], row.check) << ran.out;
  const std::string reason = failed[0]["reason"];
  for (const std::string& words : row.reason) EXPECT_NE(reason.find(words), std::string::npos) << reason;
  std::map<std::string, std::string> results;
  for (const nlohmann::json& c : ran.json["checks"]) {
    results[c["name"]] = c["result"].get<std::string>() + " " + c["reason"].get<std::string>();
  }
  for (const std::string& name : row.skipped) {
    EXPECT_EQ(results[name].rfind("warn skipped: ", 0), 0u) << name << ": " << results[name];
  }
}

const std::vector<std::string> kAfterTheStreamsCheck = {"160x120 30fps hand-back",
                                                        "160x120 30fps stop while waiting",
                                                        "160x120 30fps restart",
                                                        "160x120 30fps start/stop cycles",
                                                        "features",
                                                        "stills",
                                                        "robustness"};

INSTANTIATE_TEST_SUITE_P(
    Requests, Stuck,
    ::testing::Values(
        StuckRow{"NextFrame",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "delay_ms": 600000, "call": 5}]})",
                 "160x120 30fps frames",
                 {"frame 5 of 11: the next-frame request did not return within 12 s (time-out 10000 ms)"},
                 kAfterTheStreamsCheck},
        StuckRow{"Start",
                 R"({"request_faults": [{"request": "CAMREQ_START_STREAM", "delay_ms": 600000, "call": 1}]})",
                 "160x120 30fps frames",
                 {"the start request did not return within 5 s"},
                 kAfterTheStreamsCheck},
        // The measured stream's 11 next-frame requests, then the hand-back's first two.
        StuckRow{"HandingBack",
                 R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "delay_ms": 600000, "call": 13}]})",
                 "160x120 30fps hand-back",
                 {"the next-frame request did not return within 12 s (time-out 10000 ms)"},
                 {"160x120 30fps stop while waiting", "160x120 30fps restart",
                  "160x120 30fps start/stop cycles", "features", "stills", "robustness"}},
        // A request no session sends: the run's watch over the checks as a whole.
        StuckRow{"Still",
                 R"({"stills": [{"width": 320, "height": 240}],
                     "request_faults": [{"request": "CAMREQ_STILL_IMAGE", "delay_ms": 600000}]})",
                 "watchdog",
                 {"nothing reported and no request returned for 20 s at \"still 320x240\"",
                  "a request to the camera did not return"},
                 {"robustness"}}),
    [](const ::testing::TestParamInfo<StuckRow>& row) { return std::string(row.param.name); });

}  // namespace
