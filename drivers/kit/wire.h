#pragma once
// The driver's copy of the camera protocol, apart from the program's (camera/camera.h) on purpose, as
// the other party; tests/camera/test_wire_agreement.cpp holds the two to one layout.
//
// The simulated camera's view of its requests and replies: little-endian records,
// copied in and out of the caller's buffers with memcpy (no alignment is assumed).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../internal.h"  // stops program code
#include "platform/types.h"

static_assert(std::endian::native == std::endian::little, "the camera's records are little-endian");

namespace kit::wire {

// Request codes: video device type 0x23, function << 2, buffered, any access.
constexpr DWORD Code(DWORD function) { return 0x00230000u | (function << 2); }

constexpr DWORD kFeatureList = Code(0x100);
constexpr DWORD kGetFeature = Code(0x101);
constexpr DWORD kSetFeature = Code(0x102);
constexpr DWORD kVideoFormat = Code(0x104);
constexpr DWORD kStartStream = Code(0x105);
constexpr DWORD kNextFrame = Code(0x106);
constexpr DWORD kStopStream = Code(0x108);
constexpr DWORD kStillFormats = Code(0x109);
constexpr DWORD kStillImage = Code(0x110);

static_assert(kFeatureList == 0x00230400u && kGetFeature == 0x00230404u && kSetFeature == 0x00230408u);
static_assert(kVideoFormat == 0x00230410u && kStartStream == 0x00230414u && kNextFrame == 0x00230418u);
static_assert(kStopStream == 0x00230420u && kStillFormats == 0x00230424u && kStillImage == 0x00230440u);

// A record copied out of, or into, a caller's buffer (no alignment is assumed).
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(void* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

// Name of a request code ("CAMREQ_NEXT_FRAME"), or nullptr.
const char* RequestName(DWORD code);
// Code of a request name, or 0.
DWORD RequestCode(const char* name);

// Frame interval meaning "none chosen".
constexpr uint32_t kAnyInterval = 0xFFFFFFFFu;
// Most frame intervals one format record carries.
constexpr uint32_t kMaxIntervals = 10;
// Frame format type of a Motion-JPEG frame.
constexpr uint16_t kMjpegFrame = 7;

// Selector: frame index in the high half, format index in the low half.
constexpr uint32_t Selector(uint16_t format_index, uint16_t frame_index) {
  return (static_cast<uint32_t>(frame_index) << 16) | format_index;
}

struct FeatureEntry {
  uint32_t dwFeature;
  uint32_t dwFlags;  // bit 0: the entry is in error, lMin carries the error number
  int32_t lMin;
  int32_t lMax;
};
static_assert(sizeof(FeatureEntry) == 16);
static_assert(offsetof(FeatureEntry, dwFlags) == 4 && offsetof(FeatureEntry, lMin) == 8 &&
              offsetof(FeatureEntry, lMax) == 12);
constexpr uint32_t kFeatureInError = 1;
// The feature list: a u32 count, then the entries.
constexpr size_t kFeatureListHead = 4;

// The longer feature list. A caller that offers room for it (the exerciser does; the program
// never does) gets, after the list's own 4 + 16 x count bytes, one FeatureDetails per entry in
// the entries' order: what the driver knows of each control as it is now. The size query still
// answers the list's own size; room for less than the whole longer list, or a driver that does
// not know it, gets the list alone, and bytes-returned tells which came.
struct FeatureDetails {
  uint32_t dwFeature;  // the entry's feature id again
  uint32_t dwFlags;    // kDetail... below
  int32_t lStep;       // the values lie at lMin + k x lStep; 0 when the driver does not say
  // With kDetailMenu: bit i of dwMenu[i / 32] set when lMin + i is one of the menu's items.
  uint32_t dwMenu[2];
};
static_assert(sizeof(FeatureDetails) == 20);
static_assert(offsetof(FeatureDetails, dwFlags) == 4 && offsetof(FeatureDetails, lStep) == 8 &&
              offsetof(FeatureDetails, dwMenu) == 12);
constexpr uint32_t kDetailInactive = 1u << 0;    // another control governs it now (auto exposure, ...)
constexpr uint32_t kDetailAutomatic = 1u << 1;   // the device changes the value by itself
constexpr uint32_t kDetailReadOnly = 1u << 2;    // sets are refused
constexpr uint32_t kDetailWriteOnly = 1u << 3;   // gets are refused (a relative move, ...)
constexpr uint32_t kDetailDisabled = 1u << 4;    // neither get nor set works
constexpr uint32_t kDetailGrabbed = 1u << 5;     // held by a stream: sets refused as busy
constexpr uint32_t kDetailMenu = 1u << 6;        // dwMenu tells which values exist
constexpr uint32_t kDetailMenuLonger = 1u << 7;  // the menu runs past lMin + 63, which dwMenu cannot tell
// Menu values dwMenu holds, from lMin on.
constexpr uint32_t kMenuValues = 64;

constexpr size_t FeatureListSize(size_t count) { return kFeatureListHead + sizeof(FeatureEntry) * count; }
constexpr size_t DetailedFeatureListSize(size_t count) {
  return FeatureListSize(count) + sizeof(FeatureDetails) * count;
}
static_assert(DetailedFeatureListSize(2) == 4 + 2 * 16 + 2 * 20);

// Marks value (lMin + index) as a menu item.
inline void AddMenuValue(FeatureDetails* d, uint32_t index) {
  if (index < kMenuValues) d->dwMenu[index / 32] |= 1u << (index % 32);
}

// Writes the feature list of count entries into out, which has out_size bytes of room (at least
// FeatureListSize(count)), with the details after it when there are some (one per entry) and
// the room holds them. Returns the bytes written, the reply's bytes-returned.
size_t StoreFeatureList(const FeatureEntry* entries, const FeatureDetails* details, size_t count, void* out,
                        size_t out_size);

struct FeatureSetRequest {
  uint32_t dwSize;  // 12
  uint32_t dwFeature;
  int32_t lValue;
};
static_assert(sizeof(FeatureSetRequest) == 12);
static_assert(offsetof(FeatureSetRequest, dwFeature) == 4 && offsetof(FeatureSetRequest, lValue) == 8);

struct FormatRequest {
  uint32_t dwSize;  // 8
  uint32_t dwSelector;
};
static_assert(sizeof(FormatRequest) == 8);
static_assert(offsetof(FormatRequest, dwSelector) == 4);

struct FrameFormat {
  uint32_t dwSize;  // 68 (the program does not look at it)
  uint16_t wFormatType;
  uint16_t wFormatIndex;
  uint16_t wFrameIndex;
  uint16_t wReserved;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwMaxFrameSize;  // the largest frame this size sends (the stream worker holds frames to it)
  uint32_t nIntervals;
  uint32_t dwIntervals[kMaxIntervals];
};
static_assert(sizeof(FrameFormat) == 68);
static_assert(offsetof(FrameFormat, wFormatType) == 4 && offsetof(FrameFormat, wFormatIndex) == 6 &&
              offsetof(FrameFormat, wFrameIndex) == 8 && offsetof(FrameFormat, wReserved) == 10 &&
              offsetof(FrameFormat, dwWidth) == 12 && offsetof(FrameFormat, dwHeight) == 16 &&
              offsetof(FrameFormat, dwMaxFrameSize) == 20 && offsetof(FrameFormat, nIntervals) == 24 &&
              offsetof(FrameFormat, dwIntervals) == 28);

struct StreamStartRequest {
  uint32_t dwSize;  // 28
  uint32_t dwReserved0;
  uint32_t dwSelector;
  uint32_t dwInterval;  // 100-ns units, or kAnyInterval
  uint32_t dwBuffers;   // 5 (not used: the pool size is the camera's own)
  uint32_t dwPacket;    // 512 (not used)
  uint32_t dwReserved1;
};
static_assert(sizeof(StreamStartRequest) == 28);
static_assert(offsetof(StreamStartRequest, dwSelector) == 8 &&
              offsetof(StreamStartRequest, dwInterval) == 12 &&
              offsetof(StreamStartRequest, dwBuffers) == 16 && offsetof(StreamStartRequest, dwPacket) == 20 &&
              offsetof(StreamStartRequest, dwReserved1) == 24);

struct FrameRequest {
  uint32_t dwSize;     // 16
  uint32_t dwFlags;    // 8 on the first request after a start, 10 later (not used)
  uint32_t dwTimeout;  // milliseconds; INFINITE waits for ever
  uint32_t dwBuffer;   // the buffer handed back, 0 when none is
};
static_assert(sizeof(FrameRequest) == 16);
static_assert(offsetof(FrameRequest, dwFlags) == 4 && offsetof(FrameRequest, dwTimeout) == 8 &&
              offsetof(FrameRequest, dwBuffer) == 12);

struct FrameReply {
  uint32_t dwSize;  // 16
  uint32_t dwReserved;
  uint32_t dwBuffer;  // address of the frame's bytes
  uint32_t dwLength;
};
static_assert(sizeof(FrameReply) == 16);
static_assert(offsetof(FrameReply, dwReserved) == 4 && offsetof(FrameReply, dwBuffer) == 8 &&
              offsetof(FrameReply, dwLength) == 12);

// The longer next-frame reply. A caller that offers room for it (the exerciser does; the program
// never does) gets, after the reply's own 16 bytes, what the driver knows of the frame it lends:
// FrameFacts. Room for less than the whole longer reply, or a driver that does not know it, gets
// the reply alone, and bytes-returned tells which came.
struct FrameFacts {
  uint32_t dwValid;     // kFact... below: which of the fields hold what the driver knows
  uint32_t dwSequence;  // the device's frame count: one more each frame it captured, lost ones too
  // When the frame was captured: nanoseconds on the monotonic clock (CLOCK_MONOTONIC, the clock
  // the platform's QueryPerformanceCounter counts), so a caller can tell how long it took to come.
  uint64_t qwTimestamp;
  uint32_t dwFlags;     // kFrame... below
  uint32_t dwReserved;  // 0
};
static_assert(sizeof(FrameFacts) == 24);
static_assert(offsetof(FrameFacts, dwSequence) == 4 && offsetof(FrameFacts, qwTimestamp) == 8 &&
              offsetof(FrameFacts, dwFlags) == 16 && offsetof(FrameFacts, dwReserved) == 20);
constexpr uint32_t kFactSequence = 1u << 0;   // dwSequence
constexpr uint32_t kFactTimestamp = 1u << 1;  // qwTimestamp (only a capture time on the monotonic clock)
constexpr uint32_t kFactFlags = 1u << 2;      // dwFlags
// dwFlags: the frame's markers, and the clock its timestamp comes from.
constexpr uint32_t kFrameError = 1u << 0;          // the device marked the frame as damaged
constexpr uint32_t kFrameKeyframe = 1u << 1;       // a frame that decodes alone, where the format tells
constexpr uint32_t kFramePredicted = 1u << 2;      // a frame predicted from those before (a P-frame)
constexpr uint32_t kFrameBidirectional = 1u << 3;  // predicted from both sides (a B-frame)
constexpr uint32_t kFrameTimeMonotonic = 1u << 8;  // the device stamps frames on the monotonic clock
constexpr uint32_t kFrameTimeCopied = 1u << 9;     // its stamp is copied from elsewhere, no capture time
constexpr uint32_t kFrameTimeStartOfExposure = 1u << 10;  // stamped as exposure began (else: as it ended)
constexpr size_t kFrameReplyWithFacts = sizeof(FrameReply) + sizeof(FrameFacts);
static_assert(kFrameReplyWithFacts == 40);

// Writes the next-frame reply into out, which has out_size bytes of room (at least the reply's),
// with the facts after it when there are some and the room holds them. Returns the bytes
// written, the reply's bytes-returned.
size_t StoreFrameReply(const FrameReply& reply, const FrameFacts* facts, void* out, size_t out_size);

}  // namespace kit::wire
