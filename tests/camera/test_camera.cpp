// Camera device access against a fake driver that records every request it is sent and
// answers from a script (tests/support/fake_driver.h).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"
#include "tests/camera/camera_fixture.h"
#include "tests/support/fake_driver.h"

namespace {

using namespace camera_test;
// Layouts and names.

TEST(CameraLayout, SelectorAndGoldenRecords) {
  // The format index goes into the low word and the frame index into the high word: 1 and 3 give
  // 0x00030001.
  EXPECT_EQ(MakeFormatSelector(1, 3), 0x00030001u);
  EXPECT_EQ(MakeFormatSelector(0x12345, 2), 0x00022345u);  // the format index keeps 16 bits

  FrameFormat f = MakeFormat(3, 640, 480);
  f.dwReserved0 = 0x11223344;
  f.wReserved1 = 0x5566;
  f.dwMaxFrameSize = 0x778899AA;
  // The bytes are in little-endian order, field by field: 640 is 0x280, so 80 02 00 00, and 333333
  // is 0x51615, so 15 16 05 00. A field moved, resized or padded differently shifts these bytes,
  // and a driver would misread the record.
  const Bytes golden = {
      0x44, 0x33, 0x22, 0x11, 0x07, 0x00, 0x01, 0x00, 0x03, 0x00, 0x66, 0x55,  // head
      0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00,                          // 640 x 480
      0xAA, 0x99, 0x88, 0x77, 0x02, 0x00, 0x00, 0x00,                          // 2 intervals
      0x15, 0x16, 0x05, 0x00, 0x2A, 0x2C, 0x0A, 0x00,                          // 333333, 666666
  };
  Bytes bytes = BytesOf(f);
  ASSERT_EQ(bytes.size(), 68u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + golden.size()), golden);
  // The 36 bytes above cover the head and two intervals. The other 32 of the 68 belong to the
  // unused part and must be zero.
  EXPECT_EQ(Bytes(bytes.begin() + golden.size(), bytes.end()), Bytes(68 - golden.size(), 0));

  // The first field is the record's own size: 28 bytes here, 0x1C. The frame request and reply
  // below start the same way with 16.
  StreamStartRequest start = {28, 0, MakeFormatSelector(1, 2), 333333, 5, 512, 0};
  EXPECT_EQ(BytesOf(start), (Bytes{0x1C, 0,    0,    0, 0, 0, 0,    0,    0x01, 0, 0x02, 0, 0x15, 0x16,
                                   0x05, 0x00, 0x05, 0, 0, 0, 0x00, 0x02, 0,    0, 0,    0, 0,    0}));
  FrameRequest next = {16, 10, 10000, 0x12345678};
  EXPECT_EQ(BytesOf(next), (Bytes{0x10, 0, 0, 0, 0x0A, 0, 0, 0, 0x10, 0x27, 0, 0, 0x78, 0x56, 0x34, 0x12}));
  FrameReply reply = {16, 0, 0x0A0B0C0D, 4096};
  EXPECT_EQ(BytesOf(reply), (Bytes{0x10, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x00, 0x10, 0, 0}));
  FeatureList list;
  list.nCount = 1;
  list.entries[0] = {18, 1, -5, 100};
  EXPECT_EQ(BytesOf(list),
            (Bytes{1, 0, 0, 0, 18, 0, 0, 0, 1, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0}));
  // The list is a 4-byte count followed by 16-byte entries, so three entries take 4 + 3 * 16 = 52
  // bytes and one takes 20.
  EXPECT_EQ(FEATURE_LIST_SIZE(3), 52u);
}

TEST(CameraLayout, FeatureNames) {
  const char16_t* const expected[36] = {
      u"Unsupported",
      u"Scanning Mode",
      u"Auto-Exposure Mode",
      u"Auto-Exposure Priority",
      u"Exposure Time (Abs)",
      u"Exposure Time (Rel)",
      u"Focus (Abs)",
      u"Focus (Rel)",
      u"Iris (Abs)",
      u"Iris (Rel)",
      u"Zoom (Abs)",
      u"Zoom (Rel)",
      u"PanTilt (Abs)",
      u"PanTilt (Rel)",
      u"Roll (Abs)",
      u"Roll (Rel)",
      u"Focus, Auto",
      u"Privacy",
      u"Brightness",
      u"Contrast",
      u"Hue",
      u"Saturation",
      u"Sharpness",
      u"Gamma",
      u"White Balance Temp",
      u"White Balance Component",
      u"Backlight Compensation",
      u"Gain",
      u"Power Line Frequency",
      u"Hue-Auto",
      u"White Balance Temp-Auto",
      u"White Balance Component-Auto",
      u"Digital Multiplier",
      u"Digital Multiplier Limit",
      u"Analog Video Standard",
      u"Analog Video Lock Status",
  };
  // The position in the table is the feature id, so an entry inserted or moved would rename the
  // ones after it.
  for (DWORD id = 0; id < 36; ++id) {
    EXPECT_EQ(std::u16string(FeatureName(id)), std::u16string(expected[id])) << id;
  }
  EXPECT_EQ(std::u16string(FeatureName(36)), u"");
  // Both ids past the end give an empty string, not null, so callers can use the result directly.
  // The largest value would become -1 in a signed comparison and slip below the upper limit.
  EXPECT_EQ(std::u16string(FeatureName(0xFFFFFFFFu)), u"");
}

// ---------------------------------------------------------------------------------------------
// Opening and closing.

TEST(CameraOpen, MissingDriverLeavesTheLastError) {
  platform::ClearDevices();
  // The last error is reset so that a code left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(OpenCamera(u"CAM1:"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));

  auto unplugged = std::make_shared<FakeCamera>();
  unplugged->open_error = ERROR_DEVICE_NOT_CONNECTED;
  platform::RegisterDevice(u"CAM1:", unplugged);
  SetLastError(0);
  EXPECT_EQ(OpenCamera(u"CAM1:"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(unplugged->opens, 1);
  platform::ClearDevices();
}

TEST(CameraOpen, NoMemoryForTheRecord) {
  auto driver = std::make_shared<FakeCamera>();
  platform::RegisterDevice(u"CAM1:", driver);
  // A hook that returns true makes the allocation fail; this one does so for any size. It is
  // removed again before the checks, so that later allocations work normally.
  platform::SetLocalAllocHook([](SIZE_T) { return true; });
  SetLastError(0);
  CameraDevice* dev = OpenCamera(u"CAM1:");
  platform::SetLocalAllocHook(nullptr);
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The record is allocated before the device is opened, so when memory runs out there is no
  // driver handle to close.
  EXPECT_EQ(driver->opens, 0);
  platform::ClearDevices();
}

TEST_F(Camera, OpenedRecordAndClose) {
  EXPECT_EQ(driver_->opens, 1);
  // Read and write access, no sharing, an existing device, no attributes.
  ASSERT_TRUE(driver_->opened_with.has_value());
  EXPECT_EQ(driver_->opened_with->access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(driver_->opened_with->share_mode, 0u);
  EXPECT_EQ(driver_->opened_with->disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(driver_->opened_with->flags_and_attributes, 0u);
  EXPECT_NE(dev_->hDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dev_->hWorker, nullptr);
  EXPECT_FALSE(dev_->fStreaming);
  EXPECT_TRUE(dev_->fDraw);
  EXPECT_FALSE(dev_->fDetectMotion);
  // Opening sends nothing to the driver; the first request is left to the caller.
  EXPECT_TRUE(Sent().empty());

  EXPECT_EQ(SetDrawFlag(dev_, FALSE), 0);
  EXPECT_EQ(SetMotionFlag(dev_, TRUE), 0);
  EXPECT_FALSE(dev_->fDraw);
  EXPECT_TRUE(dev_->fDetectMotion);

  EXPECT_EQ(CloseCamera(dev_), 0);
  // The device is gone after the close. Without this, TearDown would close it a second time.
  dev_ = nullptr;
  EXPECT_EQ(driver_->closes, 1);
  // No stop request is sent at the close, as no stream was started.
  EXPECT_TRUE(Sent().empty());
}

// ---------------------------------------------------------------------------------------------
// Features.

TEST_F(Camera, FeatureListSizeThenList) {
  FeatureList list;
  list.nCount = 1;
  list.entries[0] = {18, 0, -64, 64};
  Reply list_reply = Ok(BytesOf(list));
  list_reply.returned = 20;
  // The first reply answers the size query made without a buffer, where just its byte count of 20
  // matters. The second carries the list itself, one entry in 4 + 16 bytes.
  driver_->script = {Ok(Bytes(20, 0)), list_reply};

  // An odd starting value shows that the query overwrites it and does not pass it on: the driver
  // sees an output size of 0 below.
  DWORD size = 12345;
  ASSERT_EQ(GetFeatureList(dev_, nullptr, &size), 0);
  EXPECT_EQ(size, 20u);  // the size argument served as the bytes-returned variable
  FeatureList* buffer = static_cast<FeatureList*>(LocalAlloc(LPTR, size));
  ASSERT_EQ(GetFeatureList(dev_, buffer, &size), 0);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(buffer->nCount, 1u);
  EXPECT_EQ(buffer->entries[0].dwFeature, 18u);
  EXPECT_EQ(buffer->entries[0].lMin, -64);
  EXPECT_EQ(buffer->entries[0].lMax, 64);
  LocalFree(buffer);

  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0].code, 0x00230400u);
  EXPECT_TRUE(Sent()[0].in.empty());
  EXPECT_FALSE(Sent()[0].out_given);
  EXPECT_EQ(Sent()[0].out_size, 0u);
  EXPECT_EQ(Sent()[1].code, 0x00230400u);
  EXPECT_TRUE(Sent()[1].in.empty());
  EXPECT_TRUE(Sent()[1].out_given);
  EXPECT_EQ(Sent()[1].out_size, 20u);
}

// The count keeps only the whole entries the reply holds within the room given: a short reply
// leaves no zero-filled entries that look like features (id 0 "Unsupported", range 0 to 0).
TEST_F(Camera, FeatureListCountCutToTheReply) {
  struct Case {
    const char* what;
    DWORD claimed;   // the list's own count
    DWORD returned;  // the bytes-returned count
    DWORD room;      // the size given
    DWORD count;     // the count afterwards
  };
  // The usable bytes are the smaller of returned and room, less 4 for the count, divided by 16 and
  // rounded down. With 44 bytes that is 40 / 16, so 2; a claim of 500 is held to the room of 36
  // and also gives 2. The list's own count still wins when it is smaller, as in the last case,
  // where 1 stays 1 though 3 entries fit.
  const Case cases[] = {
      {"whole list", 3, 52, 52, 3},
      {"two entries and a part", 3, 44, 52, 2},
      {"count only", 3, 4, 52, 0},
      {"not even the count", 3, 2, 52, 0},
      {"more claimed than the room", 3, 500, 36, 2},
      {"fewer counted than sent", 1, 52, 52, 1},
  };
  for (const Case& c : cases) {
    Bytes list(FEATURE_LIST_SIZE(3), 0);
    std::memcpy(list.data(), &c.claimed, sizeof c.claimed);
    for (DWORD i = 0; i < 3; ++i) {
      FeatureEntry entry = {18 + i, 0, -1, 1};
      // The size of a list with i entries is also the offset of entry i: 4, 20 and 36.
      std::memcpy(list.data() + FEATURE_LIST_SIZE(i), &entry, sizeof entry);
    }
    Reply reply = Ok(list);
    reply.returned = c.returned;
    driver_->script = {reply};
    // The buffer has space for three entries in all the cases, so it is the size argument, not the
    // allocation, that sets the limit.
    FeatureList* buffer = static_cast<FeatureList*>(LocalAlloc(LPTR, FEATURE_LIST_SIZE(3)));
    DWORD size = c.room;
    ASSERT_EQ(GetFeatureList(dev_, buffer, &size), 0) << c.what;
    EXPECT_EQ(size, c.room) << c.what;  // the size is not reported
    EXPECT_EQ(buffer->nCount, c.count) << c.what;
    LocalFree(buffer);
  }
}

TEST_F(Camera, FeatureValueRequests) {
  // The first reply is -5 in little-endian bytes; the second is empty, since setting a value
  // returns no data.
  driver_->script = {Ok({0xFB, 0xFF, 0xFF, 0xFF}), Ok()};
  LONG value = 0;
  ASSERT_EQ(GetFeatureValue(dev_, 18, &value), 0);
  EXPECT_EQ(value, -5);
  ASSERT_EQ(SetFeatureValue(dev_, 19, -300), 0);

  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0].code, 0x00230404u);
  EXPECT_EQ(Sent()[0].in, (Bytes{0x12, 0, 0, 0}));
  EXPECT_EQ(Sent()[0].out_size, 4u);
  EXPECT_EQ(Sent()[1].code, 0x00230408u);
  // Setting sends a 12-byte record: its size 0x0C, the feature 19, then -300, which is 0xFFFFFED4.
  // Reading above sends the bare 4-byte id with no size in front.
  EXPECT_EQ(Sent()[1].in, (Bytes{0x0C, 0, 0, 0, 0x13, 0, 0, 0, 0xD4, 0xFE, 0xFF, 0xFF}));
  EXPECT_FALSE(Sent()[1].out_given);
  EXPECT_EQ(Sent()[1].out_size, 0u);
}

TEST_F(Camera, FailedRequestsReturnTheLastError) {
  struct Case {
    const char* what;
    std::function<LONG(CameraDevice*)> call;
  };
  DWORD size = 0;
  LONG value = 0;
  FrameFormat formats[3];
  DWORD count = 3;
  BYTE* still = nullptr;
  DWORD still_size = 0;
  const Case cases[] = {
      {"feature list size", [&](CameraDevice* d) { return GetFeatureList(d, nullptr, &size); }},
      {"get feature", [&](CameraDevice* d) { return GetFeatureValue(d, 4, &value); }},
      {"set feature", [&](CameraDevice* d) { return SetFeatureValue(d, 4, 1); }},
      {"video format", [&](CameraDevice* d) { return GetVideoFormat(d, 1, 1, &formats[0]); }},
      {"still formats", [&](CameraDevice* d) { return GetStillFormats(d, formats, &count); }},
      {"still image", [&](CameraDevice* d) { return GetStillImage(d, 1, 1, &still, &still_size); }},
  };
  for (const Case& c : cases) {
    // One failure is scripted per call. A call that tried again or sent a second request would
    // raise the total checked after the loop.
    driver_->script = {Fail(ERROR_GEN_FAILURE)};
    EXPECT_EQ(c.call(dev_), ERROR_GEN_FAILURE) << c.what;
  }
  // The count went in as 3, so a failed call must set it to 0, or the caller would read records
  // that were not filled in.
  EXPECT_EQ(count, 0u);
  // The still failed at its size query, before a buffer was allocated, so there is nothing to
  // free. A failure in the later fetch does leave a buffer, as FailedFetchStillHandsTheBufferBack
  // shows.
  EXPECT_EQ(still, nullptr);
  EXPECT_EQ(Sent().size(), 6u);
}

TEST_F(Camera, MissingOutArguments) {
  FrameFormat format;
  BYTE* still = nullptr;
  DWORD size = 0;
  // Missing arguments are turned down before the driver is asked; the empty request log at the end
  // confirms it for the whole group.
  EXPECT_EQ(GetFeatureList(dev_, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFeatureValue(dev_, 18, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetVideoFormat(dev_, 1, 1, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetStillFormats(dev_, &format, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetStillImage(dev_, 1, 1, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetStillImage(dev_, 1, 1, &still, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetVideoFormats(dev_, &format, nullptr), 0);  // no count: nothing to do
  EXPECT_TRUE(Sent().empty());
}

// ---------------------------------------------------------------------------------------------
// Frame formats.

// Answers format requests for frame indices 1 to frames; fails any other.
std::function<Reply(const Request&)> FormatsUpTo(WORD frames) {
  return [frames](const Request& r) {
    FormatRequest in;
    if (r.code != CAMREQ_VIDEO_FORMAT || r.in.size() != sizeof in) return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&in, r.in.data(), sizeof in);
    WORD frame = HIWORD(in.dwSelector);
    if (frame < 1 || frame > frames) return Fail(ERROR_INVALID_PARAMETER);
    // The size is derived from the index, so frame 3 is 480 x 360. A record stored in the wrong
    // slot can then be told by its width.
    return Ok(BytesOf(MakeFormat(frame, 160u * frame, 120u * frame)));
  };
}

TEST_F(Camera, VideoFormatRequestAndReply) {
  driver_->answer = FormatsUpTo(4);
  FrameFormat format;
  ASSERT_EQ(GetVideoFormat(dev_, 1, 3, &format), 0);
  EXPECT_EQ(format.wFrameIndex, 3);
  EXPECT_EQ(format.dwWidth, 480u);
  EXPECT_EQ(format.dwHeight, 360u);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].code, 0x00230410u);
  // The request is its own size, 8, and the selector 0x00030001, with the format in the low word
  // and the frame in the high word.
  EXPECT_EQ(Sent()[0].in, (Bytes{0x08, 0, 0, 0, 0x01, 0x00, 0x03, 0x00}));
  EXPECT_EQ(Sent()[0].out_size, 68u);
}

TEST_F(Camera, ShortFormatReplyIsRefused) {
  FrameFormat format;
  // The fill pattern makes an untouched record recognisable: a function that cleared or partly
  // filled it would change the width from 0xABABABAB.
  std::memset(&format, 0xAB, sizeof format);
  FrameFormat sent = MakeFormat(1, 640, 480);
  Bytes short_reply = BytesOf(sent);
  short_reply.resize(64);
  // The reply length has to be exactly 68: 64 is too short, 69 one byte too long and 0 nothing at
  // all. The result is -1 in each case, since the driver reported success and there is no system
  // error to return.
  for (DWORD returned : {64u, 69u, 0u}) {
    Reply r = Ok(short_reply);
    r.returned = returned;
    driver_->script = {r};
    EXPECT_EQ(GetVideoFormat(dev_, 1, 1, &format), -1) << returned;
    EXPECT_EQ(format.dwWidth, 0xABABABABu) << "the caller's record is left untouched";
  }
}

TEST_F(Camera, VideoFormatsUntilTheFirstFailure) {
  struct Case {
    const char* what;
    WORD frames;  // the driver answers 1 to frames
    DWORD capacity;
    DWORD count;  // records found
    size_t sent;  // requests sent
  };
  // The frames are asked for one by one from index 1 until one fails or the capacity is reached.
  // With four frames and room for fifteen, a fifth request is needed to find the end; with room
  // for two, the second request is the last.
  const Case cases[] = {
      {"four of fifteen", 4, 15, 4, 5},
      {"none", 0, 15, 0, 1},
      {"capacity first", 4, 2, 2, 2},
      {"no capacity", 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    driver_->requests.clear();
    driver_->answer = FormatsUpTo(c.frames);
    FrameFormat formats[15];
    std::memset(formats, 0xAB, sizeof formats);
    // The count goes in as the capacity and comes out as the number of records found.
    DWORD count = c.capacity;
    EXPECT_EQ(GetVideoFormats(dev_, formats, &count), 0) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    ASSERT_EQ(Sent().size(), c.sent) << c.what;
    for (size_t i = 0; i < c.sent; ++i) {
      Bytes expected = BytesOf(FormatRequest{8, MakeFormatSelector(1, static_cast<DWORD>(i + 1))});
      EXPECT_EQ(Sent()[i].in, expected) << c.what << " request " << i;
    }
    for (DWORD i = 0; i < c.count; ++i) {
      EXPECT_EQ(formats[i].wFrameIndex, i + 1) << c.what;
      EXPECT_EQ(formats[i].dwWidth, 160u * (i + 1)) << c.what;
    }
    // The record of the failed request was cleared; those after it are untouched.
    if (c.count < c.capacity) {
      EXPECT_EQ(BytesOf(formats[c.count]), Bytes(68, 0)) << c.what;
      // The guard keeps the look at the next record inside the array of 15. For four frames found,
      // record 4 is all zero and record 5 still holds the pattern.
      if (c.count + 1 < 15) {
        EXPECT_EQ(formats[c.count + 1].dwWidth, 0xABABABABu) << c.what;
      }
    }
  }
}

TEST_F(Camera, ShortReplyEndsTheEnumeration) {
  auto formats_up_to_4 = FormatsUpTo(4);
  driver_->answer = [&](const Request& r) {
    Reply reply = formats_up_to_4(r);
    // The driver records a request before asking for its answer, so a size of 2 means that this is
    // the second request.
    if (driver_->requests.size() == 2) reply.data.resize(64);  // frame 2
    return reply;
  };
  FrameFormat formats[15];
  DWORD count = 15;
  EXPECT_EQ(GetVideoFormats(dev_, formats, &count), 0);
  // Frames 3 and 4 would have been answered, but they are not asked for after the short reply. The
  // call still succeeds with the one record it had.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Camera, StillFormats) {
  FrameFormat two[2] = {MakeFormat(1, 1280, 960), MakeFormat(2, 2592, 1944)};
  Bytes reply(reinterpret_cast<BYTE*>(two), reinterpret_cast<BYTE*>(two) + sizeof two);
  // 140 bytes are 2 * 68 + 4. The division rounds down, so the stray bytes do not count as a third
  // format.
  reply.resize(140);  // two records and a stray 4 bytes
  driver_->script = {Ok(reply)};
  FrameFormat formats[15];
  DWORD count = 15;
  ASSERT_EQ(GetStillFormats(dev_, formats, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(formats[1].dwWidth, 2592u);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].code, 0x00230424u);
  // All still formats come from a single request, which carries the format index alone, without a
  // frame index or a size field. The output room is the whole array, 15 * 68 = 1020 bytes.
  EXPECT_EQ(Sent()[0].in, (Bytes{0x01, 0, 0, 0}));
  EXPECT_EQ(Sent()[0].out_size, 15u * 68u);
}

// A driver claiming more records than there was room for: the count stays within the capacity.
TEST_F(Camera, StillFormatsNeverMoreThanTheCapacity) {
  FrameFormat four[4] = {MakeFormat(1, 640, 480), MakeFormat(2, 1280, 960), MakeFormat(3, 160, 120),
                         MakeFormat(4, 320, 240)};
  Reply reply = Ok(Bytes(reinterpret_cast<BYTE*>(four), reinterpret_cast<BYTE*>(four) + sizeof four));
  for (DWORD claimed : {4u * 68u, 15u * 68u, 0xFFFFFFFFu}) {
    reply.returned = claimed;
    driver_->script = {reply};
    // The array has one record more than the capacity of 2 passed in; the third shows whether
    // anything was written past the room given.
    FrameFormat formats[3];
    std::memset(formats, 0xAB, sizeof formats);
    DWORD count = 2;
    ASSERT_EQ(GetStillFormats(dev_, formats, &count), 0) << claimed;
    EXPECT_EQ(count, 2u) << claimed;
    EXPECT_EQ(formats[1].dwWidth, 1280u) << claimed;
    EXPECT_EQ(formats[2].dwWidth, 0xABABABABu) << claimed << ": nothing past the room";
  }
}

// ---------------------------------------------------------------------------------------------
// Stills.

TEST_F(Camera, StillImageSizeQueryThenFetch) {
  Bytes still = {0xFF, 0xD8, 1, 2, 3, 4, 5, 0xFF, 0xD9};
  // The size reply carries no data, just the count of bytes needed, which decides the allocation
  // and the room offered in the second request.
  Reply size_reply;
  size_reply.returned = 9;
  driver_->script = {size_reply, Ok(still)};
  BYTE* buffer = nullptr;
  // With a null buffer the incoming size has no meaning. The value 777 must not reach the driver,
  // which is sent 0 and then 9.
  DWORD size = 777;
  ASSERT_EQ(GetStillImage(dev_, 1, 2, &buffer, &size), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(LocalSize(buffer), 9u);
  EXPECT_EQ(Bytes(buffer, buffer + size), still);
  LocalFree(buffer);

  ASSERT_EQ(Sent().size(), 2u);
  const Bytes request = {0x08, 0, 0, 0, 0x01, 0x00, 0x02, 0x00};
  EXPECT_EQ(Sent()[0].code, 0x00230440u);
  EXPECT_EQ(Sent()[0].in, request);
  EXPECT_FALSE(Sent()[0].out_given);
  EXPECT_EQ(Sent()[0].out_size, 0u);
  EXPECT_EQ(Sent()[1].code, 0x00230440u);
  EXPECT_EQ(Sent()[1].in, request);
  EXPECT_TRUE(Sent()[1].out_given);
  EXPECT_EQ(Sent()[1].out_size, 9u);
}

TEST_F(Camera, FailedFetchStillHandsTheBufferBack) {
  Reply size_reply;
  size_reply.returned = 5000;
  driver_->script = {size_reply, Fail(WAIT_TIMEOUT)};
  BYTE* buffer = nullptr;
  DWORD size = 3;
  // The error comes from the second request, when the buffer already exists. The caller gets the
  // buffer with a size of 0 and has to free it even though the call failed.
  EXPECT_EQ(GetStillImage(dev_, 1, 1, &buffer, &size), WAIT_TIMEOUT);
  EXPECT_EQ(size, 0u);
  ASSERT_NE(buffer, nullptr);  // the caller's to free
  EXPECT_EQ(LocalSize(buffer), 5000u);
  // The last byte is zero because the buffer was cleared on allocation and the failed fetch wrote
  // nothing.
  EXPECT_EQ(buffer[4999], 0);
  LocalFree(buffer);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Camera, StillBufferAllocationFails) {
  Reply size_reply;
  size_reply.returned = 5000;
  driver_->script = {size_reply};
  // The hook fails just the allocation of 5000 bytes, the still's own, and lets others through.
  platform::SetLocalAllocHook([](SIZE_T bytes) { return bytes == 5000; });
  BYTE* buffer = nullptr;
  DWORD size = 3;
  EXPECT_EQ(GetStillImage(dev_, 1, 1, &buffer, &size), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  // Without a buffer the fetch is not sent; the size query stays the sole request.
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Camera, StillIntoTheCallersBuffer) {
  driver_->script = {Ok({1, 2, 3})};
  BYTE own[64] = {};
  // A buffer pointer that is not null is taken as the caller's own, with size as its capacity. The
  // call then fetches straight into it, leaves the pointer as it was and sets size to the 3 bytes
  // received.
  BYTE* buffer = own;
  DWORD size = sizeof own;
  ASSERT_EQ(GetStillImage(dev_, 1, 4, &buffer, &size), 0);
  EXPECT_EQ(buffer, own);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(own[2], 3);
  ASSERT_EQ(Sent().size(), 1u);  // no size query
  EXPECT_EQ(Sent()[0].in, (Bytes{0x08, 0, 0, 0, 0x01, 0x00, 0x04, 0x00}));
  EXPECT_EQ(Sent()[0].out_size, 64u);
}

// A driver claiming more bytes than it was given room for: the size says what the buffer holds.
TEST_F(Camera, StillSizeNeverExceedsTheBuffer) {
  Reply size_reply;
  size_reply.returned = 16;
  Reply overlong = Ok(Bytes(16, 7));
  // The buffer was allocated for 16 bytes, so a claim of 4096 is cut to 16. Passed on unchanged,
  // it would make the caller read far past the end.
  overlong.returned = 4096;
  driver_->script = {size_reply, overlong};
  BYTE* buffer = nullptr;
  DWORD size = 0;
  ASSERT_EQ(GetStillImage(dev_, 1, 1, &buffer, &size), 0);
  EXPECT_EQ(size, 16u);
  LocalFree(buffer);

  Reply again = Ok(Bytes(8, 7));
  // The same limit applies to a buffer the caller supplies: 100 claimed, 8 given, 8 reported.
  again.returned = 100;
  driver_->script = {again};
  BYTE own[8] = {};
  buffer = own;
  size = sizeof own;
  ASSERT_EQ(GetStillImage(dev_, 1, 1, &buffer, &size), 0);
  EXPECT_EQ(size, 8u);
}

}  // namespace
