// --save-controls and --load-controls: every feature's value kept in a file of one strict JSON
// shape, and set again in the file's order, each read back and what the device made of it said.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "check/controls_file.h"
#include "tests/check/check_runner.h"
#include "tests/support/temp_folder.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;
using checktest::SimProfile;

std::string ReadText(const std::string& path) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  // ASSERT_TRUE only returns from this function: after a failed write the calling test goes on,
  // with the failure already recorded.
  ASSERT_TRUE(testsupport::WriteBytes(path, testsupport::Bytes(text.begin(), text.end()))) << path;
}

// A controls file of these (id, name, value) entries.
std::string ControlsFile(const std::vector<std::tuple<int, std::string, long long>>& controls) {
  // An explicit array, so that no controls give [] and not null. Objects of this type keep their
  // keys sorted, so "controls" is written before "schema", and "device" and "camera" are left out;
  // the reader takes both.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, name, value] : controls)
    list.push_back({{"id", id}, {"name", name}, {"value", value}});
  return nlohmann::json{{"schema", "ocularo-controls/1"}, {"controls", list}}.dump(2);
}

// Saved from the default camera: every feature with its name and value, and loading the file
// back after changing two values sets those, reading back what was asked.
TEST(Controls, SavedAndLoadedBack) {
  const std::string file = checktest::TempPath("controls.json");
  Ran saved = RunCheck("sim", {"--save-controls", file}, false);
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("Brightness (18): 0\n"), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("Saved 18 controls to " + file + "\n"), std::string::npos) << saved.out;
  nlohmann::json j = nlohmann::json::parse(ReadText(file));
  EXPECT_EQ(j["schema"], "ocularo-controls/1");
  EXPECT_EQ(j["device"], "CAM1:");
  EXPECT_EQ(j["camera"], "simulated camera (default profile)");
  ASSERT_EQ(j["controls"].size(), 18u);
  EXPECT_EQ(j["controls"][0], (nlohmann::json{{"id", 2}, {"name", "Auto-Exposure Mode"}, {"value", 1}}));
  // Two values are changed and the other sixteen stay as they were read, so an edited file has to
  // load with all 18 as asked. The loop is by reference: a copy would leave j, and so the file,
  // unchanged.
  for (nlohmann::json& c : j["controls"]) {
    if (c["id"] == 18) c["value"] = -20;
    if (c["id"] == 27) c["value"] = 12;
  }
  WriteText(file, j.dump());

  // Each run is a new process with a new simulated camera, so -20 and 12 can only come from the
  // file. The --get requests come after the load and see what it set.
  Ran loaded = RunCheck("sim", {"--load-controls", file, "--get", "Brightness", "--get", "gain"}, false);
  EXPECT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
  for (const char* line : {"Brightness (18): set -20, reads -20\n", "Gain (27): set 12, reads 12\n",
                           "Contrast (19): set 32, reads 32\n", "Loaded 18 controls from ", ": 18 as asked\n",
                           "Brightness (18): -20\nGain (27): 12\n"}) {
    EXPECT_NE(loaded.out.find(line), std::string::npos) << line << loaded.out;
  }
}

// A controls file loaded into a camera made from profile. The profile has only the features the
// row needs, so the counts in the last line of the output can be worked out by hand.
struct LoadRow {
  const char* name;
  const char* profile;
  std::vector<std::tuple<int, std::string, long long>> controls;
  int exit_code;
  std::vector<std::string> says;  // in this order on standard output
};

void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }

class Load : public ::testing::TestWithParam<LoadRow> {};

TEST_P(Load, WhatTheDeviceMadeOfEachSet) {
  const LoadRow& row = GetParam();
  const std::string file = checktest::TempPath("load.json");
  WriteText(file, ControlsFile(row.controls));
  Ran ran = RunCheck(SimProfile(row.profile).c_str(), {"--load-controls", file}, false);
  EXPECT_EQ(ran.exit_code, row.exit_code) << ran.out << ran.err;
  // at moves past each line that is found, so the lines have to come in the order of the row, with
  // other text allowed between them. After a line that is missing it stays where it was, and the
  // later ones are still looked for.
  size_t at = 0;
  for (const std::string& line : row.says) {
    const size_t found = ran.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << ran.out;
    if (found != std::string::npos) at = found + line.size();
  }
}

// One control that does not read back as asked is enough for exit code 1. Rounded means a new
// value was read (a step of 5 makes 127 into 125), unchanged the value from before (-64), refused
// an error from the set (100 is above 64). InactiveTriedAgainLast lists 24 first, yet its line
// comes after that of 30, as its second try waits for the others. AllAsAsked puts 19 before 18 to
// show that the file's order counts, not that of the profile.
INSTANTIATE_TEST_SUITE_P(
    Table, Load,
    ::testing::Values(
        LoadRow{"Rounded",
                R"({"features": [{"id": 27, "min": 0, "max": 255, "step": 5}]})",
                {{27, "Gain", 127}},
                1,
                {"Gain (27): set 127, reads 125 (rounded by the device)\n", "Loaded 1 controls from ",
                 ": 0 as asked, 1 rounded\n"}},
        LoadRow{"Unchanged",
                R"({"features": [{"id": 18, "min": -64, "max": 64, "ignore_sets": true}]})",
                {{18, "Brightness", 5}},
                1,
                {"Brightness (18): set 5, reads -64 (unchanged)\n", ": 0 as asked, 1 unchanged\n"}},
        LoadRow{"OutOfRange",
                R"({"features": [{"id": 18, "min": -64, "max": 64}, {"id": 27, "min": 0, "max": 255}]})",
                {{18, "Brightness", 100}, {27, "Gain", 9}},
                1,
                {"Brightness (18): setting 100 refused: error 87 ERROR_INVALID_PARAMETER\n",
                 "Gain (27): set 9, reads 9\n", ": 1 as asked, 1 refused\n"}},
        LoadRow{"NotOnThisCamera",
                R"({"features": [{"id": 18, "min": -64, "max": 64}]})",
                {{10, "Zoom (Abs)", 150}, {18, "Brightness", 3}},
                1,
                {"Zoom (Abs) (10): not on this camera\n", "Brightness (18): set 3, reads 3\n",
                 ": 1 as asked, 1 not on this camera\n"}},
        // Refused as access denied, it is tried again after the others, and refused again.
        LoadRow{"InactiveTriedAgainLast",
                R"({"features": [{"id": 24, "min": 2800, "max": 6500, "inactive": true},
                                 {"id": 30, "min": 0, "max": 1}]})",
                {{24, "White Balance Temp", 4600}, {30, "White Balance Temp-Auto", 1}},
                1,
                {"White Balance Temp-Auto (30): set 1, reads 1\n",
                 "White Balance Temp (24): setting 4600 refused: error 5 ERROR_ACCESS_DENIED (also once the "
                 "others "
                 "were set)\n",
                 ": 1 as asked, 1 refused\n"}},
        LoadRow{"AllAsAsked",
                R"({"features": [{"id": 18, "min": -64, "max": 64}, {"id": 19, "min": 0, "max": 95}]})",
                {{19, "Contrast", 90}, {18, "Brightness", -64}},
                0,
                {"Contrast (19): set 90, reads 90\nBrightness (18): set -64, reads -64\n",
                 "Loaded 2 controls from ", ": 2 as asked\n"}}),
    [](const ::testing::TestParamInfo<LoadRow>& row) { return std::string(row.param.name); });

// Features the driver marks in error or write-only cannot be read, so they are not saved; the save
// still succeeds. One that fails to read otherwise is named and fails it.
TEST(Controls, WhatCannotBeReadIsNotSaved) {
  const std::string file = checktest::TempPath("partial.json");
  // Three features, of which only Brightness can be read; its value 7 comes from the profile's
  // default. The output is compared whole, so the two that are left out must each say why.
  Ran ran = RunCheck(SimProfile(R"({"features": [{"id": 4, "error": 1167, "max": 5000},
                                                 {"id": 12, "min": -10, "max": 10, "write_only": true},
                                                 {"id": 18, "min": -64, "max": 64, "default": 7}]})")
                         .c_str(),
                     {"--save-controls", file}, false);
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out,
            "Exposure Time (Abs) (4): not saved: in error (error 1167 ERROR_DEVICE_NOT_CONNECTED)\n"
            "PanTilt (Abs) (12): not saved: write-only\n"
            "Brightness (18): 7\n"
            "Saved 1 controls to " +
                file + "\n");
  nlohmann::json j = nlohmann::json::parse(ReadText(file));
  EXPECT_EQ(j["controls"], nlohmann::json::parse(R"([{"id": 18, "name": "Brightness", "value": 7}])"));

  // The same control's get failing without the driver saying why: named, and exit code 1.
  Ran failing = RunCheck(
      SimProfile(R"({"features": [{"id": 18, "min": -64, "max": 64}, {"id": 19, "min": 0, "max": 95}],
                    "request_faults": [{"request": "CAMREQ_GET_FEATURE", "error": 31, "call": 1}]})")
          .c_str(),
      {"--save-controls", file}, false);
  // The fault strikes the first read only, so Brightness is left out and Contrast is saved. The
  // file is written with that one control although the exit code is 1, so that code does not mean
  // there is no file.
  EXPECT_EQ(failing.exit_code, 1) << failing.out;
  EXPECT_NE(failing.out.find("Brightness (18): not saved: reading it failed: error 31"), std::string::npos)
      << failing.out;
  EXPECT_NE(failing.out.find("Saved 1 controls to "), std::string::npos) << failing.out;
}

// A file the reader refuses, or cannot read, sets nothing: one line on standard error, exit code 2.
// A file that cannot be written is exit code 2 too, and no camera exit code 3.
TEST(Controls, FileMistakesAndNoCamera) {
  const std::string bad = checktest::TempPath("bad.json");
  WriteText(
      bad,
      R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness", "value": 5.5}]})");
  for (const std::string& file : {bad, std::string("/nonexistent/c.json")}) {
    // The save is asked for in the same run, to show that a bad file to load stops everything, not
    // just the load.
    Ran ran =
        RunCheck("sim", {"--load-controls", file, "--save-controls", checktest::TempPath("not.json")}, false);
    EXPECT_EQ(ran.exit_code, 2) << file;
    EXPECT_EQ(ran.out, "") << "nothing set, nothing saved";
    EXPECT_EQ(ran.err.rfind("ocularo-check: --load-controls " + file + ": ", 0), 0u) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
  // TempPath gives the same path for the same name within a test, so this is the file both runs
  // were asked to save.
  EXPECT_FALSE(testsupport::FileExists(checktest::TempPath("not.json")));
  Ran unwritable = RunCheck("sim", {"--save-controls", "/nonexistent/c.json"}, false);
  EXPECT_EQ(unwritable.exit_code, 2);
  EXPECT_NE(unwritable.err.find("--save-controls /nonexistent/c.json: "), std::string::npos)
      << unwritable.err;
  Ran none = RunCheck("none", {"--save-controls", checktest::TempPath("none.json")}, false);
  EXPECT_EQ(none.exit_code, 3) << none.out;
  EXPECT_NE(none.out.find("opening CAM1: failed: "), std::string::npos) << none.out;
}

// One text for the reader. problem is a piece of the message it has to give, so a row can leave
// out the line number or the start.
struct ParseRow {
  const char* text;
  const char* problem;  // nullptr: read
};

// The reader takes any layout and key order but nothing else than the shape it writes.
TEST(ControlsFile, TheReaderIsStrict) {
  const ParseRow rows[] = {
      {R"({"schema":"ocularo-controls/1","controls":[{"value":-3,"name":"Brightness","id":18}]})", nullptr},
      {"{\n\t\"controls\" : [ ] ,\r\n \"camera\": \"caf\\u00e9 \\ud83d\\ude00 \\\"x\\\"\", \"schema\": "
       "\"ocularo-controls/1\", \"device\": \"CAM1:\"\n}\n",
       nullptr},
      {R"({"schema": "ocularo-controls/2", "controls": []})",
       "line 1: \"schema\": \"ocularo-controls/2\", not"},
      {R"({"controls": []})", "line 1: needs \"schema\" and \"controls\""},
      {R"({"schema": "ocularo-controls/1", "controls": [], "extra": 1})",
       "line 1: the file: unknown key \"extra\""},
      {R"({"schema": "ocularo-controls/1", "schema": "ocularo-controls/1", "controls": []})",
       "line 1: the file: \"schema\" given twice"},
      {R"({"schema": "ocularo-controls/1", "controls": [],})", "line 1: the file: expected a string"},
      {"{\"schema\": \"ocularo-controls/1\",\n\"controls\": [\n{\"id\": 18, \"name\": \"Contrast\", "
       "\"value\": 1}]}",
       "line 3: controls[0]: id 18 is \"Brightness\", not \"Contrast\""},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness", "value": 1e3}]})",
       "controls[0]: expected a whole number"},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness", "value": 01}]})",
       "controls[0]: expected a whole number"},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness", "value": 2147483648}]})",
       "controls[0]: 2147483648 is out of range (-2147483648 to 2147483647)"},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": -1, "name": "Brightness", "value": 0}]})",
       "controls[0]: -1 is out of range"},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness"}]})",
       "controls[0]: needs \"id\", \"name\" and \"value\""},
      {R"({"schema": "ocularo-controls/1", "controls": [{"id": 18, "name": "Brightness", "value": 1},
                                                        {"id": 18, "name": "Brightness", "value": 2}]})",
       "controls[1]: id 18 again"},
      {R"({"schema": "ocularo-controls/1", "controls": {}})", "\"controls\": expected an array"},
      {R"({"schema": "ocularo-controls/1", "controls": []} [])", "more after the end of the object"},
      {R"({"schema": "ocularo-controls/1", "controls": []})"
       "\n",
       nullptr},
      {"{\"schema\": \"ocularo-controls/1\", \"camera\": \"a\tb\", \"controls\": []}",
       "\"camera\": a control character in a string"},
      {R"({"schema": "ocularo-controls/1", "camera": "\x", "controls": []})",
       "\"camera\": a bad escape in a string"},
      {R"({"schema": "ocularo-controls/1", "camera": "\udc00", "controls": []})", "a bad escape in a string"},
      {R"({"schema": "ocularo-controls/1", "controls": [)", "controls[0]: expected an object"},
      {R"({"schema": "ocularo-controls/1)", "\"schema\": the string does not end"},
      {"[]", "line 1: expected an object"},
      {"", "line 1: expected an object"},
  };
  for (const ParseRow& row : rows) {
    SavedControl controls[4];
    DWORD count = 99;
    char problem[CONTROLS_PROBLEM_CHARS];
    const BOOL read = ParseControlsText(row.text, static_cast<DWORD>(strlen(row.text)), controls, 4, &count,
                                        problem, sizeof problem);
    EXPECT_EQ(read != FALSE, row.problem == nullptr) << row.text << "\n" << problem;
    if (row.problem != nullptr) {
      EXPECT_NE(std::string(problem).find(row.problem), std::string::npos) << problem;
    }
  }
}

// What the writer writes, the reader reads back, in order; more controls than the room are refused.
TEST(ControlsFile, WhatIsWrittenReadsBack) {
  const testsupport::TempFolder folder;
  const std::string path = folder.Path("c.json");
  // The ids are out of order, so a sorted list would not match what was written. The values take
  // in both ends of the 32-bit range; the lowest is written as a difference because 2147483648
  // does not fit an int, and its negation would not have that type either.
  const SavedControl written[] = {{30, 1}, {2, -2147483647 - 1}, {40, 2147483647}, {0, 0}};
  // The quotes and the backslash in the camera's name have to be escaped by the writer; the reader
  // would otherwise see the string end too early.
  ASSERT_TRUE(WriteControlsFile(path.c_str(), "CAM1:", "recording \"a\\b\".mjpeg", written, 4));
  const std::string text = ReadText(path);
  // Room for exactly the four controls written: a full array is accepted, and with room for three,
  // below, the same text is refused.
  SavedControl read[4];
  DWORD count = 0;
  char problem[CONTROLS_PROBLEM_CHARS];
  ASSERT_TRUE(ParseControlsText(text.data(), static_cast<DWORD>(text.size()), read, 4, &count, problem,
                                sizeof problem))
      << problem << text;
  // Asserted before the loop, which would otherwise compare entries the reader never filled.
  ASSERT_EQ(count, 4u);
  for (DWORD i = 0; i < 4; ++i) {
    EXPECT_EQ(read[i].dwFeature, written[i].dwFeature) << i;
    EXPECT_EQ(read[i].lValue, written[i].lValue) << i;
  }
  // An id without a name of its own is written as "id 40", and the reader above took that as its
  // name, so such a control survives being saved and loaded.
  EXPECT_NE(text.find("{\"id\": 40, \"name\": \"id 40\", \"value\": 2147483647}"), std::string::npos) << text;
  // Too many controls fail the whole read; the list is not cut down to the three that fit.
  EXPECT_FALSE(ParseControlsText(text.data(), static_cast<DWORD>(text.size()), read, 3, &count, problem,
                                 sizeof problem));
  EXPECT_NE(std::string(problem).find("more than 3 controls"), std::string::npos) << problem;
}

}  // namespace
