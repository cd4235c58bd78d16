// Start-up and shut-down through the real WinMain: the start-up checks with their messages
// and exit code, the command line's frame size, and a normal close.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "entry/install.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/windows.h"
#include "resources/resource.h"
#include "tests/app/app_harness.h"

namespace {

using apptest::InstallCamera;
using apptest::Mjpeg;
using apptest::ProfileWith;
using apptest::RunApp;

// Runs the whole program against a simulated camera and checks how it starts and how it ends. A
// test installs a camera, sometimes sets the decoder list, then calls RunApp with a command line
// and examines the exit code, the message boxes and whether the script ran. The camera has to be
// in place before RunApp, because the program opens it during start-up. A script given to RunApp
// works while the main window exists, and the camera's own counters and recorded requests confirm
// what the program did to it.
const uint32_t k30fps = 333333;
// Intervals count units of 100 ns: 10,000,000 / 666,666 is about 15 frames a second, and 333,333
// gives about 30.
const uint32_t k15fps = 666666;

// Each call returns a fresh profile, so a test can spoil its own copy. The command-line cases
// depend on sizes 1 to 4 being present and 5 being absent.
simcam::Profile FourSizes() {
  return ProfileWith({Mjpeg(1, 160, 120, {k30fps, k15fps}), Mjpeg(2, 176, 144, {k30fps, k15fps}),
                      Mjpeg(3, 320, 240, {k30fps, k15fps}), Mjpeg(4, 352, 288, {k30fps, k15fps})});
}

// A start-up failure ends WinMain with 16 after exactly one box: no owner, "Ocularo2", OK.
void ExpectStartupFailure(const apptest::AppResult& run, const std::u16string& text) {
  EXPECT_EQ(run.exit_code, 16);
  EXPECT_FALSE(run.script_ran) << "no main window is made";
  // Stops here on a wrong count, since boxes[0] below would not exist in an empty list. It leaves
  // only this helper; the calling test goes on with its remaining checks.
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, text);
  EXPECT_EQ(run.boxes[0].caption, u"Ocularo2");
  EXPECT_EQ(run.boxes[0].owner, nullptr);
  EXPECT_EQ(run.boxes[0].type, MB_OK);
}

TEST(Startup, NoCameraShowsTheOpenErrorAndEnds16) {
  std::string error;
  ASSERT_TRUE(InstallCameraFromSetting("none", &error)) << error;
  // What the platform reports for a device name with no driver behind it.
  HANDLE probe = CreateFileW(u"CAM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(probe, INVALID_HANDLE_VALUE);
  // Read directly after the failed open, before another call can replace the thread's last error.
  // The message must then show this same code in decimal.
  const DWORD expected = GetLastError();
  ASSERT_NE(expected, 0u);

  ExpectStartupFailure(RunApp(u""), u"Can't open camera driver.\r\nError code = " +
                                        apptest::U16(std::to_string(expected)) +
                                        u"\r\nIs the camera plugged in?\r\n");
}

TEST(Startup, CameraThatRefusesToOpenShowsItsError) {
  simcam::Profile p = FourSizes();
  // This constant is 1167, the number the message has to show; the camera is installed here but
  // its open fails.
  p.open_error = ERROR_DEVICE_NOT_CONNECTED;
  InstallCamera(p);
  ExpectStartupFailure(RunApp(u""),
                       u"Can't open camera driver.\r\nError code = 1167\r\nIs the camera plugged in?\r\n");
}

TEST(Startup, NoJpegDecoderShowsTheExactTextAndEnds16) {
  setenv("OCULARO_DECODERS", "", 1);
  auto cam = InstallCamera(FourSizes());
  ExpectStartupFailure(RunApp(u"2"),
                       u"JPEG decoder not included in this build of the operating sytsem.\r\n"
                       u"JPEG support is required by this test application");
  // The decoder check comes before streaming, so the camera has had no start request.
  EXPECT_EQ(cam->counters().start_requests, 0u);
}

TEST(Startup, DecoderListWithoutJpegIsNoJpegDecoder) {
  // A list that names other decoders must fail in the same way as one that names none.
  setenv("OCULARO_DECODERS", "PNG,BMP", 1);
  InstallCamera(FourSizes());
  ExpectStartupFailure(RunApp(u""),
                       u"JPEG decoder not included in this build of the operating sytsem.\r\n"
                       u"JPEG support is required by this test application");
}

TEST(Startup, CameraWithNoFormatsShowsMessageCWithZero) {
  auto cam = InstallCamera(ProfileWith({}));
  ExpectStartupFailure(
      RunApp(u""), u"The driver reports no format supported or an error getting formats.\r\nError code = 0");
  EXPECT_EQ(cam->counters().start_requests, 0u);
}

// The format request fails with ERROR_GEN_FAILURE (31), yet the box shows 0: the request's own
// error does not reach the text, so the result looks the same as an empty format list.
TEST(Startup, FailingFormatRequestShowsMessageCWithZero) {
  simcam::Profile p = FourSizes();
  simcam::RequestFault fault;
  fault.code = CAMREQ_VIDEO_FORMAT;
  fault.error = ERROR_GEN_FAILURE;
  p.request_faults.push_back(fault);
  InstallCamera(p);
  ExpectStartupFailure(
      RunApp(u""), u"The driver reports no format supported or an error getting formats.\r\nError code = 0");
}

TEST(Startup, FirstFormatNotMjpegShowsMessageDWithItsType) {
  simcam::Profile p = FourSizes();
  // The type is printed in the message, so the 4 set here is the 4 expected in the text below.
  p.formats[0].type = 4;
  auto cam = InstallCamera(p);
  ExpectStartupFailure(RunApp(u""),
                       u"This test program only supports MJPEG stream formats.\r\n"
                       u"The driver reports format 4 supported\r\n");
  EXPECT_EQ(cam->counters().start_requests, 0u);
}

TEST(Startup, OnlyTheFirstFormatsTypeCounts) {
  simcam::Profile p = FourSizes();
  p.formats[2].type = 4;  // a later record of another type is not examined
  InstallCamera(p);
  apptest::AppResult run = RunApp(u"");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.script_ran);
  EXPECT_TRUE(run.boxes.empty());
}

// Calls WinMain directly instead of through RunApp, so the test has to collect the message boxes
// itself.
TEST(Startup, ImagingLibraryThatCannotBeCreatedShowsMessageB) {
  // The imaging library is not registered: the factory cannot be created.
  InstallCamera(FourSizes());
  apptest::AppResult run;
  // Answering IDOK lets the program continue without a user. The hook holds a reference to the
  // local run, so it must be removed before run goes out of scope.
  platform::SetMessageBoxHook([&run](const platform::MessageBoxRecord& box) {
    run.boxes.push_back(box);
    return IDOK;
  });
  // WinMain takes a writable command line, which a string literal could not supply.
  std::u16string line;
  run.exit_code =
      WinMain(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000)), nullptr, line.data(), SW_SHOW);
  platform::SetMessageBoxHook(nullptr);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.exit_code, 16);
  const std::u16string text = run.boxes[0].text;
  // Ends in a minus sign because a failing HRESULT has its top bit set and prints as a negative
  // signed number: 0x80040154 would appear as -2147221164. The digits themselves are left open.
  const std::u16string head = u"An error occured loading the imaging library.\r\nError code = -";
  const std::u16string tail = u"\r\nIs the imaging component in this build of Windows CE?\r\n";
  // Strictly greater, so that at least one digit stands between head and tail.
  ASSERT_GT(text.size(), head.size() + tail.size()) << "a negative HRESULT is shown";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(run.boxes[0].caption, u"Ocularo2");
}

TEST(Startup, CloseEndsWithZeroAndClosesTheCamera) {
  auto cam = InstallCamera(FourSizes());
  // Waiting for the start request makes sure there is a stream to stop; otherwise the window could
  // close before the worker had begun, and the stop count below would depend on timing.
  apptest::AppResult run = RunApp(u"", [&](HWND) { EXPECT_TRUE(apptest::WaitForStarts(*cam, 1)); });
  EXPECT_TRUE(run.script_ran);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(cam->counters().stop_requests, 1u);
  EXPECT_EQ(cam->counters().closes, 1u);
  EXPECT_FALSE(cam->streaming());
}

TEST(Startup, ExitCommandEndsWithZero) {
  auto cam = InstallCamera(FourSizes());
  apptest::AppResult run = RunApp(
      u"",
      [&](HWND hwnd) {
        EXPECT_TRUE(apptest::WaitForStarts(*cam, 1));
        // Posted rather than sent, so the call returns at once and the message loop handles the
        // command later. With close_after false the harness does not close the window, so the exit
        // command itself must end the program.
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
      },
      /*close_after=*/false);
  EXPECT_TRUE(run.script_ran);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(cam->counters().stop_requests, 1u);
  EXPECT_EQ(cam->counters().closes, 1u);
}

struct CommandLineCase {
  const char16_t* line;
  uint32_t frame_index;
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // characters GoogleTest accepts there.
  const char* name;
};
// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// The frame size of the first stream, as the camera sees it in its start request. A size the
// camera has is started on without a word on standard error (SizeMenu/EmptyRecord has the line
// for one it has not).
TEST_P(CommandLine, SelectsTheFirstFrameSize) {
  auto cam = InstallCamera(FourSizes());
  // Stays 0 if the script gives up early. No case expects 0, so the comparison after the run then
  // fails as well.
  uint32_t seen = 0;
  ::testing::internal::CaptureStderr();
  apptest::AppResult run = RunApp(GetParam().line, [&](HWND) {
    // Guards starts[0] below. A failed ASSERT here leaves only the lambda, and the program still
    // shuts down normally.
    ASSERT_TRUE(apptest::WaitForStarts(*cam, 1));
    std::vector<apptest::StartSeen> starts = apptest::StartRequests(*cam);
    seen = starts[0].frame_index;
    EXPECT_EQ(starts[0].format_index, 1u);
    // The program's own choice must agree with what the camera was asked for.
    EXPECT_EQ(g_wFrameIndex, GetParam().frame_index);
  });
  // Ends the capture begun before the run, so err holds only what was written in between.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(seen, GetParam().frame_index);
  EXPECT_EQ(err.find("ocularo: frame size"), std::string::npos) << err;
}

// Traced through: 65538 - 65536 leaves 2, which selects size 2. 65536 leaves 0 and -1 becomes
// 65535; neither selects a record, so both fall back to size 1, as do text without a number and an
// empty line.
INSTANTIATE_TEST_SUITE_P(Startup, CommandLine,
                         ::testing::Values(CommandLineCase{u"", 1, "Empty"}, CommandLineCase{u"0", 1, "Zero"},
                                           CommandLineCase{u"2", 2, "Two"}, CommandLineCase{u"4", 4, "Four"},
                                           // only the low 16 bits count
                                           CommandLineCase{u"65536", 1, "Wraps65536ToZero"},
                                           CommandLineCase{u"65538", 2, "Wraps65538ToTwo"},
                                           CommandLineCase{u"abc", 1, "NotANumber"},
                                           CommandLineCase{u"  3", 3, "LeadingSpaces"},
                                           CommandLineCase{u"3 x", 3, "TrailingText"},
                                           // past the 15 records: the first size (5 to 15 select
                                           // an empty record: SizeMenu/EmptyRecord)
                                           CommandLineCase{u"16", 1, "PastTheRecordSlots"},
                                           CommandLineCase{u"-1", 1, "MinusOneIs65535"}),
                         [](const ::testing::TestParamInfo<CommandLineCase>& param) {
                           return param.param.name;
                         });

}  // namespace
