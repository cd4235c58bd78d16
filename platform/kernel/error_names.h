#pragma once
// The names of the platform's error numbers: ErrorName, declared in the public
// platform/diagnostics.h, is implemented in error_names.cpp.

#include "../internal.h"  // stops program code
#include "platform/diagnostics.h"
