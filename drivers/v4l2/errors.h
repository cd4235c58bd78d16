#pragma once
// What a V4L2 device's errno means to the program: the platform's error numbers.

#include <cstdint>
#include <string>

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace v4l2 {

// The platform's error number for an errno of a device node:
//   ENOENT                  ERROR_FILE_NOT_FOUND (2)         no such node
//   EACCES, EPERM           ERROR_ACCESS_DENIED (5)          no permission, or an inactive control
//   EBUSY                   ERROR_BUSY (170)                 another program holds the device
//   ENOSPC                  ERROR_NO_SYSTEM_RESOURCES (1450) not enough USB bandwidth (below)
//   ENODEV, ENXIO           ERROR_DEVICE_NOT_CONNECTED (1167) unplugged
//   EINVAL, ERANGE          ERROR_INVALID_PARAMETER (87)     a value the device refuses
//   ENOTTY                  ERROR_NOT_SUPPORTED (50)         a request the device does not know
//   ENOMEM                  ERROR_NOT_ENOUGH_MEMORY (8)
//   EAGAIN, ETIMEDOUT       WAIT_TIMEOUT (258)
//   EMFILE, ENFILE          ERROR_TOO_MANY_OPEN_FILES (4)
//   anything else (EIO, EPIPE, EPROTO, ...)  ERROR_GEN_FAILURE (31)
DWORD PlatformError(int error);

// "EINVAL" for EINVAL; the number for an errno without a name.
const char* ErrnoName(int error);

// The errno as the V4L2 trace shows it: its name, with what it means for ENOSPC, which
// VIDIOC_STREAMON answers when the USB host controller cannot reserve the bandwidth the format
// needs: "ENOSPC (not enough USB bandwidth for this format: ...)".
std::string ErrnoText(int error);

// What a stream start that failed with this status means, in the words a user acts on:
//   ERROR_NO_SYSTEM_RESOURCES   "not enough USB bandwidth for this format: try a smaller size,
//                               a lower rate, or another USB port/controller"
//   ERROR_BUSY                  "in use by another program"
//   ERROR_DEVICE_NOT_CONNECTED  "unplugged"
// nullptr for any other status.
const char* StartFailureMeaning(DWORD status);

// The standard-error line for a stream start that failed with a status StartFailureMeaning
// names: "CAM1: /dev/video0 1280x720 at 30 fps: not enough USB bandwidth ...; starting the
// stream fails with error 1450". The interval in 100-ns units; 0 or 0xFFFFFFFF (the device's
// own rate) leaves the rate out.
std::string StartFailureLine(const std::string& path, uint32_t width, uint32_t height, uint32_t interval,
                             DWORD status);

}  // namespace v4l2
