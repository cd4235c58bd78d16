#pragma once
// Runs the built ocularo-check as a process, the way CI does: the camera from OCULARO_CAMERA,
// standard output to a file (not a terminal) or to a terminal of its own, the JSON report read
// back.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace checktest {

struct Ran {
  int exit_code = -1;   // the process's exit code; -1 when it did not exit normally
  bool killed = false;  // it ran past the time given and was killed
  std::string out;      // standard output
  std::string err;      // standard error
  nlohmann::json json;  // the --json report, when one was asked for and written
};

struct Setting {
  std::string name;
  const char* value;  // nullptr: unset
};

// Runs ocularo-check with args. camera is the OCULARO_CAMERA value (nullptr leaves it unset);
// settings change the environment further. With json, --json FILE is added and read back.
// kill_after_s (when not 0) bounds the run: a process still running then is killed.
Ran RunCheck(const char* camera, const std::vector<std::string>& args, bool json = true,
             const std::vector<Setting>& settings = {}, unsigned kill_after_s = 0);
// The same with standard output and standard error on a terminal (a pseudo-terminal) of its own.
Ran RunCheckOnTerminal(const char* camera, const std::vector<std::string>& args);

// A path named after the running test and name, in a folder of the test program's own that
// goes when the program ends.
std::string TempPath(const std::string& name);
// "sim:FILE" for a profile written to a file of the test's own.
std::string SimProfile(const std::string& json);

// The check lines of the text report ("\tcheck NAME: ..."): name, JSON result key, reason.
struct TextCheck {
  std::string name;
  std::string result;  // "ok", "fail", "warn", "not_supported"
  std::string reason;
};
std::vector<TextCheck> TextChecks(const std::string& out);

}  // namespace checktest
