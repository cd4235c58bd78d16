#pragma once
// The V4L2 values of the platform's OCULARO_CAMERA setting:
//   "v4l2"          the first /dev/video* node that captures Motion-JPEG (looked for again at
//                   every open of "CAM1:")
//   "v4l2:PATH"     that node
//   "/dev/..."      that node
// and the default when the setting is unset: the first V4L2 camera offering Motion-JPEG, if
// there is one. Each camera says on standard error, when "CAM1:" is first opened, which device
// it is or why it cannot be opened (the open then fails with the matching error number); the
// choice carries the same line as it stood when the choice was made.

#include <memory>
#include <string>

#include "../internal.h"  // stops program code
#include "drivers/v4l2/device.h"
#include "platform/driver.h"

namespace v4l2 {

// True for a value naming a V4L2 camera.
bool IsV4l2Setting(const std::string& value);

struct Choice {
  std::shared_ptr<platform::StreamDriver> camera;  // nullptr: no V4L2 camera (the default only)
  std::string line;                                // for standard error
};

// The camera for a value IsV4l2Setting accepts: always one; the line says whether it opens.
Choice ChooseForSetting(const std::string& value, const std::shared_ptr<DeviceIo>& io);
// The default: a camera when a node offers Motion-JPEG, else none and the line says why.
Choice ChooseDefault(const std::shared_ptr<DeviceIo>& io);

}  // namespace v4l2
