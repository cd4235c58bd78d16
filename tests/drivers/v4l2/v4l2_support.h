#pragma once
// What the V4L2 camera's tests share: the fake device with the kit's camera at /dev/video0,
// the camera on it (its trace collected), and the requests of the kit's tests (driver_requests.h);
// and for the stream's tests, a stream on that camera driven as the stream worker drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/v4l2/camera.h"
#include "tests/drivers/kit/driver_requests.h"
#include "tests/support/fake_v4l2.h"

namespace v4l2_test {

using kit_test::Bytes;
using kit_test::Call;

inline constexpr char kNode[] = "/dev/video0";

// Selector of Motion-JPEG frame size n (from 1).
inline uint32_t Mjpeg(uint16_t n) { return kit::wire::Selector(1, n); }

class V4l2Test : public ::testing::Test {
 protected:
  // The kit's camera at /dev/video0 (def changes it first), opened.
  void SetUp() override { Use(fakev4l2::KitCamera()); }
  void TearDown() override;
  void Use(fakev4l2::CameraDef def);

  // The trace lines so far.
  std::vector<std::string> Trace();
  // The frame bytes the camera sent with some sequence number up to this one, or empty.
  bool WasSent(const Bytes& frame, uint32_t up_to = 64);

  std::shared_ptr<fakev4l2::FakeDevices> fake_;
  std::shared_ptr<v4l2::Camera> cam_;
  bool opened_ = false;

 private:
  std::mutex trace_mu_;
  std::vector<std::string> trace_;
};

// The camera's stream, started and driven through stream_.
class V4l2Stream : public V4l2Test {
 protected:
  void SetUp() override;
  // The camera made anew from def, and a stream on it.
  void Use(fakev4l2::CameraDef def);
  DWORD Start(uint32_t selector, uint32_t interval = 333333) { return stream_->Start(selector, interval); }
  // Streams, then waits for a frame that does not come on another thread while action runs
  // here: what the wait ended with.
  DWORD EndOfAWait(const std::function<void()>& action);
  static size_t Count(const std::vector<std::string>& calls, const std::string& name) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }

  std::unique_ptr<kit_test::Stream> stream_;
};

}  // namespace v4l2_test
