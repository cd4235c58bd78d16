/*
 * Puts a program name before the test's arguments, copied into static storage so that pointers the
 * parser keeps into them outlive the call.
 */
#include "tests/check/options_support.h"

namespace check_test {

int Parse(const std::vector<std::string>& args, CheckOptions* options) {
  static std::vector<std::vector<std::string>> kept;
  kept.push_back(args);
  kept.back().insert(kept.back().begin(), "ocularo-check");
  std::vector<char*> argv;
  for (std::string& a : kept.back()) argv.push_back(a.data());
  return ParseCheckOptions(static_cast<int>(argv.size()), argv.data(), options);
}

}  // namespace check_test
