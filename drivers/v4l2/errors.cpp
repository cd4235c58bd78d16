/*
 * Translates Linux errno values into the platform's error numbers and into text for messages and
 * traces; both functions take a positive errno, so callers holding a -errno result negate it
 * first.
 */
#include "drivers/v4l2/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace v4l2 {

DWORD PlatformError(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return ERROR_BUSY;
    case ENODEV:
    case ENXIO:
      return ERROR_DEVICE_NOT_CONNECTED;
    case EINVAL:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case ENOTTY:
      return ERROR_NOT_SUPPORTED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

const char* ErrnoName(int error) {
  if (const char* name = ::strerrorname_np(error)) return name;
  // One buffer per thread, so the pointer for an unnamed errno holds only until that thread's next
  // unnamed one.
  thread_local char number[16];
  std::snprintf(number, sizeof number, "errno %d", error);
  return number;
}

}  // namespace v4l2
