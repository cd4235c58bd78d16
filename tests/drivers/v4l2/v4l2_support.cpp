/*
 * Gives each test its own fake devices and an opened camera, and fails a test that leaves a
 * descriptor or mapping behind. A stream is made from one camera, so a new camera needs a new
 * stream. The trace callback and its reader share a mutex.
 */
#include "tests/drivers/v4l2/v4l2_support.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace v4l2_test {

void V4l2Test::Use(fakev4l2::CameraDef def) {
  if (opened_) cam_->Close();
  opened_ = false;
  fake_ = std::make_shared<fakev4l2::FakeDevices>();
  fake_->AddCamera(kNode, std::move(def));
  cam_ = std::make_shared<v4l2::Camera>(fake_, kNode, [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(trace_mu_);
    trace_.push_back(line);
  });
  ASSERT_EQ(cam_->Open(), 0u);
  // Reached only when Open returned 0, since ASSERT_EQ leaves the function on failure; TearDown
  // then closes no camera that never opened.
  opened_ = true;
}

void V4l2Test::TearDown() {
  if (opened_) cam_->Close();
  opened_ = false;
  cam_.reset();
  // Nothing is left mapped or open.
  EXPECT_EQ(fake_->Mappings(), 0u);
  EXPECT_EQ(fake_->OpenHandles(), 0u);
}

std::vector<std::string> V4l2Test::Trace() {
  std::lock_guard<std::mutex> lock(trace_mu_);
  return trace_;
}

bool V4l2Test::WasSent(const Bytes& frame, uint32_t up_to) {
  for (uint32_t s = 0; s <= up_to; ++s) {
    if (fake_->SentFrame(kNode, s) == frame) return true;
  }
  return false;
}

void V4l2Stream::SetUp() {
  V4l2Test::SetUp();
  stream_ = std::make_unique<kit_test::Stream>(*cam_);
}

void V4l2Stream::Use(fakev4l2::CameraDef def) {
  V4l2Test::Use(std::move(def));
  stream_ = std::make_unique<kit_test::Stream>(*cam_);
}

DWORD V4l2Stream::EndOfAWait(const std::function<void()>& action) {
  EXPECT_EQ(Start(Mjpeg(1)), 0u);
  EXPECT_EQ(stream_->Next().error, 0u);
  fake_->SetProducing(kNode, false);
  std::atomic<DWORD> ended{0};
  std::thread waiter([&] {
    DWORD error = 0;
    // Frames made before production stopped are passed over; only an error ends the loop.
    while ((error = stream_->Next(20000).error) == 0) {
    }
    ended = error;
  });
  // Time for the waiter to block in Next before action runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  action();
  waiter.join();
  return ended;
}

}  // namespace v4l2_test
