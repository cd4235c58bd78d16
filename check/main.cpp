// ocularo-check's main(). Its options come first (--help and --version answer before anything
// starts); then, as for the window program, a platform setting the platform does not know ends
// the process with exit code 2, the camera that OCULARO_CAMERA chooses goes behind "CAM1:" and
// the imaging library is registered; then the checks run.

#include <cstdio>
#include <string>

#include "check/check.h"
#include "drivers/install.h"
#include "platform/imaging.h"
#include "platform/settings.h"

static int StartPlatform() {
  std::string refusal;
  if (!platform::CheckPlatformSettings(&refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return platform::kRefusedExitCode;
  }
  if (!InstallCameraFromEnvironment()) return platform::kRefusedExitCode;
  platform::RegisterImagingLibrary();
  return 0;
}

int main(int argc, char** argv) { return CheckMain(argc, argv, StartPlatform); }
