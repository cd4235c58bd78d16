// The program's request codes and records (camera/camera.h) and the simulated camera's
// (drivers/kit/wire.h) are written apart on purpose, so that the golden-byte tests of each
// side check it against the bytes and not against the other. Here the two must agree: every
// code, constant, record size and field offset and width. So must the exerciser's copies of the
// longer feature list (check/feature_list.h) and the longer next-frame reply (check/frame_facts.h)
// and the kit's.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "camera/camera.h"
#include "check/feature_list.h"
#include "check/frame_facts.h"
#include "drivers/kit/wire.h"

namespace {

namespace wire = kit::wire;

// Each request is checked three ways: the two codes are equal, the kit's name for the code is the
// program's macro name, and that name leads back to the code. Nothing counts the requests, so a
// new one is covered only once it is added to the table.
TEST(WireAgreement, RequestCodesAndNames) {
  struct Code {
    DWORD program;
    DWORD driver;
    const char* name;
  };
  const Code codes[] = {
      {CAMREQ_FEATURE_LIST, wire::kFeatureList, "CAMREQ_FEATURE_LIST"},
      {CAMREQ_GET_FEATURE, wire::kGetFeature, "CAMREQ_GET_FEATURE"},
      {CAMREQ_SET_FEATURE, wire::kSetFeature, "CAMREQ_SET_FEATURE"},
      {CAMREQ_VIDEO_FORMAT, wire::kVideoFormat, "CAMREQ_VIDEO_FORMAT"},
      {CAMREQ_START_STREAM, wire::kStartStream, "CAMREQ_START_STREAM"},
      {CAMREQ_NEXT_FRAME, wire::kNextFrame, "CAMREQ_NEXT_FRAME"},
      {CAMREQ_STOP_STREAM, wire::kStopStream, "CAMREQ_STOP_STREAM"},
      {CAMREQ_STILL_FORMATS, wire::kStillFormats, "CAMREQ_STILL_FORMATS"},
      {CAMREQ_STILL_IMAGE, wire::kStillImage, "CAMREQ_STILL_IMAGE"},
  };
  for (const Code& c : codes) {
    EXPECT_EQ(c.program, c.driver) << c.name;
    // The lookup uses the program's code in the kit's table, so a code the kit does not know fails
    // here as well as in the comparison above.
    EXPECT_STREQ(wire::RequestName(c.program), c.name);
    EXPECT_EQ(wire::RequestCode(c.name), c.program) << c.name;
  }
}

TEST(WireAgreement, ConstantsAndSelector) {
  EXPECT_EQ(FRAME_FORMAT_MJPEG, wire::kMjpegFrame);
  EXPECT_EQ(FRAME_FORMAT_MAX_INTERVALS, wire::kMaxIntervals);
  EXPECT_EQ(STREAM_INTERVAL_NONE, wire::kAnyInterval);
  EXPECT_EQ(FEATURE_FLAG_ERROR, wire::kFeatureInError);
  // The first entry must start right where the kit says the head ends. The next line then checks
  // the size macro with three entries, so padding between head and entries would show in either.
  EXPECT_EQ(offsetof(FeatureList, entries), wire::kFeatureListHead);
  EXPECT_EQ(FEATURE_LIST_SIZE(3), wire::kFeatureListHead + 3 * sizeof(wire::FeatureEntry));
  // Unequal pairs such as 1 and 3 would show the two halves swapped on one side. 0xFFFF, the
  // largest WORD, would show one half spilling into the other or being cut short.
  for (WORD format : {1, 2, 0xFFFF}) {
    for (WORD frame : {1, 3, 15, 0xFFFF}) {
      EXPECT_EQ(MakeFormatSelector(format, frame), wire::Selector(format, frame)) << format << " " << frame;
    }
  }
}

// One field as each side declares it.
struct Field {
  // Used only in failure messages.
  const char* name;
  size_t program_offset;
  size_t program_size;
  size_t driver_offset;
  size_t driver_size;
};
// A macro because offsetof needs the member's name and # turns it into text: the first pair gives
// "FeatureEntry.dwFeature". The message carries the program's name only, and the kit's field may
// be called something else. sizeof takes the whole member, so for an array its length is compared
// too.
#define FIELD(program, program_field, driver, driver_field)                                        \
  Field {                                                                                          \
#program "." #program_field, offsetof(program, program_field), sizeof(program::program_field), \
        offsetof(driver, driver_field), sizeof(driver::driver_field)                               \
  }

// Both sides' fields at the same offsets with the same widths, and together covering the whole
// record (in offset order, no gap, nothing left out).
void ExpectSameRecord(size_t program_size, size_t driver_size, const std::vector<Field>& fields) {
  // Equal totals alone would not do, since two fields could trade places within the same size. The
  // loop therefore compares each field's place and width as well.
  EXPECT_EQ(program_size, driver_size);
  // The first byte not yet covered. For four fields of four bytes it goes 0, 4, 8, 12, 16, and the
  // last value must be the record's size.
  size_t end = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(f.program_offset, f.driver_offset) << f.name;
    EXPECT_EQ(f.program_size, f.driver_size) << f.name;
    // A field left out of the list, listed out of order or preceded by padding starts somewhere
    // other than at end.
    EXPECT_EQ(f.program_offset, end) << f.name << " does not follow the field before it";
    // Taken from this field's own place and not added to the old end, so one gap is reported once
    // and not again for the fields after it.
    end = f.program_offset + f.program_size;
  }
  // Catches what the loop cannot: a last field left out, or padding after it.
  EXPECT_EQ(end, program_size) << "the fields do not cover the record";
}

// The fields must be listed in the order they are declared, because ExpectSameRecord walks them
// from offset 0.
TEST(WireAgreement, FeatureRecords) {
  ExpectSameRecord(sizeof(FeatureEntry), sizeof(wire::FeatureEntry),
                   {FIELD(FeatureEntry, dwFeature, wire::FeatureEntry, dwFeature),
                    FIELD(FeatureEntry, dwFlags, wire::FeatureEntry, dwFlags),
                    FIELD(FeatureEntry, lMin, wire::FeatureEntry, lMin),
                    FIELD(FeatureEntry, lMax, wire::FeatureEntry, lMax)});
  ExpectSameRecord(sizeof(FeatureSetRequest), sizeof(wire::FeatureSetRequest),
                   {FIELD(FeatureSetRequest, dwSize, wire::FeatureSetRequest, dwSize),
                    FIELD(FeatureSetRequest, dwFeature, wire::FeatureSetRequest, dwFeature),
                    FIELD(FeatureSetRequest, lValue, wire::FeatureSetRequest, lValue)});
}

// The bits of one set of flags: the same on both sides, each a bit of its own.
struct Flag {
  // The two values have separate members so that each side's own constant is used, and a
  // difference is reported with the flag's name.
  DWORD program;
  uint32_t driver;
  const char* name;
};
// Give it one set at a time. Flags of different sets may use the same bit, and together they would
// fail the check for a bit of its own.
void ExpectSameFlags(const std::vector<Flag>& flags) {
  DWORD all = 0;
  for (const Flag& f : flags) {
    EXPECT_EQ(f.program, f.driver) << f.name;
    // Taking 1 away clears the lowest set bit and sets those below it: 4 & 3 is 0, while 6 & 5
    // leaves 4, so a value made of two bits fails.
    EXPECT_EQ(f.program & (f.program - 1), 0u) << f.name << " is one bit";
    EXPECT_EQ(all & f.program, 0u) << f.name << " is a bit of its own";
    // Gathers the bits seen so far, so a later flag that repeats one of them is reported under its
    // own name.
    all |= f.program;
  }
}

TEST(WireAgreement, LongerFeatureList) {
  ExpectSameRecord(sizeof(FeatureDetails), sizeof(wire::FeatureDetails),
                   {FIELD(FeatureDetails, dwFeature, wire::FeatureDetails, dwFeature),
                    FIELD(FeatureDetails, dwFlags, wire::FeatureDetails, dwFlags),
                    FIELD(FeatureDetails, lStep, wire::FeatureDetails, lStep),
                    FIELD(FeatureDetails, dwMenu, wire::FeatureDetails, dwMenu)});
  ExpectSameFlags({
      {FEATURE_DETAIL_INACTIVE, wire::kDetailInactive, "inactive"},
      {FEATURE_DETAIL_AUTOMATIC, wire::kDetailAutomatic, "automatic"},
      {FEATURE_DETAIL_READ_ONLY, wire::kDetailReadOnly, "read-only"},
      {FEATURE_DETAIL_WRITE_ONLY, wire::kDetailWriteOnly, "write-only"},
      {FEATURE_DETAIL_DISABLED, wire::kDetailDisabled, "disabled"},
      {FEATURE_DETAIL_GRABBED, wire::kDetailGrabbed, "grabbed"},
      {FEATURE_DETAIL_MENU, wire::kDetailMenu, "menu"},
      {FEATURE_DETAIL_MENU_LONGER, wire::kDetailMenuLonger, "menu longer"},
  });
  EXPECT_EQ(FEATURE_MENU_VALUES, wire::kMenuValues);
  // The menu field is used as a set of bits, one for each menu value, so the number of values has
  // to follow its width. A wider field on one side alone would already fail the record check
  // above.
  EXPECT_EQ(sizeof(FeatureDetails{}.dwMenu) * 8, wire::kMenuValues) << "a bit for each menu value";
  // A count of 0 gives the head alone, and 1 and 7 add the entries, so a wrong head and a wrong
  // entry size would both show.
  for (DWORD count : {0u, 1u, 7u}) {
    EXPECT_EQ(FEATURE_DETAILED_LIST_SIZE(count), wire::DetailedFeatureListSize(count)) << count;
    EXPECT_EQ(FEATURE_LIST_SIZE(count), wire::FeatureListSize(count)) << count;
  }
}

TEST(WireAgreement, LongerFrameReply) {
  // With the dw fields four bytes wide and the qw field eight, the offsets are 0, 4, 8, 16 and 20,
  // ending at 24. dwReserved takes up the last four bytes, which would otherwise be padding where
  // the record is aligned to eight.
  ExpectSameRecord(sizeof(FrameFacts), sizeof(wire::FrameFacts),
                   {FIELD(FrameFacts, dwValid, wire::FrameFacts, dwValid),
                    FIELD(FrameFacts, dwSequence, wire::FrameFacts, dwSequence),
                    FIELD(FrameFacts, qwTimestamp, wire::FrameFacts, qwTimestamp),
                    FIELD(FrameFacts, dwFlags, wire::FrameFacts, dwFlags),
                    FIELD(FrameFacts, dwReserved, wire::FrameFacts, dwReserved)});
  EXPECT_EQ(FRAME_REPLY_WITH_FACTS_SIZE, wire::kFrameReplyWithFacts);
  // The longer reply is the plain one with the facts straight after it, so a reader of the plain
  // reply finds its fields in the same places.
  EXPECT_EQ(FRAME_REPLY_WITH_FACTS_SIZE, sizeof(FrameReply) + sizeof(FrameFacts))
      << "the facts follow the reply";
  ExpectSameFlags({{FRAME_FACT_SEQUENCE, wire::kFactSequence, "sequence"},
                   {FRAME_FACT_TIMESTAMP, wire::kFactTimestamp, "timestamp"},
                   {FRAME_FACT_FLAGS, wire::kFactFlags, "flags"}});
  // A second call, because these are the bits of dwFlags and the three above are those of dwValid:
  // the two sets may share values.
  ExpectSameFlags(
      {{FRAME_FLAG_ERROR, wire::kFrameError, "error"},
       {FRAME_FLAG_KEYFRAME, wire::kFrameKeyframe, "keyframe"},
       {FRAME_FLAG_PREDICTED, wire::kFramePredicted, "predicted"},
       {FRAME_FLAG_BIDIRECTIONAL, wire::kFrameBidirectional, "bidirectional"},
       {FRAME_FLAG_TIME_MONOTONIC, wire::kFrameTimeMonotonic, "monotonic clock"},
       {FRAME_FLAG_TIME_COPIED, wire::kFrameTimeCopied, "copied timestamp"},
       {FRAME_FLAG_TIME_START_OF_EXPOSURE, wire::kFrameTimeStartOfExposure, "start of exposure"}});
}

TEST(WireAgreement, FormatRecords) {
  ExpectSameRecord(sizeof(FormatRequest), sizeof(wire::FormatRequest),
                   {FIELD(FormatRequest, dwSize, wire::FormatRequest, dwSize),
                    FIELD(FormatRequest, dwSelector, wire::FormatRequest, dwSelector)});
  // The sides name some fields differently: dwReserved0 here is dwSize in the kit. Only place and
  // width are compared, so the pairing by position is what counts. The four WORD fields fill
  // offsets 4 to 12, which puts dwWidth at 12 without padding.
  ExpectSameRecord(sizeof(FrameFormat), sizeof(wire::FrameFormat),
                   {FIELD(FrameFormat, dwReserved0, wire::FrameFormat, dwSize),
                    FIELD(FrameFormat, wFormatType, wire::FrameFormat, wFormatType),
                    FIELD(FrameFormat, wFormatIndex, wire::FrameFormat, wFormatIndex),
                    FIELD(FrameFormat, wFrameIndex, wire::FrameFormat, wFrameIndex),
                    FIELD(FrameFormat, wReserved1, wire::FrameFormat, wReserved),
                    FIELD(FrameFormat, dwWidth, wire::FrameFormat, dwWidth),
                    FIELD(FrameFormat, dwHeight, wire::FrameFormat, dwHeight),
                    FIELD(FrameFormat, dwMaxFrameSize, wire::FrameFormat, dwMaxFrameSize),
                    FIELD(FrameFormat, nIntervals, wire::FrameFormat, nIntervals),
                    FIELD(FrameFormat, dwIntervals, wire::FrameFormat, dwIntervals)});
}

TEST(WireAgreement, StreamRecords) {
  // dwParam1 and dwParam2 are paired with the kit's dwBuffers and dwPacket. The test shows that
  // they share their bytes, not that both sides use them alike.
  ExpectSameRecord(sizeof(StreamStartRequest), sizeof(wire::StreamStartRequest),
                   {FIELD(StreamStartRequest, dwSize, wire::StreamStartRequest, dwSize),
                    FIELD(StreamStartRequest, dwReserved0, wire::StreamStartRequest, dwReserved0),
                    FIELD(StreamStartRequest, dwSelector, wire::StreamStartRequest, dwSelector),
                    FIELD(StreamStartRequest, dwInterval, wire::StreamStartRequest, dwInterval),
                    FIELD(StreamStartRequest, dwParam1, wire::StreamStartRequest, dwBuffers),
                    FIELD(StreamStartRequest, dwParam2, wire::StreamStartRequest, dwPacket),
                    FIELD(StreamStartRequest, dwReserved1, wire::StreamStartRequest, dwReserved1)});
  ExpectSameRecord(sizeof(FrameRequest), sizeof(wire::FrameRequest),
                   {FIELD(FrameRequest, dwSize, wire::FrameRequest, dwSize),
                    FIELD(FrameRequest, dwFlags, wire::FrameRequest, dwFlags),
                    FIELD(FrameRequest, dwTimeout, wire::FrameRequest, dwTimeout),
                    FIELD(FrameRequest, dwFrameBuffer, wire::FrameRequest, dwBuffer)});
  // The longer frame reply begins with this record, so a change to its size also moves the facts
  // behind it.
  ExpectSameRecord(sizeof(FrameReply), sizeof(wire::FrameReply),
                   {FIELD(FrameReply, dwSize, wire::FrameReply, dwSize),
                    FIELD(FrameReply, dwReserved0, wire::FrameReply, dwReserved),
                    FIELD(FrameReply, dwFrameBuffer, wire::FrameReply, dwBuffer),
                    FIELD(FrameReply, dwFrameSize, wire::FrameReply, dwLength)});
}

}  // namespace
