// The request watch: its time limits and words, a session that sends a lost camera nothing more,
// and the robustness checks skipped after a request that never returned.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "check/check.h"
#include "check/session.h"
#include "platform/driver.h"
#include "tests/support/fake_driver.h"

namespace {

// A start request that does not return: the check names it in the watch's words (not its status
// as if it were an error number), and the checks after it are skipped, sending nothing more.
TEST(Robustness, ALostCameraIsNamedAndTheRestSkipped) {
  ResetRequestWatch();
  auto driver = std::make_shared<testsupport::FakeDriver>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  driver->answer = [release](const testsupport::DriverRequest& request) {
    while (request.code == CAMREQ_START_STREAM && !*release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testsupport::DriverReply reply;
    reply.error = 31;
    return reply;
  };
  platform::RegisterDevice(u"CAM1:", driver);
  CheckRun run = {};
  Report report;
  ASSERT_TRUE(InitReport(&report, FALSE, FALSE));
  run.pReport = &report;
  run.pCamera = OpenCamera(u"CAM1:");
  ASSERT_NE(run.pCamera, nullptr);
  run.nFormats = 1;
  run.formats[0].wFormatType = FRAME_FORMAT_MJPEG;
  run.formats[0].wFrameIndex = 1;
  run.formats[0].nIntervals = 1;
  run.formats[0].dwIntervals[0] = 333333;
  ::testing::internal::CaptureStdout();
  CheckRobustness(&run);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(report.nResults, 3u);
  const std::string reasons[] = {"no stream to try it on: the start request did not return within 5 s",
                                 "skipped: the start request did not return",
                                 "skipped: the start request did not return"};
  const DWORD outcomes[] = {CHECK_FAIL, CHECK_WARN, CHECK_WARN};
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(report.pResults[i].szReason, reasons[i]) << report.pResults[i].szName;
    EXPECT_EQ(report.pResults[i].dwOutcome, outcomes[i]) << report.pResults[i].szName;
  }
  *release = true;  // the request ends (its thread frees what it holds)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (AnsweredRequests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(AnsweredRequests(), 1u);
  {
    std::lock_guard<std::mutex> lock(driver->mutex);  // held by the driver while it answers
    EXPECT_EQ(driver->requests.size(), 1u) << "nothing sent after the start request";
  }
  CloseCamera(run.pCamera);
  FreeReport(&report);
  platform::ClearDevices();
  ResetRequestWatch();
}

TEST(Watch, LimitsAndWords) {
  EXPECT_EQ(WatchLimit(FRAME_TIME_LIMIT), 12000u);
  EXPECT_EQ(WatchLimit(0), 5000u);
  EXPECT_EQ(WatchLimit(1500), 3500u);
  ResetRequestWatch();
  EXPECT_FALSE(CameraLost());
  EXPECT_STREQ(LostCameraReason(), "");
  LoseCamera("the next-frame request", FRAME_TIME_LIMIT);
  LoseCamera("the stop request", 0);  // the first word stands
  EXPECT_TRUE(CameraLost());
  EXPECT_STREQ(LostCameraReason(), "the next-frame request did not return within 12 s (time-out 10000 ms)");
  EXPECT_STREQ(LostRequestName(), "the next-frame request");
  ResetRequestWatch();
  LoseCamera("the start request", 0);
  EXPECT_STREQ(LostCameraReason(), "the start request did not return within 5 s");
  ResetRequestWatch();
  LoseCamera("the still request", 1500);
  EXPECT_STREQ(LostCameraReason(), "the still request did not return within 3.5 s (time-out 1500 ms)");
  ResetRequestWatch();
}

// Once the camera is lost, a session sends it nothing more: every call fails at once (this
// handle would fail any request that did go out).
TEST(Watch, ALostCameraIsAskedNothingMore) {
  ResetRequestWatch();
  LoseCamera("the next-frame request", FRAME_TIME_LIMIT);
  StreamSession session;
  EXPECT_EQ(StartSession(&session, INVALID_HANDLE_VALUE, MakeFormatSelector(1, 1), 333333), SESSION_LOST);
  double took = -1;
  EXPECT_EQ(NextSessionFrame(&session, &took), SESSION_LOST);
  EXPECT_EQ(took, 0.0);
  EXPECT_EQ(StopSession(&session), SESSION_LOST);
  EXPECT_EQ(AnsweredRequests(), 0u);
  ResetRequestWatch();
  EXPECT_NE(StartSession(&session, INVALID_HANDLE_VALUE, MakeFormatSelector(1, 1), 333333), SESSION_LOST)
      << "a new run asks again";
  EXPECT_EQ(AnsweredRequests(), 1u);
}

}  // namespace
