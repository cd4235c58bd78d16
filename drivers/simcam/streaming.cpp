// The simulated camera's stream: the start, next-frame and stop requests, and the producer
// thread that makes the next frame ahead, paced at the chosen interval.

#include <algorithm>
#include <cstring>

#include "drivers/kit/wire.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/simcam_impl.h"

namespace simcam {

uint32_t FastestInterval(const FormatDef& f) {
  return f.intervals.empty() ? 333333u : *std::min_element(f.intervals.begin(), f.intervals.end());
}

namespace {

// The interval a stream runs at, and whether it is paced, for the interval asked for.
uint32_t ChooseInterval(const FormatDef& f, uint32_t asked, bool free_run, bool* paced) {
  *paced = true;
  if (asked == wire::kAnyInterval) {
    // None chosen: as fast as frames can be made, or the fastest offered.
    *paced = !free_run;
    return FastestInterval(f);
  }
  if (!f.intervals.empty()) {
    // An interval not offered: the nearest one that is (0: the fastest).
    uint32_t chosen = f.intervals[0];
    for (uint32_t v : f.intervals) {
      uint64_t d = v > asked ? v - asked : asked - v;
      uint64_t best = chosen > asked ? chosen - asked : asked - chosen;
      if (d < best || (d == best && v < chosen)) chosen = v;
    }
    return chosen;
  }
  if (asked == 0) {
    *paced = false;
    return FastestInterval(f);
  }
  return asked;
}

}  // namespace

uint64_t SimCam::Impl::NextScene(Clock::time_point now) const {
  uint64_t k = static_cast<uint64_t>(last_scene + 1);
  if (paced && interval > 0 && now > t0) {
    uint64_t due = source->LastFrameDue(std::chrono::duration_cast<Ticks>(now - t0).count(), interval);
    k = std::max(k, due);  // a late reader gets the frame of now: the ones in between are dropped
  }
  return k;
}

Clock::time_point SimCam::Impl::Due(uint64_t scene) const {
  return t0 + std::chrono::duration_cast<Clock::duration>(Ticks(source->FrameTime(scene, interval)));
}

void SimCam::Impl::ProducerLoop() {
  std::unique_ptr<FrameMaker> maker = source->NewMaker();
  std::unique_lock<std::mutex> lock(mu);
  while (!quit) {
    const bool needed = streaming && (!ready || ready_settings != settings_gen || ready_stream != stream_gen);
    if (!needed) {
      cv.wait(lock);
      continue;
    }
    const FormatDef& f = profile.formats[format];
    FrameJob job;
    job.width = SentWidth(f);
    job.height = SentHeight(f);
    job.jpeg = f.type == wire::kMjpegFrame;
    job.values = values;
    const Clock::time_point now = Clock::now();
    job.scene = NextScene(now);
    job.frame_seconds = frame_seconds;
    const Clock::time_point captured = paced ? Due(job.scene) : now;
    const uint64_t settings = settings_gen, stream = stream_gen;
    std::vector<uint8_t> bytes;
    lock.unlock();
    maker->Make(job, &bytes);
    lock.lock();
    if (settings != settings_gen || stream != stream_gen) continue;  // made for a state that is gone
    ready_bytes.swap(bytes);
    ready = true;
    ready_scene = job.scene;
    ready_captured = captured;
    ready_settings = settings;
    ready_stream = stream;
    cv.notify_all();
  }
}

void SimCam::Impl::TakeBack() {
  if (lent >= 0) ++counters.buffers_taken_back;
  lent = -1;
}

void SimCam::Impl::StopLocked() {
  streaming = false;
  ++stream_gen;
  ready = false;
  TakeBack();
  cv.notify_all();
}

DWORD SimCam::Impl::StartStream(const void* in, DWORD in_size) {
  if (in == nullptr || in_size != sizeof(wire::StreamStartRequest)) return ERROR_INVALID_PARAMETER;
  auto r = Load<wire::StreamStartRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  size_t index = 0;
  const FormatDef* f = FindFormat(r.dwSelector, &index);
  if (f == nullptr) return ERROR_INVALID_PARAMETER;
  bool paced_now = true;
  const uint32_t chosen = ChooseInterval(*f, r.dwInterval, profile.free_run, &paced_now);
  std::lock_guard<std::mutex> lock(mu);
  TakeBack();
  streaming = true;
  ++stream_gen;
  format = index;
  paced = paced_now;
  interval = f->real_interval.value_or(chosen);  // a camera that does not keep its rate
  frame_seconds = interval / 1e7;
  t0 = Clock::now();
  lent_count = 0;
  last_scene = -1;
  last_facts = {};
  sequence_shift = 0;
  ready = false;
  if (!producer.joinable()) producer = std::thread([this] { ProducerLoop(); });
  cv.notify_all();
  return 0;
}

DWORD SimCam::Impl::StopStream(DWORD in_size) {
  if (in_size != 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mu);
  StopLocked();
  return 0;
}

// Waits for the ready frame, until it is due when paced: 0, WAIT_TIMEOUT after timeout_ms from
// start (INFINITE: no limit), or ERROR_OPERATION_ABORTED when the stream it waits on is stopped
// or started anew meanwhile.
DWORD SimCam::Impl::WaitForFrame(std::unique_lock<std::mutex>& lock, Clock::time_point start,
                                 DWORD timeout_ms) {
  const bool forever = timeout_ms == INFINITE;
  const Clock::time_point deadline = start + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  const bool on_stream = streaming;
  const uint64_t waited_stream = stream_gen;
  for (;;) {
    if (on_stream && stream_gen != waited_stream) return ERROR_OPERATION_ABORTED;
    const Clock::time_point now = Clock::now();
    const bool have = streaming && ready && ready_settings == settings_gen && ready_stream == stream_gen;
    if (have && (!paced || now >= Due(ready_scene))) return 0;
    if (!forever && now >= deadline) return WAIT_TIMEOUT;
    if (have) {
      const Clock::time_point due = Due(ready_scene);
      cv.wait_until(lock, forever ? due : std::min(due, deadline));
    } else if (forever) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, deadline);
    }
  }
}

// What the longer reply tells of the ready frame, lent as frame number (the lock is held): its
// scene number as the frame count (a reader that falls behind sees the frames it missed as a
// gap), its capture time, and the clock's flags; as the profile's fact faults change them.
wire::FrameFacts SimCam::Impl::ReadyFrameFacts(uint64_t number) {
  wire::FrameFacts f{};
  f.dwValid = wire::kFactSequence | wire::kFactTimestamp | wire::kFactFlags;
  f.dwFlags = wire::kFrameTimeMonotonic;
  int64_t sequence = static_cast<int64_t>(ready_scene) + sequence_shift;
  int64_t stamp =
      std::chrono::duration_cast<std::chrono::nanoseconds>(ready_captured.time_since_epoch()).count();
  const bool before = number > 0;  // a frame before it to repeat or go back from
  const int64_t before_sequence = last_facts.dwSequence;
  const auto before_stamp = static_cast<int64_t>(last_facts.qwTimestamp);
  for (const FactFault& fault : profile.fact_faults) {
    if (!fault.Matches(number)) continue;
    // Numbers lost for a gap, else microseconds.
    const int64_t length = fault.length.value_or(fault.kind == FactFaultKind::kSequenceGap ? 1 : 1000);
    switch (fault.kind) {
      case FactFaultKind::kSequenceGap:
        sequence_shift += length;
        sequence += length;
        break;
      case FactFaultKind::kSequenceRepeat:
        if (before) {
          sequence_shift -= sequence - before_sequence;
          sequence = before_sequence;
        }
        break;
      case FactFaultKind::kTimestampBack:
        if (before) stamp = before_stamp - length * 1000;
        break;
      case FactFaultKind::kTimestampRepeat:
        if (before) stamp = before_stamp;
        break;
      case FactFaultKind::kJitter:
        if (number % 2 == 1) stamp -= length * 1000;
        break;
    }
  }
  f.dwSequence = static_cast<uint32_t>(sequence);
  f.qwTimestamp = static_cast<uint64_t>(stamp);
  last_facts = f;
  return f;
}

// Lends the ready frame in the next buffer of the pool, shaped by any fault for its frame number,
// and tells its facts (the lock is held).
wire::FrameReply SimCam::Impl::LendReadyFrame(wire::FrameFacts* facts) {
  const int b = next_buffer;
  next_buffer = (next_buffer + 1) % pool.count();
  uint8_t* buffer = pool.data(b);
  size_t length = std::min(ready_bytes.size(), pool.capacity());
  std::memcpy(buffer, ready_bytes.data(), length);
  const bool jpeg = profile.formats[format].type == wire::kMjpegFrame;
  const uint64_t number = lent_count++;
  for (const FrameFault& fault : profile.frame_faults) {
    if (fault.Matches(number)) length = ApplyFrameFault(fault, number, jpeg, buffer, length, pool.capacity());
  }
  *facts = ReadyFrameFacts(number);
  lent = b;
  last_scene = static_cast<int64_t>(ready_scene);
  current_scene = ready_scene;
  ready = false;
  ++counters.frames_lent;
  cv.notify_all();  // the producer makes the next one
  return {sizeof(wire::FrameReply), 0, pool.address(b), static_cast<uint32_t>(length)};
}

DWORD SimCam::Impl::NextFrame(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size != sizeof(wire::FrameRequest)) return ERROR_INVALID_PARAMETER;
  auto r = Load<wire::FrameRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  if (out == nullptr || out_size < sizeof(wire::FrameReply)) return ERROR_INSUFFICIENT_BUFFER;
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(mu);
  // The buffer lent last is handed back first; nothing else may be.
  if (lent >= 0) {
    if (r.dwBuffer != pool.address(lent)) return ERROR_INVALID_PARAMETER;
    lent = -1;
    ++counters.frames_handed_back;
  } else if (r.dwBuffer != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  const DWORD error = WaitForFrame(lock, start, r.dwTimeout);
  if (error != 0) return error;
  wire::FrameFacts facts{};
  const wire::FrameReply reply = LendReadyFrame(&facts);
  *returned =
      static_cast<DWORD>(wire::StoreFrameReply(reply, profile.frame_facts ? &facts : nullptr, out, out_size));
  return 0;
}

}  // namespace simcam
