#pragma once
// Links between the window system's own files (not for dialogs or controls).

#include "platform/internal.h"

namespace platform {

// window.cpp: frees the windows DestroyWindow took out of the registry (and their widgets).
void FreeRetiredWindows();
// message_queue.cpp: how many message handlers are running right now.
int DispatchDepth();

}  // namespace platform
