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

// What the stream worker adds to a decode, to bound what one frame can cost.
struct DecodeOptions {
  IImagingFactory* pFactory;  // the factory to decode with (a reference the caller holds)
  // The frame sizes the camera offers. A frame whose header states a size that none of them
  // holds (wider or taller than each) is damaged: BAD_FRAME, and no bitmap is made. nSizes 0:
  // no bound.
  const FrameSize* pSizes;
  DWORD nSizes;
  // Once this is non-zero, a decode under way is given up (its status is a failure and no
  // bitmap comes out). nullptr: never.
  const std::atomic<LONG>* plAbort;
};

// DecodeFrame with these options (nullptr: DecodeFrame itself).
HRESULT DecodeFrameWith(const DecodeOptions* options, const BYTE* frame, DWORD length, IBitmapImage** bitmap,
                        FrameInfo* info);

// Draws the whole bitmap scaled into dst on the device context. The caller keeps the bitmap.
// E_FAIL when the library faults before it reports any status.
HRESULT DrawBitmap(IBitmapImage* bitmap, HDC dc, const RECT* dst);

// DecodeFrame, then (with a bitmap) DrawBitmap, then releases the bitmap. The status is that of
// the last step performed.
HRESULT DecodeAndDraw(const BYTE* frame, DWORD length, HDC dc, const RECT* dst);
