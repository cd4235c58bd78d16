#pragma once
// --record FILE: the frames of the first stream, each byte for byte as the driver lent it, back to
// back with nothing between them, and each frame's timing beside them in FILE.csv:
//
//   frame,bytes,sequence,capture_us,arrival_us
//   0,14909,90,1204,1342
//
// one line a frame, in order: its number from 0, its length in FILE, the driver's sequence
// number and capture timestamp (the monotonic clock, microseconds after the stream's start
// request; each empty when the driver gave none), and when the frame had come (the same clock
// and scale). FILE alone is a plain recorded MJPEG stream, which any MJPEG player shows;
// OCULARO_CAMERA=replay:FILE plays the two at the recorded pace (drivers/simcam/replay_source.h
// reads them).

#include "check/check.h"
#include "check/frame_facts.h"
#include "platform/types.h"

// What the exerciser kept of one measured stream once it stopped, for --record and --html.
struct CapturedStream {
  const char* pszLabel;  // "160x120 30fps"
  DWORD dwInterval;      // as asked for, STREAM_INTERVAL_NONE when none was
  DWORD nFrames;
  BYTE* const* ppFrames;     // each frame's bytes
  const DWORD* pcbFrames;    // and length
  const double* pArrivalMs;  // when each came: milliseconds after the start request
  const FrameFacts* pFacts;  // what the driver told of each (all zero: nothing); nullptr: none asked for
  double dStartedMs;         // NowMs() at the start request
};

// A capture timestamp as microseconds after the start request (whole microseconds, rounded down).
LONGLONG CaptureMicroseconds(const CapturedStream* stream, ULONGLONG timestamp_ns);

// Creates FILE and FILE.csv (replacing files of those names) into run->pRecord and
// run->pRecordTiming. FALSE after one line on standard error.
BOOL OpenRecording(CheckRun* run, const char* path);
// Writes the stream and closes the files: only one stream is recorded. A failed write sets
// run->fRecordFailed after one line on standard error.
void RecordStream(CheckRun* run, const CapturedStream* stream);
// Closes files no stream was written to.
void CloseRecording(CheckRun* run);
