#pragma once
// Hooks for tests of the kernel services' users. Not for the program.

#include <functional>

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace platform {

// While set, LocalAlloc asks the hook first and fails (nullptr, ERROR_NOT_ENOUGH_MEMORY) when
// it returns true for the size asked for. nullptr removes it. The hook may be called from any
// thread.
void SetLocalAllocHook(std::function<bool(SIZE_T bytes)> fail);

// While set, CreateThread asks the hook first and fails (nullptr, no thread started) with the
// error number it returns, unless that is 0. nullptr removes it. The hook may be called from any
// thread.
void SetCreateThreadHook(std::function<DWORD()> fail);

}  // namespace platform
