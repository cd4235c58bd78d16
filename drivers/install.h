#pragma once
// Installs the camera behind "CAM1:" from the platform's OCULARO_CAMERA setting:
//   unset, "" or "sim"  the simulated camera with its default profile
//   "sim:FILE"          a simulated camera described by a JSON profile (drivers/simcam/PROFILES.md)
//   "replay:FILE"       the frames of a recorded MJPEG stream, looping
//   "none"              no camera: "CAM1:" is left unregistered, so opening it fails as unplugged

#include <string>

// The device name the camera is registered under.
inline constexpr char16_t kCameraDeviceName[] = u"CAM1:";

// The forms OCULARO_CAMERA takes, in the words its refusal and the usage text use.
inline constexpr char kCameraSettingForms[] = "sim, sim:FILE, replay:FILE or none; unset: sim";

// Registers (or, for "none", removes) "CAM1:" as the value says. On failure nothing is
// registered and *error holds one line naming the value or file and the problem; *unknown
// (when given) tells a value of none of the forms above from one that could not be carried
// out (a profile or recording that cannot be read).
bool InstallCameraFromSetting(const char* value, std::string* error, bool* unknown = nullptr);

// InstallCameraFromSetting on the OCULARO_CAMERA environment variable. A setting that cannot
// be carried out leaves "CAM1:" unregistered, with its one line on standard error: the
// program then reports the missing camera itself, as with the camera unplugged. A value of
// none of the forms is refused: its one line on standard error, and false (the process
// then ends with exit code 2 before anything starts).
bool InstallCameraFromEnvironment();
