// The kit's descriptions of requests and replies for the platform's ioctl trace, record by
// record: what a driver says about each request's input and reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/kit/wire_describe.h"
#include "tests/drivers/kit/driver_requests.h"

namespace {

namespace w = kit::wire;
using kit_test::Bytes;

// Id, lowest and highest value. A value of feature 18 is described with "of -64..64"; feature 21
// is not listed here, so its value stands alone.
const std::vector<w::FeatureRange> kFeatures = {{18, -64, 64}, {26, 50, 0}};

// Appends the record's memory as it stands, padding included, so these structs must be laid out
// exactly as the wire has them.
void Put(Bytes* b, const void* record, size_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  b->insert(b->end(), p, p + size);
}

// ---------------------------------------------------------------------------------------------
// Descriptions, record by record.

TEST(SimCamDescribe, Requests) {
  struct Case {
    DWORD code;
    Bytes in;
    std::string text;
  };
  // Input shorter than its record yields only the two byte counts. The selector holds the format
  // in its low half and the frame in its high half, so bytes 1, 0, 3, 0 read as format 1, frame 3.
  // A size field is mentioned only when it is wrong, as with 9 instead of 8. Intervals are in
  // units of 100 ns: 10000000 / 333333 gives 30.00 fps. An unknown code, or a request with nothing
  // worth telling, gives an empty text.
  const Case cases[] = {
      {w::kGetFeature, kit_test::U32(18), "feature 18 Brightness"},
      {w::kGetFeature, kit_test::U32(99), "feature 99"},
      {w::kGetFeature, {1, 0}, "2 bytes, 4 expected"},
      {w::kSetFeature, kit_test::SetRequest(18, -5), "feature 18 Brightness, value -5 of -64..64"},
      {w::kSetFeature, kit_test::SetRequest(21, 7), "feature 21 Saturation, value 7"},
      {w::kVideoFormat, kit_test::FormatRequest(w::Selector(1, 3)), "format 1, frame 3"},
      {w::kStillImage, kit_test::FormatRequest(w::Selector(2, 1)), "format 2, frame 1"},
      {w::kVideoFormat, {9, 0, 0, 0, 1, 0, 3, 0}, "format 1, frame 3, size field 9"},
      {w::kStartStream, kit_test::StartRequest(w::Selector(1, 5), 333333),
       "format 1, frame 5, interval 333333 (30.00 fps)"},
      {w::kStartStream, kit_test::StartRequest(w::Selector(1, 2), w::kAnyInterval),
       "format 1, frame 2, interval any"},
      {w::kNextFrame, kit_test::FrameRequest(8, 10000, 0), "flags 8, timeout 10000 ms, hand back none"},
      {w::kNextFrame, kit_test::FrameRequest(10, INFINITE, 0x40003000u),
       "flags 10, no timeout, hand back 0x40003000"},
      {w::kNextFrame, kit_test::U32(16), "4 bytes, 16 expected"},
      {w::kStillFormats, kit_test::U32(1), ""},
      {w::kStillFormats, kit_test::U32(0), "value 0"},
      {w::kFeatureList, {}, ""},
      {w::kStopStream, {}, ""},
      {0x0023040Cu, kit_test::U32(1), ""},
  };
  for (const Case& c : cases) {
    // A request without input is passed as null with length 0, the way Call sends it.
    EXPECT_EQ(w::DescribeRequest(c.code, c.in.empty() ? nullptr : c.in.data(),
                                 static_cast<DWORD>(c.in.size()), kFeatures),
              c.text)
        << w::RequestName(c.code);
  }
}

TEST(SimCamDescribe, Replies) {
  // The list is a count followed by 16-byte entries: 4 + 2 * 16 = 36 bytes. A reply of 20 bytes
  // therefore holds one whole entry, though the count still says 2.
  Bytes list = kit_test::U32(2);
  const w::FeatureEntry entries[] = {{18, 0, -64, 64}, {26, w::kFeatureInError, 50, 0}};
  Put(&list, entries, sizeof entries);
  w::FrameFormat format{68, 7, 1, 3, 0, 640, 480, 0, 2, {333333, 666666}};
  // Same size and frame as the first record, but with a type that has no name in the description
  // and no intervals. The interval values stay in the array, so the text shows that nIntervals
  // decides how many are listed.
  w::FrameFormat other = format;
  other.wFormatType = 4;
  other.nIntervals = 0;
  Bytes formats;
  Put(&formats, &format, sizeof format);
  Put(&formats, &other, sizeof other);
  const w::FrameReply frame{16, 0, 0x40004000u, 23456};
  const int32_t value = -3;
  // The get-feature reply carries just a value. The id comes from the request's input, and without
  // it the range -64..64 could not be found.
  const Bytes id = kit_test::U32(18);

  struct Case {
    DWORD code;
    const void* out;
    DWORD returned;
    std::string text;
  };
  // The byte count limits what is read: 136 bytes are two 68-byte still sizes, while 100 hold only
  // one whole record. A still reply with no output buffer is a size query, and its count is the
  // size of the still, not of anything that can be read.
  const Case cases[] = {
      {w::kFeatureList, nullptr, 36, ""},
      {w::kFeatureList, list.data(), 36,
       "2 features: 18 Brightness -64..64, 26 Backlight Compensation error 50"},
      {w::kFeatureList, list.data(), 20, "2 features (1 in the reply): 18 Brightness -64..64"},
      {w::kGetFeature, &value, 4, "value -3 of -64..64"},
      {w::kGetFeature, &value, 2, "2 bytes, 4 expected"},
      {w::kVideoFormat, &format, 68, "MJPEG 640x480, format 1 frame 3, 2 intervals 333333 666666"},
      {w::kVideoFormat, &other, 68, "type 4 640x480, format 1 frame 3, 0 intervals"},
      {w::kVideoFormat, &format, 64, "64 bytes, 68 expected"},
      {w::kNextFrame, &frame, 16, "buffer 0x40004000, frame 23456 bytes"},
      {w::kStillFormats, formats.data(), 136, "2 still sizes: 640x480, 640x480"},
      {w::kStillFormats, formats.data(), 100, "1 still size: 640x480"},
      {w::kStillImage, nullptr, 45678, "size query: a still of 45678 bytes"},
      {w::kStillImage, list.data(), 36, "still 36 bytes"},
      {w::kSetFeature, nullptr, 0, ""},
      {w::kStartStream, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w::DescribeReply(c.code, id.data(), 4, c.out, c.returned, kFeatures), c.text)
        << w::RequestName(c.code);
  }
}

// The longer next-frame reply goes on with what it tells of the frame, the fields the driver
// knows; room for less than the whole of it is the reply alone.
TEST(SimCamDescribe, TheLongerNextFrameReplyTellsTheFrame) {
  const w::FrameReply frame{16, 0, 0x40004000u, 23456};
  const std::string reply = "buffer 0x40004000, frame 23456 bytes";
  struct Case {
    w::FrameFacts facts;
    DWORD returned;
    std::string text;
  };
  // The first field is a mask saying which of the others count: with mask 0, the sequence 9 and
  // timestamp 77 are left out. Timestamps are in nanoseconds, so 320000000001 becomes
  // 320.000000001 s. A flag bit without a name, such as 0x10000, shows only in the hex number. The
  // whole reply is 16 + 24 = 40 bytes; at 39 the facts are dropped altogether.
  const Case cases[] = {
      {{w::kFactSequence | w::kFactTimestamp | w::kFactFlags, 0x01020304u, 320000000001ull,
        w::kFrameTimeMonotonic | w::kFrameTimeStartOfExposure | w::kFrameKeyframe, 0},
       40,
       reply + ", sequence 16909060, timestamp 320.000000001 s, flags 0x502 (keyframe, monotonic clock, "
               "start of exposure)"},
      {{w::kFactSequence | w::kFactFlags, 7, 0, w::kFrameError | w::kFrameTimeCopied | 0x10000u, 0},
       40,
       reply + ", sequence 7, flags 0x10201 (error, time copied)"},
      {{w::kFactTimestamp, 0, 5, w::kFramePredicted, 0}, 40, reply + ", timestamp 0.000000005 s"},
      {{w::kFactFlags, 9, 0, 0, 0}, 40, reply + ", flags 0x0"},
      {{w::kFactFlags, 9, 0, w::kFrameBidirectional, 0}, 40, reply + ", flags 0x8 (B-frame)"},
      {{0, 9, 77, w::kFrameKeyframe, 0}, 40, reply + ", no frame facts"},
      {{w::kFactSequence, 7, 0, 0, 0}, 39, reply},
  };
  for (const Case& c : cases) {
    // The buffer holds all 40 bytes in every case, so only the count passed as returned can
    // shorten the description.
    Bytes out;
    Put(&out, &frame, sizeof frame);
    Put(&out, &c.facts, sizeof c.facts);
    EXPECT_EQ(w::DescribeReply(w::kNextFrame, nullptr, 0, out.data(), c.returned, kFeatures), c.text);
  }
}

TEST(SimCamDescribe, FeatureNamesAreTheCamerasControlNames) {
  EXPECT_STREQ(w::FeatureName(0), "Unsupported");
  EXPECT_STREQ(w::FeatureName(18), "Brightness");
  EXPECT_STREQ(w::FeatureName(35), "Analog Video Lock Status");
  // One past the last named id gives an empty string and not null, which EXPECT_STREQ would tell
  // apart.
  EXPECT_STREQ(w::FeatureName(36), "");
}

}  // namespace
