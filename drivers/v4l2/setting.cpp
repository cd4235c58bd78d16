/*
 * Turns the camera setting, or its absence, into a Camera and a line to announce it, probing the
 * devices once for that line.
 */
#include "drivers/v4l2/setting.h"

#include "drivers/v4l2/camera.h"
#include "drivers/v4l2/probe.h"

namespace v4l2 {
bool IsV4l2Setting(const std::string& value) {
  // A bare "v4l2:" is refused because it names no path.
  return value == "v4l2" || (value.rfind("v4l2:", 0) == 0 && value.size() > 5) ||
         value.rfind("/dev/", 0) == 0;
}

Choice ChooseForSetting(const std::string& value, const std::shared_ptr<DeviceIo>& io) {
  const TraceSink trace = DefaultTrace();
  Choice choice;
  if (value == "v4l2") {
    choice.line = Announcement("", FindCamera(io, trace));
    choice.camera = std::make_shared<Camera>(io, "", trace, true);
    return choice;
  }
  // "v4l2:/dev/video2" loses its first five characters and becomes "/dev/video2".
  const std::string path = value.rfind("v4l2:", 0) == 0 ? value.substr(5) : value;
  choice.line = Announcement(path, ProbeNode(io, path, trace));
  choice.camera = std::make_shared<Camera>(io, path, trace, true);
  return choice;
}

Choice ChooseDefault(const std::shared_ptr<DeviceIo>& io) {
  Probe p = FindCamera(io, DefaultTrace());
  Choice choice;
  if (p.status != 0) {
    choice.line = "CAM1: is the simulated camera (" + p.reason + ")";
    return choice;
  }
  choice.line = Announcement("", p);
  // Bound to the path just found, unlike the "v4l2" setting, whose empty path leaves the search to
  // each open.
  choice.camera = std::make_shared<Camera>(io, p.node->path(), DefaultTrace(), true);
  return choice;
}

}  // namespace v4l2
