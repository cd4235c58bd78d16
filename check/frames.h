#pragma once
// What becomes of one camera frame (or still) on the program's decode path: it is completed and
// decoded with DecodeFrame, exactly as the stream worker does, and must come out as a picture of
// the size its format states. The decoder makes a picture of many a bad frame, the missing or
// damaged part grey or garbled; such a frame is told by its markers: its data runs out before
// the end-of-image marker (truncated), or something that is no marker segment follows its scan
// (damaged).

#include "platform/types.h"

// Verdicts, in the order they are looked for.
#define FRAME_GOOD 0
#define FRAME_EMPTY 1          // first byte 0: the program skips it as a frame with nothing to show
#define FRAME_SHORT 2          // fewer than 6 bytes, or fewer than its first segment claims
#define FRAME_LONG_SEGMENT 3   // the first segment ends past byte 100
#define FRAME_DECODER_ERROR 4  // the imaging library made no picture of it
#define FRAME_WRONG_SIZE 5     // a picture of another size than the format states
#define FRAME_TRUNCATED 6      // the data runs out before the end-of-image marker
#define FRAME_DAMAGED 7        // after the scan comes something that is no marker segment
#define FRAME_VERDICTS 8

struct FrameVerdict {
  DWORD dwVerdict;
  HRESULT hr;  // DecodeFrame's status
  LONG lWidth;
  LONG lHeight;  // the picture's size, when there is one
};

// Needs the imaging factory (InitImaging).
void InspectFrame(const BYTE* frame, DWORD length, DWORD width, DWORD height, FrameVerdict* verdict);

// How a frame's markers end: FRAME_GOOD when the segments after SOI lead to a scan whose
// entropy-coded data ends in the end-of-image marker (further segments and scans in between are
// followed; bytes after the marker are not looked at), FRAME_TRUNCATED when the data runs out
// first, FRAME_DAMAGED when a marker segment is missing where one belongs (or one after the scan
// runs past the end).
DWORD FrameEnding(const BYTE* frame, DWORD length);

// "too short", "first segment too long", ... and the JSON keys "too_short", ...
const char* FrameVerdictText(DWORD verdict);
const char* FrameVerdictKey(DWORD verdict);

// One line about a verdict: "decoder error 0x80004005", "decodes to 320x240, not 640x480", ...
void DescribeFrameVerdict(const FrameVerdict* verdict, DWORD width, DWORD height, char* text, DWORD chars);
