#pragma once
// Hooks for tests: answering message boxes, and reaching the real widgets behind handles.
// Not for the program.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "../internal.h"  // stops program code
#include "platform/types.h"

class QWidget;

namespace platform {

struct MessageBoxRecord {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
};
// While set, MessageBoxW shows nothing: it records the box, calls the hook and returns
// what the hook returns (the button pressed). nullptr removes it.
void SetMessageBoxHook(std::function<int(const MessageBoxRecord&)> hook);

// The Qt widget behind a window or control, for driving it as a user would.
QWidget* WidgetOf(HWND window);
// Runs fn on the user-interface thread's loop after the current events (for acting
// inside a modal dialog's nested loop).
void PostToUi(std::function<void()> fn);
// Pumps the window system's events for up to ms milliseconds (tests only).
void PumpEvents(int ms);

// The screen side of a window's retained surface: how many times its client area has shown
// the surface changed since it last showed it (by the loop's repaints or by the present hook
// while the user-interface thread waits). Asked for on the user-interface thread; the count
// may be read on any thread. nullptr for a window without a surface.
std::shared_ptr<const std::atomic<int>> ShownSurfaceChanges(HWND window);

}  // namespace platform
