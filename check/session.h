#pragma once
// Streams driven by hand, request by request, with the stream worker's own layouts: the start
// request (28, 0, selector, interval, 5, 512, 0), next-frame requests (16, 8 first and 10 after,
// the 10000 ms time limit, the buffer handed back) into one reply reused for the whole stream,
// and the stop request. Also a request sent on a thread of its own, for a caller that must not
// wait for it.
//
// Every session request is watched: it goes out on a thread of its own and is waited for as long
// as its own time limit and WATCH_MARGIN_MS, or WATCH_UNTIMED_MS when it carries none (the start
// and the stop request). One that has not returned by then is given up on, and the camera is
// lost for the rest of the run: the request's thread is left inside the driver (one that never
// answers never lets it end; should it end, it frees what it holds), and no session sends the
// camera anything more, since a driver stuck in one request may well hold up the next. Each
// session call then fails at once with SESSION_LOST.

#include <atomic>

#include "camera/camera.h"
#include "platform/types.h"

#define WATCH_MARGIN_MS 2000u
#define WATCH_UNTIMED_MS 5000u
// The status of a session call once the camera is lost (no error number of a driver's).
#define SESSION_LOST 0x20000001L

struct StreamSession {
  HANDLE hDriver;
  FrameReply reply;
  DWORD dwLent;        // the buffer lent by the last reply, 0 when none is
  DWORD dwReturned;    // bytes-returned of the last next-frame request
  DWORD nRequests;     // next-frame requests sent since the start
  double dReturnedMs;  // NowMs() when the last request returned
};

// Sends the start request. 0 or the driver's error.
LONG StartSession(StreamSession* session, HANDLE driver, FormatSelector selector, DWORD interval);
// Sends a next-frame request handing back the buffer lent last (none on the first request).
// 0 or the driver's error; on success the reply names the frame, and *took_ms (when given)
// is how long the request took.
LONG NextSessionFrame(StreamSession* session, double* took_ms);
// The same, handing back the buffer given instead (to try a wrong hand-back). On success the new
// frame is the one lent.
LONG NextSessionFrameHandingBack(StreamSession* session, DWORD buffer);
// The next-frame request beneath both, handing back buffer, with room_size bytes of reply room at
// room (a FrameReply or more; the driver finds room's bytes there). On success the reply is the
// room's first bytes, the frame it names is the one lent, dwReturned says how much of the room
// the driver filled, and *took_ms (when given) is how long the request took; else *took_ms is 0.
LONG NextSessionFrameInto(StreamSession* session, DWORD buffer, void* room, DWORD room_size, double* took_ms);
// Sends the stop request; nothing is lent afterwards. 0 or the driver's error.
LONG StopSession(StreamSession* session);

// The frame the reply names (the driver keeps its buffers below 4 GiB).
inline const BYTE* SessionFrame(const StreamSession* session) {
  return reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(session->reply.dwFrameBuffer));
}

// Milliseconds on the performance counter.
double NowMs();

// The watch. A run starts it afresh: no camera lost, no request answered.
void ResetRequestWatch();
// How long a request with this time limit of its own (0: none) is waited for.
DWORD WatchLimit(DWORD time_limit);
// Gives up on the camera: request ("the next-frame request") did not return within
// WatchLimit(time_limit). The first word stands; a later one is not kept.
void LoseCamera(const char* request, DWORD time_limit);
BOOL CameraLost();
// "the next-frame request did not return within 12 s (time-out 10000 ms)", "the start request
// did not return within 5 s"; "" while the camera is not lost.
const char* LostCameraReason();
// "the next-frame request"; "" while the camera is not lost.
const char* LostRequestName();
// Requests that have returned since the watch was reset, session and pending requests alike:
// the run's sign of life.
DWORD AnsweredRequests();

// A request on a thread of its own. The caller waits for it as long as it likes and lets go;
// a request given up on still ends on its thread, which then frees it.
#define PENDING_IO_ROOM 1024u
struct PendingRequest {
  HANDLE hDriver;
  DWORD dwCode;
  BYTE input[PENDING_IO_ROOM];
  DWORD cbInput;
  BOOL fInput;  // an input buffer is given (also one of 0 bytes)
  BYTE output[PENDING_IO_ROOM];
  DWORD cbOutput;  // output room offered (0: no output buffer)
  BOOL fOk;        // the results, valid once it has ended
  DWORD dwError;
  DWORD dwReturned;
  double dEndedMs;  // NowMs() when DeviceIoControl returned
  HANDLE hThread;
  std::atomic<LONG> nRefs;  // the caller's hold and the thread's
};

// Starts a request with a copy of the input (at most PENDING_IO_ROOM bytes; in nullptr sends no
// input buffer) and out_size bytes of output room (at most PENDING_IO_ROOM; 0 sends no output
// buffer). nullptr when the thread cannot be made.
PendingRequest* SendPendingRequest(HANDLE driver, DWORD code, const void* in, DWORD in_size, DWORD out_size);
// TRUE when the request has ended within ms.
BOOL WaitForPendingRequest(PendingRequest* request, DWORD ms);
// Lets go of the request; one that has not ended frees itself when it does.
void ReleasePendingRequest(PendingRequest* request);
