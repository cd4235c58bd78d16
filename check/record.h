#pragma once
// --record FILE: the frames of the first stream, each byte for byte as the driver lent it, back to
// back with nothing between them. That is a recorded MJPEG stream: OCULARO_CAMERA=replay:FILE
// plays it.

#include "check/check.h"
#include "platform/types.h"

// Creates the file (replacing one of that name) into run->pRecord. FALSE after one line on
// standard error.
BOOL OpenRecording(CheckRun* run, const char* path);
// Writes the frames and closes the file: only one stream is recorded. A failed write sets
// run->fRecordFailed after one line on standard error.
void RecordFrames(CheckRun* run, BYTE* const* frames, const DWORD* lengths, DWORD count);
// Closes a file no stream was written to.
void CloseRecording(CheckRun* run);
