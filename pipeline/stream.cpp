#include "pipeline/stream.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/motion.h"
#include "platform/gdi.h"
#include "platform/imaging.h"
#include "platform/kernel.h"

static_assert(offsetof(StreamParams, wFrameIndex) == offsetof(StreamParams, wFormatIndex) + 2);

// A worker's hold on its camera. The worker owns the block and frees it when it ends.
struct StreamWorker {
  CameraDevice* pDevice;    // compared, never followed, once the worker is cut off
  std::atomic<int> nState;  // WORKER_IDLE, WORKER_IN_REQUEST or WORKER_CUT_OFF
  std::atomic<LONG> lStop;  // set once the stream stops or the worker is cut off: a decode gives up
  StreamWorker* pNext;      // the list of running workers
};

// Idle: the worker may act on its camera, under the lock. In request: a driver request of its
// is under way, outside the lock. Cut off: StopStream stopped waiting and the camera is no
// longer the worker's; a request under way then is the last it sends.
#define WORKER_IDLE 0
#define WORKER_IN_REQUEST 1
#define WORKER_CUT_OFF 2

// Guards the list of workers and every step in which a worker acts on its camera record, the
// imaging factory or the device context. These steps are short (drawing one frame and comparing
// it with the one before at the most): driver requests, which may block as long as a driver
// likes, are sent outside the lock, and so is the decode of a frame, with a factory reference of
// the worker's own, which a stop gives up at once. Cutting a worker off takes the lock too, so
// once the cut is made no worker is half-way through such a step, and it never waits for a
// driver or a decode.
static std::mutex g_StreamLock;
static StreamWorker* g_pStreamWorkers = nullptr;

// Called by StopStream as it clears fStreaming: a frame the camera's workers are decoding is given
// up.
static void StopStreamDecodes(CameraDevice* dev) {
  g_StreamLock.lock();
  for (StreamWorker* worker = g_pStreamWorkers; worker != nullptr; worker = worker->pNext) {
    if (worker->pDevice == dev) worker->lStop = 1;
  }
  g_StreamLock.unlock();
}

// Called by StopStream when its wait for the worker ran out.
static void CutOffStreamWorkers(CameraDevice* dev) {
  g_StreamLock.lock();
  for (StreamWorker* worker = g_pStreamWorkers; worker != nullptr; worker = worker->pNext) {
    if (worker->pDevice == dev) {
      worker->nState = WORKER_CUT_OFF;
      worker->lStop = 1;
    }
  }
  g_StreamLock.unlock();
}

static StreamWorker* NewStreamWorker(CameraDevice* dev) {
  void* block = LocalAlloc(LPTR, sizeof(StreamWorker));
  if (block == nullptr) return nullptr;
  StreamWorker* worker = new (block) StreamWorker();
  worker->pDevice = dev;
  worker->nState = WORKER_IDLE;
  g_StreamLock.lock();
  worker->pNext = g_pStreamWorkers;
  g_pStreamWorkers = worker;
  g_StreamLock.unlock();
  return worker;
}

static void FreeStreamWorker(StreamWorker* worker) {
  if (worker == nullptr) return;
  g_StreamLock.lock();
  for (StreamWorker** link = &g_pStreamWorkers; *link != nullptr; link = &(*link)->pNext) {
    if (*link == worker) {
      *link = worker->pNext;
      break;
    }
  }
  g_StreamLock.unlock();
  worker->~StreamWorker();
  LocalFree(worker);
}

DWORD RunningStreamWorkers() {
  DWORD count = 0;
  g_StreamLock.lock();
  for (StreamWorker* worker = g_pStreamWorkers; worker != nullptr; worker = worker->pNext) ++count;
  g_StreamLock.unlock();
  return count;
}

// Whether the worker has been cut off from its camera (the lock is held). Every step on the
// camera is taken under the lock, and only while this is FALSE.
static BOOL CutOff(StreamWorker* worker) { return worker != nullptr && worker->nState == WORKER_CUT_OFF; }

// Around every driver request, sent without the lock: FALSE before it when the worker has been
// cut off (the request is not sent), FALSE after it when the cut came while it was under way.
static BOOL BeginRequest(StreamWorker* worker) {
  int idle = WORKER_IDLE;
  return worker == nullptr || worker->nState.compare_exchange_strong(idle, WORKER_IN_REQUEST);
}

static BOOL EndRequest(StreamWorker* worker) {
  int busy = WORKER_IN_REQUEST;
  return worker == nullptr || worker->nState.compare_exchange_strong(busy, WORKER_IDLE);
}

// A worker of the same camera that was cut off and has not ended yet (the lock is held).
static BOOL EarlierWorkerRunning(StreamWorker* worker) {
  if (worker == nullptr) return FALSE;
  for (StreamWorker* other = g_pStreamWorkers; other != nullptr; other = other->pNext) {
    if (other != worker && other->pDevice == worker->pDevice && other->nState == WORKER_CUT_OFF) return TRUE;
  }
  return FALSE;
}

LONG StartStream(CameraDevice* dev, HDC hdc, RECT rcPlacement, WORD format_index, WORD frame_index,
                 DWORD interval) {
  if (dev == nullptr) return ERROR_INVALID_PARAMETER;
  StreamParams* params = static_cast<StreamParams*>(LocalAlloc(LPTR, sizeof(StreamParams)));
  if (params == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (dev->hDriver == INVALID_HANDLE_VALUE) {
    LocalFree(params);
    return 0;
  }
  // One worker per camera.
  if (dev->hWorker != nullptr) StopStream(dev);

  StreamWorker* worker = NewStreamWorker(dev);
  if (worker == nullptr) {
    LocalFree(params);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  params->pDevice = dev;
  params->wFormatIndex = format_index;
  params->wFrameIndex = frame_index;
  params->dwInterval = interval;
  params->rcPlacement = rcPlacement;
  params->hdc = hdc;
  params->pWorker = worker;
  dev->pfnWorkerTimedOut = CutOffStreamWorkers;
  dev->pfnStreamStopping = StopStreamDecodes;

  dev->fStreaming = TRUE;
  HANDLE thread = CreateThread(nullptr, 0, StreamThread, params, 0, nullptr);
  if (thread == nullptr) {
    // No worker: the camera is not streaming.
    DWORD error = GetLastError();
    dev->fStreaming = FALSE;
    FreeStreamWorker(worker);
    LocalFree(params);
    return static_cast<LONG>(error);
  }
  dev->hWorker = thread;
  Sleep(0);  // let the worker get going
  return 0;
}

// What the worker works with while its stream runs.
struct StreamState {
  StreamParams params;                  // the worker's copy
  HANDLE hDriver;                       // the camera's driver, read once the earlier workers are out
  FrameFormat format;                   // of the chosen frame size
  RECT rcDest;                          // where the picture goes
  IBitmapImage* pHeld;                  // the previous frame while detecting motion
  BOOL fMotion;                         // the last comparison found motion
  IImagingFactory* pFactory;            // the worker's own reference to the stream's factory, or nullptr
  FrameSize sizes[STREAM_FRAME_SIZES];  // what the camera offers, and the chosen size
  DecodeOptions decode;                 // how the worker decodes: its factory, those sizes, its stop flag
  DWORD nFrames;                        // frames taken so far
  BOOL fRefusalTold;                    // the first frame refused has been told of
  DWORD dwExitCode;
};

// One driver request, sent without the lock. FALSE when the worker has been cut off: before the
// request (it is not sent then) or while it was under way. *ok is the request's result and
// *returned, when given, its bytes-returned count.
static BOOL SendRequest(const StreamState* s, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                        DWORD out_size, BOOL* ok, DWORD* returned = nullptr) {
  if (!BeginRequest(s->params.pWorker)) return FALSE;
  DWORD count = 0;
  *ok = DeviceIoControl(s->hDriver, code, in, in_size, out, out_size, &count, nullptr);
  if (returned != nullptr) *returned = count;
  return EndRequest(s->params.pWorker);
}

// Pause between looks at a worker given up on, while a new stream waits for it to end.
#define EARLIER_WORKER_POLL_MS 10u

// A worker given up on may still be inside a request to this camera's driver. The new stream
// starts only once that worker is out, so the late request cannot pass for one of the new
// stream's. Meanwhile the new worker watches its own flag: stopped before it started, it ends.
// TRUE, with the driver handle read, once no earlier worker is left.
static BOOL WaitForEarlierWorker(StreamState* s) {
  for (;;) {
    BOOL go = FALSE, wait = FALSE;
    g_StreamLock.lock();
    if (!CutOff(s->params.pWorker)) {
      if (!EarlierWorkerRunning(s->params.pWorker)) {
        // The driver handle stays the same while the worker runs (the camera is closed only once
        // StopStream is done with it): the requests go out on this copy, without the lock.
        s->hDriver = s->params.pDevice->hDriver;
        go = TRUE;
      } else {
        wait = s->params.pDevice->fStreaming;
      }
    }
    g_StreamLock.unlock();
    if (!wait) return go;
    Sleep(EARLIER_WORKER_POLL_MS);
  }
}

// What the worker decodes with (the lock is held, just after the stream's factory was made): a
// reference of its own to that factory, so that a decode outside the lock never finds it gone;
// the frame sizes the camera offers, with the chosen one, to hold frames to; its stop flag.
static void TakeDecodeOptions(StreamState* s) {
  s->pFactory = g_pImagingFactory;
  if (s->pFactory != nullptr) s->pFactory->AddRef();
  s->decode.pFactory = s->pFactory;
  s->decode.pSizes = s->sizes;
  s->decode.nSizes = StreamFrameSizes(s->params.pDevice, &s->format, s->sizes);
  s->decode.plAbort = s->params.pWorker != nullptr ? &s->params.pWorker->lStop : nullptr;
}

// Reads the chosen frame size's format, takes a fresh imaging factory for the stream and places
// the picture. FALSE when the stream cannot go on: the exit code is then the format request's
// error, or 0 when the worker was cut off.
static BOOL PrepareStream(StreamState* s) {
  // The format request reads nothing of the camera record but its driver handle: it is given a
  // record of the worker's own, so a cut while it is under way leaves nothing to touch.
  CameraDevice view{};
  view.hDriver = s->hDriver;
  if (!BeginRequest(s->params.pWorker)) return FALSE;
  LONG rc = GetVideoFormat(&view, s->params.wFormatIndex, s->params.wFrameIndex, &s->format);
  if (!EndRequest(s->params.pWorker)) return FALSE;
  if (rc != 0) {
    s->dwExitCode = static_cast<DWORD>(rc);
    return FALSE;
  }

  BOOL owned = FALSE;
  g_StreamLock.lock();
  owned = !CutOff(s->params.pWorker);
  if (owned) {
    InitImaging(nullptr);  // its status is not looked at
    TakeDecodeOptions(s);
  }
  g_StreamLock.unlock();
  if (!owned) return FALSE;

  // Right and bottom 0: the picture at its natural size, below the placement's top-left corner.
  const RECT& place = s->params.rcPlacement;
  s->rcDest = place;
  if (place.right == 0 && place.bottom == 0) {
    s->rcDest.top = place.top + PICTURE_DY;
    s->rcDest.right = place.left + static_cast<LONG>(s->format.dwWidth);
    s->rcDest.bottom = place.top + PICTURE_DY + static_cast<LONG>(s->format.dwHeight);
  }
  return TRUE;
}

// Starts the camera's stream. FALSE when it does not start: a failed request clears fStreaming
// and lets the factory go, and no stop request follows.
static BOOL StartCameraStream(StreamState* s) {
  StreamStartRequest start;
  start.dwSize = sizeof start;
  start.dwReserved0 = 0;
  start.dwSelector = MakeFormatSelector(s->params.wFormatIndex, s->params.wFrameIndex);
  start.dwInterval = s->params.dwInterval;
  start.dwParam1 = STREAM_START_PARAM1;
  start.dwParam2 = STREAM_START_PARAM2;
  start.dwReserved1 = 0;
  BOOL ok = FALSE;
  if (!SendRequest(s, CAMREQ_START_STREAM, &start, sizeof start, nullptr, 0, &ok)) return FALSE;
  if (ok) return TRUE;

  g_StreamLock.lock();
  if (!CutOff(s->params.pWorker)) {
    s->params.pDevice->fStreaming = FALSE;
    ReleaseImaging();
  }
  g_StreamLock.unlock();
  return FALSE;
}

// What one frame asks of the worker, taken under the lock as it arrives. The frame is read only
// when the reply filled its whole record and the frame is no longer than the largest this format
// sends (when the driver says), as JudgeLentFrame decides. A frame that fails is not decoded, not
// kept and not drawn; its buffer is handed back all the same.
struct FrameTask {
  const BYTE* pFrame;
  DWORD dwLength;
  DWORD dwReplyBytes;  // what the reply filled
  BOOL fDetect;        // fDetectMotion as the frame came
  BOOL fDraw;          // fDraw as the frame came
};

// What a next-frame request brought, under the lock: a failed request ends the stream; while
// fStreaming is set, the frame is taken with the flags as they stand. FALSE when the worker has
// been cut off; *going becomes FALSE once the stream has ended.
static BOOL TakeFrame(const StreamState* s, BOOL ok, const FrameReply* reply, DWORD returned, FrameTask* task,
                      BOOL* going) {
  BOOL owned = FALSE;
  g_StreamLock.lock();
  owned = !CutOff(s->params.pWorker);
  if (owned) {
    CameraDevice* dev = s->params.pDevice;
    if (!ok) dev->fStreaming = FALSE;
    *going = dev->fStreaming;
    task->pFrame = reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(reply->dwFrameBuffer));
    task->dwLength = reply->dwFrameSize;
    task->dwReplyBytes = returned;
    task->fDetect = dev->fDetectMotion;
    task->fDraw = dev->fDraw;
  }
  g_StreamLock.unlock();
  return owned;
}

// A decoded frame while motion detection is on: drawn into dest, compared with the held frame
// (*motion gets the answer) and held in its place. FALSE when it was not kept (it did not draw):
// the caller lets it go.
static BOOL DrawCompareAndKeep(IBitmapImage* bitmap, const FrameInfo* info, HDC hdc, const RECT* dest,
                               IBitmapImage** held, BOOL* motion) {
  if (FAILED(DrawBitmap(bitmap, hdc, dest))) return FALSE;
  if (*held != nullptr) {
    *motion = DetectMotion(bitmap, *held, info, MOTION_SENSITIVITY);
    (*held)->Release();
  }
  *held = bitmap;
  return TRUE;
}

void DetectFrame(const BYTE* frame, DWORD length, HDC hdc, const RECT* dest, IBitmapImage** held,
                 BOOL* motion) {
  IBitmapImage* bitmap = nullptr;
  FrameInfo info;
  memset(&info, 0, sizeof info);
  DecodeFrame(frame, length, &bitmap, &info);
  if (bitmap != nullptr && !DrawCompareAndKeep(bitmap, &info, hdc, dest, held, motion)) bitmap->Release();
}

// The first frame of the stream that is refused, and why, in one line on standard error: a user
// looking at a window without a picture learns what the camera sends. Frames with nothing to show,
// and a decode given up as the stream stops, are no news.
static void TellRefusal(StreamState* s, DWORD number, const FrameReport* report) {
  if (s->fRefusalTold || report->dwRefusal == REFUSED_NONE || report->dwRefusal == REFUSED_EMPTY ||
      report->dwRefusal == REFUSED_STOPPED) {
    return;
  }
  s->fRefusalTold = TRUE;
  char why[2 * IMAGE_REPORT_TEXT_CHARS];
  DescribeFrameRefusal(report, s->format.dwWidth, s->format.dwHeight, why, sizeof why);
  fprintf(stderr, "ocularo: frame %lu not shown: %s\n", static_cast<unsigned long>(number), why);
}

// One frame of the stream. It is judged and decoded outside the lock (a stop gives the decode
// up); then, under the lock: with motion detection on, drawn and compared, with the motion text
// over it while the last comparison found motion; otherwise drawn while drawing is on. FALSE when
// the worker has been cut off.
static BOOL ShowFrame(StreamState* s, const FrameTask* task) {
  IBitmapImage* bitmap = nullptr;
  FrameReport report;
  memset(&report, 0, sizeof report);
  const DWORD number = ++s->nFrames;
  if (task->fDetect || task->fDraw) {
    JudgeLentFrame(&s->decode, s->format.dwMaxFrameSize, task->dwReplyBytes, task->pFrame, task->dwLength,
                   &bitmap, &report);
    TellRefusal(s, number, &report);
  }
  const FrameInfo& info = report.info;
  BOOL owned = FALSE;
  g_StreamLock.lock();
  owned = !CutOff(s->params.pWorker);
  if (owned && task->fDetect) {
    if (bitmap != nullptr &&
        DrawCompareAndKeep(bitmap, &info, s->params.hdc, &s->rcDest, &s->pHeld, &s->fMotion)) {
      bitmap = nullptr;  // kept
    }
    if (s->fMotion) {
      const RECT& place = s->params.rcPlacement;
      ExtTextOutW(s->params.hdc, place.left + MOTION_TEXT_DX, place.top + MOTION_TEXT_DY, ETO_OPAQUE, nullptr,
                  MOTION_TEXT, MOTION_TEXT_CHARS, nullptr);
    }
  } else if (owned) {
    if (bitmap != nullptr) DrawBitmap(bitmap, s->params.hdc, &s->rcDest);  // its status is not looked at
    s->fMotion = FALSE;
  }
  g_StreamLock.unlock();
  if (bitmap != nullptr) bitmap->Release();
  return owned;
}

// The frame loop: the first next-frame request, then one per frame handing the frame's buffer
// back, while fStreaming is set. The same reply is reused without being cleared. FALSE when the
// worker has been cut off.
static BOOL RunFrames(StreamState* s) {
  FrameReply reply;
  reply.dwSize = sizeof reply;
  reply.dwReserved0 = 0;
  reply.dwFrameBuffer = 0;
  reply.dwFrameSize = 0;
  FrameRequest request;
  request.dwSize = sizeof request;
  request.dwFlags = FRAME_REQUEST_FIRST;
  request.dwTimeout = FRAME_TIME_LIMIT;
  request.dwFrameBuffer = 0;
  for (;;) {
    BOOL ok = FALSE, going = FALSE;
    DWORD returned = 0;
    FrameTask task;
    memset(&task, 0, sizeof task);
    if (!SendRequest(s, CAMREQ_NEXT_FRAME, &request, sizeof request, &reply, sizeof reply, &ok, &returned))
      return FALSE;
    if (!TakeFrame(s, ok, &reply, returned, &task, &going)) return FALSE;
    if (!going) return TRUE;
    if (!ShowFrame(s, &task)) return FALSE;
    request.dwFlags = FRAME_REQUEST_NEXT;
    request.dwFrameBuffer = reply.dwFrameBuffer;
  }
}

// Stops the camera's stream, then lets the held frame and the factory go.
static void StopCameraStream(StreamState* s) {
  BOOL ok = FALSE;
  if (!SendRequest(s, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &ok)) return;
  g_StreamLock.lock();
  if (!CutOff(s->params.pWorker)) {
    if (s->pHeld != nullptr) s->pHeld->Release();
    s->pHeld = nullptr;
    ReleaseImaging();
  }
  g_StreamLock.unlock();
}

DWORD WINAPI StreamThread(LPVOID param) {
  if (param == nullptr) return static_cast<DWORD>(-1);
  StreamState s;
  memset(&s, 0, sizeof s);
  memcpy(&s.params, param, sizeof s.params);
  LocalFree(param);

  if (WaitForEarlierWorker(&s) && PrepareStream(&s) && StartCameraStream(&s)) {
    // From here on every path that still owns the camera ends with the stop request.
    if (RunFrames(&s)) StopCameraStream(&s);
  }
  // Cut off: the held bitmap and the factory reference are still the worker's own.
  if (s.pHeld != nullptr) s.pHeld->Release();
  if (s.pFactory != nullptr) s.pFactory->Release();
  FreeStreamWorker(s.params.pWorker);
  return s.dwExitCode;
}
