// Stopping the stream worker: StopStream and CloseCamera against a fake driver and a worker of
// the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "camera/camera.h"
#include "platform/kernel.h"
#include "tests/camera/camera_fixture.h"

namespace {

using namespace camera_test;
// ---------------------------------------------------------------------------------------------
// Stopping the stream worker.

struct WorkerState {
  CameraDevice* dev;
  std::atomic<bool> ended{false};
};

// Runs until fStreaming is cleared, then sends the stop request, as the stream worker does.
DWORD WINAPI PollingWorker(LPVOID param) {
  WorkerState* state = static_cast<WorkerState*>(param);
  CameraDevice* dev = state->dev;
  while (dev->fStreaming) Sleep(1);
  DWORD returned = 0;
  DeviceIoControl(dev->hDriver, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned, nullptr);
  state->ended = true;
  return 0;
}

TEST_F(Camera, StopStreamWithoutWorker) {
  dev_->fStreaming = TRUE;
  EXPECT_EQ(StopStream(dev_), 0);
  EXPECT_FALSE(dev_->fStreaming);
  EXPECT_EQ(dev_->hWorker, nullptr);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Camera, StopStreamWaitsForTheWorker) {
  driver_->answer = [](const Request&) { return Ok(); };
  WorkerState state{dev_};
  dev_->fStreaming = TRUE;
  dev_->hWorker = CreateThread(nullptr, 0, PollingWorker, &state, 0, nullptr);
  ASSERT_NE(dev_->hWorker, nullptr);
  HANDLE worker = dev_->hWorker;
  EXPECT_EQ(StopStream(dev_), 0);
  EXPECT_TRUE(state.ended);  // the wait ended because the worker did
  EXPECT_FALSE(dev_->fStreaming);
  EXPECT_EQ(dev_->hWorker, nullptr);
  EXPECT_FALSE(CloseHandle(worker));  // already closed
  // StopStream itself sends nothing: the stop request is the worker's.
  EXPECT_EQ(driver_->SentBy(std::this_thread::get_id()), 0u);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].code, 0x00230420u);
}

TEST_F(Camera, CloseCameraStopsTheStreamFirst) {
  driver_->answer = [](const Request&) { return Ok(); };
  WorkerState state{dev_};
  dev_->fStreaming = TRUE;
  dev_->hWorker = CreateThread(nullptr, 0, PollingWorker, &state, 0, nullptr);
  ASSERT_NE(dev_->hWorker, nullptr);
  EXPECT_EQ(CloseCamera(dev_), 0);
  dev_ = nullptr;
  EXPECT_TRUE(state.ended);
  EXPECT_EQ(driver_->closes, 1);
  // CloseCamera sends nothing itself, and the worker's stop request went before the close.
  EXPECT_EQ(driver_->SentBy(std::this_thread::get_id()), 0u);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(driver_->requests_before_close, 1u);
}

// A worker stuck in a driver request: it ignores fStreaming until the test lets it go.
std::atomic<bool> g_let_go{false};
std::atomic<CameraDevice*> g_timed_out{nullptr};
void OnWorkerTimedOut(CameraDevice* dev) { g_timed_out = dev; }

DWORD WINAPI StuckWorker(LPVOID param) {
  WorkerState* state = static_cast<WorkerState*>(param);
  while (!g_let_go) Sleep(1);
  state->ended = true;
  return 0;
}

TEST_F(Camera, StopStreamGivesUpAfterFiveSecondsAndClosesTheHandle) {
  g_let_go = false;
  g_timed_out = nullptr;
  WorkerState state{dev_};
  dev_->fStreaming = TRUE;
  dev_->pfnWorkerTimedOut = OnWorkerTimedOut;
  dev_->hWorker = CreateThread(nullptr, 0, StuckWorker, &state, 0, nullptr);
  ASSERT_NE(dev_->hWorker, nullptr);
  HANDLE worker = dev_->hWorker;
  EXPECT_EQ(StopStream(dev_), 0);
  EXPECT_FALSE(state.ended);  // it gave up waiting
  EXPECT_EQ(g_timed_out.load(), dev_);
  EXPECT_FALSE(dev_->fStreaming);
  EXPECT_EQ(dev_->hWorker, nullptr);
  EXPECT_FALSE(CloseHandle(worker));  // closed all the same
  g_let_go = true;
  while (!state.ended) Sleep(1);
}

// A worker that ended the stream by itself, and is still finishing, is waited for too.
DWORD WINAPI SelfEndingWorker(LPVOID param) {
  WorkerState* state = static_cast<WorkerState*>(param);
  CameraDevice* dev = state->dev;
  dev->fStreaming = FALSE;
  Sleep(30);
  DWORD returned = 0;
  DeviceIoControl(dev->hDriver, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned, nullptr);
  state->ended = true;
  return 0;
}

TEST_F(Camera, CloseCameraWaitsForAWorkerThatEndedItself) {
  driver_->answer = [](const Request&) { return Ok(); };
  WorkerState state{dev_};
  dev_->fStreaming = TRUE;
  dev_->hWorker = CreateThread(nullptr, 0, SelfEndingWorker, &state, 0, nullptr);
  ASSERT_NE(dev_->hWorker, nullptr);
  while (dev_->fStreaming) Sleep(1);
  EXPECT_EQ(CloseCamera(dev_), 0);
  dev_ = nullptr;
  EXPECT_TRUE(state.ended);
  EXPECT_EQ(driver_->closes, 1);
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
