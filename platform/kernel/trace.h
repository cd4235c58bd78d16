#pragma once
// Platform tracing on stderr, switched on by OCULARO_TRACE: a comma-separated list of
// subjects read once per process ("ioctl,msg"; "all" switches on every subject).
// Subjects: "ioctl" (every DeviceIoControl request), "msg", "msgbox" (the window system).

#include "platform/internal.h"

namespace platform {

// True when the subject is listed in OCULARO_TRACE.
bool TraceEnabled(const char* what);

}  // namespace platform
