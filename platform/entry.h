#pragma once
// The process entry. The program defines WinMain; the platform's main() sets up the
// window system, registers the devices chosen by OCULARO_CAMERA and the imaging library,
// turns the command line into UTF-16 and returns WinMain's result as the exit code.

#include "platform/types.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);

namespace platform {
// What main() does, for tests too: argv[1..] joined by spaces is the command line.
int RunEntry(int argc, char** argv);
}  // namespace platform
