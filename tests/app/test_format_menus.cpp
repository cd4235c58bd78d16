// The Image Size and Image Rate submenus, rebuilt whenever a popup opens, and the check
// marks of Stop Drawing and Detect Motion.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "platform/windows.h"
#include "resources/resource.h"
#include "tests/app/app_harness.h"

namespace {

using apptest::InstallCamera;
using apptest::IsChecked;
using apptest::MenuText;
using apptest::Mjpeg;
using apptest::ProfileWith;
using apptest::RunApp;
using apptest::StartRequests;
using apptest::WaitForStarts;

// SendMessageW returns only after the window procedure has handled the command, so tests can check
// the program's globals on the next line. The stream starts on another thread and needs
// WaitForStarts.
LRESULT Command(HWND hwnd, WORD id) { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
// Sends the message a popup causes when it opens, without showing a menu; the handler tells the
// popups apart by the handle in wParam.
LRESULT InitPopup(HWND hwnd, HMENU popup) {
  return SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
}

// Separators count as positions: Start 0, Stop 1, separator 2, Image Size 3, Image Rate 4. A
// change to the menu resource moves these numbers.
HMENU SizeMenu(HWND hwnd) { return GetSubMenu(apptest::CameraMenu(hwnd), 3); }
HMENU RateMenu(HWND hwnd) { return GetSubMenu(apptest::CameraMenu(hwnd), 4); }

// Positions that carry a check mark.
std::vector<int> Checked(HMENU menu) {
  std::vector<int> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    if (IsChecked(menu, i)) out.push_back(i);
  }
  return out;
}

// The defaulted comparison covers both id and text, so comparing two vectors checks number, order,
// command ids and labels at once.
struct Item {
  UINT id;
  std::u16string text;
  bool operator==(const Item&) const = default;
};
std::vector<Item> Items(HMENU menu) {
  std::vector<Item> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i)
    out.push_back(Item{GetMenuItemID(menu, i), MenuText(menu, i)});
  return out;
}
// GoogleTest finds this by argument type and uses it to print items when a comparison fails. The
// narrowing of the text suits ASCII labels only.
void PrintTo(const Item& item, std::ostream* os) {
  *os << item.id << " \"" << std::string(item.text.begin(), item.text.end()) << "\"";
}

// The sizes have 2, 3, 4 and 1 intervals, so the default rate index 3 exists on the third size
// only. The tests of missing rates and of the size change depend on that.
simcam::Profile FourSizes() {
  return ProfileWith({Mjpeg(1, 160, 120, {333333, 666666}), Mjpeg(2, 176, 144, {333333, 666666, 1000000}),
                      Mjpeg(3, 320, 240, {333333, 666666, 1000000, 2000000}), Mjpeg(4, 640, 480, {333333})});
}

const std::vector<Item> kFourSizeItems = {
    {200, u"&1  160 x 120"}, {201, u"&2  176 x 144"}, {202, u"&3  320 x 240"}, {203, u"&4  640 x 480"}};

// Command line "3" picks frame index 3, which counts from 1, so the check mark belongs at menu
// position 2.
TEST(SizeMenu, OpeningTheCameraMenuListsEverySizeOnceWithTheCurrentChecked) {
  InstallCamera(FourSizes());
  apptest::AppResult run = RunApp(u"3", [&](HWND hwnd) {
    HMENU sizes = SizeMenu(hwnd);
    ASSERT_NE(sizes, nullptr);
    // Before any popup opened: the resource's placeholder.
    EXPECT_EQ(Items(sizes), (std::vector<Item>{{200, u"1"}}));

    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    EXPECT_EQ(Items(sizes), kFourSizeItems);
    EXPECT_EQ(Checked(sizes), std::vector<int>{2});

    // Reopening rebuilds without duplicates, by the menu and by the message itself.
    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    EXPECT_EQ(InitPopup(hwnd, apptest::CameraMenu(hwnd)), 0);
    EXPECT_EQ(InitPopup(hwnd, apptest::CameraMenu(hwnd)), 0);
    EXPECT_EQ(Items(sizes), kFourSizeItems);
    EXPECT_EQ(Checked(sizes), std::vector<int>{2});

    // The check mark follows the choice.
    Command(hwnd, 200);
    // The marks are set when the popup is rebuilt, so the message has to come before they are
    // read. Command 200 is the first size, position 0.
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(Items(sizes), kFourSizeItems);
    EXPECT_EQ(Checked(sizes), std::vector<int>{0});
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The label is made with whole numbers in two steps: the interval over 10000 gives milliseconds,
// and 1000 over those gives the rate. So 166666 becomes 16 ms and 62 fps rather than 60, 1333333
// becomes 133 ms and 7 fps, and 20000000 becomes 2000 ms and 0 fps.
TEST(RateMenu, LabelsAreWholeMillisecondsIntoAThousand) {
  // 1/30 s, 1/15 s, 1/60 s, 2/15 s, 1/10 s, 1/5 s, 2 s, 3 s.
  const std::vector<uint32_t> intervals = {333333,  666666,  166666,   1333333,
                                           1000000, 2000000, 20000000, 30000000};
  auto cam = InstallCamera(ProfileWith({Mjpeg(1, 160, 120, intervals)}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    EXPECT_EQ(InitPopup(hwnd, apptest::CameraMenu(hwnd)), 0);
    HMENU rates = RateMenu(hwnd);
    EXPECT_EQ(Items(rates), (std::vector<Item>{{400, u"30 fps"},
                                               {401, u"15 fps"},
                                               {402, u"62 fps"},
                                               {403, u"7 fps"},
                                               {404, u"10 fps"},
                                               {405, u"5 fps"},
                                               {406, u"0 fps"},
                                               {407, u"0 fps"}}));
    // The default rate index is 3.
    EXPECT_EQ(Checked(rates), std::vector<int>{3});
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    EXPECT_EQ(StartRequests(*cam)[0].interval, 1333333u);

    Command(hwnd, 401);
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(GetMenuItemCount(rates), 8);
    EXPECT_EQ(Checked(rates), std::vector<int>{1});
  });
  EXPECT_EQ(run.exit_code, 0);
}

// Below 10000 units the whole milliseconds would be 0 and could not be divided by, so the rate is
// 10000000 over the interval: 5000 gives 2000, 9999 gives 1000 (cut from 1000.1) and 1 gives
// 10000000. 10000 is exactly 1 ms and takes the usual way, while 0 has no rate and shows a
// question mark.
TEST(RateMenu, IntervalsUnderAMillisecondGetTheExactRate) {
  const std::vector<uint32_t> intervals = {5000, 9999, 10000, 333333, 1, 0};
  InstallCamera(ProfileWith({Mjpeg(1, 160, 120, intervals)}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(Items(RateMenu(hwnd)), (std::vector<Item>{{400, u"2000 fps"},
                                                        {401, u"1000 fps"},
                                                        {402, u"1000 fps"},
                                                        {403, u"30 fps"},
                                                        {404, u"10000000 fps"},
                                                        {405, u"? fps"}}));
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The rate index is kept across size changes, even where the new size has no such interval. The
// start request then carries STREAM_INTERVAL_NONE instead of a neighbouring rate.
TEST(RateMenu, RateIndexPastTheSizesIntervalsChecksNothingAndStartsWithNoInterval) {
  auto cam = InstallCamera(FourSizes());
  apptest::AppResult run = RunApp(u"1", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    EXPECT_EQ(StartRequests(*cam)[0].interval, STREAM_INTERVAL_NONE);
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(Items(RateMenu(hwnd)), (std::vector<Item>{{400, u"30 fps"}, {401, u"15 fps"}}));
    EXPECT_TRUE(Checked(RateMenu(hwnd)).empty());

    // A size with four intervals has a rate index 3; back on the size with two, none again.
    Command(hwnd, 202);
    // Starts are counted over the whole run, so each change of size waits for one more than the
    // last.
    ASSERT_TRUE(WaitForStarts(*cam, 2));
    EXPECT_EQ(StartRequests(*cam)[1].interval, 2000000u);
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(GetMenuItemCount(RateMenu(hwnd)), 4);
    EXPECT_EQ(Checked(RateMenu(hwnd)), std::vector<int>{3});

    Command(hwnd, 200);
    ASSERT_TRUE(WaitForStarts(*cam, 3));
    EXPECT_EQ(StartRequests(*cam)[2].interval, STREAM_INTERVAL_NONE);
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(GetMenuItemCount(RateMenu(hwnd)), 2);
    EXPECT_TRUE(Checked(RateMenu(hwnd)).empty());
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The rate commands run from 400 to 409, so there is room for ten items whatever count the camera
// reports.
TEST(RateMenu, ARecordClaimingMoreThanTenIntervalsListsTen) {
  simcam::FormatDef f =
      Mjpeg(1, 160, 120, {100000, 111111, 125000, 142857, 166666, 200000, 250000, 333333, 400000, 500000});
  // Changes only the count the camera reports; the record still holds the ten intervals above.
  f.claimed_intervals = 12;
  auto cam = InstallCamera(ProfileWith({f}));
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    // The program's table keeps the claimed count, so code that walks the intervals must limit it
    // itself.
    ASSERT_EQ(g_VideoFormats[0].nIntervals, 12u) << "the camera claims twelve";
    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    HMENU rates = RateMenu(hwnd);
    ASSERT_EQ(GetMenuItemCount(rates), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetMenuItemID(rates, i), 400u + i);
    // The tenth interval, 500000, is 50 ms and so 20 fps: the last real entry is listed, not
    // dropped by the limit.
    EXPECT_EQ(MenuText(rates, 9), u"20 fps");
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The frame index the request asked for (the high half of its selector).
uint32_t FrameIndexAsked(const simcam::RequestRecord& request) {
  FormatRequest asked{};
  // Input of another size leaves the request zeroed, giving index 0, which matches none of the
  // expected values 5 and 15.
  if (request.input.size() == sizeof asked) std::memcpy(&asked, request.input.data(), sizeof asked);
  return asked.dwSelector >> 16;
}

// A size past the camera's four but within the 15 records selects an empty record, whether it
// comes from the menu's command 214 or from the command line; a start on one says so on
// standard error.
struct EmptyRecordCase {
  // One way to reach an empty record. frame_index is what the program should hold afterwards:
  // command 214 gives 214 - 200 + 1 = 15, and a command line gives its own number.
  const char* name;
  const char16_t* command_line;
  WORD command;  // 0: none
  WORD frame_index;
  const char* told;  // the line on standard error at the start, or nullptr for none
};
void PrintTo(const EmptyRecordCase& c, std::ostream* os) { *os << c.name; }

class EmptyRecord : public ::testing::TestWithParam<EmptyRecordCase> {};

// How many times line occurs in text.
int Occurrences(const std::string& text, const std::string& line) {
  int n = 0;
  // Continues after the whole match, so overlapping matches are not counted. line must not be
  // empty, or the search would never move on.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// The start-up's line about the frame size, as the program words it, with its number.
const char kEmptySizeLine[] = "is past the camera's";

// Standard error is captured around the whole run, because the message is written at start-up,
// before the script begins.
TEST_P(EmptyRecord, ChecksNoSizeListsNoRateAndStreamsNothing) {
  const EmptyRecordCase& c = GetParam();
  auto cam = InstallCamera(FourSizes());
  ::testing::internal::CaptureStderr();
  apptest::AppResult run = RunApp(c.command_line, [&](HWND hwnd) {
    // The start-up asked for frame indices 1 to 5; the worker asks next.
    uint64_t asked_before = 5;
    uint64_t starts = 0;
    if (c.command != 0) {
      // With a menu command the program has first started on a valid size. The request count is
      // taken only after that start is done, so the first worker's request is not mistaken for the
      // one the command causes.
      ASSERT_TRUE(WaitForStarts(*cam, 1));
      asked_before = cam->Calls(CAMREQ_VIDEO_FORMAT);
      starts = 1;
      // Routed even though the menu never shows it here.
      EXPECT_EQ(Command(hwnd, c.command), 0);
    }
    EXPECT_EQ(g_wFrameIndex, c.frame_index);
    // The worker asks for a frame size the camera does not know, and ends.
    ASSERT_TRUE(apptest::WaitFor([&] {
      // Waits for done as well as for the new record, since the result is read from it next.
      std::vector<simcam::RequestRecord> asked = cam->Requests(CAMREQ_VIDEO_FORMAT);
      return asked.size() > asked_before && asked.back().done;
    }));
    const simcam::RequestRecord worker = cam->Requests(CAMREQ_VIDEO_FORMAT).back();
    EXPECT_EQ(FrameIndexAsked(worker), c.frame_index);
    EXPECT_NE(worker.result, 0u);
    // Gives a wrongly sent start time to arrive; without this the count below could pass too
    // early.
    platform::PumpEvents(50);
    EXPECT_EQ(cam->counters().start_requests, starts);

    InitPopup(hwnd, apptest::CameraMenu(hwnd));
    EXPECT_EQ(Items(SizeMenu(hwnd)), kFourSizeItems);
    EXPECT_TRUE(Checked(SizeMenu(hwnd)).empty());
    // An empty record has no intervals, so the rebuild must remove even the placeholder and leave
    // the submenu with no items.
    EXPECT_EQ(GetMenuItemCount(RateMenu(hwnd)), 0);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.exit_code, 0);
  // Where a message is expected, the full line must occur exactly once; otherwise even the phrase
  // common to such lines must be absent, whatever number it would carry.
  if (c.told) {
    EXPECT_EQ(Occurrences(err, c.told), 1) << err;
  } else {
    EXPECT_EQ(Occurrences(err, kEmptySizeLine), 0) << err;
  }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SizeMenu, EmptyRecord,
    ::testing::Values(EmptyRecordCase{"Command214", u"", 214, 15, nullptr},
                      EmptyRecordCase{"CommandLine5", u"5", 0, 5,
                                      "ocularo: frame size 5 is past the camera's 4 sizes: no size is "
                                      "selected, the window stays blank\n"},
                      EmptyRecordCase{"CommandLine15", u"15", 0, 15,
                                      "ocularo: frame size 15 is past the camera's 4 sizes: no size is "
                                      "selected, the window stays blank\n"}),
    [](const ::testing::TestParamInfo<EmptyRecordCase>& param) { return param.param.name; });

// Only the Camera popup's handle triggers the rebuild. Sending the message for the Image Size
// submenu itself changes nothing either.
TEST(SizeMenu, OtherPopupsAreLeftAlone) {
  InstallCamera(FourSizes());
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    HMENU bar = apptest::MainMenu(hwnd);
    HMENU file = GetSubMenu(bar, 0);
    HMENU help = GetSubMenu(bar, 2);
    EXPECT_EQ(InitPopup(hwnd, file), 0);
    EXPECT_EQ(InitPopup(hwnd, help), 0);
    EXPECT_EQ(InitPopup(hwnd, SizeMenu(hwnd)), 0);
    EXPECT_EQ(Items(file), (std::vector<Item>{{IDM_EXIT, u"E&xit"}}));
    EXPECT_EQ(Items(help), (std::vector<Item>{{IDM_ABOUT, u"&About"}}));
    // Nothing opened the Camera menu itself: its submenus still hold the placeholders.
    EXPECT_EQ(Items(SizeMenu(hwnd)), (std::vector<Item>{{200, u"1"}}));
    EXPECT_EQ(Items(RateMenu(hwnd)), (std::vector<Item>{{400, u"1"}}));
    EXPECT_EQ(GetMenuItemCount(apptest::CameraMenu(hwnd)), 11);
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The two marks have opposite senses: Stop Drawing is checked while g_fDraw is false, Detect
// Motion while g_fMotion is true.
TEST(ToggleMenu, StopDrawingAndDetectMotionChecksFollowTheToggles) {
  InstallCamera(FourSizes());
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    HMENU camera = apptest::CameraMenu(hwnd);
    // Looks items up by command id, so it does not depend on positions, and keeps only the check
    // bit.
    auto state = [&](UINT id) { return GetMenuState(camera, id, MF_BYCOMMAND) & MF_CHECKED; };
    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    EXPECT_EQ(state(IDM_STOP_DRAWING), 0u);
    EXPECT_EQ(state(IDM_DETECT_MOTION), 0u);

    Command(hwnd, IDM_STOP_DRAWING);
    // The setting is held twice, in the program's global and in the camera object, and one command
    // has to change both.
    EXPECT_FALSE(g_fDraw);
    EXPECT_FALSE(g_pCamera->fDraw.load());
    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    EXPECT_EQ(state(IDM_STOP_DRAWING), static_cast<UINT>(MF_CHECKED)) << "checked while drawing is off";
    EXPECT_EQ(state(IDM_DETECT_MOTION), 0u);

    Command(hwnd, IDM_DETECT_MOTION);
    EXPECT_TRUE(g_fMotion);
    EXPECT_TRUE(g_pCamera->fDetectMotion.load());
    InitPopup(hwnd, camera);
    EXPECT_EQ(state(IDM_STOP_DRAWING), static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(state(IDM_DETECT_MOTION), static_cast<UINT>(MF_CHECKED));

    // The same commands switch the settings back, and each must leave the other's mark alone.
    Command(hwnd, IDM_STOP_DRAWING);
    Command(hwnd, IDM_DETECT_MOTION);
    EXPECT_TRUE(g_fDraw);
    EXPECT_TRUE(g_pCamera->fDraw.load());
    EXPECT_FALSE(g_pCamera->fDetectMotion.load());
    InitPopup(hwnd, camera);
    EXPECT_EQ(state(IDM_STOP_DRAWING), 0u);
    EXPECT_EQ(state(IDM_DETECT_MOTION), 0u);
  });
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
