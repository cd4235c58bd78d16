// ocularo-check's main(). Its options come first (--help and --version answer before anything
// starts); then the platform starts as for the window program (a setting it does not know ends
// the process with exit code 2, the camera goes behind "CAM1:"), the imaging library is
// registered, and the checks run.

#include "check/check.h"
#include "entry/start.h"
#include "platform/imaging.h"

static int StartCheckPlatform() {
  if (int exit_code = StartPlatform()) return exit_code;
  platform::RegisterImagingLibrary();
  return 0;
}

int main(int argc, char** argv) { return CheckMain(argc, argv, StartCheckPlatform); }
