#pragma once
// The stream worker: a thread per streaming camera that starts the camera's stream, pulls the
// frames one after the other, decodes and draws each (comparing it with the one before while
// motion detection is on) and hands each buffer back with the next request, until fStreaming is
// cleared. StopStream (camera/camera.h) stops it.
//
// At most one worker runs per camera: starting a stream while one runs stops that one first.
// A worker that StopStream stops waiting for is cut off from the camera at once, whatever
// driver request of its is under way: from then on it sends no request, reads nothing of the
// camera record, draws nothing and leaves the imaging factory alone; it only releases what is
// its own and ends when that request returns. Cutting it off waits at the most for the frame it
// is drawing, never for one it decodes nor for the driver. A stream started on that camera meanwhile waits
// for it to end before its worker sends any request.

#include "camera/camera.h"
#include "platform/imaging.h"
#include "platform/types.h"

struct StreamWorker;

// What StartStream hands the worker. Allocated zero-filled by StartStream, freed by the worker
// as its first act.
struct StreamParams {
  CameraDevice* pDevice;
  WORD wFormatIndex;  // read together with wFrameIndex as one u32 they form the FormatSelector
  WORD wFrameIndex;
  DWORD dwInterval;  // 100-ns units, or STREAM_INTERVAL_NONE
  RECT rcPlacement;  // right and bottom 0: natural size, 20 pixels below left, top
  HDC hdc;
  StreamWorker* pWorker;  // the worker's hold on the camera (nullptr: never cut off)
};

// The motion text and where it goes relative to the placement.
#define MOTION_TEXT u"Motion Detected!"
#define MOTION_TEXT_CHARS 16u
#define MOTION_TEXT_DX 5
#define MOTION_TEXT_DY 2
// Where a natural-size picture goes below the placement's top-left corner.
#define PICTURE_DY 20

// Starts a worker streaming frame index frame_index of format format_index at the interval into
// the device context. A worker already running for the camera is stopped first. Returns 0
// (also when the driver is not open: nothing is started), ERROR_NOT_ENOUGH_MEMORY (8), or the
// last error when the thread cannot be created.
LONG StartStream(CameraDevice* dev, HDC hdc, RECT rcPlacement, WORD format_index, WORD frame_index,
                 DWORD interval);

// The worker's thread function. Exit code: -1 with no params; the error of the frame-format
// request when the camera does not know the frame size (no stream is started then); else 0
// (also when it was stopped while still waiting for a worker given up on).
DWORD WINAPI StreamThread(LPVOID param);

// What the worker does with one frame while motion detection is on: decode it, draw it into
// dest and, when a previous frame is held, compare the two (*motion gets the result); the frame
// is then held in place of the previous one, which is released. A frame that does not decode or
// draw changes neither *held nor *motion. (The worker itself decodes with the bounds of its
// stream, DecodeFrameWith, outside its lock.)
void DetectFrame(const BYTE* frame, DWORD length, HDC hdc, const RECT* dest, IBitmapImage** held,
                 BOOL* motion);

// Workers that have not ended yet, including any that StopStream stopped waiting for.
DWORD RunningStreamWorkers();
