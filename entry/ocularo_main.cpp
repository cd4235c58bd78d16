// The window program's main(): its own options (--help, --version) first; then the platform
// starts (its settings checked, the camera behind "CAM1:") and the platform's entry runs the
// program. An unknown option or setting ends the process with exit code 2.

#include <cstdio>

#include "entry/options.h"
#include "entry/start.h"
#include "platform/entry.h"

int main(int argc, char** argv) {
  if (std::optional<int> exit_code = HandleProcessOptions(argc, argv, stdout, stderr)) return *exit_code;
  if (int exit_code = StartPlatform()) return exit_code;
  return platform::RunEntry(argc, argv);
}
