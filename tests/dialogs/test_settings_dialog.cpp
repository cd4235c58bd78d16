// The Camera Settings dialog on real widgets, against the simulated camera: the feature list,
// the range and value labels, the slider's ticks, setting a value by a user's action on the
// slider, and the driver's failures.

#include <QSlider>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "dialogs/settings.h"
#include "platform/commctrl.h"
#include "platform/kernel/testhooks.h"
#include "platform/windows.h"
#include "resources/resource.h"
#include "tests/dialogs/dialog_harness.h"

namespace dialogs_test {
namespace {

// Features in the driver's order; each span tests one step of the tick frequency.
const char kFeatures[] = R"({
  "features": [
    {"id": 18, "min": -64, "max": 64, "default": 0},
    {"id": 19, "min": 0, "max": 255, "default": 128},
    {"id": 10, "min": 0, "max": 256, "default": 0},
    {"id": 21, "min": 0, "max": 257, "default": 100},
    {"id": 4, "min": 0, "max": 16, "default": 8},
    {"id": 24, "min": -10000, "max": 10000, "default": 0},
    {"id": 36, "min": 0, "max": 10, "default": 5},
    {"id": 35, "min": 0, "max": 17, "default": 1},
    {"id": 27, "error": 31, "max": 100},
    {"id": 22, "min": 0, "max": 2048, "default": 0},
    {"id": 23, "min": 0, "max": 2049, "default": 0},
    {"id": 1, "min": -2147483648, "max": 2147483647, "default": 0}
  ]
  %FAULTS%
})";

enum Row { kBrightness, kContrast, kZoom, kSaturation, kExposure, kWhiteBalance, kUnnamed, kLock, kGain };

std::string Profile(const std::string& faults = "") {
  std::string json = kFeatures;
  json.replace(json.find("%FAULTS%"), 8, faults.empty() ? "" : ", \"request_faults\": [" + faults + "]");
  return json;
}

class SettingsDialogTest : public DialogTest {
 protected:
  // Opens the dialog the way the menu command does.
  HWND Open() {
    CmdSettings(parent_, IDM_SETTINGS, nullptr, 0);
    RunLoop(10);
    return g_hwndSettings;
  }
  LRESULT Slider(UINT message) { return SendDlgItemMessageW(g_hwndSettings, IDC_SLIDER, message, 0, 0); }
  QSlider* SliderWidget() { return WidgetOfItem<QSlider>(g_hwndSettings, IDC_SLIDER); }
  // The values the program asked the camera to set, in order.
  std::vector<int32_t> SetValues() {
    std::vector<int32_t> values;
    for (const simcam::RequestRecord& r : cam().Requests(CAMREQ_SET_FEATURE)) {
      FeatureSetRequest request = {};
      if (r.input.size() == sizeof request) memcpy(&request, r.input.data(), sizeof request);
      values.push_back(request.lValue);
    }
    return values;
  }
  // The texts beside the slider: the minimum, the maximum and the current value.
  void ExpectTexts(HWND dialog, const std::u16string& min, const std::u16string& max,
                   const std::u16string& current) {
    EXPECT_EQ(ItemText(dialog, IDC_MIN_TEXT), min);
    EXPECT_EQ(ItemText(dialog, IDC_MAX_TEXT), max);
    EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), current);
  }
  // No features listed, none chosen, and the texts of the dialog's template.
  void ExpectEmptyListAndTemplateTexts(HWND dialog) {
    EXPECT_TRUE(ListLines(dialog, IDC_FEATURE_LIST).empty());
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0), LB_ERR);
    ExpectTexts(dialog, u"Minimum", u"Maximum", u"Currently");
  }
};

TEST_F(SettingsDialogTest, ListsEveryFeatureInTheDriversOrderAndShowsTheFirst) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // Visible by its template alone.
  EXPECT_TRUE(platform::WidgetOf(dialog)->isVisible());
  EXPECT_EQ(CountTopLevels("Camera Settings"), 1);

  const std::vector<std::u16string> expected = {u"Brightness",
                                                u"Contrast",
                                                u"Zoom (Abs)",
                                                u"Saturation",
                                                u"Exposure Time (Abs)",
                                                u"White Balance Temp",
                                                u"",  // id 36 is past the name table
                                                u"Analog Video Lock Status",
                                                u"Gain",
                                                u"Sharpness",
                                                u"Gamma",
                                                u"Scanning Mode"};
  EXPECT_EQ(ListLines(dialog, IDC_FEATURE_LIST), expected);

  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0), 0);
  ExpectTexts(dialog, u"Minimum\r\n-64", u"Maximum\r\n64", u"Currently\r\n0");
  EXPECT_EQ(Slider(TBM_GETRANGEMIN), -64);
  EXPECT_EQ(Slider(TBM_GETRANGEMAX), 64);
  EXPECT_EQ(Slider(TBM_GETPOS), 0);
  // Opening sets nothing.
  EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 0u);
}

TEST_F(SettingsDialogTest, ClickingAnEntryShowsItsRangeAndCurrentValue) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0), kContrast);
  ExpectTexts(dialog, u"Minimum\r\n0", u"Maximum\r\n255", u"Currently\r\n128");
  EXPECT_EQ(Slider(TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Slider(TBM_GETRANGEMAX), 255);
  EXPECT_EQ(Slider(TBM_GETPOS), 128);
  // What the user sees on the widget.
  EXPECT_EQ(SliderWidget()->minimum(), 0);
  EXPECT_EQ(SliderWidget()->maximum(), 255);
  EXPECT_EQ(SliderWidget()->value(), 128);

  ClickListRow(dialog, IDC_FEATURE_LIST, kWhiteBalance);
  ExpectTexts(dialog, u"Minimum\r\n-10000", u"Maximum\r\n10000", u"Currently\r\n0");
  EXPECT_EQ(Slider(TBM_GETRANGEMIN), -10000);
  EXPECT_EQ(Slider(TBM_GETRANGEMAX), 10000);
}

// A click on the entry already selected reads the feature again: a value the camera took from
// elsewhere shows, and the slider follows it.
TEST_F(SettingsDialogTest, ClickingTheSelectedEntryReadsItsValueAgain) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n128");
  ASSERT_EQ(SetFeatureValue(g_pCamera, 19, 200), 0);  // not through the dialog
  const uint64_t reads = cam().Calls(CAMREQ_GET_FEATURE);

  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), reads + 1);
  ExpectTexts(dialog, u"Minimum\r\n0", u"Maximum\r\n255", u"Currently\r\n200");
  EXPECT_EQ(Slider(TBM_GETPOS), 200);
  EXPECT_EQ(SliderWidget()->value(), 200);
  // Keys that change nothing read nothing.
  QWidget* list = platform::WidgetOf(GetDlgItem(dialog, IDC_FEATURE_LIST));
  ClickListRow(dialog, IDC_FEATURE_LIST, kGain);
  const uint64_t after_click = cam().Calls(CAMREQ_GET_FEATURE);
  PressKey(list, Qt::Key_End);
  EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), after_click + 1);  // Gain to the last entry
  PressKey(list, Qt::Key_End);
  EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), after_click + 1);
}

TEST_F(SettingsDialogTest, TickFrequencyFollowsTheSpan) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  struct Case {
    int row;
    int span;
    LRESULT frequency;
  };
  const Case cases[] = {
      {kContrast, 255, 4},
      {kZoom, 256, 4},
      {kSaturation, 257, 16},
      {kExposure, 16, 1},
      {kLock, 17, 4},
      {kWhiteBalance, 20000, 256},
      {9, 2048, 16},
      {10, 2049, 256},
      {11, -1, 1},  // the widest range: its span wraps to -1 in 32 bits
      {kBrightness, 128, 4},
  };
  for (const Case& c : cases) {
    ClickListRow(dialog, IDC_FEATURE_LIST, c.row);
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0), c.row);
    EXPECT_EQ(Slider(TBM_GETTICFREQ_OCU), c.frequency) << "span " << c.span;
  }
}

TEST_F(SettingsDialogTest, EntryInErrorShowsItsErrorNumberInBothRangeLabels) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kGain);
  EXPECT_EQ(ItemText(dialog, IDC_MIN_TEXT), u"Error\r\n31");
  EXPECT_EQ(ItemText(dialog, IDC_MAX_TEXT), u"Error\r\n31");
  // The range is set all the same and starts at the error number.
  EXPECT_EQ(Slider(TBM_GETRANGEMIN), 31);
  EXPECT_EQ(Slider(TBM_GETRANGEMAX), 100);
  EXPECT_EQ(Slider(TBM_GETTICFREQ_OCU), 4);
  // The camera cannot read the feature either.
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Err\r\n31");
}

TEST_F(SettingsDialogTest, FailedValueReadShowsErrWithTheStatus) {
  // The first read (at opening) works, the next ones fail.
  UseCamera(Profile(R"({"request": "CAMREQ_GET_FEATURE", "error": 1167, "from": 2})"));
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n0");
  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  ExpectTexts(dialog, u"Minimum\r\n0", u"Maximum\r\n255", u"Err\r\n1167");
}

TEST_F(SettingsDialogTest, KeysOnTheSliderSetTheFeatureAndReadItBack) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  CaptureOutput();

  PressKey(SliderWidget(), Qt::Key_Down);  // one line towards the maximum (at the bottom)
  EXPECT_EQ(cam().FeatureValue(19), 129);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n129");
  EXPECT_EQ(Slider(TBM_GETPOS), 129);

  PressKey(SliderWidget(), Qt::Key_End);
  EXPECT_EQ(cam().FeatureValue(19), 255);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n255");

  PressKey(SliderWidget(), Qt::Key_Home);
  EXPECT_EQ(cam().FeatureValue(19), 0);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n0");
  EXPECT_EQ(Slider(TBM_GETPOS), 0);

  // Every action is sent, the key's release (end of the movement) too; other features keep
  // their values.
  const std::vector<int32_t> sent = {129, 129, 255, 255, 0, 0};
  EXPECT_EQ(SetValues(), sent);
  EXPECT_EQ(cam().FeatureValue(18), 0);
  EXPECT_EQ(Output(), "");
}

// A stepped feature, as most of a real camera's controls are: an arrow key moves the slider one
// line, the camera takes that as one step that way (rather than rounding it back), and the
// slider follows it; the key's release sends where the slider then is, which changes nothing.
TEST_F(SettingsDialogTest, AnArrowKeyMovesASteppedFeatureByOneStep) {
  UseCamera(R"({"features": [{"id": 18, "min": -64, "max": 64, "default": 0},
                             {"id": 27, "min": 0, "max": 255, "step": 5, "default": 20}]})");
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, 1);
  CaptureOutput();

  PressKey(SliderWidget(), Qt::Key_Down);  // one line towards the maximum (at the bottom)
  EXPECT_EQ(cam().FeatureValue(27), 25);
  EXPECT_EQ(Slider(TBM_GETPOS), 25);
  EXPECT_EQ(SliderWidget()->value(), 25);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n25");

  PressKey(SliderWidget(), Qt::Key_Up);
  PressKey(SliderWidget(), Qt::Key_Up);
  EXPECT_EQ(cam().FeatureValue(27), 15);
  EXPECT_EQ(Slider(TBM_GETPOS), 15);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n15");

  const std::vector<int32_t> sent = {21, 25, 24, 20, 19, 15};
  EXPECT_EQ(SetValues(), sent);
  EXPECT_EQ(cam().FeatureValue(18), 0);
  EXPECT_EQ(Output(), "");
}

TEST_F(SettingsDialogTest, DraggingTheThumbSetsTheFeatureAndReadsItBack) {
  UseCamera(Profile());
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kWhiteBalance);
  const int before = *cam().FeatureValue(24);
  DragSliderThumb(dialog, IDC_SLIDER, 40);
  const std::optional<int32_t> after = cam().FeatureValue(24);
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(*after, before);
  EXPECT_EQ(Slider(TBM_GETPOS), *after);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n" + QString::number(*after).toStdU16String());
  // The drag sent several positions, the last one being what the camera has.
  const std::vector<int32_t> sent = SetValues();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), *after);
}

TEST_F(SettingsDialogTest, RefusedValueLeavesWhatTheCameraReports) {
  UseCamera(Profile(R"({"request": "CAMREQ_SET_FEATURE", "error": 31})"));
  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
  CaptureOutput();
  PressKey(SliderWidget(), Qt::Key_PageDown);
  // Two actions (the key and its release), each refused.
  EXPECT_EQ(Output(), "Error calling SetFeatureSetting rc 31\r\nError calling SetFeatureSetting rc 31\r\n");
  EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 2u);
  EXPECT_EQ(cam().FeatureValue(19), 128);
  EXPECT_EQ(Slider(TBM_GETPOS), 128);
  EXPECT_EQ(SliderWidget()->value(), 128);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n128");
}

// The value is read back after every set, whatever the set answered; a failed read shows
// "Err" with its status and leaves the slider where the user put it.
TEST_F(SettingsDialogTest, FailedReadBackAfterASetShowsErrWithTheStatus) {
  struct Case {
    const char* name;
    std::string faults;
    int32_t value_after;
    std::string output;
  };
  // Reads 1 and 2 are the opening's and the click's; the key's two actions read from 3 on.
  const std::string read_fails = R"({"request": "CAMREQ_GET_FEATURE", "error": 1167, "from": 3})";
  const Case cases[] = {
      {"the set works", read_fails, 129, ""},
      {"the set is refused too", read_fails + R"(, {"request": "CAMREQ_SET_FEATURE", "error": 31})", 128,
       "Error calling SetFeatureSetting rc 31\r\nError calling SetFeatureSetting rc 31\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera(Profile(c.faults));
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    ClickListRow(dialog, IDC_FEATURE_LIST, kContrast);
    EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n128");
    CaptureOutput();
    PressKey(SliderWidget(), Qt::Key_Down);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 2u);
    EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), 4u);
    EXPECT_EQ(cam().FeatureValue(19), c.value_after);
    EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Err\r\n1167");
    EXPECT_EQ(Slider(TBM_GETPOS), 129);  // not moved back: nothing was read
    DestroyWindow(dialog);
    RunLoop(10);
    CloseCamera(g_pCamera);
    g_pCamera = nullptr;
  }
}

TEST_F(SettingsDialogTest, FailedSizeQueryLeavesAnEmptyDialogThatStillCloses) {
  UseCamera(Profile(R"({"request": "CAMREQ_FEATURE_LIST", "error": 1167, "call": 1})"));
  CaptureOutput();
  HWND dialog = Open();
  EXPECT_EQ(Output(), "Error getting feature list size rc 1167\r\n");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(cam().Calls(CAMREQ_FEATURE_LIST), 1u);
  ExpectEmptyListAndTemplateTexts(dialog);

  // The slider sends nothing to the camera.
  CaptureOutput();
  PressKey(SliderWidget(), Qt::Key_Down);
  DragSliderThumb(dialog, IDC_SLIDER, 30);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 0u);
  EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), 0u);
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently");

  ClickButton(dialog, IDOK);
  EXPECT_EQ(g_hwndSettings, nullptr);
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(SettingsDialogTest, FailedListRequestLeavesTheTemplateTexts) {
  UseCamera(Profile(R"({"request": "CAMREQ_FEATURE_LIST", "error": 1167, "call": 2})"));
  CaptureOutput();
  HWND dialog = Open();
  EXPECT_EQ(Output(), "");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(cam().Calls(CAMREQ_FEATURE_LIST), 2u);
  ExpectEmptyListAndTemplateTexts(dialog);
  PressKey(SliderWidget(), Qt::Key_Down);
  EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 0u);
  EXPECT_EQ(cam().Calls(CAMREQ_GET_FEATURE), 0u);
}

TEST_F(SettingsDialogTest, NoMemoryForTheListLeavesAnEmptyDialog) {
  UseCamera(Profile());
  platform::SetLocalAllocHook([](SIZE_T bytes) { return bytes == FEATURE_LIST_SIZE(12); });
  CaptureOutput();
  HWND dialog = Open();
  platform::SetLocalAllocHook(nullptr);
  EXPECT_EQ(Output(), "");
  ASSERT_NE(dialog, nullptr);
  // Only the size query reached the camera.
  EXPECT_EQ(cam().Calls(CAMREQ_FEATURE_LIST), 1u);
  EXPECT_TRUE(ListLines(dialog, IDC_FEATURE_LIST).empty());
  EXPECT_EQ(ItemText(dialog, IDC_CUR_TEXT), u"Currently");
  PressKey(SliderWidget(), Qt::Key_Down);
  EXPECT_EQ(cam().Calls(CAMREQ_SET_FEATURE), 0u);
  ClickButton(dialog, IDOK);
  EXPECT_EQ(g_hwndSettings, nullptr);
}

TEST_F(SettingsDialogTest, OpeningTwiceMakesOneDialogAndReopeningFetchesAgain) {
  UseCamera(Profile());
  HWND first = Open();
  ASSERT_NE(first, nullptr);
  ClickListRow(first, IDC_FEATURE_LIST, kContrast);
  EXPECT_EQ(Open(), first);
  EXPECT_EQ(CountTopLevels("Camera Settings"), 1);
  EXPECT_EQ(cam().Calls(CAMREQ_FEATURE_LIST), 2u);
  // Nothing was reset by the second command.
  EXPECT_EQ(SendDlgItemMessageW(first, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0), kContrast);

  ClickButton(first, IDOK);
  RunLoop(10);
  EXPECT_EQ(g_hwndSettings, nullptr);
  EXPECT_EQ(CountTopLevels("Camera Settings"), 0);

  HWND second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(cam().Calls(CAMREQ_FEATURE_LIST), 4u);
  EXPECT_EQ(ListLines(second, IDC_FEATURE_LIST).size(), 12u);
  EXPECT_EQ(ItemText(second, IDC_MAX_TEXT), u"Maximum\r\n64");
}

TEST_F(SettingsDialogTest, CloseButtonEscapeAndCancelEachEndTheDialog) {
  UseCamera(Profile());
  struct Way {
    const char* name;
    std::function<void(HWND)> close;
  };
  const Way ways[] = {
      {"Close button", [](HWND dialog) { ClickButton(dialog, IDOK); }},
      // Esc goes through the program's loop (IsDialogMessageW) as command 2.
      {"Esc key",
       [](HWND dialog) {
         PressKey(WidgetOfItem<QWidget>(dialog, IDC_FEATURE_LIST), Qt::Key_Escape);
         RunLoopUntil([] { return g_hwndSettings == nullptr; }, 2000);
       }},
      {"cancel command", [](HWND dialog) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); }},
  };
  for (const Way& way : ways) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr) << way.name;
    way.close(dialog);
    EXPECT_EQ(g_hwndSettings, nullptr) << way.name;
    EXPECT_FALSE(IsWindow(dialog)) << way.name;
    RunLoop(10);
  }
  // The menu item opens it again after each.
  EXPECT_NE(Open(), nullptr);
}

}  // namespace
}  // namespace dialogs_test
