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

// ReportCheck for the streaming area under "LABEL WHAT".
void ReportStreamCheck(CheckRun* run, const StreamTarget* target, const char* what, DWORD outcome,
                       const char* reason_format, ...) __attribute__((format(printf, 5, 6)));
