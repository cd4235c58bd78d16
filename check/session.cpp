/*
 * Sends a stream's start, next-frame and stop requests to the driver so that one that never
 * returns cannot hold up its caller for good. Each request runs on a thread of its own with its
 * buffers in a heap block, while the caller waits for a limited time. When that runs out, the
 * camera is marked lost in g_watch, and session requests after that return SESSION_LOST without
 * reaching the driver. A session begins with StartSession, goes on with the NextSessionFrame
 * functions, which hand back the buffer lent last, and ends with StopSession.
 */
#include "check/session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/kernel.h"

// Counter ticks in a millisecond: a frequency of 10,000,000 a second gives 10,000.
static double TicksPerMs() {
  LARGE_INTEGER frequency = {};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart) / 1000.0;
}

// One scale for all threads, so a time taken on a request's thread can be set against one taken by
// its caller.
double NowMs() {
  static const double ticks_per_ms = TicksPerMs();  // made once, whichever thread asks first
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_ms;
}

// ---- the watch ----------------------------------------------------------------------------

#define LOST_TEXT_CHARS 160u

// Written once, by the thread that gives up on a request, before fLost is set; read after it.
struct RequestWatch {
  std::atomic<BOOL> fLost;
  // Requests that have returned, with success or an error; the run adds it to the report's
  // activity as a sign of life.
  std::atomic<DWORD> nAnswered;
  char szRequest[64];
  char szReason[LOST_TEXT_CHARS];
};
static RequestWatch g_watch;

// To be called before the first request of a run, while no other thread uses the watch.
void ResetRequestWatch() {
  g_watch.fLost = FALSE;
  g_watch.nAnswered = 0;
  g_watch.szRequest[0] = 0;
  g_watch.szReason[0] = 0;
}

// The margin lets the driver answer its own time-out before the watch gives up on it; a request
// without a limit gets a fixed one here.
DWORD WatchLimit(DWORD time_limit) {
  return time_limit == 0 ? WATCH_UNTIMED_MS : time_limit + WATCH_MARGIN_MS;
}

void LoseCamera(const char* request, DWORD time_limit) {
  // The first loss stands: later calls leave its texts alone, which other threads may be reading
  // by now.
  if (g_watch.fLost) return;
  const DWORD limit = WatchLimit(time_limit);
  char seconds[32];
  // Whole seconds are written without decimals: 5000 ms gives "5 s", 5500 ms gives "5.5 s".
  if (limit % 1000 == 0) {
    snprintf(seconds, sizeof seconds, "%lu s", static_cast<unsigned long>(limit / 1000));
  } else {
    snprintf(seconds, sizeof seconds, "%.1f s", limit / 1000.0);
  }
  snprintf(g_watch.szRequest, sizeof g_watch.szRequest, "%s", request);
  if (time_limit == 0) {
    snprintf(g_watch.szReason, sizeof g_watch.szReason, "%s did not return within %s", request, seconds);
  } else {
    snprintf(g_watch.szReason, sizeof g_watch.szReason, "%s did not return within %s (time-out %lu ms)",
             request, seconds, static_cast<unsigned long>(time_limit));
  }
  // Set last, since the readers below take the texts as complete once they see the flag.
  g_watch.fLost = TRUE;
}

BOOL CameraLost() { return g_watch.fLost; }
const char* LostCameraReason() { return g_watch.fLost ? g_watch.szReason : ""; }
const char* LostRequestName() { return g_watch.fLost ? g_watch.szRequest : ""; }
DWORD AnsweredRequests() { return g_watch.nAnswered; }

// ---- pending requests -----------------------------------------------------------------------

static void ReleaseHold(PendingRequest* request) {
  // The request's thread and its caller hold one reference each, and whichever lets go last
  // destroys the block. Neither may touch the request after its own release.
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
  // Read right after the call, before anything else on this thread can change the last error.
  request->dwError = ok ? 0 : GetLastError();
  request->dwReturned = returned;
  request->fOk = ok;
  request->dEndedMs = NowMs();
  // Counted for a late answer too, even when its caller has long given up.
  ++g_watch.nAnswered;
  ReleaseHold(request);
  return 0;
}

// SendPendingRequest with the output room holding out's bytes to start with (out nullptr: zeros),
// as a caller's reply buffer holds what the last reply left in it.
static PendingRequest* StartRequest(HANDLE driver, DWORD code, const void* in, DWORD in_size, const void* out,
                                    DWORD out_size) {
  void* block = LocalAlloc(LPTR, sizeof(PendingRequest));
  if (block == nullptr) return nullptr;
  PendingRequest* request = new (block) PendingRequest();
  request->hDriver = driver;
  request->dwCode = code;
  // Both sizes are cut to PENDING_IO_ROOM, the room in the block, and the driver is told the cut
  // size; a caller with more to pass needs that constant raised.
  request->cbInput = in_size < PENDING_IO_ROOM ? in_size : PENDING_IO_ROOM;
  request->fInput = in != nullptr;
  if (in != nullptr) memcpy(request->input, in, request->cbInput);
  request->cbOutput = out_size < PENDING_IO_ROOM ? out_size : PENDING_IO_ROOM;
  if (out != nullptr) memcpy(request->output, out, request->cbOutput);
  // Both holds are counted before the thread exists, because it may finish and release its own
  // before CreateThread returns.
  request->nRefs = 2;
  request->hThread = CreateThread(nullptr, 0, PendingRequestThread, request, 0, nullptr);
  if (request->hThread == nullptr) {
    // Saved over the clean-up, which could change it, as WatchedRequest reads the last error when
    // it gets nullptr. No thread has started, so the block is freed directly, past the count.
    const DWORD error = GetLastError();
    request->~PendingRequest();
    LocalFree(request);
    SetLastError(error);
    return nullptr;
  }
  return request;
}

PendingRequest* SendPendingRequest(HANDLE driver, DWORD code, const void* in, DWORD in_size, DWORD out_size) {
  return StartRequest(driver, code, in, in_size, nullptr, out_size);
}

// FALSE leaves the request pending, and the caller may wait for it again.
BOOL WaitForPendingRequest(PendingRequest* request, DWORD ms) {
  return WaitForSingleObject(request->hThread, ms) == WAIT_OBJECT_0;
}

// Closing the handle does not stop the thread. A request still pending keeps its block until the
// driver returns, so a late reply is written there and not into memory the caller has reused.
void ReleasePendingRequest(PendingRequest* request) {
  CloseHandle(request->hThread);
  ReleaseHold(request);
}

// ---- session requests -----------------------------------------------------------------------

// One session request, watched. in and out (out_size bytes, what the driver finds there and
// what it leaves) as DeviceIoControl takes them; time_limit is the one the request carries (0:
// none) and name its words for the watch ("the stop request"). 0 or the driver's error, with
// the bytes-returned in *returned and the session's dReturnedMs set; SESSION_LOST when the
// camera was lost before or is lost now.
static LONG WatchedRequest(StreamSession* session, DWORD code, const char* name, DWORD time_limit,
                           const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  *returned = 0;
  if (CameraLost()) return SESSION_LOST;
  PendingRequest* request = StartRequest(session->hDriver, code, in, in_size, out, out_size);
  if (request == nullptr) return static_cast<LONG>(GetLastError());
  if (!WaitForPendingRequest(request, WatchLimit(time_limit))) {
    // The caller's out has not been touched at this point.
    ReleasePendingRequest(request);
    LoseCamera(name, time_limit);
    return SESSION_LOST;
  }
  // Copied back for a failed request as well, so the caller sees what the driver left in the
  // buffer.
  if (out != nullptr) memcpy(out, request->output, request->cbOutput);
  *returned = request->dwReturned;
  session->dReturnedMs = request->dEndedMs;
  const LONG status = request->fOk ? 0 : static_cast<LONG>(request->dwError);
  ReleasePendingRequest(request);
  return status;
}

LONG StartSession(StreamSession* session, HANDLE driver, FormatSelector selector, DWORD interval) {
  // Clears the lent buffer and the request count, so the next frame request goes out as the first.
  // The reply's size is set here because the reply's bytes travel to the driver with that request.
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
  return WatchedRequest(session, CAMREQ_START_STREAM, "the start request", 0, &start, sizeof start, nullptr,
                        0, &returned);
}

// Asks for one frame and hands buffer back to the driver. room must hold at least a whole reply,
// as its head is copied into session->reply on success. On failure dwLent keeps its old value.
LONG NextSessionFrameInto(StreamSession* session, DWORD buffer, void* room, DWORD room_size,
                          double* took_ms) {
  FrameRequest request;
  request.dwSize = sizeof request;
  request.dwFlags = session->nRequests == 0 ? FRAME_REQUEST_FIRST : FRAME_REQUEST_NEXT;
  request.dwTimeout = FRAME_TIME_LIMIT;
  request.dwFrameBuffer = buffer;
  // Counted before the outcome is known, so FRAME_REQUEST_FIRST is sent once a session even if
  // that request fails.
  ++session->nRequests;
  const double start = NowMs();
  const LONG status = WatchedRequest(session, CAMREQ_NEXT_FRAME, "the next-frame request", FRAME_TIME_LIMIT,
                                     &request, sizeof request, room, room_size, &session->dwReturned);
  // Ends when the driver's call returned, not when this thread woke up: sent at 100.0 and returned
  // at 133.4 gives 33.4 ms. A failed request gives 0.
  if (took_ms != nullptr) *took_ms = status == 0 ? session->dReturnedMs - start : 0;
  if (status != 0) return status;
  if (room != &session->reply) memcpy(&session->reply, room, sizeof session->reply);
  session->dwLent = session->reply.dwFrameBuffer;
  return 0;
}

LONG NextSessionFrameHandingBack(StreamSession* session, DWORD buffer) {
  return NextSessionFrameInto(session, buffer, &session->reply, sizeof session->reply, nullptr);
}

// Hands back the buffer of the frame before, or 0 for the first, so that frame's data must be used
// or copied before this call.
LONG NextSessionFrame(StreamSession* session, double* took_ms) {
  return NextSessionFrameInto(session, session->dwLent, &session->reply, sizeof session->reply, took_ms);
}

LONG StopSession(StreamSession* session) {
  // Forgotten before the stop is sent, so no buffer is handed back afterwards even when the stop
  // fails or is lost.
  session->dwLent = 0;
  DWORD returned = 0;
  return WatchedRequest(session, CAMREQ_STOP_STREAM, "the stop request", 0, nullptr, 0, nullptr, 0,
                        &returned);
}
