#pragma once
// Blocking calls on a thread that shows windows.
//
// On the original device another thread's drawing reached the screen at once, also while the
// user-interface thread waited. Here only the user-interface thread may put pixels on screen,
// so the window system installs a present hook on that thread: a function that synchronously
// shows whatever other threads have drawn since, and dispatches no messages. The kernel's
// blocking calls made on a thread with a hook (DeviceIoControl, WaitForSingleObject, Sleep)
// wait in slices of kPresentSliceMs and call the hook between them; a driver request runs on
// the thread's request thread meanwhile, with the caller's last error carried there and back,
// so that its outcome is the same as if it had run on the caller. Other threads wait as before.

#include <chrono>
#include <functional>

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace platform {

// Longest time a blocked thread with a hook goes without presenting: well under the shortest
// frame interval a camera offers.
inline constexpr DWORD kPresentSliceMs = 8;

using PresentHook = void (*)();

// Installs the hook for the calling thread (nullptr removes it, and ends the thread's request
// thread once no request of its is under way). The kernel never calls it from within itself,
// so a hook that blocks does not present again.
void SetPresentHook(PresentHook hook);
// Whether the calling thread presents while it waits.
bool PresentsWhileBlocked();
// Calls the calling thread's hook (nothing without one).
void PresentNow();

// A wait of some milliseconds (INFINITE: no end) taken in slices.
class SlicedWait {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SlicedWait(DWORD milliseconds)
      : endless_(milliseconds == INFINITE), end_(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
  // The end of the next slice, never past the wait's.
  Clock::time_point SliceEnd() const {
    const Clock::time_point slice = Clock::now() + std::chrono::milliseconds(kPresentSliceMs);
    return (!endless_ && end_ < slice) ? end_ : slice;
  }
  bool Over() const { return !endless_ && Clock::now() >= end_; }

 private:
  bool endless_;
  Clock::time_point end_;
};

// Runs call on the calling thread, or, on a thread with a hook, on the thread's request thread
// while this one presents between slices until it is done. The request thread is made on the
// thread's first request and serves the next ones too; it ends when the hook is removed or
// when the thread ends, before the thread's end is told. The last error the caller had is
// call's to start from, and the last error call leaves is the caller's afterwards; an
// exception call throws reaches the caller, and so does one the hook throws, once call is
// done. When no request thread can be had, and for a call made from within the hook, call
// runs on the caller.
DWORD CallPresenting(const std::function<DWORD()>& call);

}  // namespace platform
