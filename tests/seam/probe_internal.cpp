// Program code that reaches behind the platform's public headers must not compile.
#include "platform/kernel/trace.h"
