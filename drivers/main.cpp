// The process's main(): the camera that the platform's OCULARO_CAMERA setting chooses goes
// behind "CAM1:", then the platform's entry runs the program.

#include "drivers/install.h"
#include "platform/entry.h"

int main(int argc, char** argv) {
  InstallCameraFromEnvironment();
  return platform::RunEntry(argc, argv);
}
