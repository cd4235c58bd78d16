/*
 * Turns errno values into status codes and text, and a failed stream start into a one-line
 * message. StartFailureMeaning switches on statuses that PlatformError produces, so a changed
 * mapping for ENOSPC, EBUSY or ENODEV must be made in both. ErrnoText and StartFailureMeaning
 * share one bandwidth text.
 */
#include "drivers/v4l2/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace v4l2 {
namespace {

constexpr const char* kNoBandwidth =
    "not enough USB bandwidth for this format: try a smaller size, a lower rate, or another USB "
    "port/controller";

}  // namespace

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
    case ENOSPC:
      return ERROR_NO_SYSTEM_RESOURCES;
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
  // glibc gives null for a number it has no name for. The buffer is per thread, so threads don't
  // overwrite each other, but the next unnamed errno on the same thread does; ErrnoText copies the
  // result at once.
  thread_local char number[16];
  std::snprintf(number, sizeof number, "errno %d", error);
  return number;
}

std::string ErrnoText(int error) {
  std::string text = ErrnoName(error);
  if (error == ENOSPC) text = text + " (" + kNoBandwidth + ")";
  return text;
}

const char* StartFailureMeaning(DWORD status) {
  switch (status) {
    case ERROR_NO_SYSTEM_RESOURCES:
      return kNoBandwidth;
    case ERROR_BUSY:
      return "in use by another program";
    case ERROR_DEVICE_NOT_CONNECTED:
      return "unplugged";
    default:
      return nullptr;
  }
}

std::string StartFailureLine(const std::string& path, uint32_t width, uint32_t height, uint32_t interval,
                             DWORD status) {
  char stream[64];
  const int n = std::snprintf(stream, sizeof stream, "%ux%u", width, height);
  // n is the length of the size text, so the rate starts on its terminating null. Four significant
  // digits hide the truncation of the interval: 1e7 / 333333 is 30.00003 and prints as 30.
  if (interval != 0 && interval != 0xFFFFFFFFu)
    std::snprintf(stream + n, sizeof stream - n, " at %.4g fps", 1e7 / interval);
  const char* meaning = StartFailureMeaning(status);
  return "CAM1: " + path + " " + stream + ": " + (meaning != nullptr ? meaning : "the device refuses it") +
         "; starting the stream fails with error " + std::to_string(status);
}

}  // namespace v4l2
