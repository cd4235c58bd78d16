// What becomes of a frame on the exerciser's decode path: its verdict and its words, judged as
// the stream worker judges it, and where a frame's data ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/frames.h"
#include "check/streaming.h"
#include "pipeline/imaging_factory.h"
#include "platform/imaging.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace {

// Fixture for the tests that decode. Each one builds a frame in memory, damages it or not, and
// hands it to InspectFrame or InspectStreamFrame with the size it expects. InitImaging and
// ReleaseImaging bracket every test, so no imaging state carries from one to the next. The
// FrameEnding test at the end works on raw bytes alone and does without the fixture.
class Frames : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, so the library is registered by the time InitImaging is
  // called. A failed assertion in SetUp skips the test body, but TearDown still runs.
  static void SetUpTestSuite() { platform::RegisterImagingLibrary(); }
  void SetUp() override { ASSERT_EQ(InitImaging(nullptr), S_OK); }
  void TearDown() override { ReleaseImaging(); }

  // A camera-shaped frame of a test pattern, width x height (with restart markers when asked).
  static testsupport::Bytes CameraFrame(int width, int height, int restart_interval = 0) {
    const testsupport::Picture picture = testsupport::Pattern(width, height);
    if (restart_interval == 0) return testsupport::CameraFrame(picture);
    // The restart variant spells out its encoding: 4:2:2 sampling, an AVI1 segment in place of a
    // JFIF header, and no Huffman tables in the frame.
    testsupport::EncodeOptions options;
    options.quality = 80;
    options.sampling = testsupport::Sampling::k422;
    options.restart_interval = restart_interval;
    options.jfif_header = false;
    options.avi1_length = 16;
    options.huffman_tables = false;
    return testsupport::Encode(picture, options);
  }

  // The default size is the one most tests encode at, so a verdict other than good comes from the
  // damage done and not from a size mismatch.
  static FrameVerdict Inspect(const testsupport::Bytes& frame, DWORD width = 64, DWORD height = 48) {
    FrameVerdict verdict;
    InspectFrame(frame.data(), static_cast<DWORD>(frame.size()), width, height, &verdict);
    return verdict;
  }
};

TEST_F(Frames, AGoodFrameAndItsSize) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  ASSERT_FALSE(frame.empty());
  FrameVerdict v = Inspect(frame);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_GOOD));
  EXPECT_EQ(v.lWidth, 64);
  EXPECT_EQ(v.lHeight, 48);
  EXPECT_EQ(Inspect(CameraFrame(64, 48, 2)).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "restart markers";
}

TEST_F(Frames, WhatComesAfterTheEndDoesNotMatter) {
  testsupport::Bytes padded = CameraFrame(64, 48);
  padded.insert(padded.end(), 300, 0);
  EXPECT_EQ(Inspect(padded).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
  testsupport::Bytes stale = CameraFrame(64, 48);
  // Inserting a vector's own range into itself is not allowed, hence the copy. The range starts at
  // 2 to leave out the start-of-image marker, so 398 bytes of segments follow the end of the
  // frame.
  const testsupport::Bytes copy = stale;
  stale.insert(stale.end(), copy.begin() + 2, copy.begin() + 400);  // old bytes, markers and all
  EXPECT_EQ(Inspect(stale).dwVerdict, static_cast<DWORD>(FRAME_GOOD));
}

TEST_F(Frames, ACutFrameIsNeverGood) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  // Starts at 6 because 5 bytes already count as short. The condition keeps at least two bytes off
  // the end, so no prefix holds any part of the closing marker. Which of the four verdicts comes
  // out depends on where the cut falls.
  for (size_t cut = 6; cut + 1 < frame.size(); cut += 7) {
    const testsupport::Bytes part(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut));
    const DWORD v = Inspect(part).dwVerdict;
    EXPECT_TRUE(v == FRAME_TRUNCATED || v == FRAME_DECODER_ERROR || v == FRAME_SHORT || v == FRAME_DAMAGED)
        << cut << " " << v;
  }
  // The scan cut at three quarters: the decoder makes a picture, the frame still counts as cut.
  const testsupport::Bytes part(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(frame.size() * 3 / 4));
  EXPECT_EQ(Inspect(part).dwVerdict, static_cast<DWORD>(FRAME_TRUNCATED));
}

TEST_F(Frames, TheProgramsOwnRefusals) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  // As long as the good frame but all zeros, so it is told apart from a short one by content and
  // not by length.
  testsupport::Bytes empty(frame.size(), 0);
  EXPECT_EQ(Inspect(empty).dwVerdict, static_cast<DWORD>(FRAME_EMPTY));
  EXPECT_EQ(Inspect(testsupport::Bytes(frame.begin(), frame.begin() + 5)).dwVerdict,
            static_cast<DWORD>(FRAME_SHORT));
  EXPECT_EQ(Inspect(testsupport::Bytes()).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  testsupport::Bytes runs_past = frame;
  // Bytes 0-1 are the start marker, 2-3 the first segment's marker and 4-5 its big-endian length.
  // With 0xFF as the high byte the length is at least 0xFF00, or 65280.
  runs_past[4] = 0xFF;  // a first segment longer than the frame
  EXPECT_EQ(Inspect(runs_past).dwVerdict, static_cast<DWORD>(FRAME_SHORT));
  const testsupport::Picture grey = testsupport::Flat(64, 48, 128, 128, 128);
  // 97 is refused and 96 below is decoded, which pins the limit from both sides. Moving the limit
  // means changing both numbers.
  testsupport::Bytes long_segment = testsupport::CameraFrame(grey, 80, 97);
  EXPECT_EQ(Inspect(long_segment).dwVerdict, static_cast<DWORD>(FRAME_LONG_SEGMENT));
  testsupport::Bytes longest = testsupport::CameraFrame(grey, 80, 96);
  EXPECT_EQ(Inspect(longest).dwVerdict, static_cast<DWORD>(FRAME_GOOD)) << "S = 100 is decoded";
}

TEST_F(Frames, DecoderErrorAndWrongSize) {
  testsupport::Bytes frame = CameraFrame(64, 48);
  // The first 40 bytes closed with an end marker: the frame has an ending but no picture, so the
  // refusal comes from the decoder, with a failing HRESULT in hr.
  testsupport::Bytes no_header(frame.begin(), frame.begin() + 40);
  no_header.push_back(0xFF);
  no_header.push_back(0xD9);
  FrameVerdict v = Inspect(no_header);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_DECODER_ERROR));
  EXPECT_LT(v.hr, 0);
  v = Inspect(frame, 160, 120);
  EXPECT_EQ(v.dwVerdict, static_cast<DWORD>(FRAME_WRONG_SIZE));
  char text[128];
  DescribeFrameVerdict(&v, 160, 120, text, sizeof text);
  EXPECT_STREQ(text, "wrong size: decodes to 64x48, not 160x120");
}

// Stream frames are judged with the stream worker's own rule: a frame it refuses fails with its
// reason in its words, a frame it shows fails only when the decoder warned (libjpeg's warning
// named), and passes otherwise, whatever size of the camera's it has and whatever follows its end.
TEST_F(Frames, StreamFramesAreJudgedAsTheWorkerJudgesThem) {
  const testsupport::Bytes frame = CameraFrame(64, 48);
  const DWORD n = static_cast<DWORD>(frame.size());
  testsupport::Bytes padded = frame;
  padded.insert(padded.end(), 300, 0);
  testsupport::Bytes twelve_bit = frame;
  for (const testsupport::Marker& m : testsupport::HeaderMarkers(frame)) {
    // After the two marker bytes and the two length bytes of a baseline frame header comes the
    // sample precision, so offset + 4 turns 8 into 12 and leaves the rest intact.
    if (m.code == 0xC0) twelve_bit[m.offset + 4] = 12;
  }
  const testsupport::Bytes cut(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(frame.size() * 3 / 4));
  const testsupport::Bytes lost = damagedframes::WithoutScanStretch(frame, 100, 200);
  std::string twelve_bit_complaint, cut_complaint, lost_complaint;
  testsupport::Picture ignored;
  // The reference decoder has to object to each of the three frames, since its complaint becomes
  // part of the text expected below. It returns false for the two that only earn a warning as
  // well.
  ASSERT_FALSE(ReferenceDecode(testsupport::Complete(twelve_bit), testsupport::PixelOrder::kBgr, &ignored,
                               &twelve_bit_complaint));
  ASSERT_FALSE(
      ReferenceDecode(testsupport::Complete(cut), testsupport::PixelOrder::kBgr, &ignored, &cut_complaint));
  ASSERT_FALSE(
      ReferenceDecode(testsupport::Complete(lost), testsupport::PixelOrder::kBgr, &ignored, &lost_complaint));
  struct Case {
    const char* what;
    testsupport::Bytes frame;
    // 0 sets no limit. A frame of exactly this length passes and one byte more fails, as the cases
    // with n and n - 1 show.
    DWORD max_length;
    DWORD verdict;
    std::string text;
    DWORD trailing;
  };
  // The pixel limit follows from the offered sizes: the largest is 96x64, or 6144 pixels, twice
  // that is 12288, and 160x96 has 15360. That text gives the size without "decodes to", unlike the
  // other wrong sizes.
  const Case cases[] = {
      {"a camera frame", frame, n, FRAME_GOOD, "good", 0},
      {"DQT first", testsupport::DqtFirstCameraFrame(testsupport::Pattern(64, 48)), 0, FRAME_GOOD, "good", 0},
      {"restart markers", CameraFrame(64, 48, 2), 0, FRAME_GOOD, "good", 0},
      {"padded", padded, 0, FRAME_GOOD, "good", 300},
      {"another size the camera offers", CameraFrame(96, 64), 0, FRAME_WRONG_SIZE,
       "wrong size: decodes to 96x64, not 64x48", 0},
      {"on its side", CameraFrame(48, 64), 0, FRAME_WRONG_SIZE, "wrong size: decodes to 48x64, not 64x48", 0},
      {"over twice the pixels of every size offered", CameraFrame(160, 96), 0, FRAME_WRONG_SIZE,
       "wrong size: 160x96, not 64x48, over twice the pixels of the largest size the camera offers", 0},
      {"past the largest frame", frame, n - 1, FRAME_TOO_LONG,
       "too long: " + std::to_string(n) + " bytes, past the format's largest frame of " +
           std::to_string(n - 1) + " bytes",
       0},
      {"12-bit samples", twelve_bit, 0, FRAME_DECODER_ERROR, "decoder error: " + twelve_bit_complaint, 0},
      {"a stretch of its scan lost", lost, 0, FRAME_DECODER_WARNING, "decoder warning: " + lost_complaint, 0},
      {"cut at three quarters", cut, 0, FRAME_TRUNCATED,
       "truncated (its data ends before the end-of-image marker), decoder warning: " + cut_complaint, 0},
  };
  CameraDevice dev{};
  dev.nOfferedSizes = 2;
  dev.offeredSizes[0] = {64, 48};
  dev.offeredSizes[1] = {96, 64};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameFormat format{};
    format.dwWidth = 64;
    format.dwHeight = 48;
    format.dwMaxFrameSize = c.max_length;
    const DWORD length = static_cast<DWORD>(c.frame.size());
    FrameVerdict v;
    InspectStreamFrame(&dev, &format, c.frame.data(), length, &v);
    EXPECT_EQ(v.dwVerdict, c.verdict);
    char text[256];
    DescribeFrameVerdict(&v, 64, 48, text, sizeof text);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(std::string(text).rfind(c.text, 0), 0u) << text << " (a count of warnings may follow)";
    EXPECT_EQ(v.dwTrailingBytes, c.trailing);

    // What the worker makes of the frame: good when it shows it at the stream's size without a
    // warning; a refusal in the same words.
    FrameSize sizes[STREAM_FRAME_SIZES];
    const DecodeOptions options{g_pImagingFactory, sizes, StreamFrameSizes(&dev, &format, sizes), nullptr};
    IBitmapImage* bitmap = nullptr;
    FrameReport report;
    JudgeLentFrame(&options, c.max_length, sizeof(FrameReply), c.frame.data(), length, &bitmap, &report);
    // Both sides must agree in either direction. A 96x64 frame may yield a bitmap and still make
    // both false, because its size is not the stream's. The report is read only once a bitmap
    // exists.
    EXPECT_EQ(v.dwVerdict == FRAME_GOOD, bitmap != nullptr && report.decoder.nWarnings == 0 &&
                                             report.info.lWidth == 64 && report.info.lHeight == 48);
    // The bitmap belongs to the caller, so each round releases its own.
    if (bitmap != nullptr) bitmap->Release();
    if (report.dwRefusal != REFUSED_NONE) {
      char told[256];
      DescribeFrameRefusal(&report, 64, 48, told, sizeof told);
      // For a refusal the whole text must match, not just its beginning.
      EXPECT_STREQ(text, told);
    }
  }
}

TEST(FrameEnding, FollowsSegmentsToTheScanAndItsEnd) {
  // Reads as start marker, scan header of length 2, data 12, stuffed FF 00, data 34, restart FF
  // D0, data 56, a fill FF, then the end marker FF D9.
  const std::vector<uint8_t> tiny = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF,
                                     0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};
  const DWORD n = static_cast<DWORD>(tiny.size());
  EXPECT_EQ(FrameEnding(tiny.data(), n), static_cast<DWORD>(FRAME_GOOD)) << "stuffing, a restart, fill";
  // Every prefix from 4 to 15 bytes is truncated, never damaged, even those that stop between an
  // FF and the byte that gives it meaning.
  for (DWORD cut = 4; cut < n; ++cut) {
    EXPECT_EQ(FrameEnding(tiny.data(), cut), static_cast<DWORD>(FRAME_TRUNCATED)) << cut;
  }
  std::vector<uint8_t> second_scan = tiny;
  // Goes in before the final FF D9. The fill FF left in front now precedes FF C4, an empty table,
  // then comes a scan header of length 3 and one data byte, 77.
  second_scan.insert(second_scan.end() - 2, {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x03, 0x00, 0x77});
  EXPECT_EQ(FrameEnding(second_scan.data(), static_cast<DWORD>(second_scan.size())),
            static_cast<DWORD>(FRAME_GOOD))
      << "a table and a second scan";
  // Most of these close with FF D9, so an end marker alone does not make a frame good. A length of
  // 1 cannot cover its own two bytes. The table after the scan claims 0x3000 bytes in an 11-byte
  // frame and counts as damaged, not truncated.
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } damaged[] = {
      {"an end without a scan", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"no SOI", {0x00, 0xD8, 0xFF, 0xD9}},
      {"a new image", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xD8, 0xFF, 0xD9}},
      {"a frame header after the scan",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}},
      {"a reserved marker after the scan",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xF3, 0x00, 0x02, 0xFF, 0xD9}},
      {"a segment too short for its length", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0xFF, 0xD9}},
      {"a segment after the scan past the end",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xC4, 0x30, 0x00}},
      {"no marker before the scan", {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xD9}},
  };
  for (const auto& d : damaged) {
    EXPECT_EQ(FrameEnding(d.frame.data(), static_cast<DWORD>(d.frame.size())),
              static_cast<DWORD>(FRAME_DAMAGED))
        << d.what;
  }
}

}  // namespace
