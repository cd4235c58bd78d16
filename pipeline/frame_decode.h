#pragma once
// Decoding camera frames with the imaging library, and drawing bitmaps.
//
// Each frame is completed with JpegPrefix in a fresh memory block, handed to a memory stream
// that owns the block, decoded into a new bitmap of the frame's size, and the stream, decoder
// and sink are released again: nothing is kept between frames.
//
// The library calls that decode and draw run under a fault guard: whatever the library throws
// is caught there, and the operation ends with the status it had recorded last.

#include <atomic>

#include "camera/camera.h"
#include "pipeline/jpeg_prefix.h"
#include "platform/imaging.h"
#include "platform/types.h"

// What the decoder reports about a frame.
struct FrameInfo {
  LONG lHeight;
  LONG lWidth;
  PixelFormat pixelFormat;
};
static_assert(sizeof(FrameInfo) == 12);

// Statuses of DecodeFrame besides the library's HRESULTs: DECODE_NO_MEMORY, and BAD_FRAME
// (pipeline/jpeg_prefix.h) for a first segment longer than 96 bytes or a frame too short.
#define DECODE_NO_MEMORY (-1)  // the block for the completed frame could not be allocated

// Decodes one camera frame of length bytes into a new bitmap (info, when given, receives the
// decoder's report once it has read the head). *bitmap is nullptr on every path
// that yields none; a bitmap handed out belongs to the caller. A status that is not negative
// does not by itself mean a bitmap: test *bitmap.
//   E_NOINTERFACE        no factory is held (g_pImagingFactory)
//   0, no bitmap         the frame is empty (its first byte is 0)
//   BAD_FRAME            the first segment, an APPn segment, ends past byte 100, or the frame has
//                        fewer than 6 bytes or fewer than that segment claims; the library is
//                        not called
//   DECODE_NO_MEMORY     no block for the completed frame
//   otherwise            the library's status (EndDecode's on a full decode)
HRESULT DecodeFrame(const BYTE* frame, DWORD length, IBitmapImage** bitmap, FrameInfo* info);

// How many times the pixels of the largest offered size a frame may have (DecodeOptions::pSizes).
#define DECODE_SIZE_BOUND_FACTOR 2u

// What the stream worker adds to a decode, to bound what one frame can cost.
struct DecodeOptions {
  IImagingFactory* pFactory;  // the factory to decode with (a reference the caller holds)
  // The frame sizes the camera offers. A frame whose header states more pixels than
  // DECODE_SIZE_BOUND_FACTOR times the largest of them has is damaged: BAD_FRAME, and no bitmap
  // is made. Frames of another shape pass (a camera on its side sends 480x640 in a 640x480
  // format; 1080p is often coded as 1088 rows). nSizes 0: no bound.
  const FrameSize* pSizes;
  DWORD nSizes;
  // Once this is non-zero, a decode under way is given up (its status is a failure and no
  // bitmap comes out). nullptr: never.
  const std::atomic<LONG>* plAbort;
};

// DecodeFrame with these options (nullptr: DecodeFrame itself).
HRESULT DecodeFrameWith(const DecodeOptions* options, const BYTE* frame, DWORD length, IBitmapImage** bitmap,
                        FrameInfo* info);

// ---- why a frame is not shown ------------------------------------------------------------------

// What became of a frame on the stream worker's way (FrameReport::dwRefusal), in the order the
// worker decides it: shown (decoded; the decoder may have warned), or refused, and why.
#define REFUSED_NONE 0     // decoded into a picture
#define REFUSED_EMPTY 1    // its first byte is 0: a frame with nothing to show, skipped
#define REFUSED_REPLY 2    // the next-frame reply did not fill its record: the frame is not read
#define REFUSED_LENGTH 3   // longer than the format's largest frame: not read
#define REFUSED_SHORT 4    // fewer than 6 bytes, or fewer than its dropped APPn segment claims
#define REFUSED_SEGMENT 5  // its first segment, an APPn segment, ends past byte 100
#define REFUSED_SIZE 6     // its header states over twice the pixels of the largest offered size
#define REFUSED_LIMIT 7    // past one of the imaging library's limits (dwLimit says which)
#define REFUSED_DECODE 8   // the library made no picture of it (decoder.szError says why, when it can)
#define REFUSED_STOPPED 9  // its decode was given up as the stream stopped

struct FrameReport {
  DWORD dwRefusal;            // REFUSED_NONE or one of the above
  HRESULT hr;                 // the status of the decode (BAD_FRAME for a frame not read)
  DWORD dwLength;             // the frame's length
  DWORD dwMaxLength;          // the format's largest frame (0: not said)
  DWORD dwReplyBytes;         // what the next-frame reply filled (sizeof(FrameReply) when whole)
  DWORD dwSplice;             // SpliceOffset, once the frame has 6 bytes
  FrameInfo info;             // what its header states, once the decoder has read it (zeros before)
  DWORD dwLimit;              // the ImageLimit* of REFUSED_LIMIT
  ImageDecodeReport decoder;  // the decoder's own: libjpeg's warnings (a shown frame may have some)
                              // and its error; zeros when no decoder was made or it keeps none
};

// DecodeFrameWith, with the report of what became of the frame (report->info holds what the
// header states even when the frame is refused for it).
HRESULT DecodeFrameReport(const DecodeOptions* options, const BYTE* frame, DWORD length,
                          IBitmapImage** bitmap, FrameReport* report);

// The stream worker's way with one frame a next-frame reply lent: refused unread when the reply
// filled fewer than sizeof(FrameReply) bytes (reply_bytes) or the frame is longer than max_length
// (the format's dwMaxFrameSize; 0: no bound), BAD_FRAME and no bitmap then; else
// DecodeFrameReport. The exerciser judges each frame with it too.
HRESULT JudgeLentFrame(const DecodeOptions* options, DWORD max_length, DWORD reply_bytes, const BYTE* frame,
                       DWORD length, IBitmapImage** bitmap, FrameReport* report);

// The sizes a stream's frames are held to (DecodeOptions::pSizes): those the camera offers
// (dev->offeredSizes) and the stream's own. sizes has room for STREAM_FRAME_SIZES; the count.
#define STREAM_FRAME_SIZES (CAMERA_OFFERED_SIZES + 1)
DWORD StreamFrameSizes(const CameraDevice* dev, const FrameFormat* format, FrameSize* sizes);

// Why a refused frame is not shown, in one phrase ("a short reply (12 of 16 bytes)", "wrong size:
// 640x480, not 160x120, over twice the pixels of the largest size the camera offers", "decoder
// error: Bogus marker length"):
// the same words wherever it is told. width x height is the size the stream runs at.
void DescribeFrameRefusal(const FrameReport* report, DWORD width, DWORD height, char* text, DWORD chars);

// Draws the whole bitmap scaled into dst on the device context. The caller keeps the bitmap.
// E_FAIL when the library faults before it reports any status.
HRESULT DrawBitmap(IBitmapImage* bitmap, HDC dc, const RECT* dst);

// DecodeFrame, then (with a bitmap) DrawBitmap, then releases the bitmap. The status is that of
// the last step performed.
HRESULT DecodeAndDraw(const BYTE* frame, DWORD length, HDC dc, const RECT* dst);
