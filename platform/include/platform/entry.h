#pragma once
// The process entry. The program defines WinMain; RunEntry sets up the window system and the
// imaging library, turns the command line into UTF-16 and returns WinMain's result as the
// exit code. The process's main() registers the stream drivers under their device names
// before it calls RunEntry (the platform knows no driver).

#include "platform/types.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);

namespace platform {
// What main() does, for tests too: argv[1..] joined by spaces is the command line. Before
// anything starts, a platform setting with a value the platform does not know (environment.h), or
// no display to start the window system on, ends it: one line on standard error, and
// kRefusedExitCode (2) is returned without WinMain having run.
int RunEntry(int argc, char** argv);
}  // namespace platform
