// The stream worker against the simulated camera: the requests it sends, the frames it decodes
// and draws, motion detection, and a worker that StopStream gives up on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "drivers/simcam/simcam.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/stream.h"
#include "platform/driver.h"
#include "platform/gdi.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"
#include "tests/pipeline/fake_imaging.h"
#include "tests/pipeline/worker_test_support.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

using workertest::WaitUntil;
::testing::Environment* const g_gui = ::testing::AddGlobalTestEnvironment(new workertest::GuiApplication);

template <typename T>
T Record(const simcam::RequestRecord& r) {
  T value{};
  memcpy(&value, r.input.data(), std::min(sizeof value, r.input.size()));
  return value;
}

// The simulated camera behind a gate that holds chosen next-frame requests (counted from 1)
// until the test lets them through: the worker waits there, and the test looks at what the
// frames before left on the surface, with no race against the worker.
class GatedCamera : public platform::StreamDriver {
 public:
  GatedCamera(std::shared_ptr<simcam::SimCam> camera, std::set<uint64_t> held)
      : camera_(std::move(camera)), held_(std::move(held)) {}
  DWORD Open() override { return camera_->Open(); }
  void Close() override { camera_->Close(); }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    if (code == CAMREQ_NEXT_FRAME) {
      std::unique_lock<std::mutex> lock(mutex_);
      const uint64_t call = ++calls_;
      if (held_.count(call) != 0) {
        holding_ = call;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || released_.count(call) != 0; });
        holding_ = 0;
      }
    }
    return camera_->IoControl(code, in, in_size, out, out_size, returned);
  }
  // True once next-frame request call is being held.
  bool Holding(uint64_t call) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_ == call; });
  }
  void Release(uint64_t call) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.insert(call);
    changed_.notify_all();
  }
  void LetAllThrough() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<simcam::SimCam> camera_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint64_t> held_, released_;
  uint64_t calls_ = 0;
  uint64_t holding_ = 0;
  bool open_ = false;
};

const char kSmallCamera[] = R"({"formats": [
    {"width": 64, "height": 48, "intervals": [333333]},
    {"width": 96, "height": 64, "intervals": [333333, 666666]}]})";

const int kSurfaceWidth = 200;
const int kSurfaceHeight = 120;
const RECT kPlaceNatural = {5, 5, 0, 0};  // picture at (5, 25), text at (10, 7)

class StreamWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker creates its factory with CoCreateInstance: a fake over the real library that
    // counts decodes and draws.
    real_ = fakeimaging::RealFactory();
    ASSERT_NE(real_, nullptr);
    script_ = std::make_shared<fakeimaging::Script>();
    calls_ = std::make_shared<fakeimaging::Calls>();
    workertest::UseFakeImaging(real_, script_, calls_);
    dc_ = NewSurface();
  }

  void TearDown() override {
    if (gate_) gate_->LetAllThrough();  // nothing stays held
    for (CameraDevice* dev : open_) CloseCamera(dev);
    EXPECT_TRUE(WaitUntil([] { return RunningStreamWorkers() == 0; }, 20000)) << "a worker did not end";
    for (const std::u16string& name : names_) platform::UnregisterDevice(name);
    cameras_.clear();
    gate_.reset();
    ReleaseImaging();
    real_->Release();
    workertest::UseRealImaging();
    for (HDC dc : surfaces_) platform::DeleteSurfaceDC(dc);
    EXPECT_EQ(fakeimaging::LiveFakes(), 0) << "a bitmap, decoder or factory was not released";
  }

  HDC NewSurface() {
    HDC dc = platform::CreateSurfaceDC(kSurfaceWidth, kSurfaceHeight);
    surfaces_.push_back(dc);
    return dc;
  }

  simcam::SimCam* Camera(const std::string& profile, const std::u16string& name = u"CAM1:") {
    std::string error;
    std::shared_ptr<simcam::SimCam> camera = simcam::MakeSimCamFromJson(profile, &error);
    EXPECT_NE(camera, nullptr) << error;
    if (!camera) return nullptr;
    platform::RegisterDevice(name, camera);
    names_.push_back(name);
    cameras_.push_back(camera);
    return camera.get();
  }

  // A simulated camera behind a gate holding those next-frame requests.
  simcam::SimCam* GatedSimCam(const std::string& profile, std::set<uint64_t> held) {
    std::string error;
    std::shared_ptr<simcam::SimCam> camera = simcam::MakeSimCamFromJson(profile, &error);
    EXPECT_NE(camera, nullptr) << error;
    if (!camera) return nullptr;
    gate_ = std::make_shared<GatedCamera>(camera, std::move(held));
    platform::RegisterDevice(u"CAM1:", gate_);
    names_.push_back(u"CAM1:");
    cameras_.push_back(camera);
    return camera.get();
  }

  CameraDevice* Open(const std::u16string& name = u"CAM1:") {
    CameraDevice* dev = OpenCamera(name.c_str());
    EXPECT_NE(dev, nullptr);
    if (dev != nullptr) open_.push_back(dev);
    return dev;
  }

  // Closes the camera now (the fixture would close it at the end).
  void Close(CameraDevice* dev) {
    open_.erase(std::remove(open_.begin(), open_.end(), dev), open_.end());
    CloseCamera(dev);
  }

  // A recording of these frames back to back, for a replaying camera.
  std::string Recording(const std::vector<testsupport::Bytes>& frames) {
    testsupport::Bytes stream;
    for (const testsupport::Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    const std::string path = folder_.Path("recording" + std::to_string(++recordings_) + ".mjpeg");
    EXPECT_TRUE(testsupport::WriteBytes(path, stream));
    return path;
  }

  static uint32_t Pixel(HDC dc, int x, int y) {
    uint32_t rgb = 0;
    EXPECT_TRUE(platform::SurfacePixel(dc, x, y, &rgb));
    return rgb;
  }
  static int Blue(HDC dc, int x, int y) { return static_cast<int>(Pixel(dc, x, y) & 0xFF); }
  // Pixels in [left, right) x [top, bottom) that are not white.
  static int Painted(HDC dc, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += Pixel(dc, x, y) != 0xFFFFFFu;
    return n;
  }
  // Dark pixels where the motion text goes: (left + 5, top + 2) and on, above the picture.
  static int MotionText(HDC dc, const RECT& place) {
    int n = 0;
    for (int y = place.top + 2; y < place.top + 20; ++y) {
      for (int x = place.left + 5; x < place.left + 125; ++x) {
        uint32_t rgb = Pixel(dc, x, y);
        n += ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) < 3 * 128;
      }
    }
    return n;
  }

  // The next-frame request number call has been received and is still waiting.
  // The camera is still answering call number `call` of that request.
  static bool Waiting(simcam::SimCam* camera, size_t call, DWORD code = CAMREQ_NEXT_FRAME) {
    std::vector<simcam::RequestRecord> list = camera->Requests(code);
    return list.size() >= call && !list[call - 1].done;
  }

  // A 64x48 camera whose call number `call` of the request blocks for delay_ms first.
  static std::string BlockingProfile(const char* request, int call, int delay_ms) {
    return R"({"formats": [{"width": 64, "height": 48, "intervals": [333333]}],
        "request_faults": [{"request": ")" +
           std::string(request) + R"(", "call": )" + std::to_string(call) + R"(, "delay_ms": )" +
           std::to_string(delay_ms) + "}]}";
  }

  // Every buffer lent was handed back with the next request, or taken back by the stop.
  // (streams: how many streams the camera has run.)
  static void ExpectEveryBufferBack(simcam::SimCam* camera, uint64_t streams = 1) {
    simcam::Counters c = camera->counters();
    EXPECT_EQ(c.frames_handed_back + c.buffers_taken_back, c.frames_lent);
    EXPECT_LE(c.buffers_taken_back, streams);
    std::vector<simcam::RequestRecord> list = camera->Requests(CAMREQ_NEXT_FRAME);
    ASSERT_FALSE(list.empty());
    for (size_t i = 0; i < list.size(); ++i) {
      FrameRequest r = Record<FrameRequest>(list[i]);
      EXPECT_EQ(r.dwSize, 16u);
      EXPECT_EQ(r.dwFlags, i == 0 ? 8u : 10u);
      EXPECT_EQ(r.dwTimeout, 10000u);
      if (i == 0) {
        EXPECT_EQ(r.dwFrameBuffer, 0u);
      }
      if (i > 0) {
        EXPECT_NE(r.dwFrameBuffer, 0u);
      }
      EXPECT_TRUE(list[i].has_output);
      EXPECT_EQ(list[i].out_size, 16u);
      if (list[i].done) {
        EXPECT_EQ(list[i].result, 0u) << "request " << i;
      }
    }
  }

  IImagingFactory* real_ = nullptr;
  std::shared_ptr<fakeimaging::Script> script_;
  std::shared_ptr<fakeimaging::Calls> calls_;
  HDC dc_ = nullptr;
  std::vector<HDC> surfaces_;
  std::vector<std::u16string> names_;
  std::vector<std::shared_ptr<simcam::SimCam>> cameras_;
  std::shared_ptr<GatedCamera> gate_;
  std::vector<CameraDevice*> open_;
  testsupport::TempFolder folder_;
  int recordings_ = 0;
};

TEST_F(StreamWorkerTest, StreamsDecodesAndDrawsAtNaturalSize) {
  simcam::SimCam* camera = Camera(kSmallCamera);
  CameraDevice* dev = Open();
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 2, STREAM_INTERVAL_NONE), 0);
  EXPECT_NE(dev->hWorker, nullptr);
  EXPECT_TRUE(dev->fStreaming);
  ASSERT_TRUE(WaitUntil([&] { return camera->counters().frames_lent >= 10; }));
  EXPECT_EQ(StopStream(dev), 0);
  EXPECT_FALSE(dev->fStreaming);
  EXPECT_EQ(RunningStreamWorkers(), 0u);

  // 28, 0, the selector, the interval, 5, 512, 0.
  std::vector<simcam::RequestRecord> starts = camera->Requests(CAMREQ_START_STREAM);
  ASSERT_EQ(starts.size(), 1u);
  StreamStartRequest s = Record<StreamStartRequest>(starts[0]);
  EXPECT_EQ(starts[0].input.size(), 28u);
  EXPECT_EQ(s.dwSize, 28u);
  EXPECT_EQ(s.dwReserved0, 0u);
  EXPECT_EQ(s.dwSelector, 0x00020001u);
  EXPECT_EQ(s.dwInterval, STREAM_INTERVAL_NONE);
  EXPECT_EQ(s.dwParam1, 5u);
  EXPECT_EQ(s.dwParam2, 512u);
  EXPECT_EQ(s.dwReserved1, 0u);
  EXPECT_EQ(camera->counters().stop_requests, 1u);
  ExpectEveryBufferBack(camera);

  // Every frame handled was decoded and drawn; the last one lent may have come after the stop,
  // and a frame being decoded as the stop came was given up, not drawn.
  const int lent = static_cast<int>(camera->counters().frames_lent);
  const int given_up = calls_->aborted_decodes.load();
  EXPECT_LE(given_up, 1);
  EXPECT_GE(calls_->draw.load() + given_up, lent - 1);
  EXPECT_LE(calls_->draw.load() + given_up, lent);
  EXPECT_EQ(calls_->create_decoder.load(), calls_->draw.load() + given_up);

  // 96 x 64 at (5, 25); nothing beside or below it, no text above it.
  EXPECT_GT(Painted(dc_, 5, 25, 101, 89), 96 * 64 / 2);
  EXPECT_EQ(Painted(dc_, 101, 0, kSurfaceWidth, kSurfaceHeight), 0);
  EXPECT_EQ(Painted(dc_, 0, 89, kSurfaceWidth, kSurfaceHeight), 0);
  EXPECT_EQ(Painted(dc_, 0, 0, kSurfaceWidth, 25), 0);
  EXPECT_EQ(Painted(dc_, 0, 0, 5, kSurfaceHeight), 0);
  EXPECT_EQ(g_pImagingFactory, nullptr) << "the worker releases its factory";
}

TEST_F(StreamWorkerTest, PlacementWithASizeIsTheDestination) {
  simcam::SimCam* camera = Camera(kSmallCamera);
  CameraDevice* dev = Open();
  const RECT place = {10, 10, 58, 42};
  ASSERT_EQ(StartStream(dev, dc_, place, 1, 2, 666666), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->counters().frames_lent >= 3; }));
  StopStream(dev);
  EXPECT_EQ(Record<StreamStartRequest>(camera->Requests(CAMREQ_START_STREAM)[0]).dwInterval, 666666u);
  EXPECT_GT(Painted(dc_, 10, 10, 58, 42), 48 * 32 / 2);
  EXPECT_EQ(Painted(dc_, 58, 0, kSurfaceWidth, kSurfaceHeight), 0);
  EXPECT_EQ(Painted(dc_, 0, 42, kSurfaceWidth, kSurfaceHeight), 0);
}

TEST_F(StreamWorkerTest, DrawingOffPullsFramesButDecodesNothing) {
  simcam::SimCam* camera = Camera(kSmallCamera);
  CameraDevice* dev = Open();
  SetDrawFlag(dev, FALSE);
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->counters().frames_lent >= 20; }));
  StopStream(dev);
  EXPECT_EQ(calls_->create_decoder.load(), 0);
  EXPECT_EQ(calls_->draw.load(), 0);
  EXPECT_EQ(Painted(dc_, 0, 0, kSurfaceWidth, kSurfaceHeight), 0);
  EXPECT_EQ(camera->counters().stop_requests, 1u);
  ExpectEveryBufferBack(camera);
}

TEST_F(StreamWorkerTest, UnknownFrameIndexEndsTheWorkerWithTheDriversError) {
  simcam::SimCam* camera = Camera(kSmallCamera);
  CameraDevice* dev = Open();
  FrameFormat format{};
  const LONG error = GetVideoFormat(dev, 1, 9, &format);
  ASSERT_NE(error, 0);
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 9, STREAM_INTERVAL_NONE), 0);
  ASSERT_EQ(WaitForSingleObject(dev->hWorker, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(dev->hWorker, &code));
  EXPECT_EQ(code, static_cast<DWORD>(error));
  EXPECT_EQ(camera->Calls(CAMREQ_START_STREAM), 0u);
  EXPECT_EQ(camera->Calls(CAMREQ_NEXT_FRAME), 0u);
  EXPECT_EQ(camera->Calls(CAMREQ_STOP_STREAM), 0u);
  EXPECT_TRUE(dev->fStreaming) << "left as it was";
  EXPECT_EQ(g_pImagingFactory, nullptr) << "no factory made for a stream that never started";
  StopStream(dev);
}

TEST_F(StreamWorkerTest, FailingStartRequestSendsNoStop) {
  simcam::SimCam* camera = Camera(R"({"formats": [{"width": 64, "height": 48, "intervals": [333333]}],
      "request_faults": [{"request": "CAMREQ_START_STREAM", "error": 31}]})");
  CameraDevice* dev = Open();
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_EQ(WaitForSingleObject(dev->hWorker, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeThread(dev->hWorker, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(dev->fStreaming);
  EXPECT_EQ(camera->counters().start_requests, 1u);
  EXPECT_EQ(camera->Calls(CAMREQ_NEXT_FRAME), 0u);
  EXPECT_EQ(camera->counters().stop_requests, 0u);
  EXPECT_EQ(g_pImagingFactory, nullptr);
  StopStream(dev);
}

TEST_F(StreamWorkerTest, FailingFrameRequestEndsTheStreamWithAStop) {
  struct Case {
    int failing_call;
    int frames_handled;
  };
  for (Case c : {Case{1, 0}, Case{5, 4}}) {
    SCOPED_TRACE("next-frame request " + std::to_string(c.failing_call) + " fails");
    calls_->draw = 0;
    simcam::SimCam* camera = Camera(R"({"formats": [{"width": 64, "height": 48, "intervals": [333333]}],
        "request_faults": [{"request": "CAMREQ_NEXT_FRAME", "call": )" +
                                    std::to_string(c.failing_call) + R"(, "error": 31}]})");
    CameraDevice* dev = Open();
    ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
    ASSERT_EQ(WaitForSingleObject(dev->hWorker, 5000), WAIT_OBJECT_0) << "the worker ends by itself";
    EXPECT_FALSE(dev->fStreaming);
    EXPECT_EQ(camera->Calls(CAMREQ_NEXT_FRAME), static_cast<uint64_t>(c.failing_call));
    EXPECT_EQ(camera->counters().stop_requests, 1u);
    EXPECT_EQ(calls_->draw.load(), c.frames_handled);
    EXPECT_EQ(g_pImagingFactory, nullptr);
    Close(dev);
    platform::UnregisterDevice(u"CAM1:");
  }
}

TEST_F(StreamWorkerTest, StartingAgainStopsTheRunningWorkerFirst) {
  simcam::SimCam* camera = Camera(kSmallCamera);
  CameraDevice* dev = Open();
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->counters().frames_lent >= 3; }));
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 2, STREAM_INTERVAL_NONE), 0);
  EXPECT_LE(RunningStreamWorkers(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return camera->counters().start_requests == 2; }));
  StopStream(dev);
  // START, frames, STOP, START, frames, STOP: the first stream ended before the second began.
  std::vector<DWORD> order;
  for (const simcam::RequestRecord& r : camera->Requests()) {
    if (r.code == CAMREQ_START_STREAM || r.code == CAMREQ_STOP_STREAM) order.push_back(r.code);
  }
  EXPECT_EQ(order, (std::vector<DWORD>{CAMREQ_START_STREAM, CAMREQ_STOP_STREAM, CAMREQ_START_STREAM,
                                       CAMREQ_STOP_STREAM}));
}

TEST_F(StreamWorkerTest, NothingStartsWithoutADriver) {
  void* block = LocalAlloc(LPTR, sizeof(CameraDevice));
  CameraDevice* dev = new (block) CameraDevice();
  dev->hDriver = INVALID_HANDLE_VALUE;
  EXPECT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  EXPECT_EQ(dev->hWorker, nullptr);
  EXPECT_FALSE(dev->fStreaming);
  EXPECT_EQ(RunningStreamWorkers(), 0u);
  dev->~CameraDevice();
  LocalFree(block);
  EXPECT_EQ(StreamThread(nullptr), static_cast<DWORD>(-1));
}

TEST_F(StreamWorkerTest, DamagedFramesAreSkippedAndTheStreamGoesOn) {
  simcam::SimCam* camera = Camera(R"({"formats": [{"width": 64, "height": 48, "intervals": [333333]}],
      "frame_faults": [
        {"kind": "empty", "frames": [1, 11]},
        {"kind": "first_segment", "length": 97, "frames": [2, 12]},
        {"kind": "bad_header", "frames": [3, 13]},
        {"kind": "truncated", "frames": [4, 14]},
        {"kind": "damaged", "frames": [5, 15]},
        {"kind": "oversized", "frames": [6, 16]},
        {"kind": "first_segment", "length": 2, "frames": [7, 17]}]})");
  CameraDevice* dev = Open();
  for (BOOL detect : {FALSE, TRUE}) {
    SCOPED_TRACE(detect ? "detecting motion" : "drawing");
    camera->ClearRequests();
    calls_->draw = 0;
    SetMotionFlag(dev, detect);
    const uint64_t lent = camera->counters().frames_lent;
    ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
    ASSERT_TRUE(WaitUntil([&] { return camera->counters().frames_lent >= lent + 30; }));
    EXPECT_TRUE(dev->fStreaming) << "a frame that cannot be shown does not end the stream";
    StopStream(dev);
    const int handled = static_cast<int>(camera->counters().frames_lent - lent);
    // The empty frames, the overlong first segments and the refused headers are never drawn.
    EXPECT_LE(calls_->draw.load(), handled - 6);
    EXPECT_GE(calls_->draw.load(), handled - 16);
    ExpectEveryBufferBack(camera, detect ? 2 : 1);
  }
  EXPECT_EQ(camera->counters().stop_requests, 2u);
}

// A dark picture and a bright one: every pixel moves by far more than the step.
testsupport::Bytes DarkFrame() { return testsupport::CameraFrame(testsupport::Flat(64, 48, 30, 30, 30)); }
testsupport::Bytes BrightFrame() {
  return testsupport::CameraFrame(testsupport::Flat(64, 48, 220, 220, 220));
}

TEST_F(StreamWorkerTest, MotionIsShownOnlyAfterAComparisonAndStays) {
  // Dark, dark, bright, bright...: motion at the third frame only. The worker is held at the
  // next-frame requests 2, 3, 4 and 8 so the test can look at what each frame left.
  std::vector<testsupport::Bytes> frames = {DarkFrame(), DarkFrame()};
  for (int i = 0; i < 10; ++i) frames.push_back(BrightFrame());
  GatedSimCam(R"({"replay": ")" + Recording(frames) + R"("})", {2, 3, 4, 8});
  CameraDevice* dev = Open();
  SetMotionFlag(dev, TRUE);
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);

  ASSERT_TRUE(gate_->Holding(2));
  EXPECT_NEAR(Blue(dc_, 5 + 32, 25 + 24), 30, 3) << "the first frame is drawn";
  EXPECT_EQ(MotionText(dc_, kPlaceNatural), 0) << "the first frame is never motion";
  gate_->Release(2);

  ASSERT_TRUE(gate_->Holding(3));
  EXPECT_EQ(MotionText(dc_, kPlaceNatural), 0) << "two equal frames are no motion";
  gate_->Release(3);

  ASSERT_TRUE(gate_->Holding(4));
  EXPECT_NEAR(Blue(dc_, 5 + 32, 25 + 24), 220, 3);
  EXPECT_GT(MotionText(dc_, kPlaceNatural), 20) << "\"Motion Detected!\" after dark to bright";
  gate_->Release(4);

  ASSERT_TRUE(gate_->Holding(8));
  EXPECT_GT(MotionText(dc_, kPlaceNatural), 20) << "the text stays after the motion ended";
  EXPECT_EQ(calls_->draw.load(), 7) << "every frame drawn";
  EXPECT_EQ(calls_->create_decoder.load(), 7);
  gate_->Release(8);
  StopStream(dev);
  ExpectEveryBufferBack(cameras_.back().get());
}

TEST_F(StreamWorkerTest, HeldFrameSurvivesDetectionSwitchedOff) {
  // Dark with detection on (held), bright with it off, bright with it on again: compared with
  // the held dark frame, that is motion.
  std::vector<testsupport::Bytes> frames = {DarkFrame()};
  for (int i = 0; i < 10; ++i) frames.push_back(BrightFrame());
  GatedSimCam(R"({"replay": ")" + Recording(frames) + R"("})", {2, 3, 4});
  CameraDevice* dev = Open();
  SetMotionFlag(dev, TRUE);
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(gate_->Holding(2));
  SetMotionFlag(dev, FALSE);
  gate_->Release(2);
  ASSERT_TRUE(gate_->Holding(3));
  EXPECT_NEAR(Blue(dc_, 5 + 32, 25 + 24), 220, 3) << "drawn with detection off";
  EXPECT_EQ(MotionText(dc_, kPlaceNatural), 0);
  SetMotionFlag(dev, TRUE);
  gate_->Release(3);
  ASSERT_TRUE(gate_->Holding(4));
  EXPECT_GT(MotionText(dc_, kPlaceNatural), 20) << "compared with the frame held from before";
  gate_->Release(4);
  StopStream(dev);
}

// A next-frame request that blocks for 8 seconds: StopStream gives up after 5. One camera gets a
// new stream meanwhile, the other is closed; the workers given up on must touch neither, and the
// new stream begins only once the blocked request is out of the driver.
TEST_F(StreamWorkerTest, WorkerGivenUpOnTouchesNothingOfTheCamera) {
  const std::string kBlocking = BlockingProfile("CAMREQ_NEXT_FRAME", 3, 8000);
  simcam::SimCam* restarted = Camera(kBlocking, u"CAM1:");
  simcam::SimCam* closed = Camera(kBlocking, u"CAM2:");
  CameraDevice* dev = Open(u"CAM1:");
  CameraDevice* other = Open(u"CAM2:");
  HDC other_dc = NewSurface();
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_EQ(StartStream(other, other_dc, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(WaitUntil([&] { return Waiting(restarted, 3) && Waiting(closed, 3); }));

  // As the main window does on closing: stop, let the device context go, close the camera.
  open_.erase(std::remove(open_.begin(), open_.end(), other), open_.end());
  std::thread closing([other] {
    StopStream(other);
    CloseCamera(other);
  });
  const DWORD start = GetTickCount();
  EXPECT_EQ(StopStream(dev), 0);
  EXPECT_GE(GetTickCount() - start, 4900u) << "StopStream waits up to 5000 ms";
  EXPECT_EQ(dev->hWorker, nullptr);
  EXPECT_EQ(RunningStreamWorkers(), 2u) << "both workers are still blocked";
  const int drawn = calls_->draw.load();
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  closing.join();
  Sleep(300);
  EXPECT_EQ(restarted->Calls(CAMREQ_START_STREAM), 1u) << "the new stream waits for the blocked request";
  EXPECT_EQ(restarted->Calls(CAMREQ_VIDEO_FORMAT), 1u);
  // Stopped while it waits, the new worker ends at once; started again, it waits again.
  const DWORD stopping = GetTickCount();
  StopStream(dev);
  EXPECT_LT(GetTickCount() - stopping, 2000u);
  EXPECT_EQ(restarted->Calls(CAMREQ_VIDEO_FORMAT), 1u);
  ASSERT_EQ(StartStream(dev, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);

  // The blocked requests return 3 seconds later; their workers end without a word, and then the
  // new stream starts and runs.
  ASSERT_TRUE(WaitUntil([] { return RunningStreamWorkers() == 1; }, 8000));
  ASSERT_TRUE(WaitUntil([&] { return restarted->counters().frames_lent >= 10; })) << "the new stream goes on";
  EXPECT_TRUE(WaitUntil([&] { return calls_->draw.load() >= drawn + 3; })) << "and is drawn";
  EXPECT_TRUE(dev->fStreaming);
  EXPECT_TRUE(restarted->streaming());
  EXPECT_EQ(restarted->Calls(CAMREQ_START_STREAM), 2u);
  EXPECT_EQ(restarted->counters().stop_requests, 0u) << "no stop request from the worker given up on";
  EXPECT_NE(g_pImagingFactory, nullptr) << "the new stream's factory is left alone";
  // After its blocked request the old worker sent nothing: every later next-frame request is the
  // new stream's, the first with no buffer to hand back.
  std::vector<simcam::RequestRecord> requests = restarted->Requests();
  size_t second_start = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].code == CAMREQ_START_STREAM) second_start = i;
  }
  ASSERT_GT(second_start, 0u);
  bool first = true;
  for (size_t i = second_start + 1; i < requests.size(); ++i) {
    if (requests[i].code != CAMREQ_NEXT_FRAME) continue;
    FrameRequest r = Record<FrameRequest>(requests[i]);
    EXPECT_EQ(r.dwFlags, first ? 8u : 10u) << "request " << i;
    first = false;
    if (requests[i].done) {
      EXPECT_EQ(requests[i].result, 0u) << "request " << i;
    }
  }

  EXPECT_EQ(closed->Calls(CAMREQ_NEXT_FRAME), 3u) << "nothing sent after the blocked request";
  EXPECT_EQ(closed->counters().stop_requests, 0u);
  EXPECT_EQ(closed->counters().closes, 1u);

  StopStream(dev);
  EXPECT_EQ(restarted->counters().stop_requests, 1u);
  EXPECT_EQ(g_pImagingFactory, nullptr);
}

// Requests that block outside the frame loop: the start request on one camera, the stop request
// on the other. StopStream gives up on both workers while the driver is still answering, and
// once out of the driver they send nothing more and leave the factory alone.
TEST_F(StreamWorkerTest, WorkerStuckInStartOrStopIsGivenUpOnWithoutWaitingForTheDriver) {
  simcam::SimCam* starting = Camera(BlockingProfile("CAMREQ_START_STREAM", 1, 7000), u"CAM1:");
  simcam::SimCam* stopping = Camera(BlockingProfile("CAMREQ_STOP_STREAM", 1, 7000), u"CAM2:");
  CameraDevice* first = Open(u"CAM1:");
  CameraDevice* second = Open(u"CAM2:");
  HDC other_dc = NewSurface();
  ASSERT_EQ(StartStream(first, dc_, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_EQ(StartStream(second, other_dc, kPlaceNatural, 1, 1, STREAM_INTERVAL_NONE), 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return Waiting(starting, 1, CAMREQ_START_STREAM) && stopping->counters().frames_lent >= 3; }));

  std::thread stopping_second([second] { StopStream(second); });
  StopStream(first);
  stopping_second.join();
  EXPECT_TRUE(Waiting(starting, 1, CAMREQ_START_STREAM)) << "StopStream did not wait for the driver";
  EXPECT_TRUE(Waiting(stopping, 1, CAMREQ_STOP_STREAM)) << "StopStream did not wait for the driver";
  EXPECT_EQ(first->hWorker, nullptr);
  EXPECT_EQ(second->hWorker, nullptr);

  ASSERT_TRUE(WaitUntil([] { return RunningStreamWorkers() == 0; }, 8000));
  EXPECT_EQ(starting->Calls(CAMREQ_NEXT_FRAME), 0u) << "nothing sent after the start request";
  EXPECT_EQ(starting->counters().stop_requests, 0u);
  EXPECT_EQ(stopping->counters().stop_requests, 1u);
  EXPECT_NE(g_pImagingFactory, nullptr) << "the workers given up on leave the factory alone";
  ReleaseImaging();
}

}  // namespace
