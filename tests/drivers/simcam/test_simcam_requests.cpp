// The simulated camera's answers to the feature, format and still requests.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "drivers/simcam/profile.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;

// Sends request codes and raw input bytes to an in-process camera through Call, then checks the
// status, the byte count and the fields at fixed offsets in the reply. Tests that build on the
// fixture use the default camera, while those about control flags and details build cameras from
// JSON to get the exact controls they need. Within one test the camera keeps its state, so earlier
// sets, still queries and log entries shape what later calls return. Replies are packed little
// records in plain byte buffers, read with the two helpers here or with w::Load.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Copies the bytes instead of casting the pointer, because an offset into a byte buffer need not
// be aligned for a wider read. The caller must make sure two bytes are there.
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

class SimCamRequests : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so feature values, counters and the log
  // never carry over. Exact counts such as one still capture or two logged requests depend on
  // that.
  std::shared_ptr<simcam::SimCam> cam_ = simcam::MakeDefaultSimCam();
};

TEST_F(SimCamRequests, RequestNamesForTheTrace) {
  EXPECT_STREQ(cam_->RequestName(0x00230400), "CAMREQ_FEATURE_LIST");
  EXPECT_STREQ(cam_->RequestName(0x00230404), "CAMREQ_GET_FEATURE");
  EXPECT_STREQ(cam_->RequestName(0x00230408), "CAMREQ_SET_FEATURE");
  EXPECT_STREQ(cam_->RequestName(0x00230410), "CAMREQ_VIDEO_FORMAT");
  EXPECT_STREQ(cam_->RequestName(0x00230414), "CAMREQ_START_STREAM");
  EXPECT_STREQ(cam_->RequestName(0x00230418), "CAMREQ_NEXT_FRAME");
  EXPECT_STREQ(cam_->RequestName(0x00230420), "CAMREQ_STOP_STREAM");
  EXPECT_STREQ(cam_->RequestName(0x00230424), "CAMREQ_STILL_FORMATS");
  EXPECT_STREQ(cam_->RequestName(0x00230440), "CAMREQ_STILL_IMAGE");
  // This code lies between named ones but has no name itself. The answer is then a null pointer,
  // so a caller has to check before printing it.
  EXPECT_EQ(cam_->RequestName(0x0023040C), nullptr);
}

TEST_F(SimCamRequests, FeatureListSizeQueryThenList) {
  DWORD size = 0;
  // A null buffer of size 0 is a size query: it succeeds and reports the bytes needed. The list is
  // a 4-byte count followed by 16 bytes a feature, so 12 features would need 4 + 16 * 12 = 196.
  ASSERT_EQ(Call(*cam_, w::kFeatureList, {}, nullptr, 0, &size), 0u);
  const size_t n = cam_->profile().features.size();
  EXPECT_GE(n, 12u);
  EXPECT_EQ(size, 4 + 16 * n);

  // One byte too few fails outright; the list is not shortened to the entries that would fit.
  Bytes small(size - 1);
  EXPECT_EQ(Call(*cam_, w::kFeatureList, {}, small.data(), static_cast<DWORD>(small.size())),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  Bytes list(size);
  DWORD returned = 0;
  ASSERT_EQ(Call(*cam_, w::kFeatureList, {}, list.data(), size, &returned), 0u);
  EXPECT_EQ(returned, size);
  ASSERT_EQ(Get32(list.data()), n);
  bool brightness = false;
  for (size_t i = 0; i < n; ++i) {
    // Entries come in the profile's order, which is why index i serves both sides. Each holds the
    // id, flags, minimum and maximum at offsets 0, 4, 8 and 12; the last two are signed.
    const uint8_t* e = list.data() + 4 + 16 * i;
    const simcam::FeatureDef& f = cam_->profile().features[i];
    EXPECT_EQ(Get32(e), f.id);
    EXPECT_EQ(Get32(e + 4), f.flags);
    EXPECT_EQ(static_cast<int32_t>(Get32(e + 8)), f.min);
    EXPECT_EQ(static_cast<int32_t>(Get32(e + 12)), f.max);
    EXPECT_LT(f.id, 36u) << "an id of the feature-name table";
    if (f.id == simcam::kBrightness) {
      brightness = true;
      EXPECT_EQ(f.min, -64);
      EXPECT_EQ(f.max, 64);
    }
  }
  EXPECT_TRUE(brightness);
}

TEST_F(SimCamRequests, EveryFeatureStartsAtItsDefaultAndTakesValuesInItsRange) {
  for (const simcam::FeatureDef& f : cam_->profile().features) {
    SCOPED_TRACE(f.id);
    // Starts at 1 so that the check for 0 below shows the status was really written. The default
    // must be read before the loop sets anything.
    DWORD error = 1;
    EXPECT_EQ(GetFeature(*cam_, f.id, &error), f.def);
    EXPECT_EQ(error, 0u);
    // The order matters: the maximum is set last, and the final check expects that value to have
    // survived both refused sets. For brightness, 65 and -65 are refused and 64 remains. The
    // limits must also stay inside int32_t's own, or the + 1 and - 1 would overflow.
    for (int32_t v : {f.min, f.max}) {
      EXPECT_EQ(SetFeature(*cam_, f.id, v), 0u);
      EXPECT_EQ(GetFeature(*cam_, f.id), v);
      EXPECT_EQ(cam_->FeatureValue(f.id), v);
    }
    // Out of range: refused, the value stays.
    EXPECT_EQ(SetFeature(*cam_, f.id, f.max + 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetFeature(*cam_, f.id, f.min - 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetFeature(*cam_, f.id), f.max);
  }
}

// The longer feature list: with room for it, each entry's details after the list; the list
// alone with less room, and from a camera whose profile answers no longer list.
TEST(SimCamFeatureDetails, TheLongerListTellsWhatEachControlIs) {
  std::string error;
  std::shared_ptr<simcam::SimCam> cam = simcam::MakeSimCamFromJson(R"({"features": [
      {"id": 18, "min": -64, "max": 64},
      {"id": 27, "min": 0, "max": 255, "step": 5, "automatic": true, "inactive": true},
      {"id": 2, "min": 0, "max": 3, "menu": [3, 1], "default": 3, "read_only": true},
      {"id": 7, "min": -5, "max": 5, "write_only": true, "disabled": true, "grabbed": true},
      {"id": 28, "min": 0, "max": 99, "menu": [0, 63, 64]}]})",
                                                                   &error);
  ASSERT_NE(cam, nullptr) << error;
  const size_t size = w::DetailedFeatureListSize(5);
  // Four bytes more than needed, so the returned count has to be the size of the answer and not
  // the size of the buffer.
  Bytes out(size + 4, 0);
  DWORD returned = 0;
  ASSERT_EQ(Call(*cam, w::kFeatureList, {}, out.data(), static_cast<DWORD>(out.size()), &returned), 0u);
  ASSERT_EQ(returned, size);
  struct Want {
    uint32_t id, flags;
    int32_t step;
    uint32_t menu0, menu1;
  };
  // A menu item k is bit k % 32 of dwMenu[k / 32]. Items 3 and 1 give 0x08 | 0x02 = 0x0A in the
  // first word; item 63 is bit 31 of the second. Item 64 has no bit in the two words, so
  // kDetailMenuLonger tells that the mask is incomplete.
  const Want want[] = {
      {18, 0, 0, 0, 0},
      {27, w::kDetailAutomatic | w::kDetailInactive, 5, 0, 0},
      {2, w::kDetailMenu | w::kDetailReadOnly, 0, 0x0A, 0},
      {7, w::kDetailWriteOnly | w::kDetailDisabled | w::kDetailGrabbed, 0, 0, 0},
      {28, w::kDetailMenu | w::kDetailMenuLonger, 0, 0x00000001, 0x80000000},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    // The details start right after the complete ordinary list and follow the same order as its
    // entries, so a reader that knows only the shorter form finds its part unchanged.
    const auto d =
        w::Load<w::FeatureDetails>(out.data() + w::FeatureListSize(5) + i * sizeof(w::FeatureDetails));
    EXPECT_EQ(d.dwFeature, want[i].id) << i;
    EXPECT_EQ(d.dwFlags, want[i].flags) << i;
    EXPECT_EQ(d.lStep, want[i].step) << i;
    EXPECT_EQ(d.dwMenu[0], want[i].menu0) << i;
    EXPECT_EQ(d.dwMenu[1], want[i].menu1) << i;
  }
  // One byte short of the longer form is still a success, unlike a buffer too small for the list
  // itself. The caller tells the two forms apart by the returned count.
  ASSERT_EQ(Call(*cam, w::kFeatureList, {}, out.data(), static_cast<DWORD>(size - 1), &returned), 0u);
  EXPECT_EQ(returned, w::FeatureListSize(5)) << "room for less: the list alone";

  cam = simcam::MakeSimCamFromJson(R"({"feature_details": false})", &error);
  ASSERT_NE(cam, nullptr) << error;
  const size_t count = cam->profile().features.size();
  // There is room for the details here, so the shorter answer can come only from the profile's
  // setting and not from lack of space.
  Bytes room(w::DetailedFeatureListSize(count));
  ASSERT_EQ(Call(*cam, w::kFeatureList, {}, room.data(), static_cast<DWORD>(room.size()), &returned), 0u);
  EXPECT_EQ(returned, w::FeatureListSize(count)) << "a camera that answers the list alone";
}

// Each flag acts as a V4L2 driver acts on it; a menu takes its items only.
TEST(SimCamFeatureDetails, ControlsActAsTheirFlagsSay) {
  std::string error;
  std::shared_ptr<simcam::SimCam> cam = simcam::MakeSimCamFromJson(R"({"features": [
      {"id": 4, "min": 1, "max": 100, "default": 50, "inactive": true},
      {"id": 17, "min": 0, "max": 1, "read_only": true},
      {"id": 10, "min": 0, "max": 9, "default": 3, "grabbed": true},
      {"id": 27, "min": 0, "max": 255, "default": 21, "automatic": true},
      {"id": 7, "min": -5, "max": 5, "write_only": true},
      {"id": 8, "min": 0, "max": 5, "disabled": true},
      {"id": 2, "min": 0, "max": 3, "menu": [1, 3]},
      {"id": 24, "min": 2800, "max": 6500, "default": 4600, "inactive": true, "automatic": true}]})",
                                                                   &error);
  ASSERT_NE(cam, nullptr) << error;
  EXPECT_EQ(cam->FeatureValue(2), 1) << "a menu starts at its first item";
  // One set followed by one get of the same control: the status of each, and the value the get
  // should give. Where get_status is not 0, reads is not compared.
  struct Case {
    uint32_t id;
    int32_t set;
    DWORD set_status, get_status;
    int32_t reads;
    const char* why;
  };
  // The rows share one camera and run in order. Control 2 first refuses 2 and still reads 1, then
  // takes 3. Control 4 gets ERROR_ACCESS_DENIED for 60 but ERROR_INVALID_PARAMETER for 101, since
  // the range is checked before the inactive flag. A status of 0 does not prove the value changed:
  // 27 and 24 accept the set and go on reading 21 and 4600.
  const Case cases[] = {
      {4, 60, ERROR_ACCESS_DENIED, 0, 50, "inactive: refused, as uvcvideo does"},
      {17, 1, ERROR_ACCESS_DENIED, 0, 0, "read-only"},
      {10, 5, ERROR_BUSY, 0, 3, "grabbed"},
      {27, 0, 0, 0, 21, "automatic: taken, the camera keeps its own value"},
      {7, 2, 0, ERROR_ACCESS_DENIED, 0, "write-only: set, never read"},
      {8, 2, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 0, "disabled"},
      {2, 2, ERROR_INVALID_PARAMETER, 0, 1, "not a menu item"},
      {2, 3, 0, 0, 3, "a menu item"},
      {4, 101, ERROR_INVALID_PARAMETER, 0, 50, "out of range comes first"},
      {24, 3000, 0, 0, 4600, "inactive under an automatic control: taken, the value the camera's own"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetFeature(*cam, c.id, c.set), c.set_status) << c.why;
    DWORD get_status = 0;
    const int32_t value = GetFeature(*cam, c.id, &get_status);
    EXPECT_EQ(get_status, c.get_status) << c.why;
    if (c.get_status == 0) {
      EXPECT_EQ(value, c.reads) << c.why;
    }
  }
  // FeatureValue reads the camera directly, so it shows the stored value that the get request
  // refuses to give.
  EXPECT_EQ(cam->FeatureValue(7), 2) << "the write-only value was set";
}

TEST_F(SimCamRequests, UnknownFeatureIds) {
  DWORD error = 0;
  // 35 is within the range of ids the feature list may use, yet this camera does not offer it;
  // being below 36 is not enough to be accepted.
  GetFeature(*cam_, 35, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetFeature(*cam_, 1000, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(cam_->FeatureValue(1000).has_value());
}

TEST_F(SimCamRequests, VideoFormatsOneByOne) {
  const uint32_t expected[][3] = {{160, 120, 6}, {176, 144, 6},  {320, 240, 6},  {352, 288, 5},
                                  {640, 480, 4}, {1280, 720, 3}, {1920, 1080, 2}};
  for (uint16_t i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    uint8_t r[68];
    DWORD returned = 0;
    ASSERT_EQ(Call(*cam_, w::kVideoFormat, FormatRequest(w::Selector(1, i)), r, sizeof r, &returned), 0u);
    EXPECT_EQ(returned, 68u);
    EXPECT_EQ(Get16(r + 4), 7) << "Motion-JPEG";
    EXPECT_EQ(Get16(r + 6), 1);
    EXPECT_EQ(Get16(r + 8), i);
    EXPECT_EQ(Get32(r + 12), expected[i - 1][0]);
    EXPECT_EQ(Get32(r + 16), expected[i - 1][1]);
    // Asserted, not just expected, because the count decides how many intervals are read below.
    // With at most 6, the last read ends at 28 + 4 * 6 = 52, inside the 68-byte record.
    ASSERT_EQ(Get32(r + 24), expected[i - 1][2]);
    // In 100-ns units: 30, 25, 20, 15, 10 and 5 fps; the larger sizes leave some out.
    const std::vector<uint32_t> intervals[7] = {
        {333333, 400000, 500000, 666666, 1000000, 2000000},
        {333333, 400000, 500000, 666666, 1000000, 2000000},
        {333333, 400000, 500000, 666666, 1000000, 2000000},
        {333333, 400000, 500000, 666666, 1000000},
        {333333, 500000, 666666, 1000000},
        {333333, 666666, 1000000},
        {333333, 666666},
    };
    // Intervals are 10,000,000 divided by the frame rate with the fraction dropped, so 15 fps is
    // 666666 and not 666667. The comparison also fixes their order, shortest first.
    std::vector<uint32_t> offered;
    for (uint32_t k = 0; k < expected[i - 1][2]; ++k) offered.push_back(Get32(r + 28 + 4 * k));
    EXPECT_EQ(offered, intervals[i - 1]);
  }
  uint8_t r[68];
  // One past the last size, a second format, size index 0 and an all-zero selector: both indexes
  // count from 1. The buffer is large enough, so only the selector can be at fault.
  for (uint32_t selector : {w::Selector(1, 8), w::Selector(2, 1), w::Selector(1, 0), 0u}) {
    EXPECT_EQ(Call(*cam_, w::kVideoFormat, FormatRequest(selector), r, sizeof r),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << selector;
  }
  EXPECT_EQ(Call(*cam_, w::kVideoFormat, FormatRequest(w::Selector(1, 1)), r, 67),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(SimCamRequests, StillFormatsFillTheSpaceGiven) {
  uint8_t r[15 * 68];
  DWORD returned = 0;
  ASSERT_EQ(Call(*cam_, w::kStillFormats, U32(1), r, sizeof r, &returned), 0u);
  ASSERT_EQ(returned, 4u * 68u);
  // Position sets the index used to ask for a still, and the order is not by size: 320 x 240 comes
  // last, as number 4.
  const uint32_t sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {320, 240}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Get16(r + 68 * i + 8), i + 1);
    EXPECT_EQ(Get32(r + 68 * i + 12), sizes[i][0]);
    EXPECT_EQ(Get32(r + 68 * i + 16), sizes[i][1]);
  }
  // 140 / 68 gives 2 whole records, 136 bytes, and the call succeeds. Only a buffer too small for
  // a single record is an error, so a caller cannot take success to mean that it got every size.
  ASSERT_EQ(Call(*cam_, w::kStillFormats, U32(1), r, 140, &returned), 0u);
  EXPECT_EQ(returned, 136u) << "two whole records";
  EXPECT_EQ(Call(*cam_, w::kStillFormats, U32(1), r, 67), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Call(*cam_, w::kStillFormats, U32(2), r, sizeof r), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SimCamRequests, StillSizeQueryThenFetchGivesTheSameImage) {
  const Bytes request = FormatRequest(w::Selector(1, 4));  // 320 x 240
  DWORD size = 0;
  // The size query already takes the picture and keeps it for the fetch. Otherwise a new picture
  // could differ in length from the size just reported.
  ASSERT_EQ(Call(*cam_, w::kStillImage, request, nullptr, 0, &size), 0u);
  ASSERT_GT(size, 1000u);
  Bytes small(size - 1);
  EXPECT_EQ(Call(*cam_, w::kStillImage, request, small.data(), size - 1),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  Bytes a(size), b(size);
  DWORD returned = 0;
  ASSERT_EQ(Call(*cam_, w::kStillImage, request, a.data(), size, &returned), 0u);
  EXPECT_EQ(returned, size);
  ASSERT_EQ(Call(*cam_, w::kStillImage, request, b.data(), size, &returned), 0u);
  EXPECT_EQ(a, b);
  // The query, the fetch that was too small and both full fetches share one capture. A failed
  // fetch therefore does not discard the kept still, and a successful one does not use it up.
  EXPECT_EQ(cam_->counters().still_captures, 1u);
  Picture p;
  std::string error;
  ASSERT_TRUE(ReferenceDecode(Complete(a), PixelOrder::kRgb, &p, &error)) << error;
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(HeaderMarkers(a)[1].code, 0xE0);

  // A fetch of another size without a query takes that still.
  DWORD other = 0;
  // Without a query the length is not known beforehand, so the buffer is generous and is trimmed
  // to the returned count before decoding. A width of 640 then shows that the kept 320 x 240 still
  // was not handed out again.
  Bytes big(4 << 20);
  ASSERT_EQ(Call(*cam_, w::kStillImage, FormatRequest(w::Selector(1, 1)), big.data(),
                 static_cast<DWORD>(big.size()), &other),
            0u);
  big.resize(other);
  ASSERT_TRUE(ReferenceDecode(Complete(big), PixelOrder::kRgb, &p));
  EXPECT_EQ(p.width, 640);
}

TEST_F(SimCamRequests, StillOfAnUnknownSize) {
  // Stills are numbered apart from video sizes: index 5 is a valid video size, but there are only
  // four stills. The selector is checked even for a size query with no buffer.
  for (uint32_t selector : {w::Selector(1, 0), w::Selector(1, 5), w::Selector(2, 1)}) {
    EXPECT_EQ(Call(*cam_, w::kStillImage, FormatRequest(selector), nullptr, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// One malformed request: a label for messages, the request code and the exact input bytes to send.
struct BadInput {
  const char* what;
  DWORD code;
  Bytes in;
};

// googletest finds this overload by argument lookup and prints the label for a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }

class WrongInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(WrongInput, IsRefusedAsAnInvalidParameter) {
  // Each case has its own camera and ample output space, so the input alone can cause the refusal.
  // The last check makes sure that a refused start leaves no stream running.
  auto cam = simcam::MakeDefaultSimCam();
  uint8_t out[4096] = {};
  EXPECT_EQ(Call(*cam, GetParam().code, GetParam().in, out, sizeof out),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER))
      << GetParam().what;
  EXPECT_FALSE(cam->streaming());
}

// Takes a copy and drops its last byte. The input must not be empty, as pop_back on an empty
// vector is undefined.
Bytes Cut(Bytes b) {
  b.pop_back();
  return b;
}

Bytes Longer(Bytes b) {
  b.push_back(0);
  return b;
}

// Changes only the first byte, where the request's size field begins. The input keeps its proper
// length, so the stated size alone is wrong. The input must not be empty.
Bytes WrongSizeField(Bytes b) {
  b[0] += 1;
  return b;
}

// No stream is started in these cases, so malformed next and stop requests are refused for their
// input even on an idle camera. Four uses of Longer turn the 4-byte id into 8 bytes, showing that
// extra input is refused and not ignored.
INSTANTIATE_TEST_SUITE_P(
    Requests, WrongInput,
    ::testing::Values(
        BadInput{"list with input", w::kFeatureList, U32(0)}, BadInput{"get without id", w::kGetFeature, {}},
        BadInput{"get with 8 bytes", w::kGetFeature, Longer(Longer(Longer(Longer(U32(18)))))},
        BadInput{"set short", w::kSetFeature, Cut(SetRequest(18, 1))},
        BadInput{"set size field", w::kSetFeature, WrongSizeField(SetRequest(18, 1))},
        BadInput{"format short", w::kVideoFormat, Cut(FormatRequest(0x00010001))},
        BadInput{"format size field", w::kVideoFormat, WrongSizeField(FormatRequest(0x00010001))},
        BadInput{"start short", w::kStartStream, Cut(StartRequest(0x00010001, 333333))},
        BadInput{"start long", w::kStartStream, Longer(StartRequest(0x00010001, 333333))},
        BadInput{"start size field", w::kStartStream, WrongSizeField(StartRequest(0x00010001, 333333))},
        BadInput{"start unknown size", w::kStartStream, StartRequest(0x00090001, 333333)},
        BadInput{"next short", w::kNextFrame, Cut(FrameRequest(8, 100, 0))},
        BadInput{"next size field", w::kNextFrame, WrongSizeField(FrameRequest(8, 100, 0))},
        BadInput{"stop with input", w::kStopStream, U32(0)},
        BadInput{"still formats without input", w::kStillFormats, {}},
        BadInput{"still short", w::kStillImage, Cut(FormatRequest(0x00010001))}));

TEST_F(SimCamRequests, UnknownRequestCode) {
  // An unknown code has a status of its own, distinct from the one a known code gives for bad
  // input.
  EXPECT_EQ(Call(*cam_, 0x0023044C, {}, nullptr, 0), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(SimCamRequests, TheLogKeepsCodesInputsAndResults) {
  SetFeature(*cam_, simcam::kBrightness, 10);
  // 100 is above brightness's maximum of 64, so this set fails. It must still be logged and
  // counted, with its error as the result.
  SetFeature(*cam_, simcam::kBrightness, 100);
  std::vector<simcam::RequestRecord> log = cam_->Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, w::kSetFeature);
  EXPECT_EQ(log[0].input, SetRequest(simcam::kBrightness, 10));
  EXPECT_TRUE(log[0].done);
  EXPECT_EQ(log[0].result, 0u);
  EXPECT_EQ(log[1].result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(cam_->Calls(w::kSetFeature), 2u);
  cam_->ClearRequests();
  EXPECT_TRUE(cam_->Requests().empty());
  // A request after the clear shows that logging goes on, and that asking for one code leaves out
  // the others.
  GetFeature(*cam_, simcam::kBrightness);
  ASSERT_EQ(cam_->Requests(w::kGetFeature).size(), 1u);
  EXPECT_EQ(cam_->Requests(w::kGetFeature)[0].input, U32(simcam::kBrightness));
  EXPECT_EQ(cam_->Requests(w::kSetFeature).size(), 0u);
  EXPECT_EQ(cam_->Calls(w::kSetFeature), 2u) << "counts survive clearing the log";
}

TEST(SimCamOpen, OpenAndCloseAreCounted) {
  auto cam = simcam::MakeDefaultSimCam();
  EXPECT_EQ(cam->Open(), 0u);
  cam->Close();
  EXPECT_EQ(cam->counters().opens, 1u);
  EXPECT_EQ(cam->counters().closes, 1u);
}

}  // namespace
