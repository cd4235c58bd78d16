#pragma once
// The V4L2 camera: a stream driver answering the camera's nine requests from a Linux V4L2
// capture device (capture.h tells how it streams, formats.h how its formats are described,
// controls.h which controls are which features). It opens the node when "CAM1:" is opened, so
// an open fails with the device's own reason (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BUSY, ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_SUPPORTED for a node that is no camera).
// Unplugged while open, every request but a stop answers ERROR_DEVICE_NOT_CONNECTED until the
// camera is plugged in again, at whatever node (capture.h).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/v4l2/capture.h"
#include "drivers/v4l2/device.h"
#include "drivers/v4l2/trace.h"
#include "platform/driver.h"

namespace v4l2 {

class Camera : public platform::StreamDriver {
 public:
  // The camera on that node (empty: the first node offering Motion-JPEG at each open), its
  // ioctls traced to trace (DefaultTrace(): as OCULARO_TRACE says). With announce, the first
  // open says on standard error which device "CAM1:" is, or why it cannot be opened, a stream
  // start that fails for want of USB bandwidth, a device in use or unplugged says why, and one
  // line each says that the camera was unplugged and where it is back.
  Camera(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace = DefaultTrace(),
         bool announce = false);

  DWORD Open() override;
  void Close() override;
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override;
  // The platform's ioctl trace: the camera's records, decoded as the simulated camera's are.
  const char* RequestName(DWORD code) const override;
  std::string DescribeRequest(DWORD code, const void* in, DWORD in_size) const override;
  std::string DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out,
                            DWORD returned) const override;

 private:
  DWORD FeatureList(DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD GetFeature(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD SetFeature(const void* in, DWORD in_size);
  DWORD VideoFormat(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD StartStream(const void* in, DWORD in_size);
  DWORD NextFrame(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD StillFormats(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD StillImage(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  // ERROR_DEVICE_NOT_CONNECTED when a request on the node found it gone (the camera then lets
  // the node go), else 0.
  DWORD Unplugged(const Node& node);
  // Names the controls left out of the feature list on standard error, the first time.
  void ReportUnnamed(const std::vector<std::string>& names);
  // Says on standard error why a stream start failed, when the reason is one a user can act on
  // (StartFailureLine in errors.h); the same failure again is not repeated.
  void ReportStart(uint32_t selector, uint32_t interval, DWORD status);

  Capture capture_;
  std::mutex mu_;               // the still taken by a size query
  uint32_t still_frame_ = 0;    // its frame index, 0 for none
  std::vector<uint8_t> still_;  // its bytes
  std::atomic<bool> unnamed_reported_{false};
  const bool announce_;
  std::atomic<bool> announced_{false};
  std::mutex report_mu_;
  std::string last_start_failure_;  // the last start failure reported ("" since a start worked)
};

}  // namespace v4l2
