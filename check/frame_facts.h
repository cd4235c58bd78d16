#pragma once
// What a driver tells of each frame it lends, beside the frame: the longer next-frame reply, and
// how the frames' sequence numbers and capture timestamps follow each other.
//
// The longer reply is the exerciser's copy of the layout (the driver kit keeps its own, and
// tests/camera/test_wire_agreement.cpp holds the two to one). A caller that offers room for more
// than the program's 16-byte FrameReply gets, from a driver that knows it, FrameFacts right after
// the reply's own bytes (bytes-returned 40); a driver that does not know it answers the reply
// alone (16). The program's records (camera.h) and the stream worker's requests are not touched
// by it.

#include <cstddef>

#include "camera/camera.h"
#include "check/session.h"
#include "check/stats.h"
#include "platform/types.h"

// FrameFacts.dwValid: which fields hold what the driver knows.
#define FRAME_FACT_SEQUENCE 0x01u   // dwSequence
#define FRAME_FACT_TIMESTAMP 0x02u  // qwTimestamp: a capture time on the monotonic clock
#define FRAME_FACT_FLAGS 0x04u      // dwFlags
// FrameFacts.dwFlags.
#define FRAME_FLAG_ERROR 0x001u                   // the device marked the frame as damaged
#define FRAME_FLAG_KEYFRAME 0x002u                // a frame that decodes alone, where the format tells
#define FRAME_FLAG_PREDICTED 0x004u               // predicted from the frames before (a P-frame)
#define FRAME_FLAG_BIDIRECTIONAL 0x008u           // predicted from both sides (a B-frame)
#define FRAME_FLAG_TIME_MONOTONIC 0x100u          // the device stamps frames on the monotonic clock
#define FRAME_FLAG_TIME_COPIED 0x200u             // its stamps are copied from elsewhere: no capture time
#define FRAME_FLAG_TIME_START_OF_EXPOSURE 0x400u  // stamped as exposure began (else as the frame ended)
struct FrameFacts {
  DWORD dwValid;     // FRAME_FACT_...
  DWORD dwSequence;  // the device's frame count: one more each frame it captured, lost ones too
  // The capture time: nanoseconds on the monotonic clock, the one QueryPerformanceCounter counts.
  ULONGLONG qwTimestamp;
  DWORD dwFlags;  // FRAME_FLAG_...
  DWORD dwReserved;
};
static_assert(sizeof(FrameFacts) == 24);
static_assert(offsetof(FrameFacts, dwValid) == 0);
static_assert(offsetof(FrameFacts, dwSequence) == 4);
static_assert(offsetof(FrameFacts, qwTimestamp) == 8);
static_assert(offsetof(FrameFacts, dwFlags) == 16);
static_assert(offsetof(FrameFacts, dwReserved) == 20);
#define FRAME_REPLY_WITH_FACTS_SIZE 40u  // FrameReply, then FrameFacts

// NextSessionFrame asking for the longer reply, watched as every session request is: on success
// the session's reply, dwLent, dwReturned and dReturnedMs are as NextSessionFrame leaves them,
// and *facts is what the driver told of the frame (all zero when it answered the reply alone).
LONG NextSessionFrameWithFacts(StreamSession* session, FrameFacts* facts, double* took_ms);

// Milliseconds on the performance counter (NowMs) of a capture timestamp.
inline double TimestampMs(ULONGLONG timestamp_ns) { return static_cast<double>(timestamp_ns) / 1e6; }

// How the frames' facts follow one another: the sequence number and timestamp of the last frame
// that had each. Zero-filled before the first frame.
struct FactWalk {
  BOOL fSequence;
  DWORD dwSequence;
  BOOL fTimestamp;
  ULONGLONG qwTimestamp;
};

// What one frame's facts are against those of the frames before it.
struct FactStep {
  BOOL fSequence;        // it has a sequence number and a frame before it had one
  DWORD nDropped;        // sequence numbers missing between the two
  BOOL fRepeated;        // the same sequence number again
  BOOL fBack;            // a lower one (the count went back)
  BOOL fTimestamp;       // it has a timestamp and a frame before it had one
  double dIntervalMs;    // the time from that timestamp to this one (negative when it went back)
  BOOL fTimeRepeated;    // the same timestamp again
  BOOL fTimeBack;        // an earlier one
  DWORD dwLastSequence;  // the frame before's, when fSequence
};

// Takes the next frame's facts into the walk, and says how they follow the frames before.
void StepFacts(FactWalk* walk, const FrameFacts* facts, FactStep* step);

// A frame's own verdict from its step: CHECK_FAIL for a sequence number or timestamp repeated or
// gone back, CHECK_WARN for frames dropped before it, else CHECK_OK; what was wrong in text
// ("2 frames dropped before it (sequence 5 after 2)"; "" for OK).
DWORD JudgeFactStep(const FactStep* step, const FrameFacts* facts, char* text, DWORD chars);

// The stream's figures from its frames' facts (count frames, which arrived arrival_ms[i] after
// origin_ms, both NowMs() milliseconds): the fact fields of *stats (the rest is left as it is).
void ComputeFactStats(const FrameFacts* facts, const double* arrival_ms, double origin_ms, DWORD count,
                      StreamStats* stats);

// "sequence numbers": FAIL when a frame repeats the sequence number of the frame before or has a
// lower one, WARN with the count when numbers are missing (frames dropped), else OK. "timestamps":
// FAIL when a frame's timestamp repeats or goes back, else OK. Each is CHECK_NOT_SUPPORTED when
// frames came without what it judges (reason: what the driver gives), and CHECK_OUTCOMES when
// there is nothing to judge (fewer than two frames with it).
DWORD JudgeSequence(const StreamStats* stats, char* reason, DWORD chars);
DWORD JudgeTimestamps(const StreamStats* stats, char* reason, DWORD chars);
