#include "drivers/v4l2/setting.h"

#include "drivers/v4l2/camera.h"
#include "drivers/v4l2/probe.h"

namespace v4l2 {
namespace {

std::string Names(const std::string& path, const Probe& p) {
  std::string line = "CAM1: is the V4L2 camera " + Describe(path, p);
  if (!p.mjpeg) line += "; it offers no Motion-JPEG format";
  return line;
}

std::string Fails(const std::string& value, const std::string& why, DWORD status) {
  return "OCULARO_CAMERA=" + value + ": " + why + "; opening CAM1: fails with error " +
         std::to_string(status);
}

}  // namespace

bool IsV4l2Setting(const std::string& value) {
  return value == "v4l2" || (value.rfind("v4l2:", 0) == 0 && value.size() > 5) ||
         value.rfind("/dev/", 0) == 0;
}

Choice ChooseForSetting(const std::string& value, const std::shared_ptr<DeviceIo>& io) {
  const TraceSink trace = DefaultTrace();
  Choice choice;
  if (value == "v4l2") {
    Probe p = FindCamera(io, trace);
    choice.line = p.status == 0 ? Names(p.node->path(), p) : Fails(value, p.reason, p.status);
    choice.camera = std::make_shared<Camera>(io, "");
    return choice;
  }
  const std::string path = value.rfind("v4l2:", 0) == 0 ? value.substr(5) : value;
  Probe p = ProbeNode(io, path, trace);
  choice.line = p.status == 0 ? Names(path, p) : Fails(value, path + ": " + p.reason, p.status);
  choice.camera = std::make_shared<Camera>(io, path);
  return choice;
}

Choice ChooseDefault(const std::shared_ptr<DeviceIo>& io) {
  Probe p = FindCamera(io, DefaultTrace());
  Choice choice;
  if (p.status != 0) {
    choice.line = "CAM1: is the simulated camera (" + p.reason + ")";
    return choice;
  }
  const std::string path = p.node->path();
  choice.line = Names(path, p);
  choice.camera = std::make_shared<Camera>(io, path);
  return choice;
}

}  // namespace v4l2
