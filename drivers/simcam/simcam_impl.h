#pragma once
// The simulated camera's inside, shared by the files that answer its requests:
// requests.cpp (features, formats, stills), streaming.cpp (start, next frame, stop, and the
// producer that makes the next frame ahead) and simcam.cpp (the driver face and the log).

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/kit/pool.h"
#include "drivers/kit/wire.h"
#include "drivers/kit/wire_describe.h"
#include "drivers/simcam/frame_source.h"
#include "drivers/simcam/simcam.h"

namespace simcam {

namespace wire = kit::wire;

using Clock = std::chrono::steady_clock;
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100-ns units

// Records are copied in and out of the caller's buffers: no alignment is assumed.
using wire::Load;
using wire::Store;

// The fastest interval a format offers, 30 frames a second when it offers none.
uint32_t FastestInterval(const FormatDef& f);

struct SimCam::Impl {
  // Fixed from creation on.
  Profile profile;
  std::unique_ptr<FrameSource> source;
  kit::FramePool pool;

  mutable std::mutex mu;
  std::condition_variable cv;

  // The features' ranges, for the trace.
  std::vector<wire::FeatureRange> ranges;
  // Features, parallel to profile.features.
  std::vector<int32_t> values;
  uint64_t settings_gen = 0;

  // The stream.
  bool streaming = false;
  uint64_t stream_gen = 0;
  size_t format = 0;  // index into formats
  bool paced = false;
  uint32_t interval = 0;            // 100-ns units, when paced
  double frame_seconds = 1.0 / 30;  // scene time between frames
  Clock::time_point t0;
  uint64_t lent_count = 0;     // frames lent since the start: the next frame's number
  int64_t last_scene = -1;     // scene frame number of the last frame lent
  uint64_t current_scene = 0;  // what a still shows
  int lent = -1;
  int next_buffer = 0;
  // What the longer next-frame reply told of the frame lent last, and how far the profile's
  // faults have moved the frame count off the scene number.
  wire::FrameFacts last_facts{};
  int64_t sequence_shift = 0;

  // The next frame, made ahead by the producer.
  bool ready = false;
  uint64_t ready_scene = 0;
  uint64_t ready_settings = 0;
  uint64_t ready_stream = 0;
  std::vector<uint8_t> ready_bytes;
  Clock::time_point ready_captured;  // its capture time: when it is due, or (not paced) when it was made
  std::thread producer;
  bool quit = false;

  // The still taken by the last size query.
  bool still_valid = false;
  uint32_t still_selector = 0;
  std::vector<uint8_t> still_bytes;
  uint32_t still_size = 0;

  // What the camera saw.
  std::deque<RequestRecord> log;
  uint64_t log_first = 0;  // sequence number of log.front()
  uint64_t log_next = 0;
  std::map<DWORD, uint64_t> calls;
  Counters counters;
  int handles = 0;

  const FormatDef* FindFormat(uint32_t selector, size_t* index) const;
  const FeatureDef* FindFeature(uint32_t id, size_t* index) const;

  // Requests (requests.cpp); Dispatch hands each code to its handler.
  DWORD Dispatch(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD FeatureList(DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD GetFeature(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD SetFeature(const void* in, DWORD in_size);
  DWORD VideoFormat(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD StillFormats(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD StillImage(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  void TakeStill(uint32_t selector, const StillDef& still);

  // The stream (streaming.cpp).
  DWORD StartStream(const void* in, DWORD in_size);
  DWORD StopStream(DWORD in_size);
  DWORD NextFrame(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  DWORD WaitForFrame(std::unique_lock<std::mutex>& lock, Clock::time_point start, DWORD timeout_ms);
  wire::FrameReply LendReadyFrame(wire::FrameFacts* facts);
  wire::FrameFacts ReadyFrameFacts(uint64_t number);  // the lock is held
  void ProducerLoop();
  uint64_t NextScene(Clock::time_point now) const;  // the lock is held
  Clock::time_point Due(uint64_t scene) const;
  void TakeBack();
  void StopLocked();

  // The log (simcam.cpp): Receive logs and counts a request and looks up its faults; Finish
  // records its result.
  uint64_t Receive(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, uint32_t* delay_ms,
                   DWORD* error);
  void Finish(uint64_t seq, DWORD result);
};

}  // namespace simcam
