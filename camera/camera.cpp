#include "camera/camera.h"
// Camera device access: opening the driver, the feature and format requests, stills, and
// stopping the stream worker.

#include <cstring>
#include <new>

#include "platform/kernel.h"

const LPCWSTR FeatureNames[FEATURE_NAME_COUNT] = {
    u"Unsupported",
    u"Scanning Mode",
    u"Auto-Exposure Mode",
    u"Auto-Exposure Priority",
    u"Exposure Time (Abs)",
    u"Exposure Time (Rel)",
    u"Focus (Abs)",
    u"Focus (Rel)",
    u"Iris (Abs)",
    u"Iris (Rel)",
    u"Zoom (Abs)",
    u"Zoom (Rel)",
    u"PanTilt (Abs)",
    u"PanTilt (Rel)",
    u"Roll (Abs)",
    u"Roll (Rel)",
    u"Focus, Auto",
    u"Privacy",
    u"Brightness",
    u"Contrast",
    u"Hue",
    u"Saturation",
    u"Sharpness",
    u"Gamma",
    u"White Balance Temp",
    u"White Balance Component",
    u"Backlight Compensation",
    u"Gain",
    u"Power Line Frequency",
    u"Hue-Auto",
    u"White Balance Temp-Auto",
    u"White Balance Component-Auto",
    u"Digital Multiplier",
    u"Digital Multiplier Limit",
    u"Analog Video Standard",
    u"Analog Video Lock Status",
};

LPCWSTR FeatureName(DWORD id) { return id < FEATURE_NAME_COUNT ? FeatureNames[id] : u""; }

// The status of the request that just failed.
static LONG LastStatus() { return static_cast<LONG>(GetLastError()); }

CameraDevice* OpenCamera(LPCWSTR device_name) {
  void* block = LocalAlloc(LPTR, sizeof(CameraDevice));
  if (block == nullptr) return nullptr;
  CameraDevice* dev = new (block) CameraDevice();
  dev->hDriver = INVALID_HANDLE_VALUE;
  dev->hWorker = nullptr;
  dev->fStreaming = FALSE;
  dev->fDraw = TRUE;
  dev->fDetectMotion = FALSE;
  dev->hDriver =
      CreateFileW(device_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (dev->hDriver == INVALID_HANDLE_VALUE) {
    // The caller words the failure from the last error: keep it across the free.
    DWORD error = GetLastError();
    LocalFree(dev);
    SetLastError(error);
    return nullptr;
  }
  return dev;
}

LONG CloseCamera(CameraDevice* dev) {
  if (dev == nullptr) return 0;
  // A worker that ended the stream by itself has cleared fStreaming but may still be finishing
  // with the record: it is waited for as well before the record goes.
  if (dev->fStreaming || dev->hWorker != nullptr) StopStream(dev);
  if (dev->hDriver != INVALID_HANDLE_VALUE) CloseHandle(dev->hDriver);
  dev->hDriver = INVALID_HANDLE_VALUE;
  LocalFree(dev);
  return 0;
}

LONG StopStream(CameraDevice* dev) {
  dev->fStreaming = FALSE;
  if (dev->pfnStreamStopping != nullptr) dev->pfnStreamStopping(dev);
  if (dev->hWorker != nullptr) {
    // The handle is closed even when the worker did not end in time; such a worker is cut off
    // from the camera first and ends, touching nothing of it, when its driver request returns.
    if (WaitForSingleObject(dev->hWorker, 5000) != WAIT_OBJECT_0 && dev->pfnWorkerTimedOut != nullptr) {
      dev->pfnWorkerTimedOut(dev);
    }
    CloseHandle(dev->hWorker);
    dev->hWorker = nullptr;
  }
  return 0;
}

LONG SetDrawFlag(CameraDevice* dev, BOOL flag) {
  dev->fDraw = flag;
  return 0;
}

LONG SetMotionFlag(CameraDevice* dev, BOOL flag) {
  dev->fDetectMotion = flag;
  return 0;
}

// A reply shorter than the list it counts would leave zero-filled entries that pass for
// features: the count keeps only the whole entries the reply holds (in the room given).
static void ClipFeatureCount(FeatureList* list, DWORD room, DWORD returned) {
  if (room < FEATURE_LIST_SIZE(0)) return;  // not even the count is the caller's
  DWORD held = returned < room ? returned : room;
  DWORD whole = held < FEATURE_LIST_SIZE(0) ? 0 : (held - FEATURE_LIST_SIZE(0)) / sizeof(FeatureEntry);
  if (list->nCount > whole) list->nCount = whole;
}

LONG GetFeatureList(CameraDevice* dev, FeatureList* buffer, DWORD* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr) {
    // Asking with no room: the size argument receives the size of the whole list.
    if (!DeviceIoControl(dev->hDriver, CAMREQ_FEATURE_LIST, nullptr, 0, nullptr, 0, size, nullptr)) {
      return LastStatus();
    }
    return 0;
  }
  DWORD returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_FEATURE_LIST, nullptr, 0, buffer, *size, &returned, nullptr)) {
    return LastStatus();
  }
  ClipFeatureCount(buffer, *size, returned);
  return 0;
}

LONG GetFeatureValue(CameraDevice* dev, DWORD feature, LONG* value) {
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD id = feature;
  DWORD returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_GET_FEATURE, &id, sizeof id, value, sizeof *value, &returned,
                       nullptr)) {
    return LastStatus();
  }
  return 0;
}

LONG SetFeatureValue(CameraDevice* dev, DWORD feature, LONG value) {
  FeatureSetRequest request;
  request.dwSize = sizeof request;
  request.dwFeature = feature;
  request.lValue = value;
  DWORD returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_SET_FEATURE, &request, sizeof request, nullptr, 0, &returned,
                       nullptr)) {
    return LastStatus();
  }
  return 0;
}

LONG GetVideoFormat(CameraDevice* dev, DWORD format_index, DWORD frame_index, FrameFormat* format) {
  if (format == nullptr) return ERROR_INVALID_PARAMETER;
  FormatRequest request;
  request.dwSize = sizeof request;
  request.dwSelector = MakeFormatSelector(format_index, frame_index);
  FrameFormat reply;
  memset(&reply, 0, sizeof reply);
  DWORD returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_VIDEO_FORMAT, &request, sizeof request, &reply, sizeof reply,
                       &returned, nullptr)) {
    return LastStatus();
  }
  if (returned != sizeof reply) return -1;
  memcpy(format, &reply, sizeof reply);
  return 0;
}

LONG GetVideoFormats(CameraDevice* dev, FrameFormat* formats, DWORD* count) {
  if (count == nullptr) return 0;
  DWORD capacity = *count;
  *count = 0;
  if (formats == nullptr) return 0;
  dev->nOfferedSizes = 0;
  for (DWORD i = 0; i < capacity; ++i) {
    memset(&formats[i], 0, sizeof formats[i]);
    if (GetVideoFormat(dev, 1, i + 1, &formats[i]) != 0) break;
    ++*count;
    if (dev->nOfferedSizes < CAMERA_OFFERED_SIZES) {
      dev->offeredSizes[dev->nOfferedSizes++] = {formats[i].dwWidth, formats[i].dwHeight};
    }
  }
  return 0;
}

LONG GetStillFormats(CameraDevice* dev, FrameFormat* formats, DWORD* count) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD capacity = *count;
  if ((formats == nullptr && capacity != 0) || capacity > 0xFFFFFFFFu / sizeof(FrameFormat)) {
    *count = 0;
    return ERROR_INVALID_PARAMETER;
  }
  DWORD which = 1;
  DWORD returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_STILL_FORMATS, &which, sizeof which, formats,
                       capacity * static_cast<DWORD>(sizeof(FrameFormat)), &returned, nullptr)) {
    LONG status = LastStatus();
    *count = 0;
    return status;
  }
  DWORD found = returned / static_cast<DWORD>(sizeof(FrameFormat));
  *count = found < capacity ? found : capacity;
  return 0;
}

LONG GetStillImage(CameraDevice* dev, DWORD format_index, DWORD frame_index, BYTE** buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD space = *size;  // the room in a buffer of the caller's own
  *size = 0;
  FormatRequest request;
  request.dwSize = sizeof request;
  request.dwSelector = MakeFormatSelector(format_index, frame_index);
  DWORD returned = 0;
  if (*buffer == nullptr) {
    // First ask with no room: the bytes-returned count is the size of the still.
    if (!DeviceIoControl(dev->hDriver, CAMREQ_STILL_IMAGE, &request, sizeof request, nullptr, 0, &returned,
                         nullptr)) {
      return LastStatus();
    }
    BYTE* still = static_cast<BYTE*>(LocalAlloc(LPTR, returned));
    if (still == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    *buffer = still;
    space = returned;
  }
  returned = 0;
  if (!DeviceIoControl(dev->hDriver, CAMREQ_STILL_IMAGE, &request, sizeof request, *buffer, space, &returned,
                       nullptr)) {
    return LastStatus();
  }
  // A driver that claims more than the buffer holds must not send the caller reading past it.
  *size = returned <= space ? returned : space;
  return 0;
}
