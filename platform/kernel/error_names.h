#pragma once
// The names of the platform's error numbers, for the trace.

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace platform {

// "ERROR_INVALID_PARAMETER" for 87, "WAIT_TIMEOUT" for 258, ...; nullptr for a number the
// platform has no name for.
const char* ErrorName(DWORD error);

}  // namespace platform
