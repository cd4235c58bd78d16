/*
 * Maps a camera setting or a device name to a stream driver and registers that driver as "CAM1:".
 * InstallCameraFromSetting does the choosing; the environment and --device entry points wrap it
 * and differ in which failures end the process. InstallCameraFromEnvironment refuses just an
 * unknown value, while InstallCheckedDevice also refuses a profile or recording that cannot be
 * read. On failure the setting function leaves the registry as it was, so InstallFromEnvironment
 * removes the name itself.
 */
#include "entry/install.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/simcam/replay_source.h"
#include "drivers/simcam/simcam.h"
#include "drivers/v4l2/setting.h"
#include "platform/driver.h"
#include "platform/environment.h"

namespace {

// What the V4L2 note ("CAM1: is the V4L2 camera ..." or "CAM1: PATH: REASON; ...") says "CAM1:" is.
std::string V4l2Description(const std::string& note) {
  // "CAM1: is the V4L2 camera /dev/video0" loses the prefix and then the 7 characters of "is the
  // ". A note that goes on with a path gets "V4L2 camera " in front; other text follows a colon.
  const std::string prefix = "CAM1: ";
  std::string rest = note.rfind(prefix, 0) == 0 ? note.substr(prefix.size()) : note;
  if (rest.rfind("is the ", 0) == 0) return rest.substr(7);
  return "V4L2 camera" + std::string(rest.rfind("/", 0) == 0 ? " " : ": ") + rest;
}

// The size test keeps out a bare "/dev/", which names no node.
bool IsV4l2NodePath(const std::string& name) { return name.size() > 5 && name.rfind("/dev/", 0) == 0; }

// "recording FILE", or "recording FILE at 30 fps" for FILE@30.
std::string ReplayDescription(const std::string& name) {
  simcam::ReplayName parsed;
  std::string ignored;
  // A rate of 0 means the name carried no @FPS. %g prints 30 as "30" and 29.97 as "29.97".
  if (!simcam::ParseReplayName(name, &parsed, &ignored) || parsed.fps == 0) return "recording " + parsed.path;
  char fps[32];
  std::snprintf(fps, sizeof fps, "%g", parsed.fps);
  return "recording " + parsed.path + " at " + fps + " fps";
}

bool IsCameraName(const std::string& name) {
  const std::string camera = "CAM1:";
  if (name.size() != camera.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    if (std::toupper(static_cast<unsigned char>(name[i])) != camera[i]) return false;
  }
  return true;
}

}  // namespace

bool InstallCameraFromSetting(const char* value, std::string* error, bool* unknown, std::string* note,
                              std::shared_ptr<v4l2::DeviceIo> devices, std::string* description) {
  // Outputs the caller left out are pointed at locals, so the branches below can write to them
  // without testing.
  std::string ignored, unsaid;
  if (error == nullptr) error = &ignored;
  if (note == nullptr) note = &ignored;
  if (description == nullptr) description = &unsaid;
  note->clear();
  description->clear();
  if (unknown != nullptr) *unknown = false;
  if (!devices) devices = v4l2::KernelDevices();
  // A null value, as getenv gives for an unset variable, is handled like an empty one.
  const std::string v = value == nullptr ? "" : value;
  std::shared_ptr<platform::StreamDriver> camera;
  if (v.empty()) {
    v4l2::Choice choice = v4l2::ChooseDefault(devices);
    *note = choice.line;
    camera = std::move(choice.camera);
    *description = camera ? V4l2Description(*note) : "simulated camera (default profile)";
    // The description is set before this fallback because it tests camera to tell a V4L2 device
    // from the simulated one; afterwards the pointer no longer shows which it is.
    if (!camera) camera = simcam::MakeDefaultSimCam();
    if (!camera) *error = "OCULARO_CAMERA unset: the simulated camera could not be made";
  } else if (v == "sim") {
    camera = simcam::MakeDefaultSimCam();
    *description = "simulated camera (default profile)";
    if (!camera) *error = "OCULARO_CAMERA=sim: the simulated camera could not be made";
  } else if (v.rfind("sim:", 0) == 0) {
    camera = simcam::MakeSimCamFromFile(v.substr(4), error);
    *description = "simulated camera, profile " + v.substr(4);
  } else if (v.rfind("replay:", 0) == 0) {
    camera = simcam::MakeReplayCam(v.substr(7), error);
    *description = ReplayDescription(v.substr(7));
  } else if (v4l2::IsV4l2Setting(v)) {
    v4l2::Choice choice = v4l2::ChooseForSetting(v, devices);
    *note = choice.line;
    *description = V4l2Description(*note);
    camera = std::move(choice.camera);
  } else if (v == "none") {
    // "none" counts as success: it must remove an earlier registration, and it returns before the
    // check that treats a null camera as a failure.
    platform::UnregisterDevice(kCameraDeviceName);
    *description = "no camera (OCULARO_CAMERA=none)";
    return true;
  } else {
    *error = platform::RefusedSettingLine("OCULARO_CAMERA", v.c_str(), "unknown value", kCameraSettingForms);
    if (unknown != nullptr) *unknown = true;
    return false;
  }
  // Reached with a setting of a known form that gave no camera. The description a branch wrote is
  // replaced by the error, and *unknown stays false.
  if (!camera) {
    *description = "no camera (" + *error + ")";
    return false;
  }
  platform::RegisterDevice(kCameraDeviceName, std::move(camera));
  return true;
}

namespace {

// InstallCameraFromSetting on OCULARO_CAMERA; a failure's line on standard error and "CAM1:" left
// unregistered. false when it failed, *unknown telling why.
bool InstallFromEnvironment(std::string* description, std::shared_ptr<v4l2::DeviceIo> devices,
                            bool* unknown) {
  std::string error;
  if (InstallCameraFromSetting(std::getenv("OCULARO_CAMERA"), &error, unknown, nullptr, std::move(devices),
                               description)) {
    return true;
  }
  std::fprintf(stderr, "%s\n", error.c_str());
  platform::UnregisterDevice(kCameraDeviceName);
  return false;
}

}  // namespace

bool InstallCameraFromEnvironment(std::string* description, std::shared_ptr<v4l2::DeviceIo> devices) {
  bool unknown = false;
  // The result is dropped on purpose: an unreadable recording still returns true, so the program
  // starts and finds no camera. Only an unknown value gives false.
  InstallFromEnvironment(description, std::move(devices), &unknown);
  return !unknown;
}

int InstallCheckedDevice(const std::string& name, std::string* device, std::string* description,
                         std::shared_ptr<v4l2::DeviceIo> devices) {
  *device = name;
  description->clear();
  if (IsV4l2NodePath(name)) {
    *device = "CAM1:";
    // The "v4l2:" prefix sends the path through the same parsing as the setting, and
    // OCULARO_CAMERA is not read on this way.
    InstallCameraFromSetting(("v4l2:" + name).c_str(), nullptr, nullptr, nullptr, std::move(devices),
                             description);
    return 0;
  }
  if (IsCameraName(name)) {
    *device = "CAM1:";
    // A profile or recording that cannot be read is the user's to fix, as an unknown value is.
    return InstallFromEnvironment(description, std::move(devices), nullptr) ? 0 : platform::kRefusedExitCode;
  }
  // Each byte becomes one char16_t, which is a correct conversion for ASCII names. "CAM1:" is
  // handled earlier because its camera still has to be installed.
  if (platform::FindDevice(std::u16string(name.begin(), name.end())) != nullptr) return 0;
  std::fprintf(stderr, "ocularo-check: no device \"%s\"; --device takes %s\n", name.c_str(),
               kCheckDeviceForms);
  return platform::kRefusedExitCode;
}
