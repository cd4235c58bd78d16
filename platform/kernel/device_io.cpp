#include "platform/kernel/device_io.h"
// Device sessions and DeviceIoControl, with the request trace.

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/blocking_calls.h"
#include "platform/kernel/error_names.h"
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

// One request in the ioctl trace, written once the driver has answered:
//   ioctl NAME in 8 out 68 [input] -> OK returned 68 [reply] 0.012 ms
//   ioctl NAME in 8 out 0 [input] -> error 258 WAIT_TIMEOUT returned 0 3000.145 ms
// with the bracketed parts as the driver describes them (left out when it says nothing).
class IoTrace {
 public:
  IoTrace(const StreamDriver& driver, DWORD code, const void* in, DWORD in_size, DWORD out_size)
      : driver_(driver),
        code_(code),
        in_(in),
        in_size_(in_size),
        out_size_(out_size),
        input_(driver.DescribeRequest(code, in, in_size)),
        start_(std::chrono::steady_clock::now()) {}

  // Writes the line. A trace that cannot be made (memory, a driver's description throwing) is
  // left out: it never changes the request's outcome.
  void Finish(const void* out, DWORD returned, DWORD error) const noexcept {
    try {
      WriteTraceLine("ioctl", Line(out, returned, error));
    } catch (...) {
    }
  }

 private:
  std::string Line(const void* out, DWORD returned, DWORD error) const {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::string line = Name();
    line += " in " + std::to_string(in_size_) + " out " + std::to_string(out_size_);
    Bracketed(input_, &line);
    line += " -> " + Result(error) + " returned " + std::to_string(returned);
    if (error == 0) Bracketed(driver_.DescribeReply(code_, in_, in_size_, out, returned), &line);
    char duration[32];
    std::snprintf(duration, sizeof duration, " %.3f ms", ms);
    line += duration;
    return line;
  }

  std::string Name() const {
    if (const char* name = driver_.RequestName(code_)) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code_));
    return text;
  }

  static std::string Result(DWORD error) {
    if (error == 0) return "OK";
    std::string result = "error " + std::to_string(error);
    if (const char* name = ErrorName(error)) result += std::string(" ") + name;
    return result;
  }

  static void Bracketed(const std::string& text, std::string* line) {
    if (!text.empty()) *line += " [" + text + "]";
  }

  const StreamDriver& driver_;
  const DWORD code_;
  const void* const in_;
  const DWORD in_size_;
  const DWORD out_size_;
  const std::string input_;
  const std::chrono::steady_clock::time_point start_;
};

void BeginTrace(std::optional<IoTrace>* trace, const StreamDriver& driver, DWORD code, const void* in,
                DWORD in_size, DWORD out_size) noexcept {
  try {
    trace->emplace(driver, code, in, in_size, out_size);
  } catch (...) {
    trace->reset();
  }
}

}  // namespace

HANDLE OpenDeviceHandle(const std::shared_ptr<StreamDriver>& driver,
                        const StreamDriver::OpenRequest& request) {
  DWORD error = driver->OpenWith(request);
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
  std::optional<platform::IoTrace> trace;
  if (platform::TraceEnabled("ioctl"))
    platform::BeginTrace(&trace, *object->driver, code, in, in_size, out_size);
  DWORD count = 0;
  // On a thread that shows windows the request runs beside it, which presents meanwhile.
  DWORD error = platform::CallPresenting(
      [&] { return object->driver->IoControl(code, in, in_size, out, out_size, &count); });
  if (trace) trace->Finish(out, count, error);
  if (returned != nullptr) *returned = count;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
