/*
 * Checks the platform's settings before installing the camera, so a refused setting ends the start
 * with no camera registered.
 */
#include "entry/start.h"

#include <cstdio>
#include <string>

#include "entry/install.h"
#include "platform/environment.h"

int StartPlatform() {
  std::string refusal;
  if (!platform::CheckPlatformSettings(&refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return platform::kRefusedExitCode;
  }
  if (!InstallCameraFromEnvironment()) return platform::kRefusedExitCode;
  return 0;
}
