// Program code that reaches an internal platform header by a path of its own must not compile.
#include "../../platform/kernel/trace.h"
