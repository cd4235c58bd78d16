#pragma once
// The process's own command-line options, read by main() before anything starts: --help and
// --version answer and end the process; any other option (a "-" or "--" followed by a letter)
// is refused. Everything else on the command line is the program's, which reads only its
// frame-size number from it ("3"; "-1" is a number too).

#include <cstdio>
#include <optional>
#include <string>

// "ocularo VERSION", from the project's version.
std::string VersionText();

// What --help prints: the command line, the platform's settings with their forms, the exit codes.
std::string UsageText();

// Reads argv[1..]: std::nullopt when the program is to run; otherwise the exit code the
// process ends with, after the first option found was answered on out (--help, --version:
// 0) or refused with one line on err (kRefusedExitCode, 2).
std::optional<int> HandleProcessOptions(int argc, char** argv, std::FILE* out, std::FILE* err);
