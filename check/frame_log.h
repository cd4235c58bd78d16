#pragma once
// --frame-log FILE: one line for each frame of every measured stream, a JSON object a line (JSON
// lines), in the order they came; what `v4l2-ctl --verbose` prints of each frame, for a machine:
//
//   {"stream": "640x480 30fps", "index": 1, "sequence": 1, "timestamp": 75301234000,
//    "arrival": 75302456789, "bytes": 23277, "flags": 1280, "verdict": "ok", "reason": ""}
//
// (on one line). index counts the stream's frames from 1; sequence, timestamp and flags
// (FRAME_FLAG_..., check/frame_facts.h) are what the driver told of the frame, null when it told
// none; timestamp (its capture) and arrival (the program having it: its next-frame request done)
// are nanoseconds on the monotonic clock, so arrival - timestamp is its latency; verdict ("ok",
// "warn", "fail") and reason are the frame's own: its decode as the decode check judges it, and
// its sequence number and timestamp against the frame before's (check/frame_facts.h).

#include <cstdio>

#include "check/frame_facts.h"
#include "platform/types.h"

struct FrameLog {
  FILE* pFile;  // nullptr: no log
  const char* pszPath;
  FactWalk walk;
};

// Creates the file for the run, replacing one of that name. FALSE after one line on standard
// error.
BOOL StartFrameLog(const char* path);
// Opens the file for one stream's lines, appended; *log is zero-filled first. path nullptr (no
// --frame-log) leaves log->pFile nullptr, and so does a file that cannot be opened, after one
// line on standard error (FrameLogFailed tells it).
void OpenStreamLog(FrameLog* log, const char* path);
// One frame's line: its facts, its arrival (NowMs() milliseconds), its length and what its decode
// came to (a CHECK_ outcome and its reason, "" for OK). Nothing without a file.
void LogFrame(FrameLog* log, const char* stream, DWORD index, const FrameFacts* facts, double arrival_ms,
              DWORD bytes, DWORD decode_outcome, const char* decode_reason);
// Closes the stream's lines; a write that failed is said in one line on standard error.
void CloseStreamLog(FrameLog* log);
// Whether a stream's lines could not be written since StartFrameLog (the run ends with
// CHECK_EXIT_USAGE then).
BOOL FrameLogFailed();
