/*
 * Turns feature ids and error numbers into short text in the caller's buffer, falling back to the
 * bare number where there is no name.
 */
#include "check/names.h"

#include <cstdio>

#include "camera/camera.h"

void FeatureText(DWORD id, char* text, DWORD chars) {
  LPCWSTR name = FeatureName(id);
  if (name[0] == 0) {
    snprintf(text, chars, "id %lu", static_cast<unsigned long>(id));
    return;
  }
  // Characters outside ASCII become '?'. One place is kept for the terminator, so a buffer of 4
  // holds 3 characters; chars must be at least 1, as the terminator is written in any case.
  DWORD i = 0;
  for (; name[i] != 0 && i + 1 < chars; ++i) text[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  text[i] = 0;
}

void ErrorText(LONG error, char* text, DWORD chars) {
  const char* name = nullptr;
  switch (error) {
    case ERROR_INVALID_FUNCTION:
      name = "invalid function";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
      name = "out of memory";
      break;
    case ERROR_GEN_FAILURE:
      name = "device failure";
      break;
    case ERROR_NOT_SUPPORTED:
      name = "not supported";
      break;
    case ERROR_DEV_NOT_EXIST:
      name = "no such device";
      break;
    case ERROR_INVALID_PARAMETER:
      name = "invalid parameter";
      break;
    case ERROR_INSUFFICIENT_BUFFER:
      name = "buffer too small";
      break;
    case WAIT_TIMEOUT:
      name = "time-out";
      break;
    case ERROR_OPERATION_ABORTED:
      name = "aborted";
      break;
    case ERROR_DEVICE_NOT_CONNECTED:
      name = "device not connected";
      break;
    // Numbers not listed keep a null name and are printed alone.
    default:
      break;
  }
  if (name != nullptr) {
    snprintf(text, chars, "error %ld (%s)", static_cast<long>(error), name);
  } else {
    snprintf(text, chars, "error %ld", static_cast<long>(error));
  }
}
