// Controlling a stream: buffers handed back, a stop while a request waits, a start after a stop,
// and start/stop cycles through the program's own stream worker.

#include <cstdio>
#include <cstring>

#include "check/names.h"
#include "check/session.h"
#include "check/streaming.h"
#include "pipeline/stream.h"
#include "platform/kernel.h"

#define CYCLES 20u
#define CYCLE_PAUSE_MS 10u
// How long a request stopped while it waits may take to return, and how long to wait for one
// that does not before giving up on it.
#define STOPPED_REQUEST_MS 2000u
#define LOST_REQUEST_MS (FRAME_TIME_LIMIT + 2000u)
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
  char error[64];
  ErrorText(status, error, sizeof error);
  ReportStreamCheck(run, target, check, CHECK_FAIL, "%s failed: %s", what, error);
}

void CheckHandBack(CheckRun* run, const StreamTarget* target) {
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

// One try. TRUE when it settled the check (reported); FALSE when the frame came before the stop.
static BOOL TryStopWhileWaiting(CheckRun* run, const StreamTarget* target, BOOL* lost) {
  StreamSession session;
  const char* what = nullptr;
  LONG status = FirstFrame(run, target, &session, &what);
  if (status != 0) {
    FailWith(run, target, "stop while waiting", what, status);
    return TRUE;
  }
  FrameRequest request = {sizeof(FrameRequest), FRAME_REQUEST_NEXT, FRAME_TIME_LIMIT, session.dwLent};
  PendingRequest* pending = SendPendingRequest(run->pCamera->hDriver, CAMREQ_NEXT_FRAME, &request,
                                               sizeof request, sizeof(FrameReply));
  if (pending == nullptr) {
    StopSession(&session);
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL, "no thread for the waiting request");
    return TRUE;
  }
  Sleep(WaitBeforeStop(target));
  if (WaitForPendingRequest(pending, 0)) {  // it did not wait for the stop
    StopSession(&session);
    const BOOL came = pending->fOk;  // the frame was quicker: another try
    if (!came) {
      char error[64];
      ErrorText(static_cast<LONG>(pending->dwError), error, sizeof error);
      ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                        "the next-frame request failed before the stop: %s", error);
    }
    ReleasePendingRequest(pending);
    return !came;
  }
  status = StopSession(&session);
  const double stopped = NowMs();
  BOOL ended = WaitForPendingRequest(pending, STOPPED_REQUEST_MS);
  BOOL settled = TRUE;
  if (status != 0) {
    FailWith(run, target, "stop while waiting", "the stop request", status);
  } else if (!ended) {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                      "the waiting next-frame request had not returned %u ms after the stop",
                      STOPPED_REQUEST_MS);
    *lost = !WaitForPendingRequest(pending, LOST_REQUEST_MS);
  } else if (pending->fOk && pending->dEndedMs > stopped) {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_FAIL,
                      "the waiting next-frame request was given a frame after the stop");
  } else if (pending->fOk) {
    settled = FALSE;  // it ended while the stop was on its way: no telling which came first
  } else {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_OK, nullptr);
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
  BOOL lost = FALSE;
  int tries = 0;
  while (tries < WAIT_TRIES && !TryStopWhileWaiting(run, target, &lost)) ++tries;
  if (tries == WAIT_TRIES) {
    ReportStreamCheck(run, target, "stop while waiting", CHECK_WARN,
                      "the next frame came before the stop each of %d times: no request was caught waiting",
                      WAIT_TRIES);
  }
  // A request that never returned still holds the driver: a start now would race with it.
  if (lost) {
    ReportStreamCheck(run, target, "restart", CHECK_FAIL, "not tried: a next-frame request never returned");
    return;
  }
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

// Runs the cycles; 0, or the failing start's status with *cycle its number.
static LONG RunCycles(CheckRun* run, const StreamTarget* target, DWORD* cycle) {
  CameraDevice* dev = run->pCamera;
  const BOOL draw = dev->fDraw;
  SetDrawFlag(dev, FALSE);  // frames are pulled and handed back, nothing is decoded or drawn
  const RECT natural = {0, 0, 0, 0};
  LONG status = 0;
  for (*cycle = 1; *cycle <= CYCLES && status == 0; ++*cycle) {
    ReportProgress(run->pReport, "%s: start/stop cycle %lu of %u", target->szLabel,
                   static_cast<unsigned long>(*cycle), CYCLES);
    status = StartStream(dev, nullptr, natural, 1, target->wFrameIndex, target->dwInterval);
    if (status != 0) break;
    Sleep(CYCLE_PAUSE_MS);
    StopStream(dev);
  }
  SetDrawFlag(dev, draw);
  return status;
}

void CheckStartStopCycles(CheckRun* run, const StreamTarget* target) {
  DWORD threads = 0, handles = 0;
  Baseline(&threads, &handles);
  DWORD cycle = 0;
  LONG status = RunCycles(run, target, &cycle);
  Settle(threads, handles);
  const DWORD workers = RunningStreamWorkers(), threads_after = Threads(), handles_after = Handles();
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL, "start %lu of %u failed: %s",
                      static_cast<unsigned long>(cycle), CYCLES, error);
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
    StreamSession session;
    const char* what = nullptr;
    status = FirstFrame(run, target, &session, &what);
    if (status != 0) {
      char error[64];
      ErrorText(status, error, sizeof error);
      ReportStreamCheck(run, target, "start/stop cycles", CHECK_FAIL, "after %u cycles %s failed: %s", CYCLES,
                        what, error);
      return;
    }
    StopSession(&session);
    ReportStreamCheck(run, target, "start/stop cycles", CHECK_OK, nullptr);
  }
}
