// Program code that names an internal platform header must not compile: no include path of
// the program reaches it.
#include "platform/kernel/trace.h"
