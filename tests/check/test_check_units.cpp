// check/'s pieces in the process: the command line, what becomes of a frame on the decode path,
// the stream statistics, the rate judgement, the request watch and the longer feature list.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check/check.h"
#include "check/feature_list.h"
#include "check/frames.h"
#include "check/options.h"
#include "check/session.h"
#include "check/stats.h"
#include "check/streaming.h"
#include "pipeline/imaging_factory.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/fake_driver.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace {

// ---- the command line -----------------------------------------------------------------------

// The options point into the arguments, as into main()'s: they are kept for the whole test.
int Parse(const std::vector<std::string>& args, CheckOptions* options) {
  // Each call keeps its own copy. When the outer vector grows it moves the inner ones, which hand
  // over their storage, so the strings stay where they are and pointers from earlier calls remain
  // good.
  static std::vector<std::vector<std::string>> kept;
  kept.push_back(args);
  // The program's name has to go in before any pointer is taken, because inserting at the front
  // shifts the strings.
  kept.back().insert(kept.back().begin(), "ocularo-check");
  std::vector<char*> argv;
  for (std::string& a : kept.back()) argv.push_back(a.data());
  // The array of pointers ends with this call; just the characters outlive it. It has no null at
  // its end, so the parser must go by the count.
  return ParseCheckOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// Parse() still passes the program's name here, so this is the command typed without options.
// Zeros and null pointers mark what was not asked for.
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

// Both forms are mixed in one command line, with --stats and --list among them, so a switch that
// swallowed the argument after it would show up here.
TEST(Options, ValuesSeparateOrAfterAnEqualsSign) {
  CheckOptions o;
  ASSERT_EQ(Parse({"--device=CAM2:", "--size", "640x480", "--rate=7.5", "--frames", "5", "--stats", "--json",
                   "r.json", "--record=s.mjpeg", "--list"},
                  &o),
            CHECK_EXIT_PASSED);
  EXPECT_EQ(std::u16string(o.szDevice), u"CAM2:");
  EXPECT_EQ(o.dwSizeWidth, 640u);
  EXPECT_EQ(o.dwSizeHeight, 480u);
  // Width and height leave the index at 0; a size is chosen either by its dimensions or by its
  // number.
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
  // The feature's name may hold a comma, a space and capitals, and the value may be negative. Gets
  // and sets share one array, which keeps the order in which they were typed.
  ASSERT_EQ(Parse({"--set", "Focus, Auto=0", "--get", "18", "--set=gain=-5"}, &o), CHECK_EXIT_PASSED);
  ASSERT_EQ(o.nFeatureCommands, 3u);
  // pszFeature points into the argument, where "=0" follows the name, so the length is what ends
  // it.
  EXPECT_EQ(std::string(o.featureCommands[0].pszFeature, o.featureCommands[0].cchFeature), "Focus, Auto");
  EXPECT_TRUE(o.featureCommands[0].fSet);
  EXPECT_EQ(o.featureCommands[0].lValue, 0);
  EXPECT_EQ(std::string(o.featureCommands[1].pszFeature, o.featureCommands[1].cchFeature), "18");
  EXPECT_FALSE(o.featureCommands[1].fSet);
  EXPECT_EQ(std::string(o.featureCommands[2].pszFeature, o.featureCommands[2].cchFeature), "gain");
  EXPECT_EQ(o.featureCommands[2].lValue, -5);
}

// Each entry breaks one rule, and a usage error is the one answer accepted. Numbers must be whole
// words (3x fails), in range, and present; a set needs a name before its equals sign and a number
// after it.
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
    // A fresh CheckOptions for each entry keeps one mistake from hiding behind another. The second
    // argument is printed only where there is one, since entries such as --frames stand alone.
    EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

// The limit counts commands, not different features: the same get 32 times is accepted, and one
// more makes the whole command line a mistake.
TEST(Options, AtMost32GetsAndSets) {
  std::vector<std::string> args;
  for (int i = 0; i < 32; ++i) args.insert(args.end(), {"--get", "18"});
  CheckOptions o;
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_PASSED);
  args.insert(args.end(), {"--get", "18"});
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE);
}

// ---- feature names, as users type them -------------------------------------------------------

struct NameCase {
  const char* name;
  std::vector<DWORD> ids;  // the features it may mean
  bool near = false;       // unknown: these are the features near it
};

// A match answers either with the features meant or, for an unknown name, with those near it. Both
// lie in the same ids array, so the count that is not zero says how many to read and near says
// which kind they are.
std::vector<DWORD> Matched(const char* name, bool* near) {
  FeatureMatch match;
  MatchFeatureName(name, static_cast<DWORD>(strlen(name)), &match);
  *near = match.nNear > 0;
  // If both counts were set, the ids could not be told apart.
  EXPECT_TRUE(match.nIds == 0 || match.nNear == 0) << name;
  const DWORD count = match.nIds > 0 ? match.nIds : match.nNear;
  return std::vector<DWORD>(match.ids, match.ids + count);
}

// Case, underscores, hyphens, spaces and brackets do not matter. A name known in full wins over
// longer names it begins: "ZOOM" is 10 alone, while "zo" may still be 10 or 11. A start that fits
// several features returns them all, in ascending order, as the comparison is of ordered lists.
TEST(FeatureNames, AsUsersTypeThem) {
  // An unknown name is shortened until something begins with it: "zoomy" falls back to "zoom",
  // which starts the names of 10 and 11, and they are reported as near, not as matches. "xyz"
  // finds nothing even so. The last entry is longer than any name, to show that an overlong one is
  // turned down without a match.
  const NameCase cases[] = {
      {"18", {18}},
      {"40", {40}},
      {"Zoom (Abs)", {10}},
      {"zoom (abs)", {10}},
      {"ZOOM", {10}},
      {"zoom_absolute", {10}},
      {"zoom_relative", {11}},
      {"zoom_continuous", {11}},
      {"exposure_time_absolute", {4}},
      {"exposure_absolute", {4}},
      {"Exposure-Time", {4}},
      {"exposure_time_relative", {5}},
      {"focus", {6}},
      {"focus_auto", {16}},
      {"focus_automatic_continuous", {16}},
      {"white_balance_temperature", {24}},
      {"white_balance_temperature_auto", {30}},
      {"white_balance_automatic", {30}},
      {"White Balance Temp-Auto", {30}},
      {"auto_exposure", {2}},
      {"exposure_auto", {2}},
      {"exposure_dynamic_framerate", {3}},
      {"exposure_auto_priority", {3}},
      {"pan_absolute", {12}},
      {"pan_speed", {13}},
      {"blue_balance", {25}},
      {"hue", {20}},
      {"hue_automatic", {29}},
      {"scanning_mode", {1}},
      {"pantilt_relative", {13}},
      {"digital_multiplier_limit", {33}},
      {"analog_video_lock_status", {35}},
      // the start of one name only
      {"bright", {18}},
      {"SAT", {21}},
      {"power", {28}},
      {"white_balance_temperature_a", {30}},
      {"Auto-Exposure P", {3}},
      // the start of several
      {"zo", {10, 11}},
      {"white", {24, 25, 30, 31}},
      {"auto_exp", {2, 3}},
      {"exposure", {2, 3, 4, 5}},
      {"pan", {12, 13}},
      {"digital", {32, 33}},
      {"ga", {23, 27}},
      // none: the features its longest start begins
      {"brightnez", {18}, true},
      {"zoomy", {10, 11}, true},
      {"gammas", {23}, true},
      {"xyz", {}},
      {"qq", {}},
      {"", {}},
      {"brightness_and_then_some_more_words_past_the_room_any_name_has_to_spare", {}},
  };
  for (const NameCase& c : cases) {
    bool near = false;
    EXPECT_EQ(Matched(c.name, &near), c.ids) << c.name;
    EXPECT_EQ(near, c.near) << c.name;
  }
}

// Each name of the table, as it is spelled and in lower case, names its feature and no other.
TEST(FeatureNames, EveryNameOfTheTableNamesItsFeature) {
  // Going through the table by id means that a name added to it is tested too. It fails here if it
  // is also the full name of another feature.
  for (DWORD id = 0; id < FEATURE_NAME_COUNT; ++id) {
    char name[48];
    FeatureText(id, name, sizeof name);
    std::string lower = name;
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& typed : {std::string(name), lower}) {
      bool near = false;
      EXPECT_EQ(Matched(typed.c_str(), &near), std::vector<DWORD>{id}) << typed;
    }
  }
}

// ---- robustness -------------------------------------------------------------------------------

// A start request that does not return: the check names it in the watch's words (not its status
// as if it were an error number), and the checks after it are skipped, sending nothing more.
TEST(Robustness, ALostCameraIsNamedAndTheRestSkipped) {
  // What the watch knows is shared by the whole process: a camera lost in an earlier test would
  // make this one skip its start request.
  ResetRequestWatch();
  auto driver = std::make_shared<testsupport::FakeDriver>();
  // The request's thread can outlast the check that gave up on it, so the flag is held by a shared
  // pointer copied into the driver's answer.
  auto release = std::make_shared<std::atomic<bool>>(false);
  driver->answer = [release](const testsupport::DriverRequest& request) {
    // Just the start request hangs, looking at the flag every 5 ms. Any other request would be
    // answered at once, and so would be seen in the list of requests below.
    while (request.code == CAMREQ_START_STREAM && !*release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testsupport::DriverReply reply;
    reply.error = 31;
    return reply;
  };
  platform::RegisterDevice(u"CAM1:", driver);
  CheckRun run = {};
  Report report;
  ASSERT_TRUE(InitReport(&report, FALSE, FALSE));
  run.pReport = &report;
  run.pCamera = OpenCamera(u"CAM1:");
  ASSERT_NE(run.pCamera, nullptr);
  // One format with one interval is enough to give the check a stream to try to start.
  run.nFormats = 1;
  run.formats[0].wFormatType = FRAME_FORMAT_MJPEG;
  run.formats[0].wFrameIndex = 1;
  run.formats[0].nIntervals = 1;
  run.formats[0].dwIntervals[0] = 333333;
  ::testing::internal::CaptureStdout();
  // This takes about five seconds, the watch's limit for a request without a time-out of its own.
  CheckRobustness(&run);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(report.nResults, 3u);
  const std::string reasons[] = {"no stream to try it on: the start request did not return within 5 s",
                                 "skipped: the start request did not return",
                                 "skipped: the start request did not return"};
  // Only the check that met the hang fails. The two skipped ones warn, since they found out
  // nothing about the camera.
  const DWORD outcomes[] = {CHECK_FAIL, CHECK_WARN, CHECK_WARN};
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(report.pResults[i].szReason, reasons[i]) << report.pResults[i].szName;
    EXPECT_EQ(report.pResults[i].dwOutcome, outcomes[i]) << report.pResults[i].szName;
  }
  *release = true;  // the request ends (its thread frees what it holds)
  // The late answer must be in before the camera is closed and the devices are cleared. The 60
  // seconds turn an answer that never comes into a failed test, not an endless one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (AnsweredRequests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(AnsweredRequests(), 1u);
  {
    // The request list belongs to the driver's threads as well, so it is read under the driver's
    // lock. The block lets the lock go before the camera is closed.
    std::lock_guard<std::mutex> lock(driver->mutex);  // held by the driver while it answers
    EXPECT_EQ(driver->requests.size(), 1u) << "nothing sent after the start request";
  }
  CloseCamera(run.pCamera);
  FreeReport(&report);
  platform::ClearDevices();
  // The watch is reset again so that the tests after this one do not start with a lost camera.
  ResetRequestWatch();
}

// ---- frames -----------------------------------------------------------------------------------

class Frames : public ::testing::Test {
 protected:
  // This runs once, before the first SetUp(), so the library is registered by the time
  // InitImaging() is called.
  static void SetUpTestSuite() { platform::RegisterImagingLibrary(); }
  // If this fails the test's body is skipped, but TearDown() still runs.
  void SetUp() override { ASSERT_EQ(InitImaging(nullptr), S_OK); }
  void TearDown() override { ReleaseImaging(); }

  // A camera-shaped frame of a test pattern, width x height (with restart markers when asked).
  static testsupport::Bytes CameraFrame(int width, int height, int restart_interval = 0) {
    // The options below spell out the camera's shape because the plain helper is called without a
    // restart interval. There is no JFIF header and there are no Huffman tables, as is common in
    // motion JPEG, so whoever decodes the frame has to supply the standard tables.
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

  // The default size is that of the frames most tests here make. It is the size expected, not one
  // read from the frame, so passing another one tests the comparison.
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
  // An interval of 2 puts restart markers inside the scan, and these must not be taken for its
  // end.
  EXPECT_EQ(Inspect(CameraFrame(64, 48, 2)).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "restart markers";
}

TEST_F(Frames, WhatComesAfterTheEndDoesNotMatter) {
  testsupport::Bytes padded = CameraFrame(64, 48);
  // Zeros after the end-of-image marker, as when a frame lies in a larger buffer.
  padded.insert(padded.end(), 300, 0);
  EXPECT_EQ(Inspect(padded).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
  testsupport::Bytes stale = CameraFrame(64, 48);
  const testsupport::Bytes copy = stale;
  // The copy is needed because a vector cannot insert a range of itself. Starting at 2 leaves out
  // the start-of-image marker, so what follows the end is a run of header segments with markers of
  // their own.
  stale.insert(stale.end(), copy.begin() + 2, copy.begin() + 400);  // old bytes, markers and all
  EXPECT_EQ(Inspect(stale).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
}

TEST_F(Frames, ACutFrameIsNeverGood) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  // The longest cut still lacks two bytes, which is the whole end-of-image marker. Which of the
  // four verdicts comes out depends on the place of the cut; what matters is that none of them is
  // good.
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

// These verdicts come from looking at the bytes: all zeros is empty, and too few bytes, or a first
// segment that runs past them, is short.
TEST_F(Frames, TheProgramsOwnRefusals) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  testsupport::Bytes empty(frame.size(), 0);
  EXPECT_EQ(Inspect(empty).dwVerdict, static_cast<DWORD>(FRAME_EMPTY));
  EXPECT_EQ(Inspect(testsupport::Bytes(frame.begin(), frame.begin() + 5)).dwVerdict,
            static_cast<DWORD>(FRAME_SHORT));
  EXPECT_EQ(Inspect(testsupport::Bytes()).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  testsupport::Bytes runs_past = frame;
  // Offset 4 is the high byte of the first segment's length, after the two markers. With 0xFF
  // there the segment claims at least 65280 bytes.
  runs_past[4] = 0xFF;  // a first segment longer than the frame
  EXPECT_EQ(Inspect(runs_past).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  const testsupport::Picture grey = testsupport::Flat(64, 48, 128, 128, 128);
  // 97 is refused and 96 below is still decoded. The two frames differ in nothing else, so
  // together they pin the limit to the byte.
  testsupport::Bytes long_segment = testsupport::CameraFrame(grey, 80, 97);
  EXPECT_EQ(Inspect(long_segment).dwVerdict, static_cast<DWORD>(FRAME_LONG_SEGMENT));
  testsupport::Bytes longest = testsupport::CameraFrame(grey, 80, 96);
  EXPECT_EQ(Inspect(longest).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "S = 100 is decoded";
}

TEST_F(Frames, DecoderErrorAndWrongSize) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  // Forty bytes with an end-of-image marker put after them: the frame has an ending, so it does
  // not count as cut, and it is left to the decoder to refuse it. Its failing HRESULT, a negative
  // number, is kept in the verdict.
  testsupport::Bytes no_header(frame.begin(), frame.begin() + 40);
  no_header.push_back(0xFF);
  no_header.push_back(0xD9);
  FrameVerdict v = Inspect(no_header);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_DECODER_ERROR));
  EXPECT_LT(v.hr, 0);
  // The same frame is good at 64x48. The decoded size stays in the verdict, which is where the
  // text below gets its 64x48.
  v = Inspect(frame, 160, 120);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_WRONG_SIZE));
  char text[128];
  DescribeFrameVerdict(&v, 160, 120, text, sizeof text);
  EXPECT_STREQ(text, "wrong size: decodes to 64x48, not 160x120");
}

// Stream frames are judged with the stream worker's own rule: a frame it refuses fails with its
// reason in its words, a frame it shows fails only when the decoder warned (libjpeg's warning
// named), and passes otherwise, whatever size of the camera's it has and whatever follows its end.
TEST_F(Frames, StreamFramesAreJudgedAsTheWorkerJudgesThem) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  const DWORD n = static_cast<DWORD>(frame.size());
  testsupport::Bytes padded = frame;
  padded.insert(padded.end(), 300, 0);
  testsupport::Bytes twelve_bit = frame;
  for (const testsupport::Marker& m : testsupport::HeaderMarkers(frame)) {
    // In a baseline frame header the sample precision comes after the marker and the two length
    // bytes, at offset 4. Twelve bits there is more than the decoder takes.
    if (m.code == 0xC0) twelve_bit[m.offset + 4] = 12;
  }
  const testsupport::Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(frame.size() * 3 / 4));
  const testsupport::Bytes lost = damagedframes::WithoutScanStretch(frame, 100, 200);
  // The expected words come from a reference decode of the same bytes and are not typed in here,
  // so they follow whatever libjpeg says. ASSERT_FALSE makes sure that each damaged frame does
  // draw a complaint; otherwise the text compared could be empty.
  std::string twelve_bit_complaint, cut_complaint, lost_complaint;
  testsupport::Picture ignored;
  ASSERT_FALSE(ReferenceDecode(testsupport::Complete(twelve_bit), testsupport::PixelOrder::kBgr, &ignored,
                               &twelve_bit_complaint));
  ASSERT_FALSE(
      ReferenceDecode(testsupport::Complete(cut), testsupport::PixelOrder::kBgr, &ignored, &cut_complaint));
  ASSERT_FALSE(
      ReferenceDecode(testsupport::Complete(lost), testsupport::PixelOrder::kBgr, &ignored, &lost_complaint));
  struct Case {
    const char* what;
    testsupport::Bytes frame;
    // The format's largest frame in bytes. 0 sets no limit, a frame of exactly this length passes,
    // and one byte more is refused.
    DWORD max_length;
    DWORD verdict;
    // How the description has to begin; more may follow it.
    std::string text;
    DWORD trailing;
  };
  // The largest size offered is 96x64, or 6144 pixels, so up to 12288 are decoded and then found
  // to be the wrong size. 160x96 has 15360 and is refused, which is why its text differs from that
  // of the frame on its side.
  const Case cases[] = {
      {"a camera frame", frame, n, FRAME_GOOD, "good", 0},
      {"DQT first", testsupport::DqtFirstCameraFrame(testsupport::Pattern(64, 48)), 0, FRAME_GOOD, "good", 0},
      {"restart markers", CameraFrame(64, 48, 2), 0, FRAME_GOOD, "good", 0},
      {"padded", padded, 0, FRAME_GOOD, "good", 300},
      {"another size the camera offers", CameraFrame(96, 64), 0, FRAME_WRONG_SIZE,
       "wrong size: decodes to 96x64, not 64x48", 0},
      {"on its side", CameraFrame(48, 64), 0, FRAME_WRONG_SIZE, "wrong size: decodes to 48x64, not 64x48", 0},
      {"over twice the pixels of every size offered", CameraFrame(160, 96), 0, FRAME_WRONG_SIZE,
       "wrong size: 160x96, not 64x48, over twice the pixels of the largest size the camera offers", 0},
      {"past the largest frame", frame, n - 1, FRAME_TOO_LONG,
       "too long: " + std::to_string(n) + " bytes, past the format's largest frame of " +
           std::to_string(n - 1) + " bytes",
       0},
      {"12-bit samples", twelve_bit, 0, FRAME_DECODER_ERROR, "decoder error: " + twelve_bit_complaint, 0},
      {"a stretch of its scan lost", lost, 0, FRAME_DECODER_WARNING, "decoder warning: " + lost_complaint, 0},
      {"cut at three quarters", cut, 0, FRAME_TRUNCATED,
       "truncated (its data ends before the end-of-image marker), decoder warning: " + cut_complaint, 0},
  };
  // No camera is opened. Besides the format, the judgement is given just the list of sizes
  // offered.
  CameraDevice dev{};
  dev.nOfferedSizes = 2;
  dev.offeredSizes[0] = {64, 48};
  dev.offeredSizes[1] = {96, 64};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameFormat format{};
    format.dwWidth = 64;
    format.dwHeight = 48;
    format.dwMaxFrameSize = c.max_length;
    const DWORD length = static_cast<DWORD>(c.frame.size());
    FrameVerdict v;
    InspectStreamFrame(&dev, &format, c.frame.data(), length, &v);
    EXPECT_EQ(v.dwVerdict, c.verdict);
    char text[256];
    DescribeFrameVerdict(&v, 64, 48, text, sizeof text);
    // rfind from position 0 finds the text only at the very start, so this asks whether the
    // description begins with it.
    EXPECT_EQ(std::string(text).rfind(c.text, 0), 0u) << text << " (a count of warnings may follow)";
    EXPECT_EQ(v.dwTrailingBytes, c.trailing);

    // What the worker makes of the frame: good when it shows it at the stream's size without a
    // warning; a refusal in the same words.
    FrameSize sizes[STREAM_FRAME_SIZES];
    // StreamFrameSizes fills the array and returns how many it wrote, all while options is being
    // initialised. options keeps a pointer to sizes, so the array must live as long.
    const DecodeOptions options{g_pImagingFactory, sizes, StreamFrameSizes(&dev, &format, sizes), nullptr};
    IBitmapImage* bitmap = nullptr;
    FrameReport report;
    JudgeLentFrame(&options, c.max_length, sizeof(FrameReply), c.frame.data(), length, &bitmap, &report);
    // The check is stricter than the worker: a 96x64 frame is shown but is not good in a 64x48
    // stream. The comparison stops at a null bitmap, so the report's figures are looked at only
    // for a picture that was made.
    EXPECT_EQ(v.dwVerdict == FRAME_GOOD, bitmap != nullptr && report.decoder.nWarnings == 0 &&
                                             report.info.lWidth == 64 && report.info.lHeight == 48);
    // The bitmap belongs to the caller and is released before TearDown() lets imaging go.
    if (bitmap != nullptr) bitmap->Release();
    if (report.dwRefusal != REFUSED_NONE) {
      char told[256];
      DescribeFrameRefusal(&report, 64, 48, told, sizeof told);
      // A refused frame was not decoded to a picture, so no count of warnings follows and the two
      // texts must be equal to the last letter.
      EXPECT_STREQ(text, told);
    }
  }
}

TEST(FrameEnding, FollowsSegmentsToTheScanAndItsEnd) {
  // Read in order: start of image, a scan header of length 2 (the length bytes alone), data 12, FF
  // 00 for a stuffed FF, data 34, restart D0, data 56, a fill byte FF, and the end of image FF D9.
  const std::vector<uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF,
                                     0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};
  const DWORD n = static_cast<DWORD>(tiny.size());
  EXPECT_EQ(FrameEnding(tiny.data(), n), static_cast<DWORD>(FRAME_GOOD)) << "stuffing, a restart, fill";
  // The shortest cut keeps the start of image and the scan's marker, and the longest lacks just
  // the final D9. In between, the cuts fall inside the length, the stuffing and the restart
  // marker.
  for (DWORD cut = 4; cut < n; ++cut) {
    EXPECT_EQ(FrameEnding(tiny.data(), cut), static_cast<DWORD>(FRAME_TRUNCATED)) << cut;
  }
  std::vector<uint8_t> second_scan = tiny;
  // The insertion goes before the final FF D9, so the fill byte now stands ahead of the table's
  // marker. The table is empty (length 2), the second scan's header has length 3, and 77 is its
  // data.
  second_scan.insert(second_scan.end() - 2, {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x03, 0x00, 0x77});
  EXPECT_EQ(FrameEnding(second_scan.data(), static_cast<DWORD>(second_scan.size())),
            static_cast<DWORD>(FRAME_GOOD))
      << "a table and a second scan";
  // Damage is told from a cut by bytes that cannot be right where they stand, even when FF D9
  // closes the frame. A length of 1 cannot cover its own two bytes, and 0x3000 after the scan
  // reaches far past the end of the frame.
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
  // The rate is counted from the second frame: 20 to 120 is 100 ms for three gaps, so 30 a second.
  // With the first gap of 8 ms it would be four gaps in 108 ms, about 37 a second.
  const double arrivals[] = {12, 20, 53, 86, 120};  // a late first frame, then the stream's own pace
  const DWORD lengths[] = {500, 100, 900, 300, 700};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 5, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 30.0);
  EXPECT_DOUBLE_EQ(s.dGapMeanMs, 100.0 / 3);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 33);
  EXPECT_DOUBLE_EQ(s.dGapMaxMs, 34);
  // This is the deviation over all three gaps, not the sample's: dividing by two instead would
  // give 0.577.
  EXPECT_NEAR(s.dGapStdDevMs, 0.4714, 1e-4);
  EXPECT_EQ(s.dwBytesMin, 100u) << "bytes of every frame, the first included";
  EXPECT_EQ(s.dwBytesMedian, 500u);
  EXPECT_EQ(s.dwBytesMax, 900u);
  const DWORD four[] = {500, 100, 900, 300};
  // Sorted, the lengths are 100, 300, 500 and 900. The median is 300 and not the mean of the
  // middle two, 400, which no frame had.
  ComputeStreamStats(arrivals, four, 4, &s);
  EXPECT_EQ(s.dwBytesMedian, 300u) << "the lower of the middle two: a length that was sent";
}

// Dropping the first gap would leave nothing to measure here, so with two frames it is used after
// all.
TEST(Stats, TwoFramesGiveTheOneGap) {
  const double arrivals[] = {7, 57};
  const DWORD lengths[] = {1, 2};
  StreamStats s = {};
  ComputeStreamStats(arrivals, lengths, 2, &s);
  EXPECT_DOUBLE_EQ(s.dFps, 20.0);
  EXPECT_DOUBLE_EQ(s.dGapMinMs, 50);
}

// A rate needs two arrivals. Below that the gap figures are 0, not the result of dividing by no
// gaps, while the lengths are still taken from the one frame.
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
  // The figure set beforehand must be gone afterwards. With a count of 0 the null arrays are not
  // to be read.
  none.dwBytesMax = 5;
  ComputeStreamStats(nullptr, nullptr, 0, &none);
  EXPECT_EQ(none.dwBytesMax, 0u);
  EXPECT_EQ(none.dFps, 0.0);
}

// Bytes after a frame's end are counted (frames with some, in all, the most), not judged.
TEST(Stats, BytesAfterTheEndAreCounted) {
  // CountFrameVerdict adds to what is there already, so the statistics have to start from zero.
  StreamStats s = {};
  s.nAsked = s.nFrames = 3;
  char text[512];
  DescribeStreamStats(&s, text, sizeof text);
  EXPECT_EQ(std::string(text).find("after the end"), std::string::npos) << "named only when there are some";
  // The middle frame ends where its bytes end: it is one of the three good frames but not one of
  // the two with trailing bytes.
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

// 333333 units of 100 ns are a shade under a thirtieth of a second, and rounding to two decimals
// hides the 30.00003 this gives. Zeros at the end are dropped, so 7.50 is written 7.5.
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
  // Neither extreme is a usable interval, and both give the rate 0, which callers can test for.
  EXPECT_EQ(IntervalFps(0), 0.0);
  EXPECT_EQ(IntervalFps(0xFFFFFFFFu), 0.0);
}

// ---- the rate judgement -----------------------------------------------------------------------

// frames arrivals gap_ms apart, from first_ms on.
std::vector<double> Paced(DWORD frames, double gap_ms, double first_ms = 5) {
  std::vector<double> arrivals;
  // Each arrival is worked out from the first one, so rounding errors do not add up along the
  // list.
  for (DWORD i = 0; i < frames; ++i) arrivals.push_back(first_ms + i * gap_ms);
  return arrivals;
}

// The median gap is compared with the interval asked for, so single hiccups do not count. 9 % off
// still passes and 11 % does not, whether slow or fast. The text gives the number of gaps, one
// fewer than the frames.
TEST(Rate, TheMedianGapAgainstTheInterval) {
  std::vector<double> hiccups = Paced(31, 1000.0 / 30);
  hiccups[1] = hiccups[0] + 2;  // a late first frame: the next comes at once
  // Moving every arrival from the tenth on by one interval doubles a single gap, to 66.7 ms, and
  // leaves the later ones as they were.
  for (size_t i = 10; i < hiccups.size(); ++i) hiccups[i] += 1000.0 / 30;  // a frame dropped
  // This makes one gap of 0 and doubles the next. In all five of the 30 gaps are off, and the
  // median is still 33.3 ms.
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
    char reason[256] = "x";
    // In the case "all at once" the median gap is 0, from which no rate can be worked out, so that
    // failure has words of its own.
    EXPECT_EQ(JudgeRate(c.arrivals.data(), static_cast<DWORD>(c.arrivals.size()), c.interval, reason,
                        sizeof reason),
              c.outcome)
        << c.what;
    EXPECT_STREQ(reason, c.reason) << c.what;
  }
}

// Without an interval there is nothing to compare with, and without a frame nothing to compare.
// Both return CHECK_OUTCOMES, which differs from the warning given for one frame.
TEST(Rate, NothingToJudge) {
  const std::vector<double> arrivals = Paced(30, 33);
  char reason[64];
  EXPECT_EQ(JudgeRate(arrivals.data(), 30, STREAM_INTERVAL_NONE, reason, sizeof reason),
            static_cast<DWORD>(CHECK_OUTCOMES))
      << "no interval asked for";
  EXPECT_EQ(JudgeRate(nullptr, 0, 333333, reason, sizeof reason), static_cast<DWORD>(CHECK_OUTCOMES))
      << "no frame";
}

// ---- the request watch ------------------------------------------------------------------------

TEST(Watch, LimitsAndWords) {
  // The watch allows a request its own time-out and 2 s more: 10000 gives 12000 and 1500 gives
  // 3500. A request without a time-out gets 5 s.
  EXPECT_EQ(WatchLimit(FRAME_TIME_LIMIT), 12000u);
  EXPECT_EQ(WatchLimit(0), 5000u);
  EXPECT_EQ(WatchLimit(1500), 3500u);
  ResetRequestWatch();
  EXPECT_FALSE(CameraLost());
  EXPECT_STREQ(LostCameraReason(), "");
  LoseCamera("the next-frame request", FRAME_TIME_LIMIT);
  // The second loss changes nothing until the watch is reset, so the reason names the request that
  // hung first and not one that suffered from it.
  LoseCamera("the stop request", 0);  // the first word stands
  EXPECT_TRUE(CameraLost());
  EXPECT_STREQ(LostCameraReason(), "the next-frame request did not return within 12 s (time-out 10000 ms)");
  EXPECT_STREQ(LostRequestName(), "the next-frame request");
  ResetRequestWatch();
  LoseCamera("the start request", 0);
  // With no time-out the bracket is left out, and 3500 ms below is written as 3.5 s.
  EXPECT_STREQ(LostCameraReason(), "the start request did not return within 5 s");
  ResetRequestWatch();
  LoseCamera("the still request", 1500);
  EXPECT_STREQ(LostCameraReason(), "the still request did not return within 3.5 s (time-out 1500 ms)");
  ResetRequestWatch();
}

// Once the camera is lost, a session sends it nothing more: every call fails at once (this
// handle would fail any request that did go out).
TEST(Watch, ALostCameraIsAskedNothingMore) {
  ResetRequestWatch();
  LoseCamera("the next-frame request", FRAME_TIME_LIMIT);
  StreamSession session;
  EXPECT_EQ(StartSession(&session, INVALID_HANDLE_VALUE, MakeFormatSelector(1, 1), 333333), SESSION_LOST);
  // The -1 shows that a refused call still sets the time it took, to 0.
  double took = -1;
  EXPECT_EQ(NextSessionFrame(&session, &took), SESSION_LOST);
  EXPECT_EQ(took, 0.0);
  EXPECT_EQ(StopSession(&session), SESSION_LOST);
  // The calls were turned back before a request was made, so none is counted as answered.
  EXPECT_EQ(AnsweredRequests(), 0u);
  ResetRequestWatch();
  // After the reset the start request does go out and fails on the invalid handle. That is an
  // ordinary failure and not a lost camera, and it counts as one answered request.
  EXPECT_NE(StartSession(&session, INVALID_HANDLE_VALUE, MakeFormatSelector(1, 1), 333333), SESSION_LOST)
      << "a new run asks again";
  EXPECT_EQ(AnsweredRequests(), 1u);
}

// ---- the longer feature list ------------------------------------------------------------------

// A driver answering the feature list of two entries, then the reply given; the details of the
// second entry as the exerciser reads them.
struct DetailsCase {
  const char* why;
  DWORD returned_extra;  // bytes past the list the reply claims
  DWORD count;           // the count the reply gives
  DWORD second_id;       // the id of the second entry's details
  BOOL read;
};

// The longer reply is used only if it is complete and matches the list already read: the same
// count, and details carrying the id of the entry asked about. Otherwise the read reports FALSE.
TEST(FeatureDetails, TakenOnlyWhenTheWholeLongerListAgreesWithTheList) {
  const FeatureEntry entries[] = {{18, 0, -64, 64}, {2, 0, 0, 3}};
  // The first menu word, 0x0A, has bits 1 and 3 set.
  const FeatureDetails want = {2, FEATURE_DETAIL_MENU | FEATURE_DETAIL_INACTIVE, 1, {0x0A, 0}};
  const DetailsCase cases[] = {
      {"the longer list", 40, 2, 2, TRUE},
      {"the list alone", 0, 2, 2, FALSE},
      {"a reply short of the longer list", 39, 2, 2, FALSE},
      {"another count", 40, 3, 2, FALSE},
      {"details of another feature", 40, 2, 27, FALSE},
  };
  for (const DetailsCase& c : cases) {
    auto driver = std::make_shared<testsupport::FakeDriver>();
    // The buffer holds the full reply in each case, and only the length claimed differs. A reply
    // of 39 extra bytes must therefore be turned down for its length, as its contents look right.
    std::vector<BYTE> reply(FEATURE_DETAILED_LIST_SIZE(2), 0);
    memcpy(reply.data(), &c.count, 4);
    memcpy(reply.data() + 4, entries, sizeof entries);
    FeatureDetails second = want;
    second.dwFeature = c.second_id;
    // The details start where the plain list ends, one for each entry in the list's order, so the
    // second lies one FeatureDetails further on.
    memcpy(reply.data() + FEATURE_LIST_SIZE(2) + sizeof second, &second, sizeof second);
    testsupport::DriverReply answer;
    answer.data = reply;
    answer.returned = FEATURE_LIST_SIZE(2) + c.returned_extra;
    driver->script.push_back(answer);
    platform::RegisterDevice(u"CAM1:", driver);
    CameraDevice* dev = OpenCamera(u"CAM1:");
    ASSERT_NE(dev, nullptr) << c.why;
    // The list as the caller read it earlier, always of two entries, so the case that replies with
    // 3 contradicts it.
    BYTE list_bytes[FEATURE_LIST_SIZE(2)];
    const DWORD two = 2;
    memcpy(list_bytes, &two, 4);
    memcpy(list_bytes + 4, entries, sizeof entries);
    FeatureDetails got = {};
    // Index 1 is the second entry, feature 2.
    EXPECT_EQ(ReadFeatureDetails(dev, reinterpret_cast<const FeatureList*>(list_bytes), 1, &got), c.read)
        << c.why;
    ASSERT_EQ(driver->requests.size(), 1u) << c.why;
    EXPECT_EQ(driver->requests[0].code, CAMREQ_FEATURE_LIST) << c.why;
    // The request asks for room for the whole longer list, even when the driver then returns the
    // plain one. One request is sent, with no second try after a reply that is not taken.
    EXPECT_EQ(driver->requests[0].out_size, FEATURE_DETAILED_LIST_SIZE(2)) << c.why;
    if (c.read) {
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << c.why;
    }
    // The next case registers its own driver under the same name, so the camera is closed and the
    // device removed first.
    CloseCamera(dev);
    platform::ClearDevices();
  }
}

TEST(FeatureDetails, MenuValuesCountFromTheMinimum) {
  // Bit n stands for the minimum plus n. With a minimum of 10, bits 1 and 3 of the first word are
  // 11 and 13, and the top bit of the second word is bit 63, the value 73.
  const FeatureDetails menu = {2, FEATURE_DETAIL_MENU, 1, {0x0000000Au, 0x80000000u}};
  const FeatureDetails no_menu = {2, 0, 1, {0x0000000Au, 0}};
  EXPECT_TRUE(MenuHasValue(&menu, 10, 11));
  EXPECT_TRUE(MenuHasValue(&menu, 10, 13));
  EXPECT_TRUE(MenuHasValue(&menu, 10, 10 + 63));
  EXPECT_FALSE(MenuHasValue(&menu, 10, 12));
  // 9 lies one below the minimum and must be turned down before it becomes a bit number. 74 would
  // be bit 64, past the two words.
  EXPECT_FALSE(MenuHasValue(&menu, 10, 9)) << "below the minimum";
  EXPECT_FALSE(MenuHasValue(&menu, 10, 10 + 64)) << "past what the bits tell";
  // Bits 1 and 3 are set here as well, but without FEATURE_DETAIL_MENU they mean nothing.
  EXPECT_FALSE(MenuHasValue(&no_menu, 10, 11)) << "no menu";
}

}  // namespace
