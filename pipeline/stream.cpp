#include "pipeline/stream.h"

#include <cstddef>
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

// The time limit handed to the driver with every next-frame request, in milliseconds.
#define FRAME_TIME_LIMIT 10000u
#define FRAME_REQUEST_FIRST 8u
#define FRAME_REQUEST_NEXT 10u
#define STREAM_START_PARAM1 5u
#define STREAM_START_PARAM2 512u

// A worker's hold on its camera. The worker owns the block and frees it when it ends.
struct StreamWorker {
  CameraDevice* pDevice;    // compared, never followed, once the worker is cut off
  std::atomic<int> nState;  // WORKER_IDLE, WORKER_IN_REQUEST or WORKER_CUT_OFF
  StreamWorker* pNext;      // the list of running workers
};

// Idle: the worker may act on its camera, under the lock. In request: a driver request of its
// is under way, outside the lock. Cut off: StopStream stopped waiting and the camera is no
// longer the worker's; a request under way then is the last it sends.
#define WORKER_IDLE 0
#define WORKER_IN_REQUEST 1
#define WORKER_CUT_OFF 2

// Guards the list of workers and every step in which a worker acts on its camera record, the
// imaging factory or the device context. These steps are short (decoding and drawing one frame
// at the most): driver requests, which may block as long as a driver likes, are sent outside
// the lock. Cutting a worker off takes the lock too, so once the cut is made no worker is
// half-way through such a step, and it never waits for a driver.
static std::mutex g_StreamLock;
static StreamWorker* g_pStreamWorkers = nullptr;

// Called by StopStream when its wait for the worker ran out.
static void CutOffStreamWorkers(CameraDevice* dev) {
  g_StreamLock.lock();
  for (StreamWorker* worker = g_pStreamWorkers; worker != nullptr; worker = worker->pNext) {
    if (worker->pDevice == dev) worker->nState = WORKER_CUT_OFF;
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

// Frees the worker's hold and gives its exit code.
static DWORD EndWorker(StreamWorker* worker, DWORD exit_code) {
  FreeStreamWorker(worker);
  return exit_code;
}

DWORD RunningStreamWorkers() {
  DWORD count = 0;
  g_StreamLock.lock();
  for (StreamWorker* worker = g_pStreamWorkers; worker != nullptr; worker = worker->pNext) ++count;
  g_StreamLock.unlock();
  return count;
}

// Takes the lock for a step on the camera. FALSE, with the lock let go again, when the worker
// has been cut off.
static BOOL TakeCamera(StreamWorker* worker) {
  g_StreamLock.lock();
  if (worker != nullptr && worker->nState == WORKER_CUT_OFF) {
    g_StreamLock.unlock();
    return FALSE;
  }
  return TRUE;
}

static void LeaveCamera() { g_StreamLock.unlock(); }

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
// Pause between looks at a worker given up on, while a new stream waits for it to end.
#define EARLIER_WORKER_POLL_MS 10u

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

  dev->fStreaming = TRUE;
  HANDLE thread = CreateThread(nullptr, 0, StreamThread, params, 0, nullptr);
  if (thread == nullptr) {
    DWORD error = GetLastError();
    FreeStreamWorker(worker);
    LocalFree(params);
    return static_cast<LONG>(error);
  }
  dev->hWorker = thread;
  Sleep(0);  // let the worker get going
  return 0;
}

// One frame while motion detection is on: decode, draw, compare with the held frame, keep.
static void DetectFrame(const BYTE* frame, DWORD length, HDC hdc, const RECT* dest, IBitmapImage** held,
                        BOOL* motion) {
  IBitmapImage* bitmap = nullptr;
  FrameInfo info;
  memset(&info, 0, sizeof info);
  DecodeFrame(frame, length, &bitmap, &info);
  if (bitmap == nullptr) return;
  if (SUCCEEDED(DrawBitmap(bitmap, hdc, dest))) {
    if (*held != nullptr) {
      *motion = DetectMotion(bitmap, *held, &info, MOTION_SENSITIVITY);
      (*held)->Release();
    }
    *held = bitmap;
    return;
  }
  bitmap->Release();
}

DWORD WINAPI StreamThread(LPVOID param) {
  if (param == nullptr) return static_cast<DWORD>(-1);
  StreamParams params;
  memcpy(&params, param, sizeof params);
  LocalFree(param);
  CameraDevice* dev = params.pDevice;
  StreamWorker* worker = params.pWorker;

  // A worker given up on may still be inside a request to this camera's driver. The new stream
  // starts only once that worker is out, so the late request cannot pass for one of the new
  // stream's. Meanwhile the new worker watches its own flag: stopped before it started, it ends.
  for (;;) {
    if (!TakeCamera(worker)) return EndWorker(worker, 0);
    if (!EarlierWorkerRunning(worker)) break;
    if (!dev->fStreaming) {
      LeaveCamera();
      return EndWorker(worker, 0);
    }
    LeaveCamera();
    Sleep(EARLIER_WORKER_POLL_MS);
  }
  // The driver handle stays the same while the worker runs (the camera is closed only once
  // StopStream is done with it); the requests go out on this copy, without the lock.
  HANDLE driver = dev->hDriver;
  LeaveCamera();

  // The format request reads nothing of the camera record but its driver handle: it is given a
  // record of the worker's own, so a cut while it is under way leaves nothing to touch.
  CameraDevice view{};
  view.hDriver = driver;
  FrameFormat format;
  memset(&format, 0, sizeof format);
  if (!BeginRequest(worker)) return EndWorker(worker, 0);
  LONG rc = GetVideoFormat(&view, params.wFormatIndex, params.wFrameIndex, &format);
  if (!EndRequest(worker)) return EndWorker(worker, 0);
  if (rc != 0) return EndWorker(worker, static_cast<DWORD>(rc));

  if (!TakeCamera(worker)) return EndWorker(worker, 0);
  InitImaging(nullptr);  // a fresh factory for this stream; its status is not looked at
  LeaveCamera();

  const RECT& place = params.rcPlacement;
  RECT dest = place;
  if (place.right == 0 && place.bottom == 0) {
    dest.left = place.left;
    dest.top = place.top + PICTURE_DY;
    dest.right = place.left + static_cast<LONG>(format.dwWidth);
    dest.bottom = place.top + PICTURE_DY + static_cast<LONG>(format.dwHeight);
  }

  StreamStartRequest start;
  start.dwSize = sizeof start;
  start.dwReserved0 = 0;
  start.dwSelector = MakeFormatSelector(params.wFormatIndex, params.wFrameIndex);
  start.dwInterval = params.dwInterval;
  start.dwParam1 = STREAM_START_PARAM1;
  start.dwParam2 = STREAM_START_PARAM2;
  start.dwReserved1 = 0;
  DWORD returned = 0;
  if (!BeginRequest(worker)) return EndWorker(worker, 0);
  BOOL ok =
      DeviceIoControl(driver, CAMREQ_START_STREAM, &start, sizeof start, nullptr, 0, &returned, nullptr);
  if (!EndRequest(worker)) return EndWorker(worker, 0);
  if (!ok) {
    if (TakeCamera(worker)) {
      dev->fStreaming = FALSE;
      ReleaseImaging();
      LeaveCamera();
    }
    return EndWorker(worker, 0);
  }

  // From here on every path that still owns the camera ends with the stop request.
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
  IBitmapImage* held = nullptr;  // the previous frame while detecting motion
  BOOL motion = FALSE;
  BOOL owned = BeginRequest(worker);
  if (owned) {
    ok = DeviceIoControl(driver, CAMREQ_NEXT_FRAME, &request, sizeof request, &reply, sizeof reply, &returned,
                         nullptr);
    owned = EndRequest(worker) && TakeCamera(worker);
  }
  if (owned) {
    if (!ok) dev->fStreaming = FALSE;
    while (dev->fStreaming) {
      const BYTE* frame = reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(reply.dwFrameBuffer));
      if (dev->fDetectMotion) {
        DetectFrame(frame, reply.dwFrameSize, params.hdc, &dest, &held, &motion);
        if (motion) {
          ExtTextOutW(params.hdc, place.left + MOTION_TEXT_DX, place.top + MOTION_TEXT_DY, ETO_OPAQUE,
                      nullptr, MOTION_TEXT, MOTION_TEXT_CHARS, nullptr);
        }
      } else {
        if (dev->fDraw) DecodeAndDraw(frame, reply.dwFrameSize, params.hdc, &dest);
        motion = FALSE;
      }
      LeaveCamera();

      // Hand the buffer back with the request for the next frame.
      request.dwFlags = FRAME_REQUEST_NEXT;
      request.dwFrameBuffer = reply.dwFrameBuffer;
      owned = BeginRequest(worker);
      if (!owned) break;
      ok = DeviceIoControl(driver, CAMREQ_NEXT_FRAME, &request, sizeof request, &reply, sizeof reply,
                           &returned, nullptr);
      owned = EndRequest(worker) && TakeCamera(worker);
      if (!owned) break;
      if (!ok) dev->fStreaming = FALSE;
    }
    if (owned) LeaveCamera();
  }

  if (owned && BeginRequest(worker)) {
    DeviceIoControl(driver, CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned, nullptr);
    if (EndRequest(worker) && TakeCamera(worker)) {
      if (held != nullptr) held->Release();
      held = nullptr;
      ReleaseImaging();
      LeaveCamera();
    }
  }
  // Cut off: the held bitmap is still the worker's own.
  if (held != nullptr) held->Release();
  return EndWorker(worker, 0);
}
