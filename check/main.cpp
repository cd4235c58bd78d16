// ocularo-check's main(): the camera that the platform's OCULARO_CAMERA setting chooses goes
// behind "CAM1:", as for the window program, the imaging library is registered, then the checks run.

#include "check/check.h"
#include "drivers/install.h"
#include "platform/imaging.h"

int main(int argc, char** argv) {
  InstallCameraFromEnvironment();
  platform::RegisterImagingLibrary();
  return CheckMain(argc, argv);
}
