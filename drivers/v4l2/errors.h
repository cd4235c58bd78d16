#pragma once
// What a V4L2 device's errno means to the program: the platform's error numbers.

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace v4l2 {

// The platform's error number for an errno of a device node:
//   ENOENT                  ERROR_FILE_NOT_FOUND (2)         no such node
//   EACCES, EPERM           ERROR_ACCESS_DENIED (5)          no permission, or an inactive control
//   EBUSY                   ERROR_BUSY (170)                 another program holds the device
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

}  // namespace v4l2
