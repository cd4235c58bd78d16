/*
 * Sends the camera driver's start, next-frame and stop requests one at a time, and can run a
 * single request on a separate thread. A StreamSession carries the state between calls:
 * StartSession clears it, each successful frame records the buffer now lent, and the next request
 * hands that buffer back. A PendingRequest is shared by its caller and its thread through a count
 * of holds, and whichever lets go last frees it. Failures come back as the Windows error code,
 * with 0 for success.
 */
#include "check/session.h"

#include <cstring>
#include <new>

#include "platform/kernel.h"

double NowMs() {
  // The counter's frequency is fixed while the system runs, so it is queried once and kept.
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Must be called right after the failed request, before another API call can overwrite the
// thread's last error.
static LONG LastStatus() { return static_cast<LONG>(GetLastError()); }

LONG StartSession(StreamSession* session, HANDLE driver, FormatSelector selector, DWORD interval) {
  memset(session, 0, sizeof *session);
  session->hDriver = driver;
  session->reply.dwSize = sizeof session->reply;
  StreamStartRequest start;
  start.dwSize = sizeof start;
  start.dwReserved0 = 0;
  start.dwSelector = selector;
  start.dwInterval = interval;
  start.dwParam1 = STREAM_START_PARAM1;
  start.dwParam2 = STREAM_START_PARAM2;
  start.dwReserved1 = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(driver, CAMREQ_START_STREAM, &start, sizeof start, nullptr, 0, &returned, nullptr)) {
    return LastStatus();
  }
  return 0;
}

LONG NextSessionFrameHandingBack(StreamSession* session, DWORD buffer) {
  FrameRequest request;
  request.dwSize = sizeof request;
  request.dwFlags = session->nRequests == 0 ? FRAME_REQUEST_FIRST : FRAME_REQUEST_NEXT;
  request.dwTimeout = FRAME_TIME_LIMIT;
  request.dwFrameBuffer = buffer;
  // Counted even if the request then fails, so a retry after a failed first request goes out as
  // FRAME_REQUEST_NEXT.
  ++session->nRequests;
  session->dwReturned = 0;
  if (!DeviceIoControl(session->hDriver, CAMREQ_NEXT_FRAME, &request, sizeof request, &session->reply,
                       sizeof session->reply, &session->dwReturned, nullptr)) {
    return LastStatus();
  }
  // Changed only on success. After a refused hand-back it still names the buffer really lent,
  // which CheckHandBack relies on to carry on with the stream.
  session->dwLent = session->reply.dwFrameBuffer;
  return 0;
}

LONG NextSessionFrame(StreamSession* session, double* took_ms) {
  const double start = NowMs();
  LONG status = NextSessionFrameHandingBack(session, session->dwLent);
  if (took_ms != nullptr) *took_ms = NowMs() - start;
  return status;
}

LONG StopSession(StreamSession* session) {
  session->dwLent = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(session->hDriver, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    return LastStatus();
  }
  return 0;
}

// The count is atomic, so exactly one side sees it reach 0. After this call the caller may not
// touch the request again.
static void ReleaseHold(PendingRequest* request) {
  if (--request->nRefs == 0) {
    request->~PendingRequest();
    LocalFree(request);
  }
}

static DWORD WINAPI PendingRequestThread(LPVOID param) {
  PendingRequest* request = static_cast<PendingRequest*>(param);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(request->hDriver, request->dwCode, request->fInput ? request->input : nullptr,
                            request->cbInput, request->cbOutput == 0 ? nullptr : request->output,
                            request->cbOutput, &returned, nullptr);
  request->dwError = ok ? 0 : GetLastError();
  request->dwReturned = returned;
  request->fOk = ok;
  request->dEndedMs = NowMs();
  ReleaseHold(request);
  return 0;
}

PendingRequest* SendPendingRequest(HANDLE driver, DWORD code, const void* in, DWORD in_size, DWORD out_size) {
  void* block = LocalAlloc(LPTR, sizeof(PendingRequest));
  if (block == nullptr) return nullptr;
  PendingRequest* request = new (block) PendingRequest();
  request->hDriver = driver;
  request->dwCode = code;
  request->cbInput = in_size < PENDING_IO_ROOM ? in_size : PENDING_IO_ROOM;
  request->fInput = in != nullptr;
  if (in != nullptr) memcpy(request->input, in, request->cbInput);
  request->cbOutput = out_size < PENDING_IO_ROOM ? out_size : PENDING_IO_ROOM;
  // Both holds are taken before the thread exists, because it may finish and drop its own before
  // CreateThread even returns.
  request->nRefs = 2;
  request->hThread = CreateThread(nullptr, 0, PendingRequestThread, request, 0, nullptr);
  // No thread will drop the second hold, so the block is freed here directly instead of through
  // ReleaseHold.
  if (request->hThread == nullptr) {
    request->~PendingRequest();
    LocalFree(request);
    return nullptr;
  }
  return request;
}

// Waits for the thread itself to end, so after TRUE the result fields are complete and no longer
// change. With ms at 0 it only looks.
BOOL WaitForPendingRequest(PendingRequest* request, DWORD ms) {
  return WaitForSingleObject(request->hThread, ms) == WAIT_OBJECT_0;
}

void ReleasePendingRequest(PendingRequest* request) {
  // Closing the handle does not stop the thread; a request still running keeps its block through
  // the thread's own hold.
  CloseHandle(request->hThread);
  ReleaseHold(request);
}
