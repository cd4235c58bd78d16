// The process's main(): the platform's entry runs the program's WinMain.

#include "platform/entry.h"

int main(int argc, char** argv) { return platform::RunEntry(argc, argv); }
