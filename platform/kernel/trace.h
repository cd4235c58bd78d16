#pragma once
// The platform's trace, switched on by OCULARO_TRACE: a comma-separated list read once per
// process. Items:
//   ioctl      every DeviceIoControl request, with its decoded input and reply
//   msg        every message dispatched (the window system)
//   msgbox     every message box's caption and text
//   v4l2       every ioctl (and open, close, mmap) of the V4L2 camera driver; drivers reach the
//              trace through platform/driver.h
//   all        every subject
//   file:PATH  (or FILE:PATH) the lines go to the file PATH, truncated first, instead of standard
//              error; PATH runs to the next comma. Given alone it traces every subject.
// Blanks around items and empty items are left out.
//
// Every line is "<ms since the process started, 3 decimals> <thread> <subject> <text>", written
// whole in one call, so lines from several threads never mix. Threads are named where the
// platform starts them: "ui" for the one that runs the program's entry, "thread-N" for the
// thread CreateThread made with id N; another thread is "main" when it is the process's first
// one and "other" otherwise.

#include <string>
#include <string_view>

#include "../internal.h"  // stops program code

namespace platform {

// True when the subject is listed in OCULARO_TRACE (or "all" is).
bool TraceEnabled(const char* subject);

// Writes one line of the subject's trace (text without the line break). Callers check
// TraceEnabled first. A line there is no memory for is left out.
void WriteTraceLine(const char* subject, std::string_view text) noexcept;

// Names the calling thread in its trace lines (at most 15 characters are kept).
void SetTraceThreadName(const char* name);
// The calling thread's name in the trace.
const char* TraceThreadName();

// Checks a value of OCULARO_TRACE (nullptr: unset). Empty when the trace understands all of
// it; otherwise one line naming the variable, the value and the forms accepted.
std::string TraceSettingError(const char* value);

// True when every subject in the value (an OCULARO_TRACE setting; nullptr: unset) is one of
// those above; else false with the refusal's one line in *error.
bool CheckTraceSetting(const char* value, std::string* error);

}  // namespace platform
