#pragma once
// Sessions on stream drivers: the device handles CreateFileW opens on a registered device name.

#include <memory>

#include "../internal.h"  // stops program code
#include "platform/driver.h"

namespace platform {

// The driver's OpenWith (told what the open asked for), then a handle for the session (the
// driver's Close runs once the handle is closed and the last call on it has returned).
// INVALID_HANDLE_VALUE, with the driver's error or ERROR_NOT_ENOUGH_MEMORY as the last error,
// on failure.
HANDLE OpenDeviceHandle(const std::shared_ptr<StreamDriver>& driver,
                        const StreamDriver::OpenRequest& request);

}  // namespace platform
