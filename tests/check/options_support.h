#pragma once
// The command line as the exerciser's tests give it to ParseCheckOptions.

#include <string>
#include <vector>

#include "check/options.h"

namespace check_test {

// ParseCheckOptions on "ocularo-check" and args: its exit code. The options point into the
// arguments, as into main()'s: they are kept for the whole test.
int Parse(const std::vector<std::string>& args, CheckOptions* options);

}  // namespace check_test
