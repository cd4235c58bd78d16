#include "platform/kernel/device_io.h"
// Device sessions and DeviceIoControl, with the request trace.

#include <cstdio>
#include <new>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/trace.h"

namespace platform {
namespace {

struct DeviceObject : KernelObject {
  explicit DeviceObject(std::shared_ptr<StreamDriver> d) : driver(std::move(d)) {}
  // The driver's Close runs when the last call on the handle has returned.
  ~DeviceObject() override { driver->Close(); }
  std::shared_ptr<StreamDriver> driver;
};

void TraceIoControl(const StreamDriver& driver, DWORD code, DWORD in_size, DWORD out_size, DWORD returned,
                    DWORD error) {
  char code_text[16];
  const char* name = driver.RequestName(code);
  if (name == nullptr) {
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    name = code_text;
  }
  char result[24];
  if (error == 0) {
    std::snprintf(result, sizeof result, "OK");
  } else {
    std::snprintf(result, sizeof result, "error %u", static_cast<unsigned>(error));
  }
  std::fprintf(stderr, "ioctl %s in %u out %u returned %u %s\n", name, static_cast<unsigned>(in_size),
               static_cast<unsigned>(out_size), static_cast<unsigned>(returned), result);
}

}  // namespace

HANDLE OpenDeviceHandle(const std::shared_ptr<StreamDriver>& driver) {
  DWORD error = driver->Open();
  if (error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  try {
    HANDLE handle = AddKernelHandle(std::make_shared<DeviceObject>(driver));
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

}  // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, void*) {
  std::shared_ptr<platform::DeviceObject> object =
      platform::KernelObjectForCall<platform::DeviceObject>(device);
  if (!object) return FALSE;
  DWORD count = 0;
  DWORD error = object->driver->IoControl(code, in, in_size, out, out_size, &count);
  if (platform::TraceEnabled("ioctl"))
    platform::TraceIoControl(*object->driver, code, in_size, out_size, count, error);
  if (returned != nullptr) *returned = count;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
