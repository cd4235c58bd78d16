#pragma once
// The program's copy of the camera protocol; the driver keeps its own (drivers/kit/wire.h) on purpose,
// as the other party, and tests/camera/test_wire_agreement.cpp holds the two to one layout.
//
// Camera device access: the per-camera record, the requests the camera driver answers with
// their exact layouts (little-endian, buffered transfer), the feature-name table and the
// operations that wrap the driver requests.
//
// Every operation returns a status: 0 on success; after a failed request, the last error read
// right after it; ERROR_INVALID_PARAMETER (87) when a required out-argument is missing;
// ERROR_NOT_ENOUGH_MEMORY (8) when an allocation fails.

#include <atomic>
#include <cstddef>

#include "platform/types.h"

// A frame size in pixels.
struct FrameSize {
  DWORD dwWidth;
  DWORD dwHeight;
};

// The most frame sizes a camera record keeps of what GetVideoFormats found.
#define CAMERA_OFFERED_SIZES 15

// One opened camera driver. Allocated zero-filled by OpenCamera, freed by CloseCamera.
// The three flags are polled by the stream worker once per frame.
struct CameraDevice {
  std::atomic<BOOL> fStreaming;     // the stream worker keeps running while set
  HANDLE hDriver;                   // driver handle; INVALID_HANDLE_VALUE until opened
  HANDLE hWorker;                   // stream worker thread, or nullptr
  std::atomic<BOOL> fDraw;          // draw decoded frames while motion detection is off
  std::atomic<BOOL> fDetectMotion;  // run motion detection on every frame
  // Set by the stream code (pipeline/stream.cpp), nullptr until then. StopStream calls it when its
  // wait for the worker ran out, before it closes the worker handle: the worker is cut off from
  // the camera (it touches neither this record nor the driver again, so the record may go).
  void (*pfnWorkerTimedOut)(CameraDevice* dev);
  // Set by the stream code too: StopStream calls it right after it cleared fStreaming, so that a
  // frame the worker is decoding is given up at once rather than waited for.
  void (*pfnStreamStopping)(CameraDevice* dev);
  // The frame sizes the last GetVideoFormats found (the first CAMERA_OFFERED_SIZES of them): the
  // stream worker treats a frame larger than each of them as damaged.
  DWORD nOfferedSizes;
  FrameSize offeredSizes[CAMERA_OFFERED_SIZES];
};

// Request codes: device type 0x23 (video) in bits 16 and up, the function number shifted left
// by 2, buffered transfer, any access.
#define CAMREQ_CODE(function) (0x00230000u | (static_cast<DWORD>(function) << 2))
constexpr DWORD CAMREQ_FEATURE_LIST = CAMREQ_CODE(0x100);   // in: none; out: FeatureList
constexpr DWORD CAMREQ_GET_FEATURE = CAMREQ_CODE(0x101);    // in: u32 feature id; out: i32 value
constexpr DWORD CAMREQ_SET_FEATURE = CAMREQ_CODE(0x102);    // in: FeatureSetRequest; out: none
constexpr DWORD CAMREQ_VIDEO_FORMAT = CAMREQ_CODE(0x104);   // in: FormatRequest; out: FrameFormat
constexpr DWORD CAMREQ_START_STREAM = CAMREQ_CODE(0x105);   // in: StreamStartRequest; out: none
constexpr DWORD CAMREQ_NEXT_FRAME = CAMREQ_CODE(0x106);     // in: FrameRequest; out: FrameReply
constexpr DWORD CAMREQ_STOP_STREAM = CAMREQ_CODE(0x108);    // in: none; out: none
constexpr DWORD CAMREQ_STILL_FORMATS = CAMREQ_CODE(0x109);  // in: u32 1; out: FrameFormat[]
constexpr DWORD CAMREQ_STILL_IMAGE = CAMREQ_CODE(0x110);    // in: FormatRequest; out: the still
static_assert(CAMREQ_FEATURE_LIST == 0x00230400u);
static_assert(CAMREQ_GET_FEATURE == 0x00230404u);
static_assert(CAMREQ_SET_FEATURE == 0x00230408u);
static_assert(CAMREQ_VIDEO_FORMAT == 0x00230410u);
static_assert(CAMREQ_START_STREAM == 0x00230414u);
static_assert(CAMREQ_NEXT_FRAME == 0x00230418u);
static_assert(CAMREQ_STOP_STREAM == 0x00230420u);
static_assert(CAMREQ_STILL_FORMATS == 0x00230424u);
static_assert(CAMREQ_STILL_IMAGE == 0x00230440u);

// One frame size of one format: (frame index << 16) | (format index & 0xFFFF), both from 1.
typedef DWORD FormatSelector;
inline FormatSelector MakeFormatSelector(DWORD format_index, DWORD frame_index) {
  return (frame_index << 16) | (format_index & 0xFFFFu);
}

// One entry of the feature list.
#define FEATURE_FLAG_ERROR 0x00000001u  // the entry is in error; lMin carries an error number
struct FeatureEntry {
  DWORD dwFeature;  // feature id, an index into FeatureNames
  DWORD dwFlags;    // FEATURE_FLAG_ERROR; other bits are not interpreted
  LONG lMin;
  LONG lMax;
};
static_assert(sizeof(FeatureEntry) == 16);
static_assert(offsetof(FeatureEntry, dwFeature) == 0);
static_assert(offsetof(FeatureEntry, dwFlags) == 4);
static_assert(offsetof(FeatureEntry, lMin) == 8);
static_assert(offsetof(FeatureEntry, lMax) == 12);

// Reply of CAMREQ_FEATURE_LIST: 4 + 16 * nCount bytes; entries runs on past its declared size.
struct FeatureList {
  DWORD nCount;
  FeatureEntry entries[1];
};
static_assert(offsetof(FeatureList, nCount) == 0);
static_assert(offsetof(FeatureList, entries) == 4);
static_assert(sizeof(FeatureList) == 20);
#define FEATURE_LIST_SIZE(count) (4u + 16u * static_cast<DWORD>(count))

// Input of CAMREQ_SET_FEATURE.
struct FeatureSetRequest {
  DWORD dwSize;  // 12
  DWORD dwFeature;
  LONG lValue;
};
static_assert(sizeof(FeatureSetRequest) == 12);
static_assert(offsetof(FeatureSetRequest, dwSize) == 0);
static_assert(offsetof(FeatureSetRequest, dwFeature) == 4);
static_assert(offsetof(FeatureSetRequest, lValue) == 8);

// Input of CAMREQ_VIDEO_FORMAT and CAMREQ_STILL_IMAGE.
struct FormatRequest {
  DWORD dwSize;  // 8
  FormatSelector dwSelector;
};
static_assert(sizeof(FormatRequest) == 8);
static_assert(offsetof(FormatRequest, dwSize) == 0);
static_assert(offsetof(FormatRequest, dwSelector) == 4);

// The driver's description of one frame size of one stream format (68 bytes).
#define FRAME_FORMAT_MJPEG 7
#define FRAME_FORMAT_MAX_INTERVALS 10
struct FrameFormat {
  DWORD dwReserved0;  // not interpreted
  WORD wFormatType;   // FRAME_FORMAT_MJPEG for Motion-JPEG
  WORD wFormatIndex;
  WORD wFrameIndex;
  WORD wReserved1;  // not interpreted
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwMaxFrameSize;                           // the longest frame of this size it sends (0: not said)
  DWORD nIntervals;                               // valid entries in dwIntervals, at most 10
  DWORD dwIntervals[FRAME_FORMAT_MAX_INTERVALS];  // frame intervals, 100-ns units
};
static_assert(sizeof(FrameFormat) == 68);
static_assert(offsetof(FrameFormat, dwReserved0) == 0);
static_assert(offsetof(FrameFormat, wFormatType) == 4);
static_assert(offsetof(FrameFormat, wFormatIndex) == 6);
static_assert(offsetof(FrameFormat, wFrameIndex) == 8);
static_assert(offsetof(FrameFormat, wReserved1) == 10);
static_assert(offsetof(FrameFormat, dwWidth) == 12);
static_assert(offsetof(FrameFormat, dwHeight) == 16);
static_assert(offsetof(FrameFormat, dwMaxFrameSize) == 20);
static_assert(offsetof(FrameFormat, nIntervals) == 24);
static_assert(offsetof(FrameFormat, dwIntervals) == 28);

// Input of CAMREQ_START_STREAM: 28, 0, selector, interval (or STREAM_INTERVAL_NONE), 5, 512, 0.
#define STREAM_INTERVAL_NONE 0xFFFFFFFFu
#define STREAM_START_PARAM1 5u
#define STREAM_START_PARAM2 512u
struct StreamStartRequest {
  DWORD dwSize;       // 28
  DWORD dwReserved0;  // 0
  FormatSelector dwSelector;
  DWORD dwInterval;   // 100-ns units, or STREAM_INTERVAL_NONE
  DWORD dwParam1;     // 5
  DWORD dwParam2;     // 512
  DWORD dwReserved1;  // 0
};
static_assert(sizeof(StreamStartRequest) == 28);
static_assert(offsetof(StreamStartRequest, dwSize) == 0);
static_assert(offsetof(StreamStartRequest, dwReserved0) == 4);
static_assert(offsetof(StreamStartRequest, dwSelector) == 8);
static_assert(offsetof(StreamStartRequest, dwInterval) == 12);
static_assert(offsetof(StreamStartRequest, dwParam1) == 16);
static_assert(offsetof(StreamStartRequest, dwParam2) == 20);
static_assert(offsetof(StreamStartRequest, dwReserved1) == 24);

// Input of CAMREQ_NEXT_FRAME: 16, 8 on the first request after a start and 10 after that,
// the time limit 10000, the frame buffer handed back (0 on the first request).
#define FRAME_REQUEST_FIRST 8u
#define FRAME_REQUEST_NEXT 10u
#define FRAME_TIME_LIMIT 10000u  // milliseconds
struct FrameRequest {
  DWORD dwSize;         // 16
  DWORD dwFlags;        // 8 first, then 10
  DWORD dwTimeout;      // 10000
  DWORD dwFrameBuffer;  // buffer from the previous reply, handed back; 0 on the first request
};
static_assert(sizeof(FrameRequest) == 16);
static_assert(offsetof(FrameRequest, dwSize) == 0);
static_assert(offsetof(FrameRequest, dwFlags) == 4);
static_assert(offsetof(FrameRequest, dwTimeout) == 8);
static_assert(offsetof(FrameRequest, dwFrameBuffer) == 12);

// Output of CAMREQ_NEXT_FRAME. dwSize is set to 16 and dwReserved0 to 0 before the first
// request of a stream; the same reply is reused for every later request without clearing.
struct FrameReply {
  DWORD dwSize;         // 16
  DWORD dwReserved0;    // not interpreted
  DWORD dwFrameBuffer;  // address of the frame's bytes (the driver keeps it below 4 GiB)
  DWORD dwFrameSize;    // length of the frame in bytes
};
static_assert(sizeof(FrameReply) == 16);
static_assert(offsetof(FrameReply, dwSize) == 0);
static_assert(offsetof(FrameReply, dwReserved0) == 4);
static_assert(offsetof(FrameReply, dwFrameBuffer) == 8);
static_assert(offsetof(FrameReply, dwFrameSize) == 12);

// Display names of the feature ids 0 to 35.
#define FEATURE_NAME_COUNT 36
extern const LPCWSTR FeatureNames[FEATURE_NAME_COUNT];
// FeatureNames[id], or an empty string for an id past the table.
LPCWSTR FeatureName(DWORD id);

// Opens the driver (read and write, no sharing, OPEN_EXISTING). Returns nullptr when the open
// fails; the last error then tells why.
CameraDevice* OpenCamera(LPCWSTR device_name);
// Stops the stream if one runs (or waits for a worker that ended it by itself), closes the
// driver and frees the record. Returns 0; nullptr is ignored.
LONG CloseCamera(CameraDevice* dev);
// Clears fStreaming, waits up to 5000 ms for the worker and closes its handle whether or not
// the wait ended in time; hWorker becomes nullptr. Returns 0 (at once when there is no worker).
LONG StopStream(CameraDevice* dev);
LONG SetDrawFlag(CameraDevice* dev, BOOL flag);
LONG SetMotionFlag(CameraDevice* dev, BOOL flag);

// With buffer nullptr, *size receives the size of the list. With a buffer, the list is read into
// *size bytes of it (*size is left as it was); its count is cut down to the whole entries the
// reply really holds, so a short reply never shows entries the driver did not send.
LONG GetFeatureList(CameraDevice* dev, FeatureList* buffer, DWORD* size);
LONG GetFeatureValue(CameraDevice* dev, DWORD feature, LONG* value);
LONG SetFeatureValue(CameraDevice* dev, DWORD feature, LONG value);

// Reads one frame format. -1 when the reply is not exactly 68 bytes (format left untouched).
LONG GetVideoFormat(CameraDevice* dev, DWORD format_index, DWORD frame_index, FrameFormat* format);
// Reads frame formats 1, 2, ... of format 1 into formats (capacity *count on entry) until the
// first failure; *count becomes the number read, and the record keeps their sizes
// (offeredSizes). Always 0 (also with count nullptr; with formats nullptr, *count becomes 0).
LONG GetVideoFormats(CameraDevice* dev, FrameFormat* formats, DWORD* count);
// Reads up to *count still formats (*count * 68 bytes of room); *count becomes the number of
// whole records returned (0 when the request fails), never more than it was on entry, whatever
// the driver claims. A count whose room does not fit in 32 bits: ERROR_INVALID_PARAMETER. count nullptr, or
// formats nullptr with a non-zero count: ERROR_INVALID_PARAMETER.
LONG GetStillFormats(CameraDevice* dev, FrameFormat* formats, DWORD* count);

// Captures a still. *size becomes 0 first. With *buffer nullptr (the usual case), asks the
// driver for the still's size, allocates a zero-filled local block of that size into *buffer
// and fetches the still into it. With a buffer of the caller's own in *buffer, the value of
// *size on entry is the space offered to the driver. On success *size is the still's length
// (never more than the buffer holds, whatever the driver claims).
// *buffer belongs to the caller in every case, also after a failure (free it with LocalFree).
LONG GetStillImage(CameraDevice* dev, DWORD format_index, DWORD frame_index, BYTE** buffer, DWORD* size);
