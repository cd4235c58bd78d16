#pragma once
// The streaming checks of one frame size at one interval.

#include "camera/camera.h"
#include "check/check.h"
#include "check/stats.h"
#include "platform/types.h"

struct StreamTarget {
  const FrameFormat* pFormat;
  WORD wFrameIndex;                  // its place in the program's list, from 1 (what the program streams by)
  DWORD dwInterval;                  // STREAM_INTERVAL_NONE when the size offers none
  char szLabel[STREAM_LABEL_CHARS];  // "160x120 30fps"
};

inline FormatSelector TargetSelector(const StreamTarget* target) {
  return MakeFormatSelector(1, target->wFrameIndex);
}

// "frames", "decode" and "rate": --frames frames in a row, as the stream worker asks for them;
// each decoded once the stream has stopped (so that decoding never slows the stream down).
// The first stream of a run is what --record writes.
void CheckMeasuredStream(CheckRun* run, const StreamTarget* target);
// "hand-back": the lent buffer is taken back, a wrong one is refused and the stream goes on.
void CheckHandBack(CheckRun* run, const StreamTarget* target);
// "stop while waiting" and "restart": a stop while a next-frame request waits ends that request
// without a frame; a start right after works.
void CheckStopWhileWaiting(CheckRun* run, const StreamTarget* target);
// "start/stop cycles": 20 streams started and stopped in a row by the program's stream worker
// leave no worker, thread or handle behind, and the camera streams afterwards.
void CheckStartStopCycles(CheckRun* run, const StreamTarget* target);

// The rate judgement of a stream asked for at interval: the median of the gaps between the
// frames' arrivals (milliseconds, in order), within RATE_TOLERANCE of the interval's rate. At
// least RATE_MIN_GAPS gaps are needed (RATE_MIN_GAPS + 1 frames): with fewer frames the rate is
// "not judged (N frames)", a WARN. Returns the outcome with its reason (empty for OK), or
// CHECK_OUTCOMES when there is nothing to judge: no frame, or no interval asked for.
#define RATE_TOLERANCE 0.10
#define RATE_MIN_GAPS 10u
DWORD JudgeRate(const double* arrival_ms, DWORD frames, DWORD interval, char* reason, DWORD chars);

// What a failed session call says: "WHAT failed: error 31 ...", or, once the camera is lost,
// which request did not return and within what.
void SessionFailure(LONG status, const char* what, char* text, DWORD chars);
// Once the camera is lost (check/session.h), a check that would send it more is reported as
// skipped, a WARN naming the request that did not return. TRUE when it was.
BOOL SkippedForLostCamera(CheckRun* run, const StreamTarget* target, const char* what);

// ReportCheck for the streaming area under "LABEL WHAT".
void ReportStreamCheck(CheckRun* run, const StreamTarget* target, const char* what, DWORD outcome,
                       const char* reason_format, ...) __attribute__((format(printf, 5, 6)));
