#include "drivers/simcam/simcam.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "drivers/simcam/encoder.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/mjpeg.h"
#include "drivers/simcam/pool.h"
#include "drivers/simcam/read_file.h"
#include "drivers/simcam/scene.h"
#include "drivers/simcam/wire.h"

namespace simcam {
namespace {

using Clock = std::chrono::steady_clock;
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100-ns units

constexpr size_t kLogLimit = 65536;
constexpr size_t kLoggedInput = 4096;
constexpr size_t kHeadroom = 64 * 1024;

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

uint32_t FastestInterval(const FormatDef& f) {
  return f.intervals.empty() ? 333333u : *std::min_element(f.intervals.begin(), f.intervals.end());
}

// Largest frame a size can send: an uncompressed picture's worth, and room to spare.
size_t FrameCapacity(uint32_t w, uint32_t h) { return static_cast<size_t>(w) * h * 2 + kHeadroom; }

}  // namespace

struct SimCam::Impl {
  // Fixed from creation on.
  Profile profile;
  Recording recording;  // frames of a recorded stream; none: the scene
  FramePool pool;

  mutable std::mutex mu;
  std::condition_variable cv;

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

  // The next frame, made ahead by the producer.
  bool ready = false;
  uint64_t ready_scene = 0;
  uint64_t ready_settings = 0;
  uint64_t ready_stream = 0;
  std::vector<uint8_t> ready_bytes;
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

  bool replay() const { return !recording.frames.empty(); }

  const FormatDef* FindFormat(uint32_t selector, size_t* index) const {
    for (size_t i = 0; i < profile.formats.size(); ++i) {
      const FormatDef& f = profile.formats[i];
      if (wire::Selector(f.format_index, f.frame_index) == selector) {
        if (index != nullptr) *index = i;
        return &f;
      }
    }
    return nullptr;
  }

  const FeatureDef* FindFeature(uint32_t id, size_t* index) const {
    for (size_t i = 0; i < profile.features.size(); ++i) {
      if (profile.features[i].id == id) {
        *index = i;
        return &profile.features[i];
      }
    }
    return nullptr;
  }

  // ---- Frames ----

  struct Job {
    uint32_t width = 0, height = 0;
    bool jpeg = true;
    std::vector<int32_t> values;
    uint64_t scene = 0;
    double frame_seconds = 1.0 / 30;
  };

  // Remembers the last picture so stretches of stillness cost no encoding.
  struct Maker {
    JpegEncoder encoder;
    Planes planes;
    bool have_last = false;
    bool last_jpeg = true;
    SceneParams last_params;
    std::vector<uint8_t> last_bytes;
  };

  void Make(const Job& job, Maker* m, std::vector<uint8_t>* out) const {
    if (replay()) {
      *out = recording.frames[job.scene % recording.frames.size()];
      return;
    }
    SceneParams params =
        ComputeScene(profile, job.values, job.width, job.height, job.scene, job.frame_seconds);
    if (m->have_last && m->last_jpeg == job.jpeg && m->last_params == params) {
      *out = m->last_bytes;
      return;
    }
    RenderScene(params, &m->planes);
    bool ok = true;
    if (job.jpeg) {
      ok = m->encoder.Encode(m->planes, profile.quality, profile.restart_interval, out);
    } else {
      PackYuy2(m->planes, out);
    }
    m->have_last = ok;
    if (ok) {
      m->last_jpeg = job.jpeg;
      m->last_params = params;
      m->last_bytes = *out;
    } else {
      out->clear();
    }
  }

  // The scene frame the producer makes next (the lock is held).
  uint64_t NextScene(Clock::time_point now) const {
    uint64_t k = static_cast<uint64_t>(last_scene + 1);
    if (paced && interval > 0 && now > t0) {
      uint64_t due = static_cast<uint64_t>(std::chrono::duration_cast<Ticks>(now - t0).count()) / interval;
      k = std::max(k, due);  // a late reader gets the frame of now: the ones in between are dropped
    }
    return k;
  }

  Clock::time_point Due(uint64_t scene) const {
    return t0 + std::chrono::duration_cast<Clock::duration>(Ticks(static_cast<int64_t>(scene * interval)));
  }

  void ProducerLoop() {
    Maker maker;
    std::unique_lock<std::mutex> lock(mu);
    while (!quit) {
      const bool needed =
          streaming && (!ready || ready_settings != settings_gen || ready_stream != stream_gen);
      if (!needed) {
        cv.wait(lock);
        continue;
      }
      Job job;
      if (replay()) {
        job.width = recording.width;
        job.height = recording.height;
      } else {
        const FormatDef& f = profile.formats[format];
        job.width = f.width;
        job.height = f.height;
        job.jpeg = f.type == wire::kMjpegFrame;
      }
      job.values = values;
      job.scene = NextScene(Clock::now());
      job.frame_seconds = frame_seconds;
      const uint64_t settings = settings_gen, stream = stream_gen;
      std::vector<uint8_t> bytes;
      lock.unlock();
      Make(job, &maker, &bytes);
      lock.lock();
      if (settings != settings_gen || stream != stream_gen) continue;  // made for a state that is gone
      ready_bytes.swap(bytes);
      ready = true;
      ready_scene = job.scene;
      ready_settings = settings;
      ready_stream = stream;
      cv.notify_all();
    }
  }

  void TakeBack() {
    if (lent >= 0) ++counters.buffers_taken_back;
    lent = -1;
  }

  void StopLocked() {
    streaming = false;
    ++stream_gen;
    ready = false;
    TakeBack();
    cv.notify_all();
  }

  // ---- Requests ----

  DWORD FeatureList(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    (void)in;
    if (in_size != 0) return ERROR_INVALID_PARAMETER;
    const size_t size = wire::kFeatureListHead + sizeof(wire::FeatureEntry) * profile.features.size();
    if (out == nullptr || out_size == 0) {
      *returned = static_cast<DWORD>(size);
      return 0;
    }
    if (out_size < size) return ERROR_INSUFFICIENT_BUFFER;
    auto* o = static_cast<uint8_t*>(out);
    Store(o, static_cast<uint32_t>(profile.features.size()));
    for (size_t i = 0; i < profile.features.size(); ++i) {
      const FeatureDef& f = profile.features[i];
      wire::FeatureEntry e{f.id, f.flags, f.min, f.max};
      Store(o + wire::kFeatureListHead + i * sizeof e, e);
    }
    *returned = static_cast<DWORD>(size);
    return 0;
  }

  static DWORD FeatureError(const FeatureDef& f) {
    return f.min != 0 ? static_cast<DWORD>(f.min) : static_cast<DWORD>(ERROR_GEN_FAILURE);
  }

  DWORD GetFeature(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (in == nullptr || in_size != 4) return ERROR_INVALID_PARAMETER;
    size_t index = 0;
    const FeatureDef* f = FindFeature(Load<uint32_t>(in), &index);
    if (f == nullptr) return ERROR_INVALID_PARAMETER;
    if (f->flags & wire::kFeatureInError) return FeatureError(*f);
    if (out == nullptr || out_size < 4) return ERROR_INSUFFICIENT_BUFFER;
    std::lock_guard<std::mutex> lock(mu);
    Store(out, values[index]);
    *returned = 4;
    return 0;
  }

  DWORD SetFeature(const void* in, DWORD in_size) {
    if (in == nullptr || in_size != sizeof(wire::FeatureSetRequest)) return ERROR_INVALID_PARAMETER;
    auto r = Load<wire::FeatureSetRequest>(in);
    if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
    size_t index = 0;
    const FeatureDef* f = FindFeature(r.dwFeature, &index);
    if (f == nullptr) return ERROR_INVALID_PARAMETER;
    if (f->flags & wire::kFeatureInError) return FeatureError(*f);
    if (r.lValue < f->min || r.lValue > f->max) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mu);
    if (values[index] != r.lValue) {
      values[index] = r.lValue;
      ++settings_gen;  // the next frame shows it
      cv.notify_all();
    }
    return 0;
  }

  wire::FrameFormat Record(const FormatDef& f) const {
    wire::FrameFormat r{};
    r.dwSize = sizeof r;
    r.wFormatType = f.type;
    r.wFormatIndex = f.format_index;
    r.wFrameIndex = f.frame_index;
    r.dwWidth = f.width;
    r.dwHeight = f.height;
    r.dwMaxFrameSize = static_cast<uint32_t>(std::min(FrameCapacity(f.width, f.height), pool.capacity()));
    const size_t n = std::min<size_t>(f.intervals.size(), wire::kMaxIntervals);
    for (size_t i = 0; i < n; ++i) r.dwIntervals[i] = f.intervals[i];
    r.nIntervals = f.claimed_intervals.value_or(static_cast<uint32_t>(n));
    return r;
  }

  DWORD VideoFormat(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (in == nullptr || in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
    auto r = Load<wire::FormatRequest>(in);
    if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
    const FormatDef* f = FindFormat(r.dwSelector, nullptr);
    if (f == nullptr) return ERROR_INVALID_PARAMETER;
    const DWORD length = f->reply_length;
    if (length > 0 && (out == nullptr || out_size < length)) return ERROR_INSUFFICIENT_BUFFER;
    wire::FrameFormat record = Record(*f);
    if (length > 0) {
      std::memset(out, 0, length);
      std::memcpy(out, &record, std::min<size_t>(length, sizeof record));
    }
    *returned = length;
    return 0;
  }

  DWORD StartStream(const void* in, DWORD in_size) {
    if (in == nullptr || in_size != sizeof(wire::StreamStartRequest)) return ERROR_INVALID_PARAMETER;
    auto r = Load<wire::StreamStartRequest>(in);
    if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
    size_t index = 0;
    const FormatDef* f = FindFormat(r.dwSelector, &index);
    if (f == nullptr) return ERROR_INVALID_PARAMETER;
    bool paced_now = true;
    uint32_t chosen = r.dwInterval;
    if (r.dwInterval == wire::kAnyInterval) {
      // None chosen: as fast as frames can be made, or the fastest offered.
      chosen = FastestInterval(*f);
      paced_now = !profile.free_run;
    } else if (!f->intervals.empty()) {
      // An interval not offered: the nearest one that is (0: the fastest).
      chosen = f->intervals[0];
      for (uint32_t v : f->intervals) {
        uint64_t d = v > r.dwInterval ? v - r.dwInterval : r.dwInterval - v;
        uint64_t best = chosen > r.dwInterval ? chosen - r.dwInterval : r.dwInterval - chosen;
        if (d < best || (d == best && v < chosen)) chosen = v;
      }
    } else if (chosen == 0) {
      chosen = FastestInterval(*f);
      paced_now = false;
    }
    std::lock_guard<std::mutex> lock(mu);
    TakeBack();
    streaming = true;
    ++stream_gen;
    format = index;
    paced = paced_now;
    interval = chosen;
    frame_seconds = chosen / 1e7;
    t0 = Clock::now();
    lent_count = 0;
    last_scene = -1;
    ready = false;
    if (!producer.joinable()) producer = std::thread([this] { ProducerLoop(); });
    cv.notify_all();
    return 0;
  }

  DWORD StopStream(DWORD in_size) {
    if (in_size != 0) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mu);
    StopLocked();
    return 0;
  }

  DWORD NextFrame(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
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
    const bool forever = r.dwTimeout == INFINITE;
    const Clock::time_point deadline = start + std::chrono::milliseconds(forever ? 0 : r.dwTimeout);
    // A request waiting on a stream that is stopped (or started anew) meanwhile is ended.
    const bool on_stream = streaming;
    const uint64_t waited_stream = stream_gen;
    for (;;) {
      if (on_stream && stream_gen != waited_stream) return ERROR_OPERATION_ABORTED;
      const Clock::time_point now = Clock::now();
      const bool have = streaming && ready && ready_settings == settings_gen && ready_stream == stream_gen;
      if (have && (!paced || now >= Due(ready_scene))) break;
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
    // Into the next buffer of the pool, shaped by any fault for this frame number.
    const int b = next_buffer;
    next_buffer = (next_buffer + 1) % pool.count();
    uint8_t* buffer = pool.data(b);
    size_t length = std::min(ready_bytes.size(), pool.capacity());
    std::memcpy(buffer, ready_bytes.data(), length);
    const bool jpeg = replay() || profile.formats[format].type == wire::kMjpegFrame;
    const uint64_t number = lent_count++;
    for (const FrameFault& fault : profile.frame_faults) {
      if (fault.Matches(number))
        length = ApplyFrameFault(fault, number, jpeg, buffer, length, pool.capacity());
    }
    lent = b;
    last_scene = static_cast<int64_t>(ready_scene);
    current_scene = ready_scene;
    ready = false;
    ++counters.frames_lent;
    cv.notify_all();  // the producer makes the next one
    wire::FrameReply reply{sizeof(wire::FrameReply), 0, pool.address(b), static_cast<uint32_t>(length)};
    Store(out, reply);
    *returned = sizeof reply;
    return 0;
  }

  DWORD StillFormats(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (in == nullptr || in_size != 4 || Load<uint32_t>(in) != 1) return ERROR_INVALID_PARAMETER;
    const size_t record = sizeof(wire::FrameFormat);
    // Whole records as fit, or as many bytes as a profile makes the reply.
    size_t length = 0;
    if (profile.still_formats_reply_length) {
      length = *profile.still_formats_reply_length;
      if (length > 0 && (out == nullptr || out_size < length)) return ERROR_INSUFFICIENT_BUFFER;
    } else {
      const size_t fit = out == nullptr ? 0 : out_size / record;
      if (fit == 0 && !profile.stills.empty()) return ERROR_INSUFFICIENT_BUFFER;
      length = std::min(fit, profile.stills.size()) * record;
    }
    if (length > 0) std::memset(out, 0, length);
    for (size_t i = 0; i < profile.stills.size() && (i + 1) * record <= length; ++i) {
      const StillDef& s = profile.stills[i];
      wire::FrameFormat r{};
      r.dwSize = sizeof r;
      r.wFormatType = wire::kMjpegFrame;
      r.wFormatIndex = 1;
      r.wFrameIndex = static_cast<uint16_t>(i + 1);
      r.dwWidth = s.width;
      r.dwHeight = s.height;
      r.dwMaxFrameSize = static_cast<uint32_t>(FrameCapacity(s.width, s.height));
      Store(static_cast<uint8_t*>(out) + i * record, r);
    }
    *returned = static_cast<DWORD>(length);
    return 0;
  }

  // Takes a still now: the scene as the stream shows it, at the still's size.
  void TakeStill(uint32_t selector, const StillDef& still) {
    std::vector<uint8_t> bytes;
    {
      std::unique_lock<std::mutex> lock(mu);
      Job job;
      job.width = still.width;
      job.height = still.height;
      job.values = values;
      job.scene = current_scene;
      job.frame_seconds = frame_seconds;
      lock.unlock();
      Maker maker;
      Make(job, &maker, &bytes);
    }
    std::lock_guard<std::mutex> lock(mu);
    still_bytes.swap(bytes);
    still_size = still.size.value_or(static_cast<uint32_t>(still_bytes.size()));
    still_selector = selector;
    still_valid = true;
    ++counters.still_captures;
  }

  DWORD StillImage(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (in == nullptr || in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
    auto r = Load<wire::FormatRequest>(in);
    if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
    const uint32_t format_index = r.dwSelector & 0xFFFF, frame_index = r.dwSelector >> 16;
    if (format_index != 1 || frame_index == 0 || frame_index > profile.stills.size())
      return ERROR_INVALID_PARAMETER;
    const StillDef& still = profile.stills[frame_index - 1];
    const bool query = out == nullptr || out_size == 0;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      have = still_valid && still_selector == r.dwSelector;
    }
    if (query || !have) TakeStill(r.dwSelector, still);
    std::lock_guard<std::mutex> lock(mu);
    if (query) {
      *returned = still_size;
      return 0;
    }
    if (out_size < still_size) return ERROR_INSUFFICIENT_BUFFER;
    const size_t copied = std::min<size_t>(still_size, still_bytes.size());
    std::memcpy(out, still_bytes.data(), copied);
    std::memset(static_cast<uint8_t*>(out) + copied, 0, still_size - copied);
    *returned = still_size;
    return 0;
  }

  DWORD Dispatch(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    switch (code) {
      case wire::kFeatureList:
        return FeatureList(in, in_size, out, out_size, returned);
      case wire::kGetFeature:
        return GetFeature(in, in_size, out, out_size, returned);
      case wire::kSetFeature:
        return SetFeature(in, in_size);
      case wire::kVideoFormat:
        return VideoFormat(in, in_size, out, out_size, returned);
      case wire::kStartStream:
        return StartStream(in, in_size);
      case wire::kNextFrame:
        return NextFrame(in, in_size, out, out_size, returned);
      case wire::kStopStream:
        return StopStream(in_size);
      case wire::kStillFormats:
        return StillFormats(in, in_size, out, out_size, returned);
      case wire::kStillImage:
        return StillImage(in, in_size, out, out_size, returned);
      default:
        return ERROR_INVALID_FUNCTION;
    }
  }

  // Logs the request, counts it and looks up the faults for this call.
  uint64_t Receive(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, uint32_t* delay_ms,
                   DWORD* error) {
    std::lock_guard<std::mutex> lock(mu);
    const uint64_t n = ++calls[code];
    if (code == wire::kStartStream) ++counters.start_requests;
    if (code == wire::kStopStream) ++counters.stop_requests;
    RequestRecord record;
    record.code = code;
    if (in != nullptr) {
      const auto* p = static_cast<const uint8_t*>(in);
      record.input.assign(p, p + std::min<size_t>(in_size, kLoggedInput));
    }
    record.has_output = out != nullptr;
    record.out_size = out_size;
    log.push_back(std::move(record));
    if (log.size() > kLogLimit) {
      log.pop_front();
      ++log_first;
    }
    *delay_ms = 0;
    *error = 0;
    for (const RequestFault& f : profile.request_faults) {
      if (f.code != code || (f.call != 0 && f.call != n) || (f.from != 0 && n < f.from)) continue;
      *delay_ms += f.delay_ms;
      if (*error == 0) *error = f.error;
    }
    return log_next++;
  }

  void Finish(uint64_t seq, DWORD result) {
    std::lock_guard<std::mutex> lock(mu);
    if (seq < log_first) return;
    RequestRecord& r = log[static_cast<size_t>(seq - log_first)];
    r.result = result;
    r.done = true;
  }
};

SimCam::SimCam(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimCam::~SimCam() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->quit = true;
    impl_->cv.notify_all();
  }
  if (impl_->producer.joinable()) impl_->producer.join();
}

std::shared_ptr<SimCam> SimCam::Create(const Profile& profile, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->profile = profile;
  size_t capacity = kHeadroom;
  if (!profile.replay.empty()) {
    if (!LoadRecording(profile.replay, &impl->recording, error)) return nullptr;
    const Recording& rec = impl->recording;
    FormatDef f;
    f.frame_index = 1;
    f.width = rec.width;
    f.height = rec.height;
    f.intervals = {333333};
    impl->profile.formats = {f};
    impl->profile.stills = {{rec.width, rec.height, {}}};  // a still is the current frame
    for (const std::vector<uint8_t>& frame : rec.frames)
      capacity = std::max(capacity, frame.size() * 2 + kHeadroom);
  } else {
    for (const FormatDef& f : profile.formats)
      capacity = std::max(capacity, FrameCapacity(f.width, f.height));
  }
  if (!impl->pool.Allocate(profile.buffers, capacity, error)) return nullptr;
  impl->values.reserve(profile.features.size());
  for (const FeatureDef& f : profile.features) impl->values.push_back(f.def);
  return std::shared_ptr<SimCam>(new SimCam(std::move(impl)));
}

DWORD SimCam::Open() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->profile.open_error != 0) return impl_->profile.open_error;
  ++impl_->handles;
  ++impl_->counters.opens;
  return 0;
}

void SimCam::Close() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  ++impl_->counters.closes;
  if (impl_->handles > 0 && --impl_->handles == 0 && impl_->streaming) impl_->StopLocked();
}

DWORD SimCam::IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                        DWORD* returned) {
  DWORD ignored = 0;
  if (returned == nullptr) returned = &ignored;
  *returned = 0;
  uint32_t delay_ms = 0;
  DWORD error = 0;
  const uint64_t seq = impl_->Receive(code, in, in_size, out, out_size, &delay_ms, &error);
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  if (error == 0) error = impl_->Dispatch(code, in, in_size, out, out_size, returned);
  if (error != 0) *returned = 0;
  impl_->Finish(seq, error);
  return error;
}

const char* SimCam::RequestName(DWORD code) const { return wire::RequestName(code); }

const Profile& SimCam::profile() const { return impl_->profile; }

std::vector<RequestRecord> SimCam::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<RequestRecord> SimCam::Requests(DWORD code) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RequestRecord> list;
  for (const RequestRecord& r : impl_->log) {
    if (r.code == code) list.push_back(r);
  }
  return list;
}

void SimCam::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log_first += impl_->log.size();
  impl_->log.clear();
}

uint64_t SimCam::Calls(DWORD code) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->calls.find(code);
  return it == impl_->calls.end() ? 0 : it->second;
}

Counters SimCam::counters() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->counters;
}

bool SimCam::streaming() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->streaming;
}

std::optional<int32_t> SimCam::FeatureValue(DWORD id) const {
  size_t index = 0;
  if (impl_->FindFeature(id, &index) == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->values[index];
}

uint32_t SimCam::LentBuffer() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lent >= 0 ? impl_->pool.address(impl_->lent) : 0;
}

std::vector<uint8_t> SimCam::RenderFrame(uint32_t selector, uint32_t interval, uint64_t frame) const {
  const FormatDef* f = impl_->FindFormat(selector, nullptr);
  if (f == nullptr) return {};
  Impl::Job job;
  job.width = f->width;
  job.height = f->height;
  job.jpeg = f->type == wire::kMjpegFrame;
  job.scene = frame;
  job.frame_seconds =
      (interval == wire::kAnyInterval || interval == 0 ? FastestInterval(*f) : interval) / 1e7;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    job.values = impl_->values;
  }
  Impl::Maker maker;
  std::vector<uint8_t> bytes;
  impl_->Make(job, &maker, &bytes);
  return bytes;
}

bool SimCam::FrameInMotion(uint32_t selector, uint32_t interval, uint64_t frame) const {
  const FormatDef* f = impl_->FindFormat(selector, nullptr);
  if (f == nullptr || impl_->replay()) return false;
  const double seconds =
      (interval == wire::kAnyInterval || interval == 0 ? FastestInterval(*f) : interval) / 1e7;
  return SceneMoving(impl_->profile, frame, seconds);
}

std::shared_ptr<SimCam> MakeDefaultSimCam() {
  std::string ignored;
  return SimCam::Create(DefaultProfile(), &ignored);
}

std::shared_ptr<SimCam> MakeSimCamFromJson(const std::string& json, std::string* error,
                                           const std::string& source) {
  Profile profile;
  if (!ParseProfile(json, source, "", &profile, error)) return nullptr;
  return SimCam::Create(profile, error);
}

std::shared_ptr<SimCam> MakeSimCamFromFile(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string problem;
  if (!ReadWholeFile(path, &bytes, &problem)) {
    if (error != nullptr) *error = "profile " + path + ": " + problem;
    return nullptr;
  }
  const std::string text(bytes.begin(), bytes.end());
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  Profile profile;
  if (!ParseProfile(text, path, dir, &profile, error)) return nullptr;
  return SimCam::Create(profile, error);
}

std::shared_ptr<SimCam> MakeReplayCam(const std::string& path, std::string* error) {
  Profile profile = DefaultProfile();
  profile.name = "replay " + path;
  profile.replay = path;
  return SimCam::Create(profile, error);
}

SimCam* AsSimCam(platform::StreamDriver* driver) { return dynamic_cast<SimCam*>(driver); }

}  // namespace simcam
