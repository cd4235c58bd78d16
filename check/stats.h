#pragma once
// Statistics of one measured stream: frames, the measured rate and its spread, bytes per frame,
// frames that do not decode and why, bytes after the frames' end, time-outs, the first frame's
// latency, and what the driver told of the frames: frames dropped and miscounted, the device's
// own rate and intervals, and the latency from capture.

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

  // From what the driver told of each frame (check/frame_facts.h); 0 where it told nothing.
  DWORD nFactFrames;  // frames whose reply told facts
  DWORD nSequenced;   // frames with a sequence number
  DWORD dwFirstSequence;
  DWORD dwLastSequence;
  DWORD nDropped;    // sequence numbers missing between frames: frames lost
  DWORD nGaps;       // places where some were missing
  DWORD dwFirstGap;  // the frame (from 1) after the first gap, 0 when none
  DWORD dwGapFrom;   // the sequence numbers either side of it
  DWORD dwGapTo;
  DWORD nRepeated;        // frames with the sequence number of the frame before
  DWORD nBack;            // frames with a lower one
  DWORD dwFirstMiscount;  // the first frame repeating or going back, 0 when none
  DWORD dwMiscountFrom;   // the sequence numbers before and at it
  DWORD dwMiscountTo;
  DWORD nStamped;        // frames with a capture timestamp
  DWORD nTimeRepeated;   // timestamps the same as the frame before's
  DWORD nTimeBack;       // timestamps before the frame before's
  DWORD dwFirstMistime;  // the first frame whose timestamp repeats or goes back, 0 when none
  double dMistimeMs;     // how far back it went (0 for a repeat)
  // The device's own rate, and the intervals between consecutive frames' timestamps.
  DWORD nIntervals;
  double dDeviceFps;  // 1000 / their mean; 0 without one
  double dIntervalMeanMs;
  double dIntervalStdDevMs;
  double dIntervalMinMs;
  double dIntervalMedianMs;
  double dIntervalP99Ms;
  double dIntervalMaxMs;
  // From capture (the timestamp) to the program having the frame (the next-frame request done).
  DWORD nLatencies;
  double dLatencyMedianMs;
  double dLatencyP99Ms;
  double dLatencyMaxMs;
};

// Sorts count values in place, smallest first.
void SortValues(double* values, DWORD count);
// The q-quantile (0 to 1) of count (1 or more) sorted values, between neighbours where it falls
// between them: q 0.5 is the median (the mean of the middle two for an even count).
double Quantile(const double* sorted, DWORD count, double q);
// The mean and standard deviation of count (1 or more) values.
void MeanAndSpread(const double* values, DWORD count, double* mean, double* stddev);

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
// frames with bytes after their end are named only when there are some. As much as fits into
// chars of room at text (ended with a 0; text may be nullptr with chars 0); the length of the whole
// line, whatever did not fit.
DWORD DescribeStreamStats(const StreamStats* stats, char* text, DWORD chars);
// The whole statistics line in a local block of its own (LocalFree it); nullptr with no memory.
char* StreamStatsLine(const StreamStats* stats);
