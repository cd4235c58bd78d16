// Robustness: requests the program never sends on purpose must be refused with an error status,
// never answered with success: next-frame requests handing back a frame-buffer pointer that was
// not lent, requests whose input is zero bytes long, and request codes the driver does not have.
// Each is sent on a thread of its own, so that a driver that never answers cannot hold up the run.
// The bad pointers go to a stream of the session's own: should one of its requests not return,
// the camera is lost (check/session.h), the check says which request, and the checks after it are
// skipped.

#include <cstdio>
#include <cstring>

#include "check/check.h"
#include "check/report.h"
#include "check/session.h"
#include "check/streaming.h"
#include "platform/kernel.h"

// How long a refused request may take.
#define REFUSAL_MS (FRAME_TIME_LIMIT + 2000u)

// Sends one request. TRUE when it ended with an error status; FALSE with the problem otherwise.
static BOOL Refused(CheckRun* run, DWORD code, const void* in, DWORD in_size, DWORD out_size, char* problem,
                    DWORD chars, const char* what) {
  PendingRequest* request = SendPendingRequest(run->pCamera->hDriver, code, in, in_size, out_size);
  if (request == nullptr) {
    snprintf(problem, chars, "%s: no thread to send it on", what);
    return FALSE;
  }
  BOOL refused = FALSE;
  if (!WaitForPendingRequest(request, REFUSAL_MS)) {
    snprintf(problem, chars, "%s: no answer within %u ms", what, REFUSAL_MS);
  } else if (request->fOk) {
    snprintf(problem, chars, "%s was answered with success", what);
  } else {
    refused = TRUE;
  }
  ReleasePendingRequest(request);
  return refused;
}

// A next-frame request handing back buffer, as the stream worker words it.
static BOOL HandBackRefused(CheckRun* run, DWORD flags, DWORD buffer, char* problem, DWORD chars) {
  FrameRequest request = {sizeof(FrameRequest), flags, FRAME_TIME_LIMIT, buffer};
  char what[96];
  snprintf(what, sizeof what, "a next-frame request handing back 0x%08lX",
           static_cast<unsigned long>(buffer));
  return Refused(run, CAMREQ_NEXT_FRAME, &request, sizeof request, sizeof(FrameReply), problem, chars, what);
}

// The bad pointers: one before anything is lent, then inside and far outside the lent buffer.
static BOOL BadPointersRefused(CheckRun* run, StreamSession* session, char* problem, DWORD chars) {
  if (!HandBackRefused(run, FRAME_REQUEST_FIRST, 0x00001000u, problem, chars)) return FALSE;
  LONG status = NextSessionFrame(session, nullptr);
  if (status != 0) {
    char failure[128];
    SessionFailure(status, "the next-frame request", failure, sizeof failure);
    snprintf(problem, chars, "the first frame after a refused hand-back did not come: %s", failure);
    return FALSE;
  }
  const DWORD lent = session->dwLent;
  if (!HandBackRefused(run, FRAME_REQUEST_NEXT, lent + 1, problem, chars)) return FALSE;
  if (!HandBackRefused(run, FRAME_REQUEST_NEXT, 0xFFFFFFF0u, problem, chars)) return FALSE;
  return TRUE;
}

static void CheckBadPointer(CheckRun* run) {
  const FrameFormat* format = nullptr;
  for (DWORD i = 0; i < run->nFormats && format == nullptr; ++i) {
    if (run->formats[i].wFormatType == FRAME_FORMAT_MJPEG) format = &run->formats[i];
  }
  if (format == nullptr) {
    ReportCheck(run->pReport, AREA_ROBUSTNESS, "bad frame-buffer pointer", CHECK_NOT_SUPPORTED,
                "no Motion-JPEG size to stream");
    return;
  }
  StreamSession session;
  LONG status = StartSession(&session, run->pCamera->hDriver, MakeFormatSelector(1, format->wFrameIndex),
                             format->nIntervals > 0 ? format->dwIntervals[0] : STREAM_INTERVAL_NONE);
  char problem[CHECK_REASON_CHARS] = "";
  if (status != 0) {
    char failure[128];
    SessionFailure(status, "the start request", failure, sizeof failure);
    snprintf(problem, sizeof problem, "no stream to try it on: %s", failure);
  } else {
    BadPointersRefused(run, &session, problem, sizeof problem);
    StopSession(&session);
  }
  ReportCheck(run->pReport, AREA_ROBUSTNESS, "bad frame-buffer pointer",
              problem[0] == 0 ? CHECK_OK : CHECK_FAIL, "%s", problem);
}

static void CheckZeroLengthInput(CheckRun* run) {
  static const DWORD kTakingInput[] = {CAMREQ_GET_FEATURE,  CAMREQ_SET_FEATURE, CAMREQ_VIDEO_FORMAT,
                                       CAMREQ_START_STREAM, CAMREQ_NEXT_FRAME,  CAMREQ_STILL_FORMATS,
                                       CAMREQ_STILL_IMAGE};
  BYTE input[PENDING_IO_ROOM];
  memset(input, 0, sizeof input);
  char problem[CHECK_REASON_CHARS] = "";
  for (DWORD code : kTakingInput) {
    char what[96];
    snprintf(what, sizeof what, "request 0x%08lX with a zero-length input", static_cast<unsigned long>(code));
    if (!Refused(run, code, input, 0, PENDING_IO_ROOM, problem, sizeof problem, what)) {
      if (code == CAMREQ_START_STREAM) {  // a stream started that way is stopped again
        DWORD returned = 0;
        DeviceIoControl(run->pCamera->hDriver, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned,
                        nullptr);
      }
      break;
    }
  }
  ReportCheck(run->pReport, AREA_ROBUSTNESS, "zero-length input", problem[0] == 0 ? CHECK_OK : CHECK_FAIL,
              "%s", problem);
}

static void CheckUnknownCode(CheckRun* run) {
  static const DWORD kUnknown[] = {CAMREQ_CODE(0x000), CAMREQ_CODE(0x103), CAMREQ_CODE(0x107),
                                   CAMREQ_CODE(0x10A), CAMREQ_CODE(0x111), CAMREQ_CODE(0xFFF),
                                   0x00220400u,        0x00000000u};
  BYTE input[64];
  memset(input, 0, sizeof input);
  char problem[CHECK_REASON_CHARS] = "";
  for (DWORD code : kUnknown) {
    char what[64];
    snprintf(what, sizeof what, "the unknown request code 0x%08lX", static_cast<unsigned long>(code));
    if (!Refused(run, code, input, sizeof input, PENDING_IO_ROOM, problem, sizeof problem, what)) break;
  }
  ReportCheck(run->pReport, AREA_ROBUSTNESS, "unknown request code", problem[0] == 0 ? CHECK_OK : CHECK_FAIL,
              "%s", problem);
}

// Once the camera is lost it is asked nothing more: the check is a WARN naming the request that
// did not return. TRUE when it was.
static BOOL SkippedOnceLost(CheckRun* run, const char* name) {
  if (!CameraLost()) return FALSE;
  ReportCheck(run->pReport, AREA_ROBUSTNESS, name, CHECK_WARN, "skipped: %s did not return",
              LostRequestName());
  return TRUE;
}

void CheckRobustness(CheckRun* run) {
  CheckBadPointer(run);
  if (!SkippedOnceLost(run, "zero-length input")) CheckZeroLengthInput(run);
  if (!SkippedOnceLost(run, "unknown request code")) CheckUnknownCode(run);
}
