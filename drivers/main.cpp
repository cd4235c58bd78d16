// The process's main(): its own options (--help, --version) first; then the camera that the
// platform's OCULARO_CAMERA setting chooses goes behind "CAM1:", and the platform's entry runs
// the program. An unknown option or setting ends the process with exit code 2.

#include <cstdio>

#include "drivers/install.h"
#include "drivers/options.h"
#include "platform/entry.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (std::optional<int> exit_code = HandleProcessOptions(argc, argv, stdout, stderr)) return *exit_code;
  if (!InstallCameraFromEnvironment()) return platform::kRefusedExitCode;
  return platform::RunEntry(argc, argv);
}
