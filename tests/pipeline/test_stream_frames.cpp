// The stream worker frame by frame, against a camera of the test's own that lends a fixed list
// of frames and then fails the next request (which ends the stream): what it decodes, keeps,
// compares and paints for each, frames it must not read, and a stop that comes while a frame
// is being decoded.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/stream.h"
#include "platform/driver.h"
#include "platform/gdi.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"
#include "tests/pipeline/fake_imaging.h"
#include "tests/pipeline/worker_test_support.h"
#include "tests/support/bitmap_pixels.h"
#include "tests/support/damaged_frames.h"
#include "tests/support/jpeg_fixtures.h"

namespace {

using testsupport::Bytes;
using workertest::WaitUntil;
::testing::Environment* const g_gui = ::testing::AddGlobalTestEnvironment(new workertest::GuiApplication);

// One frame the camera lends: its bytes, the length its reply claims and the reply's
// bytes-returned count.
struct Lend {
  Bytes bytes;
  DWORD claimed = 0;  // 0: the bytes' length
  DWORD returned = sizeof(FrameReply);
};

// Frame buffers below 4 GiB, each followed by a page no one may touch: the frame ends right where
// that page begins, so a read past the frame faults.
class GuardedBuffers {
 public:
  ~GuardedBuffers() {
    for (const Region& r : regions_) munmap(r.base, r.bytes);
  }
  // A copy of the frame whose last byte is the last one before a guard page; nullptr when no
  // memory below 4 GiB is left.
  const BYTE* Place(const Bytes& frame) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t room = (frame.size() + page - 1) / page * page;
    void* p =
        mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    BYTE* base = static_cast<BYTE*>(p);
    mprotect(base + room, page, PROT_NONE);
    regions_.push_back({base, room + page});
    BYTE* at = base + room - frame.size();
    memcpy(at, frame.data(), frame.size());
    return at;
  }

 private:
  struct Region {
    BYTE* base;
    size_t bytes;
  };
  std::vector<Region> regions_;
};

// A camera that offers the sizes given (frame indices 1, 2, ... of format 1, each saying
// max_frame is its largest frame) and lends the frames given, one a next-frame request; the
// request after the last fails, which ends the stream. before_frame(n) runs on the worker's
// thread as frame n (from 0) is asked for: the frames before it have been handled then.
class ScriptedCamera : public platform::StreamDriver {
 public:
  ScriptedCamera(std::vector<FrameSize> sizes, DWORD max_frame, std::vector<Lend> frames)
      : sizes_(std::move(sizes)), max_frame_(max_frame), frames_(std::move(frames)) {}

  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    if (code == CAMREQ_VIDEO_FORMAT) return Format(in, in_size, out, out_size, returned);
    if (code == CAMREQ_START_STREAM || code == CAMREQ_STOP_STREAM) return 0;
    if (code == CAMREQ_NEXT_FRAME && in_size == sizeof(FrameRequest) && out_size >= sizeof(FrameReply)) {
      return NextFrame(static_cast<const FrameRequest*>(in), out, returned);
    }
    return ERROR_NOT_SUPPORTED;
  }

  std::function<void(size_t frame)> before_frame;
  // The buffers the worker handed back, in order, and those lent.
  std::vector<DWORD> handed_back;
  std::vector<DWORD> lent;

 private:
  DWORD Format(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    FormatRequest request;
    if (in_size != sizeof request || out_size < sizeof(FrameFormat)) return ERROR_INVALID_PARAMETER;
    memcpy(&request, in, sizeof request);
    const DWORD index = HIWORD(request.dwSelector);
    if (index < 1 || index > sizes_.size()) return ERROR_INVALID_PARAMETER;
    FrameFormat f{};
    f.wFormatType = FRAME_FORMAT_MJPEG;
    f.wFormatIndex = 1;
    f.wFrameIndex = static_cast<WORD>(index);
    f.dwWidth = sizes_[index - 1].dwWidth;
    f.dwHeight = sizes_[index - 1].dwHeight;
    f.dwMaxFrameSize = max_frame_;
    f.nIntervals = 1;
    f.dwIntervals[0] = 333333;
    memcpy(out, &f, sizeof f);
    *returned = sizeof f;
    return 0;
  }

  DWORD NextFrame(const FrameRequest* request, void* out, DWORD* returned) {
    const size_t n = next_++;
    if (n > 0) handed_back.push_back(request->dwFrameBuffer);
    if (before_frame) before_frame(n);
    if (n >= frames_.size()) return ERROR_OPERATION_ABORTED;
    const Lend& f = frames_[n];
    const BYTE* at = buffers_.Place(f.bytes);
    if (at == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    const DWORD address = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(at));
    lent.push_back(address);
    const FrameReply reply{sizeof reply, 0, address,
                           f.claimed != 0 ? f.claimed : static_cast<DWORD>(f.bytes.size())};
    memcpy(out, &reply, std::min<size_t>(sizeof reply, f.returned));
    *returned = f.returned;
    return 0;
  }

  std::vector<FrameSize> sizes_;
  DWORD max_frame_;
  std::vector<Lend> frames_;
  GuardedBuffers buffers_;
  size_t next_ = 0;
};

const int kWidth = 64;
const int kHeight = 48;
// The picture fills the placement, so the motion text (at left + 5, top + 2) lies on it.
const RECT kPlace = {10, 10, 10 + kWidth, 10 + kHeight};

// A frame of one grey all over, exact through the codec at quality 100.
Bytes Grey(int value, int width = kWidth, int height = kHeight) {
  const BYTE v = static_cast<BYTE>(value);
  return testsupport::CameraFrame(testsupport::Flat(width, height, v, v, v), 100);
}

class StreamFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = fakeimaging::RealFactory();
    ASSERT_NE(real_, nullptr);
    script_ = std::make_shared<fakeimaging::Script>();
    calls_ = std::make_shared<fakeimaging::Calls>();
    workertest::UseFakeImaging(real_, script_, calls_);
    dc_ = platform::CreateSurfaceDC(100, 80);
  }
  void TearDown() override {
    if (dev_ != nullptr) CloseCamera(dev_);
    EXPECT_TRUE(WaitUntil([] { return RunningStreamWorkers() == 0; }, 30000)) << "a worker did not end";
    platform::UnregisterDevice(u"CAM1:");
    camera_.reset();
    ReleaseImaging();
    real_->Release();
    workertest::UseRealImaging();
    platform::DeleteSurfaceDC(dc_);
    EXPECT_EQ(fakeimaging::LiveFakes(), 0) << "a bitmap, decoder or factory was not released";
  }

  // The camera, opened and its sizes read as the program reads them at start-up.
  void UseCamera(std::vector<Lend> frames, std::vector<FrameSize> sizes = {{kWidth, kHeight}},
                 DWORD max_frame = 0) {
    camera_ = std::make_shared<ScriptedCamera>(std::move(sizes), max_frame, std::move(frames));
    platform::RegisterDevice(u"CAM1:", camera_);
    dev_ = OpenCamera(u"CAM1:");
    ASSERT_NE(dev_, nullptr);
    FrameFormat formats[15];
    DWORD count = 15;
    GetVideoFormats(dev_, formats, &count);
  }

  // Streams frame size 1 into the placement until the frames run out, with motion detection as
  // given.
  void Stream(BOOL detect) {
    SetMotionFlag(dev_, detect);
    ASSERT_EQ(StartStream(dev_, dc_, kPlace, 1, 1, STREAM_INTERVAL_NONE), 0);
    ASSERT_NE(dev_->hWorker, nullptr);
    EXPECT_EQ(WaitForSingleObject(dev_->hWorker, 30000), WAIT_OBJECT_0);
    StopStream(dev_);
  }

  // Whether pixels (a copy of the surface) show "Motion Detected!" exactly as the platform
  // draws those 16 characters at (left + 5, top + 2) with ETO_OPAQUE: drawing them so once more
  // changes nothing.
  static bool MotionTextShown(const Bytes& pixels, int width, int height) {
    HDC again = platform::CreateSurfaceDC(width, height);
    platform::DrawBgr(again, pixels.data(), width, height, width * 3, RECT{0, 0, width, height});
    ExtTextOutW(again, kPlace.left + 5, kPlace.top + 2, ETO_OPAQUE, nullptr, u"Motion Detected!", 16,
                nullptr);
    int w = 0, h = 0;
    const Bytes redrawn = platform::ReadSurface(again, &w, &h);
    platform::DeleteSurfaceDC(again);
    return redrawn == pixels;
  }
  bool MotionTextShown() const {
    int w = 0, h = 0;
    const Bytes pixels = platform::ReadSurface(dc_, &w, &h);
    return MotionTextShown(pixels, w, h);
  }
  // A copy of the surface as frame n is asked for (the frames before it handled).
  void SnapshotBefore(size_t n) {
    camera_->before_frame = [this, n](size_t frame) {
      if (frame == n) snapshot_ = platform::ReadSurface(dc_, &snapshot_width_, &snapshot_height_);
    };
  }
  bool MotionTextShownInSnapshot() const {
    return !snapshot_.empty() && MotionTextShown(snapshot_, snapshot_width_, snapshot_height_);
  }

  IImagingFactory* real_ = nullptr;
  std::shared_ptr<fakeimaging::Script> script_;
  std::shared_ptr<fakeimaging::Calls> calls_;
  HDC dc_ = nullptr;
  std::shared_ptr<ScriptedCamera> camera_;
  CameraDevice* dev_ = nullptr;
  Bytes snapshot_;
  int snapshot_width_ = 0;
  int snapshot_height_ = 0;
};

TEST_F(StreamFramesTest, GreysPassTheCodecExactly) {
  for (int value : {40, 86, 100, 104, 220, 250}) {
    testsupport::Picture p;
    ASSERT_TRUE(testsupport::ReferenceDecode(Grey(value), testsupport::PixelOrder::kBgr, &p));
    EXPECT_EQ(p.pixels, Bytes(p.pixels.size(), static_cast<BYTE>(value))) << value;
  }
}

// A reply that claims one byte more than the driver's own largest frame (the frame ends where its
// buffer does), or that fills less than the reply record, is not read: not decoded, not kept.
// Its buffer is handed back all the same.
TEST_F(StreamFramesTest, FramesTheReplyCannotVouchForAreNotRead) {
  const Bytes frame = Grey(100);
  const DWORD largest = static_cast<DWORD>(frame.size());
  Lend whole{frame};
  Lend one_byte_more{frame, largest + 1};
  Lend short_reply{frame, 0, sizeof(FrameReply) - 4};
  // The short reply leaves the length field of the one before, which was good.
  UseCamera({whole, short_reply, one_byte_more, whole}, {{kWidth, kHeight}}, largest);
  Stream(TRUE);
  EXPECT_EQ(calls_->create_decoder.load(), 2) << "the first frame and the last";
  EXPECT_EQ(calls_->draw.load(), 2);
  ASSERT_EQ(camera_->lent.size(), 4u);
  EXPECT_EQ(camera_->handed_back, camera_->lent) << "every buffer handed back, in turn";
}

// A frame the decoder refuses (12-bit samples), and what libjpeg itself says of it.
Bytes TwelveBit(std::string* complaint) {
  Bytes frame = Grey(100);
  const std::vector<testsupport::Marker> markers = testsupport::HeaderMarkers(frame);
  for (const testsupport::Marker& m : markers) {
    if (m.code == 0xC0) frame[m.offset + 4] = 12;
  }
  testsupport::Picture ignored;
  EXPECT_FALSE(testsupport::ReferenceDecode(testsupport::Complete(frame), testsupport::PixelOrder::kBgr,
                                            &ignored, complaint));
  return frame;
}

// The first frame of a stream that the worker refuses is told once, on standard error, with the
// reason; frames with nothing to show and frames the decoder went past damage in are not.
TEST_F(StreamFramesTest, TheFirstFrameRefusedIsToldOnce) {
  const Bytes good = Grey(100);
  const DWORD n = static_cast<DWORD>(good.size());
  std::string complaint;
  const Bytes twelve_bit = TwelveBit(&complaint);
  Bytes empty = good;
  empty[0] = 0;
  const Bytes pattern = testsupport::CameraFrame(testsupport::Pattern(kWidth, kHeight));
  const Bytes lost = damagedframes::WithoutScanStretch(pattern, 100, 200);
  testsupport::Picture ignored;
  ASSERT_FALSE(
      testsupport::ReferenceDecode(testsupport::Complete(lost), testsupport::PixelOrder::kBgr, &ignored))
      << "libjpeg warns of the lost stretch";
  struct Case {
    const char* what;
    std::vector<Lend> frames;
    DWORD max_frame;
    std::string told;
  };
  const Case cases[] = {
      {"a short reply",
       {{good}, {good, 0, sizeof(FrameReply) - 4}, {good}},
       0,
       "ocularo: frame 2 not shown: a short reply (12 of 16 bytes)\n"},
      {"past the largest frame",
       {{good}, {good, n + 1}},
       n,
       "ocularo: frame 2 not shown: too long: " + std::to_string(n + 1) +
           " bytes, past the format's largest frame of " + std::to_string(n) + " bytes\n"},
      {"over twice the offered pixels",
       {{good}, {Grey(100, 128, 96)}},
       0,
       "ocularo: frame 2 not shown: wrong size: 128x96, not 64x48, over twice the pixels of the largest size "
       "the camera offers\n"},
      {"undecodable, then more",
       {{good}, {good}, {twelve_bit}, {Grey(100, 128, 96)}, {twelve_bit}},
       0,
       "ocularo: frame 3 not shown: decoder error: " + complaint + "\n"},
      {"warned and empty", {{lost}, {empty}, {good}}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseCamera(c.frames, {{kWidth, kHeight}}, c.max_frame);
    ::testing::internal::CaptureStderr();
    Stream(FALSE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.told);
    CloseCamera(dev_);
    dev_ = nullptr;
    platform::UnregisterDevice(u"CAM1:");
  }
}

// The camera offers 64x48 and 96x64; the stream is at 64x48. Frames of the other size, of a
// camera on its side and a few rows taller are decoded and drawn scaled; a frame of more than
// twice the pixels of 96x64, whatever its header claims, is not decoded.
TEST_F(StreamFramesTest, FramesOfOverTwiceTheLargestOfferedPixelsAreNotDecoded) {
  UseCamera({{Grey(100, 96, 64)},
             {damagedframes::HugeBaselineFrame()},
             {damagedframes::ManyScanProgressiveFrame()},
             {Grey(100, 48, 64)},
             {Grey(100, 160, 96)},
             {Grey(100, 96, 72)}},
            {{kWidth, kHeight}, {96, 64}});
  Stream(FALSE);
  EXPECT_EQ(calls_->create_decoder.load(), 6);
  EXPECT_EQ(calls_->create_bitmap.load(), 3) << "96x64, 48x64 and 96x72";
  EXPECT_EQ(calls_->draw.load(), 3);
  uint32_t rgb = 0;
  ASSERT_TRUE(platform::SurfacePixel(dc_, kPlace.right - 1, kPlace.bottom - 1, &rgb));
  EXPECT_EQ(rgb, 0x646464u) << "drawn scaled into the placement";
}

// A stop while a frame is being decoded gives that decode up: the decoder is told through the
// flag it watches, and the stop takes no lock the decode holds.
TEST_F(StreamFramesTest, AStopGivesUpTheFrameBeingDecoded) {
  script_->hold_decode = true;
  UseCamera({{Grey(100)}, {Grey(100)}});
  ASSERT_EQ(StartStream(dev_, dc_, kPlace, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(WaitUntil([&] { return calls_->decode_held.load(); }));
  StopStream(dev_);
  EXPECT_TRUE(calls_->abort_seen.load()) << "the decode waited out its limit instead";
  EXPECT_EQ(RunningStreamWorkers(), 0u);
  EXPECT_EQ(calls_->draw.load(), 0);
}

// The motion text is the platform's own rendering of "Motion Detected!" at (left + 5, top + 2)
// over the picture, asked for with ETO_OPAQUE and no rectangle (the text box is filled with or
// without it: the call tells).
TEST_F(StreamFramesTest, MotionTextIsThePlatformsOwnAtItsPlace) {
  UseCamera({{Grey(40)}, {Grey(220)}, {Grey(40)}, {Grey(220)}});
  SnapshotBefore(1);
  Stream(TRUE);
  EXPECT_FALSE(MotionTextShownInSnapshot()) << "no motion before a comparison";
  EXPECT_TRUE(MotionTextShown());
  platform::TextOutCall call;
  ASSERT_TRUE(platform::LastTextOut(dc_, &call));
  EXPECT_EQ(call.x, kPlace.left + 5);
  EXPECT_EQ(call.y, kPlace.top + 2);
  EXPECT_EQ(call.options, static_cast<UINT>(ETO_OPAQUE));
  EXPECT_FALSE(call.rect_given);
  EXPECT_EQ(call.text, u"Motion Detected!");
}

// A frame whose drawing failed is not kept: the next frame is compared with the one before it.
TEST_F(StreamFramesTest, AFrameThatDidNotDrawIsNotKept) {
  script_->draw_fails = [](IBitmapImage* bitmap) { return testsupport::BitmapPixels(bitmap).at(0) >= 200; };
  UseCamera({{Grey(100)}, {Grey(250)}, {Grey(100)}, {Grey(30)}});
  SnapshotBefore(3);
  Stream(TRUE);
  EXPECT_FALSE(MotionTextShownInSnapshot()) << "the third frame was compared with the second";
  EXPECT_TRUE(MotionTextShown()) << "the fourth, against the third, moved";
}

// Motion is forgotten while detection is off: a frame that cannot be decoded just after it is
// switched on again paints no stale text.
TEST_F(StreamFramesTest, MotionIsForgottenWhileDetectionIsOff) {
  Bytes empty = Grey(40);
  empty[0] = 0;
  UseCamera({{Grey(40)}, {Grey(220)}, {Grey(40)}, {empty}});
  camera_->before_frame = [this](size_t frame) {
    if (frame == 2) {
      snapshot_ = platform::ReadSurface(dc_, &snapshot_width_, &snapshot_height_);
      SetMotionFlag(dev_, FALSE);
    }
    if (frame == 3) SetMotionFlag(dev_, TRUE);
  };
  Stream(TRUE);
  EXPECT_TRUE(MotionTextShownInSnapshot()) << "motion after the second frame";
  EXPECT_FALSE(MotionTextShown());
}

// The worker compares with sensitivity 10: 6 % of the pixels must change, and a 6x6 block of 64x48
// is not enough.
TEST_F(StreamFramesTest, MotionNeedsSixPercentOfThePixels) {
  testsupport::Picture still = testsupport::Flat(kWidth, kHeight, 100, 100, 100);
  testsupport::Picture small_change = still, large_change = still;
  for (int y = 20; y < 26; ++y)
    for (int x = 30; x < 36; ++x) memset(small_change.at(x, y), 250, 3);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) memset(large_change.at(x, y), 250, 3);
  UseCamera({{testsupport::CameraFrame(still, 100)},
             {testsupport::CameraFrame(small_change, 100)},
             {testsupport::CameraFrame(large_change, 100)}});
  SnapshotBefore(2);
  Stream(TRUE);
  EXPECT_FALSE(MotionTextShownInSnapshot()) << "36 pixels changed";
  EXPECT_TRUE(MotionTextShown()) << "a quarter changed";
}

// The frame just decoded is the current one, the one before it the previous: the two brightness
// formulas differ for some greys. Grey 86 is 86 by both; grey 104 is 104 by the previous frame's
// and 105 by the current frame's. From 86 to 104 the brightness moves by 19 (motion); from 104
// to 86 by 18 (none). With the frames the other way round, the answers would swap.
TEST_F(StreamFramesTest, TheNewFrameIsTheCurrentOne) {
  UseCamera({{Grey(86)}, {Grey(104)}, {Grey(86)}});
  SnapshotBefore(2);
  Stream(TRUE);
  EXPECT_TRUE(MotionTextShownInSnapshot()) << "86, then 104";
  EXPECT_FALSE(MotionTextShown()) << "104, then 86";
}

// A worker that cannot be started leaves the camera not streaming.
TEST_F(StreamFramesTest, AFailedThreadStartLeavesTheCameraNotStreaming) {
  UseCamera({{Grey(100)}});
  platform::SetCreateThreadHook([] { return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY); });
  const LONG status = StartStream(dev_, dc_, kPlace, 1, 1, STREAM_INTERVAL_NONE);
  platform::SetCreateThreadHook(nullptr);
  EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(dev_->fStreaming);
  EXPECT_EQ(dev_->hWorker, nullptr);
  EXPECT_EQ(RunningStreamWorkers(), 0u);
  EXPECT_TRUE(camera_->lent.empty());
}

}  // namespace
