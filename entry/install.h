#pragma once
// Installs the camera behind "CAM1:" from the platform's OCULARO_CAMERA setting:
//   unset or ""         the first V4L2 camera offering Motion-JPEG, else the simulated camera
//   "sim"               the simulated camera with its default profile
//   "sim:FILE"          a simulated camera described by a JSON profile (drivers/simcam/PROFILES.md)
//   "replay:FILE"       the frames of a recorded MJPEG stream, looping, at the pace they were
//                       recorded at (FILE.csv: drivers/simcam/replay_source.h), else 30 a second
//   "replay:FILE@FPS"   the same at FPS frames a second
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

// How a recording plays, in the usage text's words.
inline constexpr char kReplaySettingNote[] =
    "replay:FILE plays a recording at the pace it was recorded at (30 fps when it has no FILE.csv of "
    "its timing); replay:FILE@FPS plays it at FPS frames a second.";

// Registers (or, for "none", removes) "CAM1:" as the value says. On failure nothing is
// registered and *error holds one line naming the value or file and the problem; *unknown
// (when given) tells a value of none of the forms above from one that could not be carried
// out (a profile or recording that cannot be read). *note, when given, gets the line saying
// which device "CAM1:" is, as it stands at the install, for the V4L2 values and the default
// (empty for the others). devices are the V4L2 devices looked at (nullptr: the kernel's).
// *description, when given, gets what "CAM1:" then is, in a report's words:
//   "V4L2 camera /dev/video0, CARD (DRIVER, BUS)"     a V4L2 camera (the note's words)
//   "V4L2 camera /dev/video9: no such device node ..." one that cannot be opened
//   "simulated camera (default profile)"             "sim", or the default without a V4L2 camera
//   "simulated camera, profile FILE"                  "sim:FILE"
//   "recording FILE"                                  "replay:FILE"
//   "recording FILE at 30 fps"                        "replay:FILE@30"
//   "no camera (OCULARO_CAMERA=none)"                 "none"
//   "no camera (ERROR)"                               a profile or recording that cannot be read
bool InstallCameraFromSetting(const char* value, std::string* error, bool* unknown = nullptr,
                              std::string* note = nullptr, std::shared_ptr<v4l2::DeviceIo> devices = nullptr,
                              std::string* description = nullptr);

// InstallCameraFromSetting on the OCULARO_CAMERA environment variable. A setting that cannot be carried out
// leaves "CAM1:" unregistered, with its one line on standard error: the program then reports the missing
// camera itself, as with the camera unplugged. A value of none of the forms is refused: its one line on
// standard error, and false (the process then ends with exit code 2 before anything starts).
// *description and devices as for InstallCameraFromSetting.
bool InstallCameraFromEnvironment(std::string* description = nullptr,
                                  std::shared_ptr<v4l2::DeviceIo> devices = nullptr);

// The forms ocularo-check's --device takes, in the words its refusal uses.
inline constexpr char kCheckDeviceForms[] =
    "CAM1: (the camera OCULARO_CAMERA chooses), another registered device name, or a V4L2 node such as "
    "/dev/video0 (any path under /dev/)";

// ocularo-check's --device NAME, once the platform's own settings are checked. A V4L2 node (any
// path under /dev/) goes behind "CAM1:" as the V4L2 camera for the run, whatever OCULARO_CAMERA
// says, and *device becomes "CAM1:"; "CAM1:" (in any case) is the camera OCULARO_CAMERA chooses,
// installed here; any other name must be a registered device, and nothing is installed.
// *description says what *device is (see InstallCameraFromSetting; "" for another registered
// device). Returns 0, or the exit code (2) after one line on standard error: for a name of none
// of these forms, an OCULARO_CAMERA value of none of its forms, or one that cannot be carried out
// (a profile or recording that is missing, unreadable or not valid: the user named that file).
// A camera that is installed but cannot be opened (OCULARO_CAMERA=none, a node that is not there)
// is no mistake: the checks report it.
int InstallCheckedDevice(const std::string& name, std::string* device, std::string* description,
                         std::shared_ptr<v4l2::DeviceIo> devices = nullptr);
