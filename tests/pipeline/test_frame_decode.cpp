// Decoding camera frames with the imaging library and drawing the bitmaps: the checks before the
// library is called, the completed frame it is handed, the fault guard, and damaged frames.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/jpeg_prefix.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/kernel/testhooks.h"
#include "tests/pipeline/fake_imaging.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/jpeg_fixtures.h"

namespace {

using fakeimaging::Calls;
using fakeimaging::Script;
using fakeimaging::Step;
using testsupport::BitmapPixels;
using testsupport::Bytes;
using testsupport::CameraFrame;
using testsupport::Picture;
using testsupport::PixelOrder;
using testsupport::ReferenceDecode;

// Each test chooses its factory with UseFake or UseReal, which set the global g_pImagingFactory.
// The fakes share script_ with the test, so a change to it works at once, even on objects already
// made. Assigning a new object to script_ or calls_ reaches the fakes only after another UseFake.
class DecodeFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = std::make_shared<Script>();
    calls_ = std::make_shared<Calls>();
  }
  // The hook goes first, so that an allocation failure set up by one test cannot reach the next.
  // The factory is itself a live fake, so it has to be released before the count is checked.
  void TearDown() override {
    platform::SetLocalAllocHook(nullptr);
    ReleaseImaging();
    EXPECT_EQ(fakeimaging::LiveFakes(), 0) << "a fake object was not released";
  }
  // The fake factory, passing calls on to the real library (or to none).
  void UseFake(bool real = true) {
    // Lets go of the previous factory, whose reference would be lost if the global were simply
    // overwritten.
    ReleaseImaging();
    g_pImagingFactory = fakeimaging::NewFactory(script_, calls_, real);
  }
  void UseReal() {
    ReleaseImaging();
    g_pImagingFactory = fakeimaging::RealFactory();
    ASSERT_NE(g_pImagingFactory, nullptr);
  }
  // Adds up the factory, decoder and draw calls. SetDecoderParam, LockBits and UnlockBits are not
  // part of the sum.
  int LibraryCalls() const {
    return calls_->create_decoder + calls_->get_image_info + calls_->create_bitmap + calls_->begin_decode +
           calls_->decode + calls_->end_decode + calls_->draw;
  }

  std::shared_ptr<Script> script_;
  std::shared_ptr<Calls> calls_;
};

// Built once and shared by the tests. It is const, so a test that damages a frame works on a copy.
const Picture& SmallScene() {
  static const Picture picture = testsupport::Scene(80, 64, 20, 16);
  return picture;
}
const Bytes& SmallFrame() {
  static const Bytes frame = CameraFrame(SmallScene());
  return frame;
}

// The missing factory is noticed before the frame is looked at: the same kinds of frame give S_OK,
// 0 and -2 in the tests below, but E_NOINTERFACE here.
TEST_F(DecodeFrameTest, NoFactoryGivesNoInterfaceForEveryFrame) {
  ASSERT_EQ(g_pImagingFactory, nullptr);
  const Bytes empty = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The length field 0x0061 is 97, so the segment ends at byte 4 + 97 = 101, one past the longest
  // accepted.
  const Bytes s101 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x61};
  for (const Bytes* frame : {&SmallFrame(), &empty, &s101}) {
    // A non-null marker that must not be dereferenced. It shows that DecodeFrame itself clears the
    // out pointer, which a variable starting at null could not.
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    FrameInfo info{};
    EXPECT_EQ(DecodeFrame(frame->data(), static_cast<DWORD>(frame->size()), &bitmap, &info), E_NOINTERFACE);
    EXPECT_EQ(bitmap, nullptr);
  }
}

TEST_F(DecodeFrameTest, EmptyFrameGivesZeroAndNoBitmapWithoutTheLibrary) {
  UseFake();
  Bytes frame = SmallFrame();
  // The rest remains a good frame, so the first byte alone makes it count as empty. The status is
  // 0, a success, so callers have to test the bitmap as well.
  frame[0] = 0;
  IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
  FrameInfo info{};
  EXPECT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), 0);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(LibraryCalls(), 0);
}

TEST_F(DecodeFrameTest, FramesRefusedWithoutTheLibrary) {
  UseFake();
  const Bytes& good = SmallFrame();
  // Each case breaks a length rule. A segment of 97 bytes ends at 4 + 97 = 101, past the limit of
  // 100. With a length field of 16 the segment ends at byte 20, so a frame cut to 19 bytes lacks
  // its last byte.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"first segment of 97 bytes (S = 101)", CameraFrame(SmallScene(), 80, 97)},
      {"first segment of 0xFFFF bytes", CameraFrame(SmallScene(), 80, 0xFFFF - 0)},
      {"one byte", {0xFF}},
      {"five bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
      {"ends inside its first segment", Bytes(good.begin(), good.begin() + 19)},
  };
  for (const auto& [what, frame] : cases) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(frame.empty());
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    FrameInfo info{};
    EXPECT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), -2);
    EXPECT_EQ(bitmap, nullptr);
  }
  IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
  FrameInfo info{};
  // The pointer leads to a good frame but the length is 0: the answer is -2, not the 0 of an empty
  // frame.
  EXPECT_EQ(DecodeFrame(good.data(), 0, &bitmap, &info), -2) << "no bytes at all";
  EXPECT_EQ(bitmap, nullptr);
  // The counters are not reset between cases, so one check covers the loop and the call after it.
  EXPECT_EQ(LibraryCalls(), 0);
}

TEST_F(DecodeFrameTest, DecodesACameraFrameAsLibjpegDoes) {
  UseFake();
  for (int first_segment : {16, 96}) {  // S = 20, and S = 100 (the longest accepted)
    SCOPED_TRACE("first segment length " + std::to_string(first_segment));
    Bytes frame = CameraFrame(SmallScene(), 80, first_segment);
    IBitmapImage* bitmap = nullptr;
    FrameInfo info{};
    ASSERT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), S_OK);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(info.lWidth, 80);
    EXPECT_EQ(info.lHeight, 64);
    EXPECT_EQ(info.pixelFormat, PixelFormat24bppRGB);
    Picture reference;
    // The reference is made from the camera's frame as sent, not from the completed one, so an
    // error in completing the frame shows up as different pixels.
    ASSERT_TRUE(ReferenceDecode(frame, PixelOrder::kBgr, &reference));
    EXPECT_EQ(BitmapPixels(bitmap), reference.pixels);
    bitmap->Release();

    // The library was handed the completed frame in a block of L + 512 zero-filled bytes.
    const size_t s = 4 + static_cast<size_t>(first_segment);
    Bytes expected(frame.size() + 512, 0);
    memcpy(expected.data(), JpegPrefix, JPEG_PREFIX_SIZE);
    memcpy(expected.data() + JPEG_PREFIX_SIZE, frame.data() + s, frame.size() - s);
    EXPECT_EQ(calls_->stream, expected);
  }
}

// The library is called as the program is written to call it: the decoder made with
// DecoderInitFlagBuiltIn1st, BeginDecode given no property set, Draw no source rectangle, and
// the sink, the decoder and the stream let go in that order, on every path that made them.
TEST_F(DecodeFrameTest, CallsTheLibraryWithTheProgramsArguments) {
  HDC dc = platform::CreateSurfaceDC(100, 80);
  // The three faults come after the sink has been handed out, so the clean-up has a sink, a
  // decoder and a stream to let go in each round.
  for (Step fault : {Step::kNone, Step::kBeginDecode, Step::kDecodeFirst, Step::kEndDecode}) {
    SCOPED_TRACE("fault at step " + std::to_string(static_cast<int>(fault)));
    // A new Calls for each round, so counts and log start empty. It has to come before UseFake,
    // which gives it to the new factory.
    calls_ = std::make_shared<Calls>();
    script_->throw_at = fault;
    UseFake();
    IBitmapImage* bitmap = nullptr;
    FrameInfo info{};
    // The status differs from fault to fault and is left to FaultGuardKeepsTheLastRecordedStatus.
    DecodeFrame(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info);
    EXPECT_EQ(calls_->decoder_flags.load(), static_cast<DWORD>(DecoderInitFlagBuiltIn1st));
    EXPECT_EQ(calls_->begin_decode.load(), fault == Step::kNone || fault == Step::kDecodeFirst ||
                                                   fault == Step::kEndDecode || fault == Step::kBeginDecode
                                               ? 1
                                               : 0);
    EXPECT_EQ(calls_->begin_with_properties.load(), 0);
    std::vector<std::string> releases;
    for (const std::string& line : calls_->log) {
      // rfind with position 0 matches only at the start of the line, which leaves out the "lock"
      // and "unlock" lines.
      if (line.rfind("release", 0) == 0) releases.push_back(line);
    }
    // The decoder's line reports the stream as still held, which places the stream's release after
    // the other two.
    EXPECT_EQ(releases, (std::vector<std::string>{"release sink", "release decoder, stream still held"}));
    // A bitmap may survive a fault, so it is drawn in those rounds too. throw_at is still set, but
    // none of the steps in this loop is kDraw.
    if (bitmap != nullptr) {
      RECT dst{0, 0, 80, 64};
      EXPECT_TRUE(SUCCEEDED(DrawBitmap(bitmap, dc, &dst)));
      EXPECT_EQ(calls_->draw.load(), 1);
      EXPECT_EQ(calls_->draw_with_source.load(), 0);
      bitmap->Release();
    }
  }
  platform::DeleteSurfaceDC(dc);
}

// No block for the completed frame: -1, and the library is not called.
TEST_F(DecodeFrameTest, NoBlockForTheFrameGivesMinusOne) {
  UseFake();
  const DWORD length = static_cast<DWORD>(SmallFrame().size());
  // Picks out the one request of exactly frame length + 512 bytes, so other allocations go
  // through. The length is captured by value because the hook stays installed until TearDown.
  platform::SetLocalAllocHook([length](SIZE_T bytes) { return bytes == SIZE_T{length} + 512; });
  IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
  FrameInfo info{};
  EXPECT_EQ(DecodeFrame(SmallFrame().data(), length, &bitmap, &info), -1);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(LibraryCalls(), 0);
}

// Some cameras send DQT first, with no APPn segment: it is part of the picture and stays, right
// after the head. The picture is libjpeg's of the same frame with the standard tables inserted.
TEST_F(DecodeFrameTest, AFirstSegmentThatIsNotAppnIsKept) {
  UseFake();
  const Bytes frame = testsupport::DqtFirstCameraFrame(SmallScene());
  ASSERT_EQ(frame[3], 0xDB) << "DQT first";
  // Evaluates the end of the segment as the APPn rule does. A DQT length of 132, for example,
  // would end at byte 136, over the limit of 100, so the frame decodes only if the rule is not
  // applied to it.
  ASSERT_GT(4u + 256u * frame[4] + frame[5], 100u) << "a first segment the APPn rule would refuse";
  IBitmapImage* bitmap = nullptr;
  FrameInfo info{};
  ASSERT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), S_OK);
  ASSERT_NE(bitmap, nullptr);
  Picture reference;
  // The tables are added for the reference decode alone; DecodeFrame gets the frame without them.
  ASSERT_TRUE(ReferenceDecode(testsupport::WithStandardTables(frame), PixelOrder::kBgr, &reference));
  EXPECT_EQ(BitmapPixels(bitmap), reference.pixels);
  bitmap->Release();
  Bytes expected(frame.size() + 512, 0);
  memcpy(expected.data(), JpegPrefix, JPEG_PREFIX_SIZE);
  // Starts at byte 2, so just the SOI is left out. For an APPn segment the copy starts behind the
  // whole segment.
  memcpy(expected.data() + JPEG_PREFIX_SIZE, frame.data() + 2, frame.size() - 2);
  EXPECT_EQ(calls_->stream, expected);
}

// With the sizes a camera offers, a frame whose header states more than twice the pixels of the
// largest of them is damaged: no bitmap is made for it. Frames of other shapes up to that decode:
// a camera on its side, a picture a few rows taller (1080p coded as 1088 rows).
TEST_F(DecodeFrameTest, AFrameOfOverTwiceTheLargestOfferedPixelsIsDamaged) {
  UseFake();
  // 80 * 64 is 5120 and 160 * 40 is 6400, so the limit is 12800 pixels, whichever way the picture
  // is turned.
  const FrameSize offered[] = {{80, 64}, {160, 40}};  // the largest has 6400 pixels
  struct Case {
    const char* what;
    Bytes frame;
    HRESULT status;
  };
  // The limit itself is accepted: 160 * 80 = 12800 decodes, while 176 * 80 = 14080 is refused. 160
  // * 48 = 7680 matches no offered size but lies below the limit.
  const Case cases[] = {
      {"an offered size", SmallFrame(), S_OK},
      {"smaller than one", CameraFrame(testsupport::Scene(48, 40), 80), S_OK},
      {"on its side", CameraFrame(testsupport::Scene(64, 80), 80), S_OK},
      {"a few rows taller", CameraFrame(testsupport::Scene(160, 48), 80), S_OK},
      {"twice the largest", CameraFrame(testsupport::Scene(160, 80), 80), S_OK},
      {"over twice the largest", CameraFrame(testsupport::Scene(176, 80), 80), -2},
      {"16384 x 4096 in 209 bytes", damagedframes::HugeBaselineFrame(), -2},
      {"8192 x 8192 in 499 scans", damagedframes::ManyScanProgressiveFrame(), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, since the factory and its counters are shared by the whole loop.
    calls_->create_bitmap = 0;
    DecodeOptions options{g_pImagingFactory, offered, 2, nullptr};
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    FrameInfo info{};
    EXPECT_EQ(DecodeFrameWith(&options, c.frame.data(), static_cast<DWORD>(c.frame.size()), &bitmap, &info),
              c.status);
    EXPECT_EQ(bitmap != nullptr, c.status == S_OK);
    // Zero for a refused frame: the size is judged before memory is asked for, so a small frame
    // that states a huge picture costs no bitmap.
    EXPECT_EQ(calls_->create_bitmap.load(), c.status == S_OK ? 1 : 0);
    if (bitmap != nullptr) bitmap->Release();
  }
}

// A frame with 12-bit samples, which the decoder refuses, and what libjpeg itself says of it.
Bytes TwelveBitFrame(std::string* complaint) {
  Bytes frame = SmallFrame();
  // Looks for the SOF0 marker FF C0. Two length bytes follow it, so the sample precision is at
  // offset 4, and the loop condition keeps that offset inside the frame.
  for (size_t i = 2; i + 4 < frame.size(); ++i) {
    if (frame[i] == 0xFF && frame[i + 1] == 0xC0) {
      frame[i + 4] = 12;
      break;
    }
  }
  Picture ignored;
  EXPECT_FALSE(ReferenceDecode(testsupport::Complete(frame), PixelOrder::kBgr, &ignored, complaint));
  return frame;
}

// Why the stream worker shows no picture of a frame, in the words it tells it in: its own checks
// before the library, the sizes it holds frames to, the library's limits by name, and the
// library's errors in libjpeg's words. A frame the decoder went past damage in is shown, with
// libjpeg's warning in the report.
TEST_F(DecodeFrameTest, JudgeLentFrameSaysWhyAFrameIsNotShown) {
  UseReal();
  std::string twelve_bit_complaint, lost_complaint;
  const Bytes twelve_bit = TwelveBitFrame(&twelve_bit_complaint);
  const Bytes lost = damagedframes::WithoutScanStretch(SmallFrame(), 100, 200);
  Picture ignored;
  // The reference helper returns false for this frame and hands over libjpeg's words. The decoder
  // under test shows the picture and must report the same words as a warning.
  ASSERT_FALSE(ReferenceDecode(testsupport::Complete(lost), PixelOrder::kBgr, &ignored, &lost_complaint));
  const DWORD n = static_cast<DWORD>(SmallFrame().size());
  // Thirty bytes whose length field is set to 0x0040 = 64, so the first segment would end at byte
  // 4 + 64 = 68, past the end of the data.
  Bytes appn_past_end(SmallFrame().begin(), SmallFrame().begin() + 30);
  appn_past_end[4] = 0x00;
  appn_past_end[5] = 0x40;
  const FrameSize offered[] = {{80, 64}};
  struct Case {
    const char* what;
    Bytes frame;
    bool bounded;  // held to the offered size
    // Zero sets no limit. Otherwise the limit is inclusive: a frame of n bytes passes with n and
    // is refused with n - 1.
    DWORD max_length;
    // A whole reply is 16 bytes; the case with 12 is refused although its frame is good.
    DWORD reply_bytes;
    DWORD refusal;
    std::string text;
  };
  // Refusals are compared by code and by full text. 120 * 96 = 11520 pixels is over twice the 5120
  // offered, hence the size refusal. The cases for the library's limits are not held to the
  // offered size, which would otherwise refuse the large pictures first and hide the limit being
  // tested.
  const Case cases[] = {
      {"a camera frame", SmallFrame(), true, n, 16, REFUSED_NONE, ""},
      {"DQT first", testsupport::DqtFirstCameraFrame(SmallScene()), true, 0, 16, REFUSED_NONE, ""},
      {"a stretch of its scan lost", lost, true, 0, 16, REFUSED_NONE, ""},
      {"a short reply", SmallFrame(), true, 0, 12, REFUSED_REPLY, "a short reply (12 of 16 bytes)"},
      {"past the largest frame", SmallFrame(), true, n - 1, 16, REFUSED_LENGTH,
       "too long: " + std::to_string(n) + " bytes, past the format's largest frame of " +
           std::to_string(n - 1) + " bytes"},
      {"empty", Bytes(64, 0), true, 0, 16, REFUSED_EMPTY, "empty (first byte 0)"},
      {"five bytes", Bytes(SmallFrame().begin(), SmallFrame().begin() + 5), true, 0, 16, REFUSED_SHORT,
       "too short: 5 bytes"},
      {"an APPn segment past the end", appn_past_end, true, 0, 16, REFUSED_SHORT,
       "too short: 30 bytes, its first segment ends at byte 68"},
      {"an APPn segment to byte 101", CameraFrame(SmallScene(), 80, 97), true, 0, 16, REFUSED_SEGMENT,
       "first segment too long: an APPn segment ending at byte 101, past byte 100"},
      {"over twice the offered pixels", CameraFrame(testsupport::Scene(120, 96), 80), true, 0, 16,
       REFUSED_SIZE,
       "wrong size: 120x96, not 80x64, over twice the pixels of the largest size the camera offers"},
      {"12-bit samples", twelve_bit, true, 0, 16, REFUSED_DECODE, "decoder error: " + twelve_bit_complaint},
      {"16384 x 4096", damagedframes::HugeBaselineFrame(), false, 0, 16, REFUSED_LIMIT,
       "too large: 16384x4096, past the imaging library's limit of 8192 pixels a side"},
      {"8192 x 8192", damagedframes::HugeBaselineFrame(8192, 8192), false, 0, 16, REFUSED_LIMIT,
       "too large: 8192x8192, past the imaging library's limit of 32 M pixels"},
      {"100 scans", damagedframes::ManyScanProgressiveFrame(64, 64, 100), false, 0, 16, REFUSED_LIMIT,
       "too large: past the imaging library's limit of 64 scans"},
      {"8192 x 3600 at 4:4:4, progressive", damagedframes::ManyScanProgressiveFrame(8192, 3600, 2), false, 0,
       16, REFUSED_LIMIT, "too large: past the imaging library's limit of 160 MB of decoder memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null list with count 0 switches off the comparison with offered sizes.
    DecodeOptions options{g_pImagingFactory, c.bounded ? offered : nullptr, c.bounded ? 1u : 0u, nullptr};
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    FrameReport report;
    JudgeLentFrame(&options, c.max_length, c.reply_bytes, c.frame.data(), static_cast<DWORD>(c.frame.size()),
                   &bitmap, &report);
    EXPECT_EQ(report.dwRefusal, c.refusal);
    EXPECT_EQ(bitmap != nullptr, c.refusal == REFUSED_NONE);
    if (bitmap != nullptr) bitmap->Release();
    if (c.refusal != REFUSED_NONE) {
      char text[256];
      // The 80 and 64 are the size asked of the camera; they appear in the text as "not 80x64".
      DescribeFrameRefusal(&report, 80, 64, text, sizeof text);
      EXPECT_EQ(text, c.text);
    } else {
      // The frame with the lost stretch is the one case shown with a warning. The other frames
      // shown must report an empty text and a count of zero.
      EXPECT_EQ(report.decoder.szWarning, c.frame == lost ? lost_complaint : std::string());
      EXPECT_EQ(report.decoder.nWarnings != 0, c.frame == lost);
    }
  }
}

// A decode given up: through the flag the decoder watches, or, while a decoder keeps answering
// E_PENDING, by no longer asking it. No bitmap either way. The options' factory is the one used.
TEST_F(DecodeFrameTest, ADecodeGivenUpGivesNoBitmap) {
  UseFake();
  // The reference moves from the global to this test, which releases it at the end. With the
  // global null, a decode can succeed only through the factory in the options.
  IImagingFactory* factory = g_pImagingFactory;
  g_pImagingFactory = nullptr;
  // Raised before the decode starts, so the outcome does not depend on timing.
  std::atomic<LONG> stop{1};
  DecodeOptions options{factory, nullptr, 0, &stop};
  IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
  FrameInfo info{};
  EXPECT_EQ(
      DecodeFrameWith(&options, SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info),
      E_ABORT);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(calls_->set_decoder_param.load(), 1);

  // The fake answers E_PENDING without asking the real decoder, so nothing below the caller looks
  // at the flag. The caller has to check it between calls; a fourth Decode would have reached the
  // real decoder.
  script_->pending_decodes = 3;  // a decoder still asked would finish
  EXPECT_TRUE(FAILED(DecodeFrameWith(&options, SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()),
                                     &bitmap, &info)));
  EXPECT_EQ(bitmap, nullptr);
  // One Decode from the first attempt and one from the second.
  EXPECT_EQ(calls_->decode.load(), 2) << "asked once each time, not again";

  // The options hold a pointer to the flag, so clearing it is enough for the same options to
  // decode again. This also shows that the factory is still usable after two abandoned decodes.
  stop = 0;
  script_->pending_decodes = 0;
  EXPECT_EQ(
      DecodeFrameWith(&options, SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info),
      S_OK);
  ASSERT_NE(bitmap, nullptr);
  bitmap->Release();
  factory->Release();
}

TEST_F(DecodeFrameTest, PendingDecoderIsAskedAgain) {
  script_->pending_decodes = 2;
  UseFake();
  IBitmapImage* bitmap = nullptr;
  FrameInfo info{};
  EXPECT_EQ(DecodeFrame(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info), S_OK);
  ASSERT_NE(bitmap, nullptr);
  // Two calls answered E_PENDING and the third decoded. EndDecode follows once, not after each
  // pending answer.
  EXPECT_EQ(calls_->decode.load(), 3);
  EXPECT_EQ(calls_->end_decode.load(), 1);
  Picture reference;
  ASSERT_TRUE(ReferenceDecode(SmallFrame(), PixelOrder::kBgr, &reference));
  EXPECT_EQ(BitmapPixels(bitmap), reference.pixels);
  bitmap->Release();
}

// A fault at each step of the decode: the status recorded last, and the bitmap as far as it got.
enum class Left { kNone, kBlank, kTopRows, kWhole };
// The step that throws, with the status and the bitmap the caller must end up with.
struct FaultCase {
  Step step;
  HRESULT status;
  Left bitmap;
};

TEST_F(DecodeFrameTest, FaultGuardKeepsTheLastRecordedStatus) {
  // Each status is the one recorded by the step before the fault. A fault in GetImageInfo, for
  // example, leaves 0x70 from CreateImageDecoder. Most of these are success codes, so a bitmap
  // made before the fault is handed over. E_PENDING is a failure, so that case gives no bitmap
  // although one had been created.
  const FaultCase cases[] = {
      {Step::kCreateImageDecoder, S_OK, Left::kNone},  // the stream's status
      {Step::kGetImageInfo, fakeimaging::kCodeCreateImageDecoder, Left::kNone},
      {Step::kCreateNewBitmap, fakeimaging::kCodeGetImageInfo, Left::kNone},
      {Step::kQuerySink, fakeimaging::kCodeCreateNewBitmap, Left::kBlank},
      {Step::kBeginDecode, fakeimaging::kCodeQuerySink, Left::kBlank},
      {Step::kDecodeFirst, fakeimaging::kCodeBeginDecode, Left::kTopRows},
      {Step::kDecodeLater, E_PENDING, Left::kNone},
      {Step::kEndDecode, fakeimaging::kCodeDecode, Left::kWhole},
  };
  const Bytes& frame = SmallFrame();
  Picture reference;
  ASSERT_TRUE(ReferenceDecode(frame, PixelOrder::kBgr, &reference));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE("fault at step " + std::to_string(static_cast<int>(c.step)));
    // A whole decode first: the bitmap memory that comes back next holds that picture.
    script_->throw_at = Step::kNone;
    UseFake();
    IBitmapImage* earlier = nullptr;
    FrameInfo earlier_info{};
    // own_codes is still set from the second round on, yet the status is S_OK: EndDecode comes
    // last, and the fake gives it no code of its own.
    ASSERT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &earlier, &earlier_info), S_OK);
    earlier->Release();
    // Set after the clean decode, which would otherwise run into the fault itself.
    script_->throw_at = c.step;
    script_->own_codes = true;
    script_->filled_rows = 8;
    UseFake();
    IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
    FrameInfo info{};
    EXPECT_EQ(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), c.status);
    if (c.bitmap == Left::kNone) {
      EXPECT_EQ(bitmap, nullptr);
      // Without a bitmap there is no size and no pixels to compare.
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    SIZE_T width = 0, height = 0;
    bitmap->GetSize(&width, &height);
    EXPECT_EQ(width, 80u);
    EXPECT_EQ(height, 64u);
    Bytes pixels = BitmapPixels(bitmap);
    // A blank bitmap is black, and so is what a decode that faulted did not reach.
    Bytes expected(80 * 64 * 3, 0);
    if (c.bitmap == Left::kTopRows) {
      // Eight rows of 80 pixels, matching filled_rows above: the first 640 pixels have the fill
      // colour and the rest stay black.
      for (int i = 0; i < 8 * 80; ++i) memcpy(&expected[i * 3], fakeimaging::kFillColour, 3);
    }
    if (c.bitmap == Left::kBlank || c.bitmap == Left::kTopRows) {
      EXPECT_EQ(pixels, expected);
    }
    if (c.bitmap == Left::kWhole) {
      EXPECT_EQ(pixels, reference.pixels);
    }
    bitmap->Release();
  }
}

// ---- Damaged frames against the real library: a failure or a picture, never a crash -----------

void ExpectFailureOrPicture(const Bytes& frame, HDC dc) {
  IBitmapImage* bitmap = reinterpret_cast<IBitmapImage*>(1);
  FrameInfo info{};
  HRESULT hr = DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info);
  if (FAILED(hr)) {
    EXPECT_EQ(bitmap, nullptr);
  } else if (bitmap != nullptr) {
    EXPECT_GT(info.lWidth, 0);
    EXPECT_GT(info.lHeight, 0);
    // Smaller than the test picture, so the draw has to scale as well.
    RECT dst{0, 0, 40, 30};
    EXPECT_EQ(DrawBitmap(bitmap, dc, &dst), S_OK);
    bitmap->Release();
  }
  RECT dst{0, 0, 80, 64};
  // Goes through the combined call too. Its status is not compared; it just has to return.
  DecodeAndDraw(frame.data(), static_cast<DWORD>(frame.size()), dc, &dst);
}

TEST_F(DecodeFrameTest, DamagedFramesFailOrGiveAPicture) {
  UseReal();
  HDC dc = platform::CreateSurfaceDC(100, 80);
  const Bytes& good = SmallFrame();
  const size_t scan = testsupport::ScanDataStart(good);
  ASSERT_GT(scan, 0u);
  // A fixed seed gives the same frames on each run, so a failing round named in the trace can be
  // repeated.
  std::mt19937 random(20240611);

  for (int eighth = 1; eighth < 8; ++eighth) {
    SCOPED_TRACE("cut at " + std::to_string(eighth) + "/8");
    // Keeps from one to seven eighths of the frame, so the cuts fall at different places in its
    // headers and scan.
    ExpectFailureOrPicture(Bytes(good.begin(), good.begin() + good.size() * eighth / 8), dc);
  }
  for (int flip = 0; flip < 200; ++flip) {
    Bytes frame = good;
    // Gives positions from 6 to the last byte. The first six bytes hold SOI, the marker and the
    // length, and changing them would mostly test the early checks.
    size_t at = 6 + random() % (frame.size() - 6);  // not the first segment's length
    frame[at] ^= static_cast<BYTE>(1u << (random() % 8));
    SCOPED_TRACE("bit flip at " + std::to_string(at));
    ExpectFailureOrPicture(frame, dc);
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("garbage after SOS, round " + std::to_string(round));
    // Keeps the headers through SOS, so the decoder gets as far as entropy decoding before it
    // meets the random bytes.
    Bytes frame(good.begin(), good.begin() + static_cast<ptrdiff_t>(scan));
    size_t n = 50 + random() % 4000;
    for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<BYTE>(random()));
    // Even rounds end with an EOI marker and odd rounds just stop, so both ways of running out of
    // data are covered.
    if (round % 2 == 0) {
      frame.push_back(0xFF);
      frame.push_back(0xD9);
    }
    ExpectFailureOrPicture(frame, dc);
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("garbage head, round " + std::to_string(round));
    // SOI and an APP0 marker with length 16, a segment that ends at byte 20. That is below the
    // limit of 100, so the garbage gets past the segment check.
    Bytes frame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    size_t n = 14 + random() % 600;
    for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<BYTE>(random()));
    if (round % 3 == 0) frame[20] = 0xFF;  // something like a marker where the head ends
    ExpectFailureOrPicture(frame, dc);
  }
  // A frame whose picture claims a huge size.
  Bytes huge = good;
  // Finds SOF0 and changes the high bytes of the two big-endian sizes: height 64 (0x0040) becomes
  // 0xFF40 = 65344, and width 80 (0x0050) becomes 0xFF50 = 65360. The low bytes stay as they are.
  for (size_t i = 2; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xFF;  // height 0xFFxx
      huge[i + 7] = 0xFF;  // width 0xFFxx
      break;
    }
  }
  ExpectFailureOrPicture(huge, dc);
  platform::DeleteSurfaceDC(dc);
}

// ---- Drawing -------------------------------------------------------------------------------------

TEST_F(DecodeFrameTest, DrawBitmapPaintsTheWholePictureIntoTheRectangle) {
  UseReal();
  HDC dc = platform::CreateSurfaceDC(120, 100);
  IBitmapImage* bitmap = nullptr;
  FrameInfo info{};
  ASSERT_EQ(DecodeFrame(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info), S_OK);
  ASSERT_NE(bitmap, nullptr);
  // 85 - 5 = 80 and 89 - 25 = 64, so nothing is scaled and surface pixels can be compared with
  // bitmap pixels one to one.
  RECT dst{5, 25, 85, 89};  // natural size
  EXPECT_EQ(DrawBitmap(bitmap, dc, &dst), S_OK);
  const Bytes pixels = BitmapPixels(bitmap);
  // Samples the corners, the edges and the middle, so a shifted, flipped or cropped picture would
  // be noticed.
  for (int y : {0, 31, 63}) {
    for (int x : {0, 40, 79}) {
      uint32_t rgb = 0;
      ASSERT_TRUE(platform::SurfacePixel(dc, 5 + x, 25 + y, &rgb));
      const BYTE* p = &pixels[(static_cast<size_t>(y) * 80 + x) * 3];
      // The bitmap stores blue, green, red, and the surface gives 0xRRGGBB. Bytes 11, 22, 33 would
      // therefore read as 0x21160B.
      EXPECT_EQ(rgb, static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]) << x << "," << y;
    }
  }
  uint32_t outside = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc, 2, 2, &outside));
  // A point outside the rectangle still has the surface's white, so the draw kept within its
  // bounds.
  EXPECT_EQ(outside, 0xFFFFFFu);
  bitmap->Release();
  platform::DeleteSurfaceDC(dc);
}

TEST_F(DecodeFrameTest, DrawBitmapFaults) {
  struct DrawCase {
    Step step;
    HRESULT status;
  };
  // As in decoding, a fault leaves the status of the step before it: one in Draw gives the query's
  // 0xD0. A fault in the query has no earlier status to fall back on and gives E_FAIL.
  const DrawCase cases[] = {
      {Step::kNone, fakeimaging::kCodeDraw},
      {Step::kQueryImage, E_FAIL},  // before any status
      {Step::kDraw, fakeimaging::kCodeQueryImage},
  };
  HDC dc = platform::CreateSurfaceDC(100, 80);
  for (const DrawCase& c : cases) {
    SCOPED_TRACE("fault at step " + std::to_string(static_cast<int>(c.step)));
    // The decode that makes the bitmap has to run without a fault; the step under test is switched
    // on afterwards. The bitmap reads the shared script at each call, so the change reaches it.
    script_->throw_at = Step::kNone;
    script_->own_codes = true;
    UseFake();
    IBitmapImage* bitmap = nullptr;
    FrameInfo info{};
    DecodeFrame(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), &bitmap, &info);
    ASSERT_NE(bitmap, nullptr);
    script_->throw_at = c.step;
    RECT dst{0, 0, 80, 64};
    EXPECT_EQ(DrawBitmap(bitmap, dc, &dst), c.status);
    bitmap->Release();
  }
  platform::DeleteSurfaceDC(dc);
}

TEST_F(DecodeFrameTest, DecodeAndDrawGivesTheLastStepsStatus) {
  script_->own_codes = true;
  UseFake();
  HDC dc = platform::CreateSurfaceDC(100, 80);
  RECT dst{0, 0, 80, 64};
  // A successful run returns the status of Draw, 0xE0, and not that of the decode before it.
  EXPECT_EQ(DecodeAndDraw(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), dc, &dst),
            fakeimaging::kCodeDraw);
  EXPECT_EQ(calls_->draw.load(), 1);

  Bytes empty = SmallFrame();
  empty[0] = 0;
  // The three calls from here on yield no bitmap, so the decode's own status is returned: 0 for an
  // empty frame, -2 for a segment ending at byte 101, and E_PENDING for a fault in the second
  // Decode.
  EXPECT_EQ(DecodeAndDraw(empty.data(), static_cast<DWORD>(empty.size()), dc, &dst), 0);
  Bytes s101 = CameraFrame(SmallScene(), 80, 97);
  EXPECT_EQ(DecodeAndDraw(s101.data(), static_cast<DWORD>(s101.size()), dc, &dst), -2);
  script_->throw_at = Step::kDecodeLater;
  EXPECT_EQ(DecodeAndDraw(SmallFrame().data(), static_cast<DWORD>(SmallFrame().size()), dc, &dst), E_PENDING);
  // The count is still the one from the successful call at the top.
  EXPECT_EQ(calls_->draw.load(), 1) << "nothing drawn without a bitmap";
  platform::DeleteSurfaceDC(dc);
}

}  // namespace
