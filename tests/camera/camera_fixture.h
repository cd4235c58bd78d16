/*
 * Gives camera tests an open device whose requests end at a scripted fake driver. A test fills the
 * driver's script or answer with replies built by Ok and Fail, calls the camera function, then
 * compares Sent() with expected bytes. The driver must be registered before the device is opened,
 * and tear-down undoes this in reverse.
 */
#pragma once
// The camera tests' fixture: a fake driver registered as "CAM1:" that records every request it is
// sent and answers from a script (tests/support/fake_driver.h), and the replies they script.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/camera.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"
#include "tests/support/fake_driver.h"

namespace camera_test {

typedef std::vector<BYTE> Bytes;

using Request = testsupport::DriverRequest;
using Reply = testsupport::DriverReply;
using FakeCamera = testsupport::FakeDriver;

template <typename T>
Bytes BytesOf(const T& value) {
  // Copies the value as it lies in memory, padding included, so T must be a plain record.
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  return Bytes(p, p + sizeof value);
}

inline Reply Ok(Bytes data = {}) {
  Reply r;
  r.data = std::move(data);
  return r;
}

inline Reply Fail(DWORD error) {
  Reply r;
  r.error = error;
  return r;
}

inline FrameFormat MakeFormat(WORD frame, DWORD width, DWORD height) {
  FrameFormat f;
  // Clearing first gives the reserved fields and unused intervals known bytes for whole-record
  // comparisons.
  std::memset(&f, 0, sizeof f);
  f.wFormatType = FRAME_FORMAT_MJPEG;
  f.wFormatIndex = 1;
  f.wFrameIndex = frame;
  f.dwWidth = width;
  f.dwHeight = height;
  f.nIntervals = 2;
  f.dwIntervals[0] = 333333;
  f.dwIntervals[1] = 666666;
  return f;
}

class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<FakeCamera>();
    platform::RegisterDevice(u"CAM1:", driver_);
    dev_ = OpenCamera(u"CAM1:");
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override {
    // A test that closes the device itself must set dev_ to null.
    if (dev_ != nullptr) CloseCamera(dev_);
    platform::ClearDevices();
    platform::SetLocalAllocHook(nullptr);
  }
  const std::vector<Request>& Sent() const { return driver_->requests; }

  std::shared_ptr<FakeCamera> driver_;
  CameraDevice* dev_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

}  // namespace camera_test
