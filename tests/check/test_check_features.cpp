// The exerciser's features in the process: their names as users type them, and the details it
// takes from the longer feature list.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/feature_list.h"
#include "platform/driver.h"
#include "tests/support/fake_driver.h"

namespace {

struct NameCase {
  const char* name;
  std::vector<DWORD> ids;  // the features it may mean
  bool near = false;       // unknown: these are the features near it
};

std::vector<DWORD> Matched(const char* name, bool* near) {
  FeatureMatch match;
  MatchFeatureName(name, static_cast<DWORD>(strlen(name)), &match);
  *near = match.nNear > 0;
  EXPECT_TRUE(match.nIds == 0 || match.nNear == 0) << name;
  const DWORD count = match.nIds > 0 ? match.nIds : match.nNear;
  return std::vector<DWORD>(match.ids, match.ids + count);
}

TEST(FeatureNames, AsUsersTypeThem) {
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
  for (DWORD id = 0; id < FEATURE_NAME_COUNT; ++id) {
    char name[48];
    FeatureText(id, name, sizeof name);
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& typed : {std::string(name), lower}) {
      bool near = false;
      EXPECT_EQ(Matched(typed.c_str(), &near), std::vector<DWORD>{id}) << typed;
    }
  }
}

// A driver answering the feature list of two entries, then the reply given; the details of the
// second entry as the exerciser reads them.
struct DetailsCase {
  const char* why;
  DWORD returned_extra;  // bytes past the list the reply claims
  DWORD count;           // the count the reply gives
  DWORD second_id;       // the id of the second entry's details
  BOOL read;
};

TEST(FeatureDetails, TakenOnlyWhenTheWholeLongerListAgreesWithTheList) {
  const FeatureEntry entries[] = {{18, 0, -64, 64}, {2, 0, 0, 3}};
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
    std::vector<BYTE> reply(FEATURE_DETAILED_LIST_SIZE(2), 0);
    memcpy(reply.data(), &c.count, 4);
    memcpy(reply.data() + 4, entries, sizeof entries);
    FeatureDetails second = want;
    second.dwFeature = c.second_id;
    memcpy(reply.data() + FEATURE_LIST_SIZE(2) + sizeof second, &second, sizeof second);
    testsupport::DriverReply answer;
    answer.data = reply;
    answer.returned = FEATURE_LIST_SIZE(2) + c.returned_extra;
    driver->script.push_back(answer);
    platform::RegisterDevice(u"CAM1:", driver);
    CameraDevice* dev = OpenCamera(u"CAM1:");
    ASSERT_NE(dev, nullptr) << c.why;
    BYTE list_bytes[FEATURE_LIST_SIZE(2)];
    const DWORD two = 2;
    memcpy(list_bytes, &two, 4);
    memcpy(list_bytes + 4, entries, sizeof entries);
    FeatureDetails got = {};
    EXPECT_EQ(ReadFeatureDetails(dev, reinterpret_cast<const FeatureList*>(list_bytes), 1, &got), c.read)
        << c.why;
    ASSERT_EQ(driver->requests.size(), 1u) << c.why;
    EXPECT_EQ(driver->requests[0].code, CAMREQ_FEATURE_LIST) << c.why;
    EXPECT_EQ(driver->requests[0].out_size, FEATURE_DETAILED_LIST_SIZE(2)) << c.why;
    if (c.read) {
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << c.why;
    }
    CloseCamera(dev);
    platform::ClearDevices();
  }
}

TEST(FeatureDetails, MenuValuesCountFromTheMinimum) {
  const FeatureDetails menu = {2, FEATURE_DETAIL_MENU, 1, {0x0000000Au, 0x80000000u}};
  const FeatureDetails no_menu = {2, 0, 1, {0x0000000Au, 0}};
  EXPECT_TRUE(MenuHasValue(&menu, 10, 11));
  EXPECT_TRUE(MenuHasValue(&menu, 10, 13));
  EXPECT_TRUE(MenuHasValue(&menu, 10, 10 + 63));
  EXPECT_FALSE(MenuHasValue(&menu, 10, 12));
  EXPECT_FALSE(MenuHasValue(&menu, 10, 9)) << "below the minimum";
  EXPECT_FALSE(MenuHasValue(&menu, 10, 10 + 64)) << "past what the bits tell";
  EXPECT_FALSE(MenuHasValue(&no_menu, 10, 11)) << "no menu";
}

}  // namespace
