#pragma once
// The stream-driver interface behind device names, and the device registry.
// Drivers (drivers/) implement StreamDriver; the process entry registers them.

#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class StreamDriver {
 public:
  virtual ~StreamDriver() = default;
  // CreateFileW on the device name. Returns 0 or an error number (the open fails with it).
  virtual DWORD Open() = 0;
  // What CreateFileW was asked for (access, share mode, disposition, flags and attributes).
  // The device open goes through here; a driver that takes no notice of them leaves it be.
  struct OpenRequest {
    DWORD access;
    DWORD share_mode;
    DWORD disposition;
    DWORD flags_and_attributes;
  };
  virtual DWORD OpenWith(const OpenRequest& request) {
    (void)request;
    return Open();
  }
  // CloseHandle on a handle that Open succeeded for.
  virtual void Close() = 0;
  // DeviceIoControl. Returns 0 or an error number; *returned is the bytes-returned count
  // (set it on success; on failure it is passed through as the driver left it).
  // Must accept calls from several threads at once.
  virtual DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                          DWORD* returned) = 0;
  // For the ioctl trace (OCULARO_TRACE=ioctl); a driver need not answer any of these (the
  // defaults know nothing).
  // The name of a request code, or nullptr when unknown.
  virtual const char* RequestName(DWORD code) const;
  // What matters in a request's input, in a few words ("feature 18 Brightness, value 140"), or
  // an empty string. Called before IoControl, with the same input.
  virtual std::string DescribeRequest(DWORD code, const void* in, DWORD in_size) const;
  // What matters in the reply of a request that succeeded ("buffer 0x40002000, frame 23456
  // bytes"), or an empty string. Called after IoControl, with its arguments: out holds the
  // `returned` bytes the driver wrote (nullptr when the request had no output space); in is the
  // input as IoControl left it.
  virtual std::string DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out,
                                    DWORD returned) const;
};

// Registers (or replaces) the driver behind a device name such as u"CAM1:".
void RegisterDevice(const std::u16string& name, std::shared_ptr<StreamDriver> driver);
void UnregisterDevice(const std::u16string& name);
void ClearDevices();
std::shared_ptr<StreamDriver> FindDevice(const std::u16string& name);

// True for a device-style name: 3 to 5 ASCII letters, a digit, a colon ("CAM1:").
bool IsDeviceName(const std::u16string& name);

// The platform's trace (platform/kernel/trace.h), for a driver's own subject ("v4l2": the V4L2
// driver's ioctls). True when OCULARO_TRACE lists the subject (or "all").
bool TraceEnabled(const char* subject);
// Writes one line of the subject's trace, stamped as the platform stamps its own lines.
void WriteTraceLine(const char* subject, std::string_view text) noexcept;

}  // namespace platform
