#pragma once
// Installs the camera behind "CAM1:" from the platform's OCULARO_CAMERA setting:
//   unset or ""         the first V4L2 camera offering Motion-JPEG, else the simulated camera
//   "sim"               the simulated camera with its default profile
//   "sim:FILE"          a simulated camera described by a JSON profile (drivers/simcam/PROFILES.md)
//   "replay:FILE"       the frames of a recorded MJPEG stream, looping
//   "v4l2"              the first V4L2 capture device offering Motion-JPEG (drivers/v4l2/)
//   "v4l2:/dev/videoN"  that V4L2 device (also a bare "/dev/videoN", or any path under /dev/)
//   "none"              no camera: "CAM1:" is left unregistered, so opening it fails as unplugged
// A V4L2 camera says on standard error, when "CAM1:" is first opened, which device it is; one
// that cannot be opened (no such node, no permission, held by another program, unplugged, not
// a capture device) is still installed: opening "CAM1:" then fails with the matching error
// number, which the program shows, and the line names the node and the reason.

#include <memory>
#include <string>

#include "drivers/v4l2/device.h"

// The device name the camera is registered under.
inline constexpr char16_t kCameraDeviceName[] = u"CAM1:";

// The forms OCULARO_CAMERA takes, in the words its refusal and the usage text use.
inline constexpr char kCameraSettingForms[] =
    "sim, sim:FILE, replay:FILE, v4l2, v4l2:/dev/videoN, /dev/videoN or none; unset: the first V4L2 camera "
    "offering Motion-JPEG, else sim";

// Registers (or, for "none", removes) "CAM1:" as the value says. On failure nothing is
// registered and *error holds one line naming the value or file and the problem; *unknown
// (when given) tells a value of none of the forms above from one that could not be carried
// out (a profile or recording that cannot be read). *note, when given, gets the line saying
// which device "CAM1:" is, as it stands at the install, for the V4L2 values and the default
// (empty for the others). devices are the V4L2 devices looked at (nullptr: the kernel's).
bool InstallCameraFromSetting(const char* value, std::string* error, bool* unknown = nullptr,
                              std::string* note = nullptr, std::shared_ptr<v4l2::DeviceIo> devices = nullptr);

// InstallCameraFromSetting on the OCULARO_CAMERA environment variable. A setting that cannot be carried out
// leaves "CAM1:" unregistered, with its one line on standard error: the program then reports the missing
// camera itself, as with the camera unplugged. A value of none of the forms is refused: its one line on
// standard error, and false (the process then ends with exit code 2 before anything starts).
bool InstallCameraFromEnvironment();
