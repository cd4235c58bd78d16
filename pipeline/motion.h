#pragma once
// The motion detector: how much of the picture changed between two decoded frames.
//
// Each pixel's brightness is ceil(0.072169 blue + 0.212671 red + 0.71516 green) in double
// precision, the additions made in a different order for the previous and the current frame;
// a pixel counts as changed when its brightness moved by more than 18. The walk uses an exact
// integer form of both formulas: the three weights times 10^6 are whole numbers, so the sum is
// exact, and the only colours where the double formulas round differently from the exact ceiling
// are greys, whose corrections are worked out from the formulas themselves when the program is
// built. (The tests check every one of the 2^24 colours.) The AVX2 walk first compares the two
// pixels' exact sums, which settles every pair but those whose brightness moves by about the step;
// it walks those exactly, and a row whose pairs are mostly such exactly throughout, with one
// division a pair: the current pixel's sum against a bound made of the previous pixel's brightness.

#include "pipeline/frame_decode.h"
#include "platform/imaging.h"
#include "platform/types.h"

// The sensitivity the stream worker uses: the threshold is 6 % of the pixels.
#define MOTION_SENSITIVITY 10u
// A pixel counts as changed when its brightness moves by more than this.
#define MOTION_PIXEL_STEP 18

// TRUE when more than width * height * sensitivity * 0.006 pixels changed between the previous
// and the current bitmap, over the rectangle (0, 0, width, height) of info. Both bitmaps stay
// the caller's. FALSE when the previous bitmap cannot be locked, and when the pixel format is
// not 24 bits a pixel (nothing is locked or walked then). When the current bitmap cannot be
// locked, the previous frame stands in for it: no change.
BOOL DetectMotion(IBitmapImage* current, IBitmapImage* previous, const FrameInfo* info, DWORD sensitivity);

// Brightness of one pixel by the previous frame's formula and by the current frame's.
LONG PreviousBrightness(BYTE blue, BYTE green, BYTE red);
LONG CurrentBrightness(BYTE blue, BYTE green, BYTE red);

// The walk over two frames' rows (3 bytes a pixel, blue, green, red; rows stride bytes apart):
// the number of changed pixels. MOTION_WALK_AUTO takes the widest the processor offers.
#define MOTION_WALK_AUTO 0u
#define MOTION_WALK_PORTABLE 1u
#define MOTION_WALK_AVX2 2u
#define MOTION_WALK_AVX512 3u  // AVX-512 F, BW, VBMI and VNNI
// TRUE when this processor can run the walk.
BOOL MotionWalkAvailable(DWORD walk);
// The brightness of count pixels by the previous frame's and by the current frame's formula, as
// the walk asked for computes them (so each walk's arithmetic can be checked colour by colour).
void MotionBrightness(const BYTE* pixels, LONG count, BYTE* previous, BYTE* current, DWORD walk);
// Counts with the walk asked for (MOTION_WALK_AUTO when that one is not available here). Zero or
// negative width or height: no pixels.
ULONGLONG CountChangedPixels(const BYTE* current, INT current_stride, const BYTE* previous,
                             INT previous_stride, LONG width, LONG height, DWORD walk);
