// Stream control from the menu, the picture in the window, and the order of shut-down.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/windows.h"
#include "platform/windows/window_impl.h"
#include "resources/resource.h"
#include "tests/app/app_harness.h"
#include "tests/support/bitmap_pixels.h"

namespace {

using apptest::InstallCamera;
using apptest::Mjpeg;
using apptest::ProfileWith;
using apptest::RunApp;
using apptest::ShownPicture;
using apptest::StartRequests;
using apptest::WaitForFrames;
using apptest::WaitForStarts;

// Works the running program from inside its window and compares what the camera was asked for with
// what the window shows. Commands are sent, not posted, so their handler has returned before the
// next line and its effects can be checked at once. What the stream's worker thread does
// afterwards comes later and has to be waited for through the camera's requests and frame counts
// or the shown picture. Picture tests choose a moving or a still scene, so that a change, or the
// lack of one, proves something. The last test puts a forwarding driver in front of the camera to
// observe the order of shut-down.
LRESULT Command(HWND hwnd, WORD id) { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// The interval lists differ in length and order on purpose: index 1, counted from 0, is 666666 at
// size 1 but 333333 at size 2, and index 3 exists only at size 1.
simcam::Profile TwoSizes() {
  return ProfileWith(
      {Mjpeg(1, 160, 120, {333333, 666666, 1000000, 200000}), Mjpeg(2, 176, 144, {200000, 333333, 666666})});
}

TEST(Stream, StopThenStartRestartsWithTheSameSizeAndRate) {
  auto cam = InstallCamera(TwoSizes());
  apptest::AppResult run = RunApp(u"2", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    // Chooses the rate at index 1, 333333 for size 2, and restarts the stream. This gives the
    // later start something other than the initial rate to preserve.
    Command(hwnd, 401);
    ASSERT_TRUE(WaitForStarts(*cam, 2));

    EXPECT_EQ(Command(hwnd, IDM_STOP_STREAM), 0);
    // The worker has ended and stopped the camera's stream.
    EXPECT_FALSE(cam->streaming());
    // One stop came from the rate change and one from the stop command.
    EXPECT_EQ(cam->counters().stop_requests, 2u);
    // No wait is needed before this check: the stop command returns only after the worker has
    // ended.
    EXPECT_EQ(g_pCamera->hWorker, nullptr);
    const uint64_t lent = cam->counters().frames_lent;
    // Keeps the message loop going for a while, so that a stream still running would have time to
    // lend another frame.
    platform::PumpEvents(100);
    EXPECT_EQ(cam->counters().frames_lent, lent) << "no frames while stopped";
    EXPECT_EQ(cam->counters().start_requests, 2u);

    EXPECT_EQ(Command(hwnd, IDM_START_STREAM), 0);
    ASSERT_TRUE(WaitForStarts(*cam, 3));
    // Entry 0 is the start at launch, entry 1 the one after the rate change and entry 2 the
    // restart under test.
    std::vector<apptest::StartSeen> starts = StartRequests(*cam);
    EXPECT_EQ(starts[2].frame_index, 2u);
    EXPECT_EQ(starts[2].interval, 333333u);
    EXPECT_EQ(starts[2].frame_index, starts[1].frame_index);
    EXPECT_EQ(starts[2].interval, starts[1].interval);
    EXPECT_TRUE(WaitForFrames(*cam, 2)) << "frames flow again";
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Stream, ChoosingASizeStopsTheStreamAndStartsOneAtTheNewSize) {
  auto cam = InstallCamera(TwoSizes());
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    ASSERT_TRUE(WaitForFrames(*cam, 2));
    // Forgets the first stream's requests, so that the list below begins with the old worker's
    // stop and entry 0 of the start requests is the new stream's.
    cam->ClearRequests();
    Command(hwnd, 201);
    ASSERT_TRUE(WaitForStarts(*cam, 1));
    // In order: the old worker's stop, the new worker's format request, its start.
    std::vector<DWORD> codes;
    for (const simcam::RequestRecord& r : cam->Requests()) {
      // Frame requests are left out because their number depends on timing; the rest have a fixed
      // order.
      if (r.code != CAMREQ_NEXT_FRAME) codes.push_back(r.code);
    }
    EXPECT_EQ(codes, (std::vector<DWORD>{CAMREQ_STOP_STREAM, CAMREQ_VIDEO_FORMAT, CAMREQ_START_STREAM}));
    apptest::StartSeen start = StartRequests(*cam)[0];
    EXPECT_EQ(start.frame_index, 2u);
    EXPECT_EQ(start.interval, STREAM_INTERVAL_NONE) << "size 2 has three intervals; rate index 3 is none";
    EXPECT_TRUE(WaitForFrames(*cam, 2));
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Stream, DrawingOffLeavesTheLastPictureWhileFramesFlow) {
  simcam::Profile p = TwoSizes();
  p.still_ms = 0;  // the tram passes all the time: every frame differs
  auto cam = InstallCamera(p);
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForFrames(*cam, 3));
    std::vector<uint8_t> before = ShownPicture(160, 120);
    ASSERT_FALSE(before.empty());
    // Shows that the picture really changes while drawing is on. Without this, an unchanged
    // picture later would prove nothing.
    ASSERT_TRUE(apptest::WaitFor([&] { return ShownPicture(160, 120) != before; })) << "the picture moves";

    Command(hwnd, IDM_STOP_DRAWING);
    EXPECT_FALSE(g_pCamera->fDraw.load());
    // Let the worker see the flag (it reads it once per frame).
    ASSERT_TRUE(WaitForFrames(*cam, 2));
    // Taken only after two more frames, because a frame already in the worker's hands when the
    // flag changed may still have been drawn.
    std::vector<uint8_t> kept = ShownPicture(160, 120);
    ASSERT_TRUE(WaitForFrames(*cam, 5)) << "frames keep flowing";
    EXPECT_EQ(ShownPicture(160, 120), kept);
    EXPECT_EQ(cam->counters().start_requests, 1u) << "the stream was not restarted";

    // The same command switches drawing back on.
    Command(hwnd, IDM_STOP_DRAWING);
    EXPECT_TRUE(apptest::WaitFor([&] { return ShownPicture(160, 120) != kept; })) << "drawing again";
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Stream, WithMotionDetectionOnEveryFrameIsDrawnWhateverTheDrawingChoice) {
  simcam::Profile p = TwoSizes();
  p.still_ms = 0;
  auto cam = InstallCamera(p);
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForFrames(*cam, 2));
    Command(hwnd, IDM_STOP_DRAWING);
    Command(hwnd, IDM_DETECT_MOTION);
    // Lets frames handled under the earlier settings pass, so the change seen next comes from
    // drawing with motion detection on.
    ASSERT_TRUE(WaitForFrames(*cam, 2));
    std::vector<uint8_t> first = ShownPicture(160, 120);
    EXPECT_TRUE(apptest::WaitFor([&] { return ShownPicture(160, 120) != first; }));
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Stream, ThePictureIsTheDecodedFrameAtItsNaturalSizeAt5By25) {
  simcam::Profile p = ProfileWith({Mjpeg(1, 176, 144, {333333})});
  p.motion_ms = 0;  // a still scene
  auto cam = InstallCamera(p);
  const uint32_t selector = MakeFormatSelector(1, 1);
  std::vector<uint8_t> frame = cam->RenderFrame(selector, STREAM_INTERVAL_NONE, 0);
  ASSERT_FALSE(frame.empty());
  // Frames 0 and 7 have the same bytes, so it does not matter which frame is on screen when the
  // picture is read.
  ASSERT_EQ(cam->RenderFrame(selector, STREAM_INTERVAL_NONE, 7), frame) << "every frame is the same";

  // The frame as the program decodes it.
  std::vector<uint8_t> expected;
  {
    // The expected pixels are made before the program runs. The library must be registered and the
    // factory set up before DecodeFrame, and the bitmap is released before the factory is given
    // up.
    platform::RegisterImagingLibrary();
    ASSERT_EQ(InitImaging(nullptr), 0);
    IBitmapImage* bitmap = nullptr;
    FrameInfo info{};
    ASSERT_GE(DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info), 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(info.lWidth, 176);
    EXPECT_EQ(info.lHeight, 144);
    expected = testsupport::BitmapPixels(bitmap);
    bitmap->Release();
    ReleaseImaging();
  }

  std::vector<uint8_t> shown;
  uint32_t left = 0, above = 0, right = 0, below = 0;
  apptest::AppResult run = RunApp(u"", [&](HWND) {
    // Frame n is handed back once it has been drawn.
    ASSERT_TRUE(apptest::WaitFor([&] { return cam->counters().frames_handed_back >= 2; }));
    // Read inside the script, while the window and its drawing surface still exist.
    shown = ShownPicture(176, 144);
    // The four points lie just outside the picture: column 4 and row 24 come right before its
    // corner at (5, 25), while column 5 + 176 = 181 and row 25 + 144 = 169 are the first ones past
    // it.
    ASSERT_TRUE(platform::SurfacePixel(g_hdcMain, 4, 60, &left));
    ASSERT_TRUE(platform::SurfacePixel(g_hdcMain, 60, 24, &above));
    ASSERT_TRUE(platform::SurfacePixel(g_hdcMain, 5 + 176, 60, &right));
    ASSERT_TRUE(platform::SurfacePixel(g_hdcMain, 60, 25 + 144, &below));
  });
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(shown.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure prints this message instead of two pixel
  // buffers.
  EXPECT_TRUE(shown == expected) << "the picture at (5, 25) is the decoded frame, unscaled";
  // Around it the window's white background.
  EXPECT_EQ(left, 0xFFFFFFu);
  EXPECT_EQ(above, 0xFFFFFFu);
  EXPECT_EQ(right, 0xFFFFFFu);
  EXPECT_EQ(below, 0xFFFFFFu);
}

// Forwards to the camera and notes, when the stream's stop request arrives, whether the
// main window still exists.
class WatchedCamera : public platform::StreamDriver {
 public:
  explicit WatchedCamera(std::shared_ptr<simcam::SimCam> cam) : cam_(std::move(cam)) {}
  DWORD Open() override { return cam_->Open(); }
  void Close() override { cam_->Close(); }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    // Checked before the request is forwarded, so the count reflects the window's state at the
    // moment the stop arrives.
    if (code == CAMREQ_STOP_STREAM) {
      stops++;
      if (platform::IsKnownWindow(window.load())) stops_with_window++;
    }
    return cam_->IoControl(code, in, in_size, out, out_size, returned);
  }

  // These are atomic because the script's thread sets the window while the worker thread makes
  // requests to the driver.
  std::atomic<HWND> window{nullptr};
  std::atomic<int> stops{0};
  std::atomic<int> stops_with_window{0};

 private:
  std::shared_ptr<simcam::SimCam> cam_;
};

TEST(Stream, ClosingTheWindowStopsTheWorkerWhileTheWindowStillExists) {
  std::string error;
  std::shared_ptr<simcam::SimCam> cam = simcam::SimCam::Create(TwoSizes(), &error);
  ASSERT_NE(cam, nullptr) << error;
  auto watched = std::make_shared<WatchedCamera>(cam);
  // Registers the wrapper under the name the program opens, so every request passes through it.
  // The test keeps cam as well, to read the counters behind it.
  platform::RegisterDevice(u"CAM1:", watched);
  apptest::AppResult run = RunApp(u"", [&](HWND hwnd) {
    // Has to be set before the window closes; with a null handle the stop would not be counted as
    // arriving while the window existed.
    watched->window = hwnd;
    ASSERT_TRUE(WaitForFrames(*cam, 2));
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(watched->stops.load(), 1);
  // Equal to the total of 1 above, so the only stop came before the window was destroyed.
  EXPECT_EQ(watched->stops_with_window.load(), 1)
      << "the worker ended before the window and its surface went";
  EXPECT_FALSE(cam->streaming());
  // No frame buffer is still out with the program after it ends.
  EXPECT_EQ(cam->LentBuffer(), 0u);
}

}  // namespace
