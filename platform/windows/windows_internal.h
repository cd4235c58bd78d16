#pragma once
// Links between the window system's own files (not for dialogs or controls).

#include <string>

#include "../internal.h"  // stops program code
#include "platform/windows.h"

namespace platform {

class Window;

// window_registry.cpp: frees the windows DestroyWindow took out of the registry (and their
// widgets).
void FreeRetiredWindows();
// window_registry.cpp, for DestroyWindow: marks a window as being destroyed, and takes it out
// of the registry (Lookup no longer finds it; the next flush frees it).
void MarkDestroying(Window* window);
void RetireWindow(HWND window);
// window_classes.cpp: the registered window class named by name (or by its atom), copied out
// with the name as it was registered; false when there is none.
bool FindWindowClass(LPCWSTR name, WNDCLASSW* out, std::u16string* class_name);
// message_queue.cpp: how many message handlers are running right now.
int DispatchDepth();
// message_queue.cpp, for the present hook: the user-interface thread is waiting, so what the
// user does meanwhile stays with Qt until the next loop takes it.
void NoteEventsHeldByWait();
// message_queue.cpp: hands what Qt holds since such a wait to the windows now, before the
// caller changes them (a modal loop disables its owner); nothing when no wait came since Qt's
// events were last taken.
void DeliverEventsHeldByWait();

}  // namespace platform
