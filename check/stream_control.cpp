// Controlling a stream: buffers handed back, a stop while a request waits, a start after a stop,
// and start/stop cycles through the program's own stream worker.

#include <cstdio>
#include <cstring>

#include "check/report.h"
#include "check/session.h"
#include "check/streaming.h"
#include "pipeline/stream.h"
#include "platform/kernel.h"

#define CYCLES 20u
// How long each cycle's stream runs before it is stopped; a start the driver refuses ends the
// worker's stream within it.
#define CYCLE_PAUSE_MS 20u
// How long a request stopped while it waits may take to return (the watch gives up on one that
// has not returned within its own limit).
#define STOPPED_REQUEST_MS 2000u
// Tries at catching a request while it waits (a frame may come before the stop is sent).
#define WAIT_TRIES 5
// How long the threads and handles of the cycles' workers get to go.
#define SETTLE_MS 2000u
#define SETTLE_POLL_MS 10u

// Starts a session and takes its first frame. 0, or the failing status with *what naming the step.
static LONG FirstFrame(CheckRun* run, const StreamTarget* target, StreamSession* session, const char** what) {
  *what = "the start request";
  LONG status = StartSession(session, run->pCamera->hDriver, TargetSelector(target), target->dwInterval);
  if (status != 0) return status;
  *what = "the first next-frame request";
  status = NextSessionFrame(session, nullptr);
  if (status != 0) StopSession(session);
  return status;
}

static void FailWith(CheckRun* run, const StreamTarget* target, const char* check, const char* what,
                     LONG status) {
  char reason[CHECK_REASON_CHARS];
  SessionFailure(status, what, reason, sizeof reason);
  ReportStreamCheck(run, target, check, CHECK_FAIL, "%s", reason);
}

void CheckHandBack(CheckRun* run, const StreamTarget* target) {
  if (SkippedForLostCamera(run, target, "hand-back")) return;
  StreamSession session;
  const char* what = nullptr;
  LONG status = FirstFrame(run, target, &session, &what);
  if (status != 0) return FailWith(run, target, "hand-back", what, status);
  const DWORD first = session.dwLent;
  status = NextSessionFrame(&session, nullptr);
  if (status != 0) {
    StopSession(&session);
    return FailWith(run, target, "hand-back", "handing back the lent buffer", status);
  }
  // The buffer just handed back, or (when the driver lends the same one again) an address it never lent.
  const BOOL again = first != session.dwLent;
  const DWORD wrong = again ? first : session.dwLent + 16;
  status = NextSessionFrameHandingBack(&session, wrong);
  if (status == 0) {
    StopSession(&session);
    ReportStreamCheck(run, target, "hand-back", CHECK_FAIL, "handing back 0x%08lX (%s) was accepted",
                      static_cast<unsigned long>(wrong), again ? "handed back already" : "never lent");
    return;
  }
  status = NextSessionFrame(&session, nullptr);
  StopSession(&session);
  if (status != 0)
    return FailWith(run, target, "hand-back", "handing back the lent buffer after a refused one", status);
  ReportStreamCheck(run, target, "hand-back", CHECK_OK, nullptr);
}

// How long to let a next-frame request wait before the stop: a third of the interval.
static DWORD WaitBeforeStop(const StreamTarget* target) {
  if (target->dwInterval == STREAM_INTERVAL_NONE) return 10;
  DWORD ms = target->dwInterval / 30000;
  return ms < 1 ? 1 : ms > 1000 ? 1000 : ms;
}

// How the waiting request came out once the stop was sent at stopped (it went out at sent). TRUE
// when that settled the check (reported); FALSE when it ended while the stop was on its way. One
// that does not return within the watch's limit loses the camera (check/session.h).
static BOOL JudgeStoppedRequest(CheckRun* run, const StreamTarget* target, PendingRequest* pending,
                                double sent, double stopped) {
  if (!WaitForPendingRequest(pending, STOPPED_REQUEST_MS)) {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                      "the waiting next-frame request had not returned %u ms after the stop",
                      STOPPED_REQUEST_MS);
    const double left = WatchLimit(FRAME_TIME_LIMIT) - (NowMs() - sent);
    if (!WaitForPendingRequest(pending, left > 0 ? static_cast<DWORD>(left) : 0)) {
      LoseCamera("the next-frame request", FRAME_TIME_LIMIT);
    }
    return TRUE;
  }
  if (pending->fOk && pending->dEndedMs > stopped) {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                      "the waiting next-frame request was given a frame after the stop");
  } else if (pending->fOk) {
    return FALSE;  // it ended while the stop was on its way: no telling which came first
  } else {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_OK, nullptr);
  }
  return TRUE;
}

// One try. TRUE when it settled the check (reported); FALSE when the frame came before the stop.
static BOOL TryStopWhileWaiting(CheckRun* run, const StreamTarget* target) {
  StreamSession session;
  const char* what = nullptr;
  LONG status = FirstFrame(run, target, &session, &what);
  if (status != 0) {
    FailWith(run, target, "stop while waiting", what, status);
    return TRUE;
  }
  FrameRequest request = {sizeof(FrameRequest), FRAME_REQUEST_NEXT, FRAME_TIME_LIMIT, session.dwLent};
  const double sent = NowMs();
  PendingRequest* pending = SendPendingRequest(run->pCamera->hDriver, CAMREQ_NEXT_FRAME, &request,
                                               sizeof request, sizeof(FrameReply));
  if (pending == nullptr) {
    StopSession(&session);
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL, "no thread for the waiting request");
    return TRUE;
  }
  Sleep(WaitBeforeStop(target));
  BOOL settled = TRUE;
  if (WaitForPendingRequest(pending, 0)) {  // it did not wait for the stop
    StopSession(&session);
    settled = !pending->fOk;  // the frame was quicker: another try
    if (settled) {
      char error[64];
      ErrorText(static_cast<LONG>(pending->dwError), error, sizeof error);
      ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                        "the next-frame request failed before the stop: %s", error);
    }
  } else if ((status = StopSession(&session)) != 0) {
    FailWith(run, target, "stop while waiting", "the stop request", status);
  } else {
    settled = JudgeStoppedRequest(run, target, pending, sent, NowMs());
  }
  ReleasePendingRequest(pending);
  return settled;
}

static void CheckRestart(CheckRun* run, const StreamTarget* target) {
  StreamSession session;
  const char* what = nullptr;
  LONG status = FirstFrame(run, target, &session, &what);
  if (status != 0) return FailWith(run, target, "restart", what, status);
  status = StopSession(&session);
  if (status != 0) return FailWith(run, target, "restart", "the stop request", status);
  ReportStreamCheck(run, target, "restart", CHECK_OK, nullptr);
}

void CheckStopWhileWaiting(CheckRun* run, const StreamTarget* target) {
  if (!SkippedForLostCamera(run, target, "stop while waiting")) {
    int tries = 0;
    while (tries < WAIT_TRIES && !TryStopWhileWaiting(run, target)) ++tries;
    if (tries == WAIT_TRIES) {
      ReportStreamCheck(run, target, "stop while waiting", CHECK_WARN,
                        "the next frame came before the stop each of %d times: no request was caught waiting",
                        WAIT_TRIES);
    }
  }
  // A request that never returned still holds the driver: a start now would race with it.
  if (SkippedForLostCamera(run, target, "restart")) return;
  CheckRestart(run, target);
}

static DWORD Threads() {
  DWORD count = 0;
  GetProcessThreadCount(GetCurrentProcess(), &count);
  return count;
}

static DWORD Handles() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

// Waits (up to SETTLE_MS) for the workers to end and the counts to come down to the ones given.
static void Settle(DWORD threads, DWORD handles) {
  for (DWORD waited = 0; waited < SETTLE_MS; waited += SETTLE_POLL_MS) {
    if (RunningStreamWorkers() == 0 && Threads() <= threads && Handles() <= handles) return;
    Sleep(SETTLE_POLL_MS);
  }
}

// The counts once whatever earlier checks left running has ended (up to SETTLE_MS): no worker
// runs and the thread count stays the same between two looks.
static void Baseline(DWORD* threads, DWORD* handles) {
  DWORD last = Threads();
  for (DWORD waited = 0; waited < SETTLE_MS; waited += SETTLE_POLL_MS) {
    Sleep(SETTLE_POLL_MS);
    const DWORD now = Threads();
    if (now == last && RunningStreamWorkers() == 0) break;
    last = now;
  }
  *threads = Threads();
  *handles = Handles();
}

// What the cycles came to: how many streams started, and the first start that did not work.
struct Cycles {
  DWORD nStarted;
  DWORD dwFirstFailed;  // its number, from 1; 0 when every start worked
  LONG lFirstStatus;    // its status: StartStream's, or the worker's exit code; 0 when it told none
};

// One cycle: a stream started through the stream worker, given CYCLE_PAUSE_MS, and stopped. TRUE
// when it started. A start is judged by its own status, as the worker leaves it: StartStream's
// status, then the worker's own outcome. A worker whose stream the driver does not start ends it
// by itself before it is stopped: with the format request's error as its exit code, or, when the
// start request or the first next-frame request is refused, by clearing fStreaming (the worker
// tells no error for that: *status stays 0).
static BOOL RunCycle(CameraDevice* dev, const StreamTarget* target, LONG* status) {
  const RECT natural = {0, 0, 0, 0};
  *status = StartStream(dev, nullptr, natural, 1, target->wFrameIndex, target->dwInterval);
  if (*status != 0 || dev->hWorker == nullptr) return FALSE;
  DWORD code = 0;
  const BOOL ended = WaitForSingleObject(dev->hWorker, CYCLE_PAUSE_MS) == WAIT_OBJECT_0;
  if (ended && GetExitCodeThread(dev->hWorker, &code)) *status = static_cast<LONG>(code);
  const BOOL streaming = dev->fStreaming;
  StopStream(dev);
  return !ended && streaming;
}

static void RunCycles(CheckRun* run, const StreamTarget* target, Cycles* cycles) {
  CameraDevice* dev = run->pCamera;
  const BOOL draw = dev->fDraw;
  SetDrawFlag(dev, FALSE);  // frames are pulled and handed back, nothing is decoded or drawn
  memset(cycles, 0, sizeof *cycles);
  for (DWORD cycle = 1; cycle <= CYCLES; ++cycle) {
    ReportProgress(run->pReport, "%s: start/stop cycle %lu of %u", target->szLabel,
                   static_cast<unsigned long>(cycle), CYCLES);
    LONG status = 0;
    if (RunCycle(dev, target, &status)) {
      ++cycles->nStarted;
    } else if (cycles->dwFirstFailed == 0) {
      cycles->dwFirstFailed = cycle;
      cycles->lFirstStatus = status;
    }
  }
  SetDrawFlag(dev, draw);
}

// A stream of the check's own after the cycles: its first frame, then the stop. 0, or the failing
// status with *what naming the step.
static LONG StreamAfterCycles(CheckRun* run, const StreamTarget* target, const char** what) {
  StreamSession session;
  LONG status = FirstFrame(run, target, &session, what);
  if (status == 0) StopSession(&session);
  return status;
}

// Not every start worked: how many did, and the first failure's error. When the worker told none,
// a start of the check's own says what the driver answers.
static void ReportFailedStarts(CheckRun* run, const StreamTarget* target, const Cycles* cycles) {
  char first[CHECK_REASON_CHARS];
  if (cycles->lFirstStatus != 0) {
    ErrorText(cycles->lFirstStatus, first, sizeof first);
  } else {
    const char* what = nullptr;
    const LONG status = StreamAfterCycles(run, target, &what);
    char after[CHECK_REASON_CHARS / 2] = "a stream of the check's own then started";
    if (status != 0) SessionFailure(status, what, after, sizeof after);
    snprintf(first, sizeof first,
             "the worker's stream ended by itself (it tells no error); after the cycles %s", after);
  }
  ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL,
                    "%lu of %u started, the first failure (start %lu): %s",
                    static_cast<unsigned long>(cycles->nStarted), CYCLES,
                    static_cast<unsigned long>(cycles->dwFirstFailed), first);
}

void CheckStartStopCycles(CheckRun* run, const StreamTarget* target) {
  if (SkippedForLostCamera(run, target, "start/stop cycles")) return;
  DWORD threads = 0, handles = 0;
  Baseline(&threads, &handles);
  Cycles cycles;
  RunCycles(run, target, &cycles);
  Settle(threads, handles);
  const DWORD workers = RunningStreamWorkers(), threads_after = Threads(), handles_after = Handles();
  if (cycles.nStarted < CYCLES) {
    ReportFailedStarts(run, target, &cycles);
  } else if (workers != 0) {
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL,
                      "%lu stream workers still running after %u cycles", static_cast<unsigned long>(workers),
                      CYCLES);
  } else if (threads_after > threads) {
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL, "%lu threads more than before %u cycles",
                      static_cast<unsigned long>(threads_after - threads), CYCLES);
  } else if (handles_after > handles) {
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL, "%lu handles more than before %u cycles",
                      static_cast<unsigned long>(handles_after - handles), CYCLES);
  } else {
    const char* what = nullptr;
    const LONG status = StreamAfterCycles(run, target, &what);
    if (status == SESSION_LOST) return FailWith(run, target, "start/stop cycles", what, status);
    if (status != 0) {
      char error[64];
      ErrorText(status, error, sizeof error);
      ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL, "after %u cycles %s failed: %s", CYCLES,
                        what, error);
      return;
    }
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_OK, nullptr);
  }
}
