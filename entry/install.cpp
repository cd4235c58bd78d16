#include "entry/install.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/simcam/simcam.h"
#include "drivers/v4l2/setting.h"
#include "platform/driver.h"
#include "platform/environment.h"

bool InstallCameraFromSetting(const char* value, std::string* error, bool* unknown, std::string* note,
                              std::shared_ptr<v4l2::DeviceIo> devices) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (note == nullptr) note = &ignored;
  note->clear();
  if (unknown != nullptr) *unknown = false;
  if (!devices) devices = v4l2::KernelDevices();
  const std::string v = value == nullptr ? "" : value;
  std::shared_ptr<platform::StreamDriver> camera;
  if (v.empty()) {
    v4l2::Choice choice = v4l2::ChooseDefault(devices);
    *note = choice.line;
    camera = std::move(choice.camera);
    if (!camera) camera = simcam::MakeDefaultSimCam();
    if (!camera) *error = "OCULARO_CAMERA unset: the simulated camera could not be made";
  } else if (v == "sim") {
    camera = simcam::MakeDefaultSimCam();
    if (!camera) *error = "OCULARO_CAMERA=sim: the simulated camera could not be made";
  } else if (v.rfind("sim:", 0) == 0) {
    camera = simcam::MakeSimCamFromFile(v.substr(4), error);
  } else if (v.rfind("replay:", 0) == 0) {
    camera = simcam::MakeReplayCam(v.substr(7), error);
  } else if (v4l2::IsV4l2Setting(v)) {
    v4l2::Choice choice = v4l2::ChooseForSetting(v, devices);
    *note = choice.line;
    camera = std::move(choice.camera);
  } else if (v == "none") {
    platform::UnregisterDevice(kCameraDeviceName);
    return true;
  } else {
    *error = platform::RefusedSettingLine("OCULARO_CAMERA", v.c_str(), "unknown value", kCameraSettingForms);
    if (unknown != nullptr) *unknown = true;
    return false;
  }
  if (!camera) return false;
  platform::RegisterDevice(kCameraDeviceName, std::move(camera));
  return true;
}

bool InstallCameraFromEnvironment() {
  std::string error;
  bool unknown = false;
  if (!InstallCameraFromSetting(std::getenv("OCULARO_CAMERA"), &error, &unknown)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    platform::UnregisterDevice(kCameraDeviceName);
  }
  return !unknown;
}
