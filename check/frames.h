#pragma once
// What becomes of one camera frame (or still) on the program's decode path. A stream frame is
// judged with the stream worker's own rule (JudgeLentFrame, with the sizes the camera offers and
// the format's largest frame): every frame the worker refuses fails, for the reason the worker
// gives. A frame the worker shows fails when it is not of its format's size (the worker stretches
// it into place), or when the decoder warned of damaged data it went past (the picture has a grey
// or garbled part then); its markers tell how: its data runs out
// before the end-of-image marker (truncated), something that is no marker segment follows its
// scan (damaged), or neither (decoder warning). Bytes after the end-of-image marker are counted,
// not judged.

#include "camera/camera.h"
#include "pipeline/frame_decode.h"
#include "platform/types.h"

// Verdicts. A refused frame gets the one of the worker's refusal (empty, too long, too short,
// first segment too long, wrong size, decoder error); a frame shown, one of the last three, or
// good.
#define FRAME_GOOD 0
#define FRAME_EMPTY 1            // first byte 0: the program skips it as a frame with nothing to show
#define FRAME_SHORT 2            // fewer than 6 bytes, or fewer than its dropped APPn first segment claims
#define FRAME_LONG_SEGMENT 3     // its first segment, an APPn segment the program drops, ends past byte 100
#define FRAME_DECODER_ERROR 4    // the imaging library made no picture of it (or a limit of its refused it)
#define FRAME_WRONG_SIZE 5       // another size than its format's (refused: a size no format offers)
#define FRAME_TRUNCATED 6        // the decoder warned, and the data runs out before the end-of-image marker
#define FRAME_DAMAGED 7          // the decoder warned, and after the scan comes no marker segment
#define FRAME_TOO_LONG 8         // longer than the format's largest frame: the program does not read it
#define FRAME_DECODER_WARNING 9  // the decoder warned of damaged data, the markers are in order
#define FRAME_VERDICTS 10

struct FrameVerdict {
  DWORD dwVerdict;
  HRESULT hr;  // the decode's status
  LONG lWidth;
  LONG lHeight;           // the picture's size, when there is one
  DWORD dwTrailingBytes;  // bytes after the end-of-image marker that ends its scan
  FrameReport report;     // what the decode path made of it: the refusal, the decoder's warnings
};

// A frame of the stream of format on the camera, judged as the stream worker judges it. Needs the
// imaging factory (InitImaging).
void InspectStreamFrame(const CameraDevice* dev, const FrameFormat* format, const BYTE* frame, DWORD length,
                        FrameVerdict* verdict);

// A still (or any frame without a stream): decoded as the worker decodes a frame, with no bound
// on its size, and it must come out at width x height. Needs the imaging factory.
void InspectFrame(const BYTE* frame, DWORD length, DWORD width, DWORD height, FrameVerdict* verdict);

// How a frame's markers end: FRAME_GOOD when the segments after SOI lead to a scan whose
// entropy-coded data ends in the end-of-image marker (further segments and scans in between are
// followed; bytes after the marker are not looked at), FRAME_TRUNCATED when the data runs out
// first, FRAME_DAMAGED when a marker segment is missing where one belongs (or one after the scan
// runs past the end).
DWORD FrameEnding(const BYTE* frame, DWORD length);
// The bytes after the end-of-image marker that ends a frame FrameEnding finds good; 0 otherwise.
DWORD FrameTrailingBytes(const BYTE* frame, DWORD length);

// "too short", "first segment too long", ... and the JSON keys "too_short", ...
const char* FrameVerdictText(DWORD verdict);
const char* FrameVerdictKey(DWORD verdict);

// One line about a verdict: a refused frame's as the stream worker words it ("decoder error: Bogus
// marker length", ...), "wrong size: decodes to 320x240, not 640x480" for a still, "decoder
// warning: Corrupt JPEG data: premature end of data segment", ...
void DescribeFrameVerdict(const FrameVerdict* verdict, DWORD width, DWORD height, char* text, DWORD chars);
