#include "platform/kernel.h"
// The calling thread's last error.

namespace {

thread_local DWORD t_last_error = 0;

}  // namespace

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }
