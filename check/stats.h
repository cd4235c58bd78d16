#pragma once
// Statistics of one measured stream: frames, the measured rate and its spread, bytes per frame,
// frames that do not decode and why, bytes after the frames' end, time-outs, and the first
// frame's latency.

#include "check/frames.h"
#include "platform/types.h"

#define STREAM_LABEL_CHARS 64

struct StreamStats {
  char szLabel[STREAM_LABEL_CHARS];  // "160x120 30fps"
  WORD wFrameIndex;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwInterval;  // as asked for (100-ns units), STREAM_INTERVAL_NONE when none was
  DWORD nAsked;      // frames asked for
  DWORD nFrames;     // frames that arrived
  double dFps;       // (frames - 2) / time from the second frame to the last; 0 below 2 frames
                     // (with 2 frames, from the first: the one gap there is)
  double dGapMeanMs;
  double dGapStdDevMs;  // spread of the time between frames
  double dGapMinMs;
  double dGapMaxMs;
  DWORD dwBytesMin;
  DWORD dwBytesMedian;
  DWORD dwBytesMax;
  DWORD anVerdicts[FRAME_VERDICTS];  // frames per verdict (FRAME_GOOD counts the good ones)
  // Frames with bytes after their end-of-image marker (cameras pad frames; not a fault), and
  // those bytes: in all, and the most after one frame.
  DWORD nTrailingFrames;
  ULONGLONG qwTrailingBytes;
  DWORD dwTrailingMax;
  DWORD nTimeouts;       // next-frame requests that ended with WAIT_TIMEOUT
  double dFirstFrameMs;  // from the start request to the first frame; 0 without one
};

// Fills the rate, gap and byte figures from the arrival times (milliseconds, in order) and the
// lengths of count frames. Rate and gaps are those from the second frame on (from the first
// with only 2 frames). The other fields are left as they are.
void ComputeStreamStats(const double* arrival_ms, const DWORD* lengths, DWORD count, StreamStats* stats);

// Counts one frame's verdict and its bytes after the end.
void CountFrameVerdict(const FrameVerdict* verdict, StreamStats* stats);

// A frame rate as text: at most two decimals, no trailing zeros ("30", "7.5", "29.97").
void FormatFps(double fps, char* text, DWORD chars);
// The frame rate an interval stands for (10^7 / interval); 0 for 0 and for STREAM_INTERVAL_NONE.
double IntervalFps(DWORD interval);

// One line of statistics: "30 frames, 30.01 fps (gap 33.3 ms, spread 0.4, 32.9 to 34.1), ...";
// frames with bytes after their end are named only when there are some.
void DescribeStreamStats(const StreamStats* stats, char* text, DWORD chars);
