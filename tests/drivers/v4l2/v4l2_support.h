#pragma once
// What the V4L2 camera's tests share: the fake device with the kit's camera at /dev/video0,
// the camera on it (its trace collected), and the requests of the kit's tests (driver_requests.h).

#include <gtest/gtest.h>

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

}  // namespace v4l2_test
