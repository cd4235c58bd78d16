// ocularo-check's main(). Its options come first (--help and --version answer before anything
// starts); then the platform starts as for the window program (a setting it does not know ends
// the process with exit code 2), the camera goes behind "CAM1:" (a V4L2 node that --device
// names instead of the one OCULARO_CAMERA chooses; a profile or recording OCULARO_CAMERA names
// that cannot be read ends it with 2 as well, where the window program starts without a camera),
// the imaging library is registered, and the checks run. The exit codes are check/options.h's.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/check.h"
#include "entry/install.h"
#include "platform/environment.h"
#include "platform/imaging.h"

static int StartCheckPlatform(CheckEntry* entry) {
  std::string refusal;
  if (!platform::CheckPlatformSettings(&refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return platform::kRefusedExitCode;
  }
  std::string device, camera;
  if (int exit_code = InstallCheckedDevice(entry->szDevice, &device, &camera)) return exit_code;
  std::snprintf(entry->szDevice, sizeof entry->szDevice, "%s", device.c_str());
  std::snprintf(entry->szCamera, sizeof entry->szCamera, "%s", camera.c_str());
  platform::RegisterImagingLibrary();
  return 0;
}

int main(int argc, char** argv) {
  CheckEntry entry = {};
  entry.pfnStart = StartCheckPlatform;
  const int exit_code = CheckMain(argc, argv, &entry);
  if (entry.fRequestLost) {
    // A driver request never returned, and its thread may be inside the driver for good: the
    // static destructors would tear the driver down under it, and waiting for it could take
    // forever. The report is written; the process ends here.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  return exit_code;
}
