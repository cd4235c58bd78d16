// The feature list as the kit writes it for every driver: the list alone, or the longer list
// with each control's details after it, byte for byte.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/kit/wire.h"

namespace {

namespace w = kit::wire;
using Bytes = std::vector<uint8_t>;

const w::FeatureEntry kEntries[] = {{18, 0, -64, 64}, {2, 0, 0, 3}};
const w::FeatureDetails kDetails[] = {{18, w::kDetailInactive | w::kDetailAutomatic, 2, {0, 0}},
                                      {2, w::kDetailMenu, 1, {0x0A, 0}}};

// The list of the two entries above, then (for the longer list) their details.
const Bytes kList = {
    0x02, 0x00, 0x00, 0x00,                                                                          // count
    0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00,  // 18
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 2
};
const Bytes kDetailBytes = {
    0x12, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00,                          // 18: inactive, automatic, step 2
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //     no menu
    0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00,                          // 2: a menu, step 1
    0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //    items 1 and 3
};

TEST(WireFeatureList, TheLongerListIsTheListThenEachEntrysDetails) {
  ASSERT_EQ(w::DetailedFeatureListSize(2), kList.size() + kDetailBytes.size());
  Bytes out(w::DetailedFeatureListSize(2) + 8, 0xEE);
  EXPECT_EQ(w::StoreFeatureList(kEntries, kDetails, 2, out.data(), out.size()),
            w::DetailedFeatureListSize(2));
  Bytes golden = kList;
  golden.insert(golden.end(), kDetailBytes.begin(), kDetailBytes.end());
  golden.insert(golden.end(), 8, 0xEE);  // room past the reply is left as it was
  EXPECT_EQ(out, golden);
}

TEST(WireFeatureList, TheListAloneWithoutRoomOrDetails) {
  struct Case {
    const w::FeatureDetails* details;
    size_t room;
    const char* why;
  };
  const Case cases[] = {
      {kDetails, w::DetailedFeatureListSize(2) - 1, "room for less than the longer list"},
      {kDetails, w::FeatureListSize(2), "room for the list"},
      {nullptr, w::DetailedFeatureListSize(2), "a driver without details"},
  };
  for (const Case& c : cases) {
    Bytes out(c.room, 0xEE);
    EXPECT_EQ(w::StoreFeatureList(kEntries, c.details, 2, out.data(), out.size()), kList.size()) << c.why;
    Bytes golden = kList;
    golden.resize(c.room, 0xEE);
    EXPECT_EQ(out, golden) << c.why;
  }
}

TEST(WireFeatureList, MenuValuesAreBitsFromTheMinimum) {
  w::FeatureDetails d{};
  for (uint32_t index : {0u, 31u, 32u, 63u, 64u, 1000u}) w::AddMenuValue(&d, index);
  EXPECT_EQ(d.dwMenu[0], 0x80000001u);
  EXPECT_EQ(d.dwMenu[1], 0x80000001u) << "values past the 64th are not kept";
}

}  // namespace
