// ocularo-check's command line as a script or CI uses it: headless, the JSON schema, recording
// what a replay plays, reading and setting features, help and version, progress on a terminal.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/simcam/mjpeg.h"
#include "tests/check/check_runner.h"
#include "tests/drivers/simcam/simcam_support.h"
#include "tests/support/temp_folder.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;
using checktest::SimProfile;

// Size 1 (160x120) at one rate leaves a single stream, labelled 160x120 30fps, and six frames keep
// the run short.
const std::vector<std::string> kTiny = {"--size", "1", "--rate", "30", "--frames", "6"};

TEST(Headless, RunsWithoutADisplayOrAPlatformPlugin) {
  const std::vector<checktest::Setting> none = {
      {"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
  // Qt aborts a GUI application whose platform plugin cannot be found, so with this name the
  // program gets through only if it starts no GUI application at all.
  const std::vector<checktest::Setting> bogus = {
      {"QT_QPA_PLATFORM", "nonexistent"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
  for (const auto& settings : {none, bogus}) {
    Ran ran = RunCheck("sim", kTiny, true, settings);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.json["passed"], true);
    EXPECT_EQ(ran.err, "") << "nothing about a missing display or plugin";
  }
}

// The window system is Qt Widgets: the executable does not even load it.
TEST(Headless, LinksNoWindowSystem) {
  // A library that the executable links directly is listed by file name in its dynamic section, so
  // searching the raw bytes finds it without a tool such as ldd.
  const testsupport::Bytes exe = testsupport::ReadBytes(OCULARO_CHECK_EXE_PATH);
  // The search below passes when the name is not found, so an executable read as no bytes would
  // pass without proving anything.
  ASSERT_FALSE(exe.empty());
  const std::string text(exe.begin(), exe.end());
  EXPECT_EQ(text.find("libQt6Widgets.so"), std::string::npos);
}

// The schema the README documents, field by field.
TEST(Json, FollowsTheDocumentedSchema) {
  // Cutting every second frame gives the report something to say: of six frames three do not
  // decode, which makes one failed check, passed false and a truncated count of 3, all tested
  // below.
  const std::string camera = SimProfile(R"({"frame_faults": [{"kind": "truncated", "every": 2}]})");
  Ran ran = RunCheck(camera.c_str(), kTiny);
  ASSERT_TRUE(ran.json.is_object()) << ran.out;
  const nlohmann::json& j = ran.json;
  const std::set<std::string> top = {"schema", "version", "device", "camera", "frames",
                                     "passed", "totals",  "checks", "streams"};
  std::set<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, top);
  EXPECT_EQ(j["schema"], "ocularo-check/1");
  EXPECT_EQ(j["version"], OCULARO_VERSION_EXPECTED);
  EXPECT_EQ(j["device"], "CAM1:");
  EXPECT_EQ(j["camera"], "simulated camera, profile " + camera.substr(4));
  EXPECT_EQ(j["frames"], 6);
  EXPECT_EQ(j["passed"], false);
  const nlohmann::json& t = j["totals"];
  EXPECT_EQ(t["checks"], j["checks"].size());
  EXPECT_EQ(t["ok"].get<int>() + t["fail"].get<int>() + t["warn"].get<int>() + t["not_supported"].get<int>(),
            t["checks"].get<int>());
  EXPECT_EQ(t["fail"], 1);
  const std::set<std::string> areas = {"formats", "streaming", "features", "stills", "robustness"};
  const std::set<std::string> results = {"ok", "fail", "warn", "not_supported"};
  for (const nlohmann::json& c : j["checks"]) {
    EXPECT_EQ(c.size(), 4u) << c.dump();
    EXPECT_TRUE(areas.count(c["area"])) << c.dump();
    EXPECT_TRUE(c["name"].is_string());
    EXPECT_TRUE(results.count(c["result"])) << c.dump();
    EXPECT_TRUE(c["reason"].is_string());
    if (c["result"] == "ok") {
      EXPECT_EQ(c["reason"], "");
    }
  }
  ASSERT_EQ(j["streams"].size(), 1u);
  const nlohmann::json& s = j["streams"][0];
  EXPECT_EQ(s["label"], "160x120 30fps");
  EXPECT_EQ(s["frame_index"], 1);
  EXPECT_EQ(s["width"], 160);
  EXPECT_EQ(s["height"], 120);
  // The interval is in units of 100 ns: 10,000,000 / 30 = 333333, rounded down.
  EXPECT_EQ(s["interval"], 333333);
  EXPECT_EQ(s["frames_asked"], 6);
  // Frames that arrive cut short still count as frames: all six are here, and the three bad ones
  // are counted again under undecoded.
  EXPECT_EQ(s["frames"], 6);
  EXPECT_TRUE(s["fps"].is_number());
  for (const char* k : {"mean", "stddev", "min", "max"}) EXPECT_TRUE(s["gap_ms"][k].is_number()) << k;
  EXPECT_LE(s["bytes"]["min"].get<int>(), s["bytes"]["median"].get<int>());
  EXPECT_LE(s["bytes"]["median"].get<int>(), s["bytes"]["max"].get<int>());
  EXPECT_EQ(s["undecoded"], 3) << "frames 2, 4 and 6 are cut short";
  const std::set<std::string> verdicts = {"empty",         "too_short",  "first_segment_too_long",
                                          "decoder_error", "wrong_size", "truncated",
                                          "damaged",       "too_long",   "decoder_warning"};
  std::set<std::string> seen;
  for (auto it = s["verdicts"].begin(); it != s["verdicts"].end(); ++it) seen.insert(it.key());
  // All nine names are keys even though truncation alone accounts for the three undecoded frames,
  // so a script can look up a verdict without first testing that it is there.
  EXPECT_EQ(seen, verdicts);
  EXPECT_EQ(s["verdicts"]["truncated"], 3);
  EXPECT_EQ(s["timeouts"], 0);
  EXPECT_TRUE(s["first_frame_ms"].is_number());
}

TEST(Json, AFileThatCannotBeWrittenIsAnError) {
  // RunCheck's own --json is turned off because the test passes a path itself. The folder does not
  // exist, so the report cannot be written, and that gives exit code 2, not the 1 of a failed
  // check.
  Ran ran = RunCheck("sim", {"--size", "1", "--rate", "30", "--frames", "2", "--json", "/nonexistent/r.json"},
                     false);
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.err.find("/nonexistent/r.json"), std::string::npos) << ran.err;
}

// A recording is the frames back to back, byte for byte as the camera lent them, and a replay of
// it plays exactly those frames.
TEST(Record, WritesWhatTheReplayPlays) {
  const std::string profile = R"({"still_ms": 0})";  // the scene always moves: every frame differs
  const std::string camera = SimProfile(profile);
  const std::string file = checktest::TempPath("stream.mjpeg");
  Ran ran = RunCheck(camera.c_str(), {"--size", "3", "--rate", "30", "--frames", "12", "--record", file});
  ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;

  const std::vector<uint8_t> bytes = testsupport::ReadBytes(file);
  const std::vector<simcam::ByteRange> frames = simcam::SplitMjpeg(bytes.data(), bytes.size());
  ASSERT_EQ(frames.size(), 12u);
  // at is where the previous frame ended. Each frame has to start there and the last has to end at
  // the file's size, so there is no room for a header, padding or a trailer.
  size_t at = 0;
  for (const simcam::ByteRange& f : frames) {
    EXPECT_EQ(f.offset, at) << "nothing between frames";
    at = f.offset + f.length;
  }
  EXPECT_EQ(at, bytes.size());

  // Each is a frame the camera makes, in the order it makes them (a frame may be dropped).
  std::string error;
  auto maker = simcam::MakeSimCamFromJson(profile, &error);
  ASSERT_TRUE(maker) << error;
  // scene is kept from one recorded frame to the next, so the search only goes forward and a frame
  // out of order is not found. Dropped frames are stepped over: after a match at scene 1 the
  // search starts at 2, and if 2 was dropped it goes on to 3. The bound of 1000 ends a search that
  // finds nothing; from then on the remaining frames fail at once.
  uint64_t scene = 0;
  for (const simcam::ByteRange& f : frames) {
    const std::vector<uint8_t> recorded(bytes.begin() + f.offset, bytes.begin() + f.offset + f.length);
    while (scene < 1000 && maker->RenderFrame(0x00030001u, 333333, scene) != recorded) ++scene;
    EXPECT_LT(scene, 1000u) << "a frame the camera does not make";
    // Stepping past the match keeps one scene from standing for two recorded frames, so a frame
    // written twice fails; the profile makes every scene differ.
    ++scene;
  }

  auto replay = simcam::MakeReplayCam(file, &error);
  ASSERT_TRUE(replay) << error;
  ASSERT_EQ(replay->Open(), 0u);
  simcam_test::Stream stream(*replay);
  ASSERT_EQ(stream.Start(0x00010001u, 333333), 0u);
  for (const simcam::ByteRange& f : frames) {
    simcam_test::Lent lent = stream.Next();
    ASSERT_EQ(lent.error, 0u);
    EXPECT_EQ(lent.bytes,
              std::vector<uint8_t>(bytes.begin() + f.offset, bytes.begin() + f.offset + f.length));
  }
  stream.Stop();
  replay->Close();

  // And the replay checks out too.
  const std::string replayed = "replay:" + file;
  Ran again = RunCheck(replayed.c_str(), {"--frames", "5"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.json["camera"], "recording " + file);
  EXPECT_NE(again.out.find("\nCAM1: recording " + file + "\n"), std::string::npos) << again.out;
}

TEST(Controls, ListShowsFormatsFeaturesAndStills) {
  Ran ran = RunCheck("sim", {"--list"}, false);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  // A sample of each section is looked for, not the whole listing, so new sizes or features do not
  // break the test. The order of the lines is not tested.
  for (const char* line :
       {"Frame sizes:\n", "\t1: 160x120 Motion-JPEG, 30 25 20 15 10 5 fps\n",
        "\t7: 1920x1080 Motion-JPEG, 30 15 fps\n", "Features:\n", "\t18 Brightness: -64 to 64, now 0\n",
        "\t16 Focus, Auto: 0 to 1, now 1\n", "Still sizes:\n", "\t4: 320x240\n"}) {
    EXPECT_NE(ran.out.find(line), std::string::npos) << line << ran.out;
  }
  EXPECT_EQ(ran.out.find("check "), std::string::npos) << "no checks run";
}

TEST(Controls, SetsAndGetsByNameInAnyCaseOrById) {
  // The requests run in the order given, so each --get reads the value set just before it. Between
  // them they cover names in lower and upper case, the --set=NAME=VALUE form, names with a space
  // or a comma in them, and ids; the answers use the feature's own spelling.
  Ran ran = RunCheck("sim",
                     {"--set", "brightness=10", "--get", "BRIGHTNESS", "--set=White Balance Temp=5000",
                      "--get", "24", "--set", "focus, auto=0", "--get", "16"},
                     false);
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  // The output is compared whole: a run that only gets and sets prints one line for each request,
  // with no heading and no checks.
  EXPECT_EQ(ran.out,
            "Brightness (18): set 10, reads 10\n"
            "Brightness (18): 10\n"
            "White Balance Temp (24): set 5000, reads 5000\n"
            "White Balance Temp (24): 5000\n"
            "Focus, Auto (16): set 0, reads 0\n"
            "Focus, Auto (16): 0\n");
}

// Names as V4L2 and its users write them, and the starts of names; a name that fits no feature,
// or several, is refused with the features it may mean, and the other requests still run.
TEST(Controls, NamesAsUsersTypeThem) {
  // zoom is read as Zoom (Abs), although the shorter zo in the next test fits the relative control
  // as well. Two V4L2 spellings, focus_automatic_continuous and focus_auto, lead to the same
  // feature 16, and bright is enough for Brightness.
  Ran ran =
      RunCheck("sim",
               {"--set", "zoom=150", "--get", "zoom_absolute", "--set", "white_balance_temperature=4000",
                "--set", "focus_automatic_continuous=0", "--get", "focus_auto", "--get", "bright"},
               false);
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out,
            "Zoom (Abs) (10): set 150, reads 150\n"
            "Zoom (Abs) (10): 150\n"
            "White Balance Temp (24): set 4000, reads 4000\n"
            "Focus, Auto (16): set 0, reads 0\n"
            "Focus, Auto (16): 0\n"
            "Brightness (18): 0\n");
  EXPECT_EQ(ran.err, "");
}

TEST(Controls, ARefusedNameLetsTheOthersRun) {
  // The refused names stand between two good requests, so the last --get shows that the run goes
  // on after a refusal. The mistake still decides the exit code: 2, though both gain requests
  // succeeded.
  Ran ran = RunCheck("sim", {"--set", "gain=9", "--get", "zo", "--get", "qq", "--get", "gain"}, false);
  EXPECT_EQ(ran.exit_code, 2) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "Gain (27): set 9, reads 9\nGain (27): 9\n");
  EXPECT_EQ(
      ran.err,
      "ocularo-check: feature \"zo\" is ambiguous: Zoom (Abs) (10) or Zoom (Rel) (11)\n"
      "ocularo-check: no feature \"qq\" (a name --list shows, a V4L2 control name, the start of one, or an "
      "id)\n");
}

// One run that gets, sets or lists, with the exit code and a piece of the text it must print.
// Where the text is looked for follows from the exit code: standard error for 2, standard output
// otherwise.
struct ControlRow {
  const char* name;
  const char* profile;  // nullptr: the default camera
  std::vector<std::string> args;
  int exit_code;
  const char* says;  // on standard output, or standard error for a mistake
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the row type. Without it a failing row is shown as a dump of its bytes.
void PrintTo(const ControlRow& row, std::ostream* os) { *os << row.name; }

class ControlFault : public ::testing::TestWithParam<ControlRow> {};

TEST_P(ControlFault, ExitCodeAndWords) {
  const ControlRow& row = GetParam();
  const std::string camera = row.profile != nullptr ? SimProfile(row.profile) : "sim";
  Ran ran = RunCheck(camera.c_str(), row.args, false);
  EXPECT_EQ(ran.exit_code, row.exit_code) << ran.out << ran.err;
  EXPECT_NE((ran.exit_code == 2 ? ran.err : ran.out).find(row.says), std::string::npos) << ran.out << ran.err;
}

// Code 1 is for a device that did not do as asked, 2 for a request the program cannot make sense
// of, 3 for a camera that does not open. A set counts as done only when the value reads back the
// same: ignore_sets leaves Brightness at -64 without an error, and a step of 5 turns 127 into 125
// (25 * 5); both give 1. After the one bad set among good ones the --get still runs and reads the
// 9 set before it.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlFault,
    ::testing::Values(
        ControlRow{"SetNotReadBack",
                   R"({"features": [{"id": 18, "min": -64, "max": 64, "ignore_sets": true}]})",
                   {"--set", "Brightness=5"},
                   1,
                   "Brightness (18): set 5, reads -64\n"},
        ControlRow{"SetRounded",
                   R"({"features": [{"id": 27, "min": 0, "max": 255, "step": 5}]})",
                   {"--set", "gain=127"},
                   1,
                   "Gain (27): set 127, reads 125\n"},
        ControlRow{"SetOutOfRange",
                   nullptr,
                   {"--set", "Brightness=100"},
                   1,
                   "Brightness (18): setting 100 failed: error 87 ERROR_INVALID_PARAMETER\n"},
        ControlRow{"OneBadSetAmongGoodOnes",
                   nullptr,
                   {"--set", "Gain=9", "--set", "Brightness=100", "--get", "gain"},
                   1,
                   "Gain (27): 9\n"},
        ControlRow{"GetFails",
                   R"({"features": [{"id": 4, "error": 1167, "max": 5000}]})",
                   {"--get", "4"},
                   1,
                   "Exposure Time (Abs) (4): reading it failed: error 1167"},
        ControlRow{"UnknownName",
                   nullptr,
                   {"--get", "Brightnez"},
                   2,
                   "no feature \"Brightnez\"; did you mean Brightness (18)?\n"},
        ControlRow{
            "AmbiguousName",
            nullptr,
            {"--set", "white=1"},
            2,
            "feature \"white\" is ambiguous: White Balance Temp (24), White Balance Component (25), White "
            "Balance Temp-Auto (30) or White Balance Component-Auto (31)\n"},
        ControlRow{"SetWithoutValue", nullptr, {"--set", "Brightness"}, 2, "bad --set"},
        ControlRow{"NoCamera", R"({"open_error": 55})", {"--list"}, 3, "opening CAM1: failed: error 55"}),
    [](const ::testing::TestParamInfo<ControlRow>& row) { return std::string(row.param.name); });

TEST(Usage, HelpListsEveryOption) {
  Ran ran = RunCheck("sim", {"--help"}, false);
  EXPECT_EQ(ran.exit_code, 0);
  for (const char* option :
       {"-d, --device NAME", "--size N|WxH", "--rate FPS", "--frames N", "--stats", "--json FILE",
        "--record FILE", "--list", "--get NAME|ID", "--set NAME|ID=VALUE", "--help", "--version",
        "--html FILE", "--save-controls FILE", "--load-controls FILE"}) {
    // The two spaces in front tie the match to an indented entry of the help. The list is kept by
    // hand, so a new option is tested only once it is added here.
    EXPECT_NE(ran.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  EXPECT_NE(ran.out.find("  ocularo-check --device /dev/video0 "), std::string::npos) << ran.out;
}

TEST(Usage, VersionIsTheProjectVersion) {
  Ran ran = RunCheck("sim", {"--version"}, false);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, std::string("ocularo-check ") + OCULARO_VERSION_EXPECTED + "\n");
}

TEST(Usage, MistakesExitWithTwoAndOneLine) {
  // Unknown, out of range, not a number, missing and empty: each is refused. Sizes are numbered
  // from 1, so 0 is none, and one frame is too few where other tests here run with two.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                                    {"--frames", "1"},
                                                                                    {"--size", "0"},
                                                                                    {"--rate", "fast"},
                                                                                    {"--frames"},
                                                                                    {"-d"},
                                                                                    {"--device", ""}}) {
    Ran ran = RunCheck("sim", args, false);
    EXPECT_EQ(ran.exit_code, 2) << args[0];
    EXPECT_EQ(ran.out, "") << args[0];
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

// As for the window program: a setting's value the platform does not know stops the start.
TEST(Usage, UnknownSettingsAreRefusedBeforeAnythingStarts) {
  const struct {
    const char* name;
    const char* value;
  } settings[] = {{"OCULARO_CAMERA", "simm"}, {"OCULARO_DECODERS", "JPEG,GIFF"}, {"OCULARO_TRACE", "ioctls"}};
  for (const auto& setting : settings) {
    Ran ran = RunCheck(nullptr, {"--size", "1", "--frames", "2"}, false, {{setting.name, setting.value}});
    EXPECT_EQ(ran.exit_code, 2) << setting.name;
    EXPECT_EQ(ran.out, "") << setting.name;
    // rfind from position 0 can match only at the very start, so this tests that the line begins
    // with the setting as the user wrote it, NAME=VALUE.
    EXPECT_EQ(ran.err.rfind(std::string(setting.name) + "=" + setting.value + ": ", 0), 0u) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
  Ran help = RunCheck("simm", {"--help"}, false);
  EXPECT_EQ(help.exit_code, 0) << "options come first";
  // The file is there but is not JSON. This counts as a mistake in what the user gave, so it is 2,
  // not the 3 of a camera that does not open.
  Ran missing = RunCheck(checktest::SimProfile("{").c_str(), {"--size", "1", "--frames", "2"});
  EXPECT_EQ(missing.exit_code, 2) << "a profile that cannot be read is the user's to fix";
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("not valid JSON"), std::string::npos) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

// Each way a run ends, through the real binary: its exit code, and the line that says why.
struct ExitRow {
  const char* name;
  const char* camera;   // OCULARO_CAMERA; nullptr: profile, written to a file, as sim:FILE
  const char* profile;  // when camera is nullptr
  std::vector<std::string> args;
  int exit_code;
  bool on_err;        // the line is on standard error, else on standard output
  bool before_start;  // refused before anything starts: nothing on standard output
  const char* says;
};

void PrintTo(const ExitRow& row, std::ostream* os) { *os << row.name; }

class ExitCode : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ExitCode, OneMeaningEach) {
  const ExitRow& row = GetParam();
  // A row has to give a camera or a profile: with camera null, a null profile would be made into a
  // std::string, which is undefined behaviour.
  const std::string camera = row.camera != nullptr ? row.camera : SimProfile(row.profile);
  Ran ran = RunCheck(camera.c_str(), row.args, false);
  EXPECT_EQ(ran.exit_code, row.exit_code) << ran.out << ran.err;
  EXPECT_NE((row.on_err ? ran.err : ran.out).find(row.says), std::string::npos) << ran.out << ran.err;
  if (row.before_start) {
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

// 0 is a run without failures, 1 a failed check or a set that did not read back, 2 a mistake in an
// option, a setting or a file it names, 3 a camera that does not open. An unreadable file for sim
// or replay is refused before the start, while none starts and reports the failed open on standard
// output, which is why the NoCamera rows have on_err false.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitCode,
    ::testing::Values(
        ExitRow{"Passed", "sim", nullptr, kTiny, 0, false, false, " OK, 0 FAIL, "},
        ExitRow{"CheckFailed", nullptr, R"({"frame_faults": [{"kind": "truncated", "every": 2}]})", kTiny, 1,
                false, false, "\tcheck 160x120 30fps decode: FAIL ("},
        ExitRow{"NoCamera", "none", nullptr, kTiny, 3, false, false,
                "\tcheck open: FAIL (opening CAM1: failed: "},
        ExitRow{"NoCameraForAGet",
                "none",
                nullptr,
                {"--get", "brightness"},
                3,
                false,
                false,
                "opening CAM1: failed: "},
        ExitRow{"UnknownOption", "sim", nullptr, {"--bogus"}, 2, true, true, "unknown option \"--bogus\""},
        ExitRow{"UnknownSettingValue", "simm", nullptr, kTiny, 2, true, true,
                "OCULARO_CAMERA=simm: unknown value"},
        ExitRow{"MalformedProfile", nullptr, R"({"formats": [)", kTiny, 2, true, true, "not valid JSON"},
        ExitRow{"MissingProfile", "sim:/nonexistent/ocularo/profile.json", nullptr, kTiny, 2, true, true,
                "profile /nonexistent/ocularo/profile.json: cannot read: "},
        ExitRow{"MissingRecording", "replay:/nonexistent/ocularo/stream.mjpeg", nullptr, kTiny, 2, true, true,
                "replay /nonexistent/ocularo/stream.mjpeg: cannot read: "},
        ExitRow{"UnknownFeatureName",
                "sim",
                nullptr,
                {"--get", "brightnez"},
                2,
                true,
                true,
                "no feature \"brightnez\"; did you mean Brightness (18)?"},
        ExitRow{"SetNotReadBack",
                nullptr,
                R"({"features": [{"id": 18, "min": -64, "max": 64, "ignore_sets": true}]})",
                {"--set", "brightness=5"},
                1,
                false,
                false,
                "Brightness (18): set 5, reads -64\n"}),
    [](const ::testing::TestParamInfo<ExitRow>& row) { return std::string(row.param.name); });

// A name that is neither a registered device nor a V4L2 node is refused before anything starts.
TEST(Usage, OtherDeviceName) {
  // Each name is close to one that works: CAM2: has the form of a device name but is not
  // registered, video0 lacks the /dev/ in front, and the last has a prefix that --device does not
  // take.
  for (const char* name : {"CAM2:", "video0", "v4l2:/dev/video0"}) {
    Ran ran = RunCheck("sim", {"--device", name}, false);
    EXPECT_EQ(ran.exit_code, 2) << name << ran.out;
    EXPECT_EQ(ran.out, "") << name;
    EXPECT_EQ(ran.err,
              std::string("ocularo-check: no device \"") + name +
                  "\"; --device takes CAM1: (the camera OCULARO_CAMERA chooses), another registered device "
                  "name, or a V4L2 node such as /dev/video0 (any path under /dev/)\n");
  }
}

// What "CAM1:" is heads the report and goes into the JSON.
TEST(Device, TheReportSaysWhatTheCameraIs) {
  const std::string profile = SimProfile("{}");
  const struct {
    const char* camera;
    std::string description;
  } cases[] = {{"sim", "simulated camera (default profile)"},
               {profile.c_str(), "simulated camera, profile " + profile.substr(4)},
               {"none", "no camera (OCULARO_CAMERA=none)"}};
  for (const auto& c : cases) {
    // cam1: in lower case is taken too, and printed as CAM1:. The exit code is not compared,
    // because with none the camera does not open and the heading and the JSON still have to say
    // what it is.
    Ran ran = RunCheck(c.camera, {"--device", "cam1:", "--size", "1", "--rate", "30", "--frames", "2"});
    EXPECT_EQ(ran.out.rfind("ocularo-check " OCULARO_VERSION_EXPECTED " on CAM1:, 2 frames a stream\nCAM1: " +
                                c.description + "\n\n",
                            0),
              0u)
        << ran.out;
    EXPECT_EQ(ran.json["camera"], c.description);
  }
}

// --device with a V4L2 node (-d too, and any path under /dev/) checks it through the V4L2 camera
// behind "CAM1:", whatever OCULARO_CAMERA says: here a node that is not there.
TEST(Device, AV4l2NodeIsCheckedThroughTheV4l2Camera) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--device", "/dev/ocularo-no-such-node"},
                                             {"-d", "/dev/ocularo-no-such-node"},
                                             {"--device=/dev/ocularo-no-such-node"}}) {
    // OCULARO_CAMERA is sim, a camera that would open, so exit code 3 shows that the node was
    // taken instead.
    Ran ran = RunCheck("sim", args);
    EXPECT_EQ(ran.exit_code, 3) << ran.out << ran.err;
    EXPECT_EQ(ran.json["device"], "CAM1:");
    const std::string camera = ran.json["camera"];
    EXPECT_EQ(camera.rfind("V4L2 camera /dev/ocularo-no-such-node: no such device node", 0), 0u) << camera;
    EXPECT_NE(camera.find("opening it fails with error 2"), std::string::npos) << camera;
    EXPECT_NE(ran.out.find("\nCAM1: " + camera + "\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\tcheck open: FAIL (opening CAM1: failed: error 2 "), std::string::npos)
        << ran.out;
  }
}

TEST(Usage, SizeTheCameraDoesNotHave) {
  // One line more than the usual 640x480. The option is well formed and only the camera can tell
  // that it has no such size, so this is a failed check with exit code 1, not a mistake with 2.
  Ran ran = RunCheck("sim", {"--size", "640x481", "--frames", "2"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_NE(ran.out.find("\tcheck streaming: FAIL (the camera has no frame size 640x481)\n"),
            std::string::npos)
      << ran.out;
}

TEST(Stats, PrintedUnderTheStreamsChecks) {
  Ran ran = RunCheck("sim", {"--size", "2", "--frames", "4", "--stats"}, false);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  // find gives positions, so rate < stats says that the stats line comes after the stream's rate
  // check. Both are asserted first, because npos is the largest size_t and a missing stats line
  // would otherwise pass the comparison.
  const size_t rate = ran.out.find("\tcheck 176x144 5fps rate: ");
  const size_t stats = ran.out.find("\tstats 176x144 5fps: 4 of 4 frames, ");
  ASSERT_NE(rate, std::string::npos) << ran.out;
  ASSERT_NE(stats, std::string::npos) << ran.out;
  EXPECT_LT(rate, stats);
}

// Four frames are too few for the rate: it is not judged, and that is no failure.
TEST(Stats, TooFewFramesForTheRate) {
  Ran ran = RunCheck("sim", {"--size", "1", "--rate", "30", "--frames", "4"});
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  EXPECT_NE(ran.out.find("\tcheck 160x120 30fps rate: WARN (not judged (4 frames))\n"), std::string::npos)
      << ran.out;
}

TEST(Progress, ShownOnATerminalOnly) {
  Ran ran = checktest::RunCheckOnTerminal("sim", kTiny);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  EXPECT_NE(ran.out.find("\r160x120 30fps: frame 1 of 6"), std::string::npos) << ran.out;
  // By default a terminal turns a newline into a carriage return and a newline, so the text looked
  // for stays within one line.
  EXPECT_NE(ran.out.find("check 160x120 30fps frames: OK"), std::string::npos) << ran.out;
}

}  // namespace
