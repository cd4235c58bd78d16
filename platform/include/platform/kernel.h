#pragma once
// Kernel services: last error, local heap, files, devices, threads, waits.
//
// Handles are opaque. A file handle is a POSIX descriptor; a device handle is an open
// session on a registered stream driver (see platform/driver.h); a thread handle keeps
// the thread's exit code until closed. Closing a thread handle does not stop the thread.
//
// Waiting on the user-interface thread (DeviceIoControl, WaitForSingleObject, Sleep): what
// other threads draw into a window's device context keeps reaching the screen within a few
// milliseconds, as if they drew on it directly; no message is dispatched meanwhile.

#include "platform/types.h"

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Local heap. LPTR gives a zero-filled block. LocalFree returns nullptr on success.
// LocalSize reports the size asked for (a memory stream over a block covers all of it).
// A failed allocation (also any block over 0xFFFFFFFF bytes) gives nullptr and last error 8.
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL block);
SIZE_T LocalSize(HLOCAL block);

// Files and devices.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// A registered device name ("CAM1:") opens that driver; an unregistered device-style
// name (letters, a digit, a colon) fails with ERROR_DEV_NOT_EXIST; any other name is a
// file path (UTF-16, converted to UTF-8). errno is mapped to the error numbers above.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, void* security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, void* overlapped);
BOOL ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, void* overlapped);
// Removes a file (a link goes itself, not what it names). A folder, a device or a pipe is not a
// file: FALSE with ERROR_ACCESS_DENIED, and it stays.
BOOL DeleteFileW(LPCWSTR name);
// Sends a request to the driver behind a device handle, synchronously. On failure
// returns FALSE with the driver's error number as the last error.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, void* overlapped);
BOOL CloseHandle(HANDLE handle);

// Threads.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID param);
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
HANDLE CreateThread(void* security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD thread_id);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
void Sleep(DWORD milliseconds);
DWORD GetTickCount();

#define WAIT_OBJECT_0 0u
#define WAIT_FAILED 0xFFFFFFFFu
// WAIT_TIMEOUT (258) when the object is not signalled in time.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// A steady counter of high resolution (it never goes back), and its ticks per second: the
// system's monotonic clock in nanoseconds, the clock V4L2 drivers stamp their frames with.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The process. GetCurrentProcess gives a pseudo-handle for the calling process that needs no
// closing; the two counts below take only that handle (any other: ERROR_INVALID_HANDLE).
HANDLE GetCurrentProcess();
// The handles open in the process: files, devices and threads not yet closed.
BOOL GetProcessHandleCount(HANDLE process, LPDWORD count);
// The platform's own: the threads the process runs at this moment, its main thread and those
// of the platform and of the drivers included.
BOOL GetProcessThreadCount(HANDLE process, LPDWORD count);
