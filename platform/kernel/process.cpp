/*
 * Answers queries about the running process. Count queries accept only the value GetCurrentProcess
 * returns, and share one check that sets the last error. Counter and frequency go together: ticks
 * divided by frequency give seconds.
 */
#include "platform/kernel.h"
// The process's threads, and the performance counter: on Linux, the tasks in /proc/self/task
// and the steady clock.

#include <dirent.h>

#include <chrono>

#include "platform/kernel/handles.h"

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }  // the pseudo-handle, as on Windows

BOOL platform::CheckProcessCountQuery(HANDLE process, LPDWORD count) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Must match the unit QueryPerformanceCounter stores: readings 2,500,000 apart are 0.0025 s.
  frequency->QuadPart = 1000000000;  // nanoseconds
  return TRUE;
}

BOOL GetProcessThreadCount(HANDLE process, LPDWORD count) {
  if (!platform::CheckProcessCountQuery(process, count)) return FALSE;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DWORD n = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    // Each thread has an entry named by its number; this skips "." and "..". The calling thread is
    // counted too.
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(tasks);
  *count = n;
  return TRUE;
}
