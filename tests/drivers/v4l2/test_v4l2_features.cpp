// The V4L2 camera's features: the table from V4L2 controls to feature ids, the feature list,
// and values set and read back as the device answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camera/camera.h"
#include "drivers/v4l2/controls.h"
#include "tests/drivers/v4l2/v4l2_support.h"

namespace {

using namespace v4l2_test;
namespace wire = kit::wire;
using kit_test::GetFeature;
using kit_test::SetFeature;

// Checks how V4L2 controls become numbered features, and how requests to list, get and set them
// are answered with Windows status codes. The table test calls the driver's lookups directly,
// without a device. The fixture's tests send requests to cam_, and some also look at the device's
// side through fake_, which holds the control values and records the ioctls made. A test that
// needs a different device edits a copy of KitCamera and hands it to Use before its first request.
// The mapping rows serve both the table test and a list test, so a change to the driver's table
// needs the same change here.
constexpr uint32_t kNone = v4l2::kNoFeature;

// Every V4L2 control id a camera is likely to have, and the feature id it is (kNone: left out).
struct Mapping {
  uint32_t control;
  uint32_t feature;
};
// 26 rows name a feature and 11 are kNone. The last row adds 100 to a real id to get one that no
// standard control uses, which covers the lookup's answer for an unknown id. Ids must not repeat,
// because a list test below gives the fake device one control per row.
constexpr Mapping kMappings[] = {
    {V4L2_CID_EXPOSURE_AUTO, 2},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, 3},
    {V4L2_CID_EXPOSURE_ABSOLUTE, 4},
    {V4L2_CID_FOCUS_ABSOLUTE, 6},
    {V4L2_CID_FOCUS_RELATIVE, 7},
    {V4L2_CID_IRIS_ABSOLUTE, 8},
    {V4L2_CID_IRIS_RELATIVE, 9},
    {V4L2_CID_ZOOM_ABSOLUTE, 10},
    {V4L2_CID_ZOOM_CONTINUOUS, 11},
    {V4L2_CID_PAN_ABSOLUTE, 12},
    {V4L2_CID_PAN_SPEED, 13},
    {V4L2_CID_FOCUS_AUTO, 16},
    {V4L2_CID_PRIVACY, 17},
    {V4L2_CID_BRIGHTNESS, 18},
    {V4L2_CID_CONTRAST, 19},
    {V4L2_CID_HUE, 20},
    {V4L2_CID_SATURATION, 21},
    {V4L2_CID_SHARPNESS, 22},
    {V4L2_CID_GAMMA, 23},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 24},
    {V4L2_CID_BLUE_BALANCE, 25},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 26},
    {V4L2_CID_GAIN, 27},
    {V4L2_CID_POWER_LINE_FREQUENCY, 28},
    {V4L2_CID_HUE_AUTO, 29},
    {V4L2_CID_AUTO_WHITE_BALANCE, 30},
    {V4L2_CID_TILT_ABSOLUTE, kNone},
    {V4L2_CID_TILT_SPEED, kNone},
    {V4L2_CID_PAN_RELATIVE, kNone},
    {V4L2_CID_TILT_RELATIVE, kNone},
    {V4L2_CID_ZOOM_RELATIVE, kNone},
    {V4L2_CID_RED_BALANCE, kNone},
    {V4L2_CID_EXPOSURE, kNone},
    {V4L2_CID_AUTOGAIN, kNone},
    {V4L2_CID_HFLIP, kNone},
    {V4L2_CID_VFLIP, kNone},
    {V4L2_CID_POWER_LINE_FREQUENCY + 100, kNone},
};
// Feature ids V4L2 has no control for.
constexpr uint32_t kWithoutControl[] = {0, 1, 5, 14, 15, 31, 32, 33, 34, 35, 36};

TEST(V4l2ControlTable, EveryControlToItsFeatureAndBack) {
  for (const Mapping& m : kMappings) {
    EXPECT_EQ(v4l2::FeatureOfControl(m.control), m.feature) << std::hex << m.control;
    // The way back is checked for mapped rows only: the kNone rows share one value, which cannot
    // lead back to a single control.
    if (m.feature != kNone) {
      EXPECT_EQ(v4l2::ControlOfFeature(m.feature), m.control) << m.feature;
    }
  }
  for (uint32_t feature : kWithoutControl) EXPECT_EQ(v4l2::ControlOfFeature(feature), 0u) << feature;
  // The driver's table has exactly the mapped rows above.
  size_t mapped = 0;
  for (const Mapping& m : kMappings) mapped += m.feature != kNone;
  // The first loop shows that the mapped rows are all in the driver's table; equal counts then
  // show that the table holds nothing else.
  EXPECT_EQ(std::size(v4l2::kFeatureControls), mapped);
  // Every feature id of the program is either mapped or known to have no control.
  for (uint32_t id = 0; id < FEATURE_NAME_COUNT; ++id) {
    const bool without =
        std::find(std::begin(kWithoutControl), std::end(kWithoutControl), id) != std::end(kWithoutControl);
    // Two bools that must differ: an id passes if it has a control or stands in kWithoutControl,
    // and fails if both or neither is true. A feature id added to the program therefore fails here
    // until it is placed on one side.
    EXPECT_NE(v4l2::ControlOfFeature(id) != 0, without) << id;
  }
}

class V4l2Features : public V4l2Test {
 protected:
  // Asks twice: a null buffer brings back the size needed, then a buffer of exactly that size is
  // filled. The reply is a 4-byte count followed by 16 bytes per entry, so 7 controls make 4 + 16
  // x 7 = 116 bytes. The checks are EXPECT because gtest's ASSERT works only in functions that
  // return void.
  std::vector<wire::FeatureEntry> List() {
    DWORD size = 0;
    EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, nullptr, 0, &size), 0u);
    Bytes out(size);
    DWORD returned = 0;
    EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, out.data(), size, &returned), 0u);
    EXPECT_EQ(returned, size);
    uint32_t count = 0;
    std::memcpy(&count, out.data(), 4);
    EXPECT_EQ(size, 4 + 16 * count);
    std::vector<wire::FeatureEntry> entries(count);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (count > 0) std::memcpy(entries.data(), out.data() + 4, 16 * count);
    return entries;
  }
};

TEST_F(V4l2Features, TheKitsControlsInTheDevicesOrderWithTheirRanges) {
  struct Want {
    uint32_t id;
    int32_t min, max;
  };
  // The order is that of ascending control ids: the user controls (brightness to power line
  // frequency) come before the camera class (auto exposure, exposure).
  const Want want[] = {{18, -64, 64}, {19, 0, 95}, {21, 0, 100}, {27, 0, 100},
                       {28, 0, 2},    {2, 0, 3},   {4, 3, 2047}};
  std::vector<wire::FeatureEntry> list = List();
  // ASSERT, because the loop indexes want by the list's length.
  ASSERT_EQ(list.size(), std::size(want)) << "the control classes are not features";
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].dwFeature, want[i].id) << i;
    EXPECT_EQ(list[i].dwFlags, 0u) << "an inactive control is listed as any other";
    EXPECT_EQ(list[i].lMin, want[i].min) << i;
    EXPECT_EQ(list[i].lMax, want[i].max) << i;
  }
  // 20 bytes hold the count and one entry, while the seven entries need 116: a short buffer is
  // refused, not filled with the entries that fit.
  uint8_t small[20];
  DWORD returned = 0;
  EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, small, sizeof small, &returned),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The list request takes no input, so even four zero bytes are refused.
  EXPECT_EQ(Call(*cam_, wire::kFeatureList, kit_test::U32(0), nullptr, 0, &returned),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(V4l2Features, EveryControlOfTheTableIsListedAndTheOthersLeftOutAndCountedOnce) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.controls.clear();
  for (const Mapping& m : kMappings) {
    fakev4l2::ControlDef c;
    c.id = m.control;
    c.name = "control " + std::to_string(m.control);
    // The mask keeps the minimum between -255 and 0, and so below the maximum, whatever kNone's
    // value is; feature 18 gets -18.
    c.min = -static_cast<int32_t>(m.feature & 0xFF);
    c.max = 100;
    def.controls.push_back(c);
  }
  // A disabled control must appear neither in the list nor in the count of those left out.
  fakev4l2::ControlDef disabled;
  disabled.id = V4L2_CID_SHARPNESS + 1000;
  disabled.flags = V4L2_CTRL_FLAG_DISABLED;
  def.controls.push_back(disabled);
  // The button has no feature, so it adds one to the count; the comma in its name shows why the
  // message has to quote names.
  fakev4l2::ControlDef button;
  button.id = V4L2_CID_PAN_RESET;
  button.type = V4L2_CTRL_TYPE_BUTTON;
  button.name = "Pan, Reset";
  def.controls.push_back(button);
  Use(def);

  ::testing::internal::CaptureStderr();
  std::vector<wire::FeatureEntry> list = List();
  // A second listing inside the capture: the message must not be repeated for it.
  List();
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::vector<uint32_t> ids;
  for (const wire::FeatureEntry& e : list) ids.push_back(e.dwFeature);
  std::vector<uint32_t> want;
  for (const v4l2::FeatureControl& fc : v4l2::kFeatureControls) want.push_back(fc.feature);
  // want starts in the order of the driver's table, so it is sorted before the two are compared
  // element by element.
  std::sort(want.begin(), want.end(), [](uint32_t a, uint32_t b) {
    return v4l2::ControlOfFeature(a) < v4l2::ControlOfFeature(b);  // the device lists by control id
  });
  EXPECT_EQ(ids, want);
  // 37 rows less 26 mapped, plus the button, makes 12. The disabled control is not part of the
  // sum.
  const size_t left_out = std::size(kMappings) - std::size(v4l2::kFeatureControls) + 1;  // and the button
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the message.
  EXPECT_EQ(
      said.rfind("v4l2: /dev/video0: " + std::to_string(left_out) + " controls with no feature name", 0), 0u)
      << said;
  EXPECT_NE(said.find(": \"control "), std::string::npos) << "each name quoted: " << said;
  EXPECT_NE(said.find(", \"Pan, Reset\", "), std::string::npos)
      << "a name with a comma stands apart: " << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said once";
}

// The longer list: each control's flags and step as VIDIOC_QUERYCTRL gives them now, and a
// menu's items as VIDIOC_QUERYMENU finds them, asked for only when the room holds the details.
TEST_F(V4l2Features, TheLongerListTellsFlagsStepsAndMenuItems) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.controls[0].read_only = true;                                          // brightness
  def.controls[3].flags = V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_GRABBED;  // gain
  def.controls[1].flags = V4L2_CTRL_FLAG_WRITE_ONLY;                         // contrast
  Use(def);
  const size_t count = List().size();
  ASSERT_EQ(count, 7u);
  // The buffer has room for the plain list and the details behind it, which is what makes the
  // camera add them. The details begin after the FeatureListSize(count) bytes of the plain list.
  // It is a lambda because the test asks again once auto exposure has changed.
  auto details = [&]() {
    Bytes out(wire::DetailedFeatureListSize(count));
    DWORD returned = 0;
    EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, out.data(), static_cast<DWORD>(out.size()), &returned), 0u);
    EXPECT_EQ(returned, out.size());
    std::vector<wire::FeatureDetails> found(count);
    std::memcpy(found.data(), out.data() + wire::FeatureListSize(count),
                count * sizeof(wire::FeatureDetails));
    return found;
  };
  struct Want {
    uint32_t id, flags;
    int32_t step;
    uint32_t menu;
  };
  // Bit n of the menu word stands for item n, so items 1 and 3 give 2 + 8 = 0xA. Gain's volatile
  // flag comes out as kDetailAutomatic, and its step of 4 is the only one that is not 1.
  const Want want[] = {
      {18, wire::kDetailReadOnly, 1, 0},
      {19, wire::kDetailWriteOnly, 1, 0},
      {21, 0, 1, 0},
      {27, wire::kDetailAutomatic | wire::kDetailGrabbed, 4, 0},
      {28, wire::kDetailMenu, 1, 0x7},   // items 0, 1, 2
      {2, wire::kDetailMenu, 1, 0xA},    // items 1 and 3 only
      {4, wire::kDetailInactive, 1, 0},  // auto exposure is not manual
  };
  // Drops the ioctls of the earlier listing, so that the menu count below covers one detailed
  // request.
  fake_->ClearCalls();
  std::vector<wire::FeatureDetails> found = details();
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(found[i].dwFeature, want[i].id) << i;
    EXPECT_EQ(found[i].dwFlags, want[i].flags) << i;
    EXPECT_EQ(found[i].lStep, want[i].step) << i;
    EXPECT_EQ(found[i].dwMenu[0], want[i].menu) << i;
    EXPECT_EQ(found[i].dwMenu[1], 0u) << i;
  }
  const std::vector<std::string> calls = fake_->Calls();
  // Indexes 0 to 2 of the power line menu and 0 to 3 of auto exposure are asked for. Items 0 and 2
  // of the latter do not exist, but their queries count as well.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VIDIOC_QUERYMENU"), 3 + 4) << "each index of both menus";
  fake_->ClearCalls();
  List();
  const std::vector<std::string> plain = fake_->Calls();
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "VIDIOC_QUERYMENU"), 0) << "the list alone asks no menu";

  // Exposure, last in the list at index 6, was inactive above; the change shows that flags are
  // read anew for each request and not kept from the first.
  EXPECT_EQ(SetFeature(*cam_, 2, V4L2_EXPOSURE_MANUAL), 0u);
  EXPECT_EQ(details()[6].dwFlags, 0u) << "the exposure, active now that auto exposure is manual";
}

TEST_F(V4l2Features, ValuesAreSetAndReadBackAsTheDeviceTakesThem) {
  struct Case {
    uint32_t feature;
    int32_t set;
    DWORD status;
    int32_t reads;
    const char* why;
  };
  // The cases run in order on one device, so a refused set must read back what an earlier case
  // left: brightness stays at -20 after 1000 and -1000. Exposure is refused until the case that
  // sets auto exposure to 1 has run. Gain 10 is more than a step from its starting 0, so it goes
  // to the device as it is and becomes 12.
  const Case cases[] = {
      {18, -20, 0, -20, "a negative value of a signed control"},
      {18, 1000, ERROR_INVALID_PARAMETER, -20, "above the range: refused, not clamped"},
      {18, -1000, ERROR_INVALID_PARAMETER, -20, "below the range: refused, not clamped"},
      {21, 60, 0, 60, "in range on an unsigned control"},
      {21, -5, ERROR_INVALID_PARAMETER, 60, "negative on an unsigned control: refused"},
      {19, 50, 0, 50, "in range"},
      {27, 10, 0, 12, "off the step: rounded to it"},
      {28, 2, 0, 2, "menu item 60 Hz"},
      {28, 3, ERROR_INVALID_PARAMETER, 2, "past the menu: ERANGE"},
      {4, 400, ERROR_ACCESS_DENIED, 250, "exposure while auto exposure is not manual: inactive, EACCES"},
      {2, 0, ERROR_INVALID_PARAMETER, 3, "a menu item the device lacks: EINVAL"},
      {2, 1, 0, 1, "auto exposure to manual"},
      {4, 500, 0, 500, "exposure, now active"},
      {10, 5, ERROR_INVALID_PARAMETER, 0, "zoom: a control the device does not have"},
      {1, 5, ERROR_INVALID_PARAMETER, 0, "scanning mode: no V4L2 control"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetFeature(*cam_, c.feature, c.set), c.status) << c.why;
    DWORD error = 0;
    const int32_t value = GetFeature(*cam_, c.feature, &error);
    // Only the last two cases expect a read of 0, and there it stands for a get that fails with
    // ERROR_INVALID_PARAMETER, since the device has no such control.
    if (c.reads != 0 || error == 0) {
      EXPECT_EQ(error, 0u) << c.why;
      EXPECT_EQ(value, c.reads) << c.why;
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.why;
    }
  }
  // Looks at the device's own values, so the check does not rest on the camera's get alone.
  EXPECT_EQ(fake_->ControlValue(kNode, V4L2_CID_BRIGHTNESS), -20);
  EXPECT_EQ(fake_->ControlValue(kNode, V4L2_CID_EXPOSURE_ABSOLUTE), 500);
  // A set is checked against the range the device reports, then sent; reading back is the
  // caller's own get.
  fake_->ClearCalls();
  // Contrast has a step of 1, so no VIDIOC_G_CTRL comes before the set, unlike the gain in the
  // next test.
  EXPECT_EQ(SetFeature(*cam_, 19, 7), 0u);
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"VIDIOC_QUERYCTRL", "VIDIOC_S_CTRL"}));
}

// The gain has a step of 4. A set less than a step from the current value, either way, moves one
// step that way (a slider's arrow key sends the value one off, which the device would round
// back); a set a step or more away goes as it is, for the device to round.
TEST_F(V4l2Features, ASetLessThanAStepAwayMovesOneStepThatWay) {
  struct Case {
    int32_t set, reads;
    const char* why;
  };
  // Each case starts from the value the one before it read: 7 is 3 above 4, less than a step, so
  // it moves up to 8; 5 is 3 below 8, so it moves down to 4. From 96 the set to 2 is far off and
  // goes out unchanged, and the device rounds it to 4. Reordering the cases changes the expected
  // values.
  const Case cases[] = {
      {1, 4, "one up from 0"},
      {3, 0, "one down from 4"},
      {4, 4, "a whole step: as it is"},
      {7, 8, "three up from 4"},
      {8, 8, "the value it has"},
      {5, 4, "three down from 8"},
      {100, 100, "the maximum"},
      {99, 96, "one down from the maximum"},
      {2, 4, "far: the device rounds it"},
      {0, 0, "the minimum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetFeature(*cam_, 27, c.set), 0u) << c.why;
    DWORD error = 0;
    EXPECT_EQ(GetFeature(*cam_, 27, &error), c.reads) << c.why;
    EXPECT_EQ(error, 0u) << c.why;
  }
  // A stepped control's value is read before the set.
  fake_->ClearCalls();
  // The last case left the gain at 0, so 1 moves one step up, to 4. The current value has to be
  // read first to know the direction.
  EXPECT_EQ(SetFeature(*cam_, 27, 1), 0u);
  EXPECT_EQ(fake_->Calls(), (std::vector<std::string>{"VIDIOC_QUERYCTRL", "VIDIOC_G_CTRL", "VIDIOC_S_CTRL"}));
  EXPECT_EQ(fake_->ControlValue(kNode, V4L2_CID_GAIN), 4);
}

TEST_F(V4l2Features, ARefusingDeviceGivesItsErrorsAsStatuses) {
  fakev4l2::CameraDef def = fakev4l2::KitCamera();
  def.controls[0].read_only = true;
  Use(def);
  // 1 lies within brightness's range of -64 to 64, so the refusal comes from the control being
  // read-only.
  EXPECT_EQ(SetFeature(*cam_, 18, 1), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // From here on get, set and list must all report the same status for the lost device.
  fake_->Unplug(kNode);
  DWORD error = 0;
  GetFeature(*cam_, 19, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(SetFeature(*cam_, 19, 1), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  DWORD size = 0;
  EXPECT_EQ(Call(*cam_, wire::kFeatureList, {}, nullptr, 0, &size),
            static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(V4l2Features, RequestsOfTheWrongShapeAreRefused) {
  int32_t value = 0;
  DWORD returned = 0;
  // The value takes 4 bytes; room for 2 is an error, not a cut-off value.
  EXPECT_EQ(Call(*cam_, wire::kGetFeature, kit_test::U32(18), &value, 2, &returned),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Two bytes are too few for a feature id, which is sent as 4.
  EXPECT_EQ(Call(*cam_, wire::kGetFeature, {1, 2}, &value, 4, &returned),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Bytes set = kit_test::SetRequest(18, 1);
  // Only the first byte is altered, so neither the request's length nor the value 1 can be the
  // cause of the refusal.
  set[0] = 11;
  EXPECT_EQ(Call(*cam_, wire::kSetFeature, set, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A request code the camera does not serve has a status of its own, apart from that for bad
  // input.
  EXPECT_EQ(Call(*cam_, 0x00230444, {}, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

}  // namespace
