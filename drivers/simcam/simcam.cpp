/*
 * Puts the driver interface around the simulated camera: creation from a profile, opening and
 * closing, the request path and the views tests use. A request is first logged and matched against
 * the profile's faults, then delayed if told to, then dispatched unless a fault already answers
 * it, and finally its result is written into its log record. One mutex guards the log, counters,
 * feature values and stream state, and it is released during delays and while RenderFrame makes a
 * picture. The profile and the feature ranges are set up during creation and read without it.
 */
#include "drivers/simcam/simcam.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "drivers/kit/wire.h"
#include "drivers/kit/wire_describe.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/read_file.h"
#include "drivers/simcam/replay_source.h"
#include "drivers/simcam/scene_source.h"
#include "drivers/simcam/simcam_impl.h"
#include "platform/diagnostics.h"

namespace simcam {
namespace {

// Bounds the memory of a long run: this many records are kept, each with at most kLoggedInput
// bytes of input.
constexpr size_t kLogLimit = 65536;
constexpr size_t kLoggedInput = 4096;

}  // namespace

// Returns the sequence number that Finish needs to find the record again. The delay and error of
// matching faults are handed back rather than acted on, because mu is held here.
uint64_t SimCam::Impl::Receive(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                               uint32_t* delay_ms, DWORD* error) {
  std::lock_guard<std::mutex> lock(mu);
  // n counts from 1 for each code, and clearing the log doesn't reset it, so faults tied to a call
  // number keep their place.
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
  // log_first moves with each dropped record, so that a sequence number minus log_first remains
  // the index into the deque.
  if (log.size() > kLogLimit) {
    log.pop_front();
    ++log_first;
  }
  *delay_ms = 0;
  *error = 0;
  for (const RequestFault& f : profile.request_faults) {
    // A fault with call 3 hits only the third request of its code, one with from 3 hits the third
    // and all later ones, and one with both at 0 hits every request.
    if (f.code != code || (f.call != 0 && f.call != n) || (f.from != 0 && n < f.from)) continue;
    *delay_ms += f.delay_ms;
    // Delays of matching faults add up, but the first error that isn't 0 wins.
    if (*error == 0) *error = f.error;
  }
  return log_next++;
}

void SimCam::Impl::Finish(uint64_t seq, DWORD result) {
  std::lock_guard<std::mutex> lock(mu);
  // The record may have been dropped or cleared while the request was being answered. Otherwise,
  // with log_first at 10, sequence number 12 is log[2].
  if (seq < log_first) return;
  RequestRecord& r = log[static_cast<size_t>(seq - log_first)];
  r.result = result;
  r.done = true;
}

SimCam::SimCam(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimCam::~SimCam() {
  {
    // quit is set under the lock so that a thread about to wait on cv can't miss it. The lock is
    // released before the join, since a producer needing mu to finish would otherwise block it
    // forever.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->quit = true;
    impl_->cv.notify_all();
  }
  if (impl_->producer.joinable()) impl_->producer.join();
}

std::shared_ptr<SimCam> SimCam::Create(const Profile& profile, std::string* error) {
  auto impl = std::make_unique<Impl>();
  // The copy comes first because the frame source is built from the camera's own profile, not from
  // the caller's.
  impl->profile = profile;
  if (profile.replay.empty()) {
    impl->source = NewSceneSource(impl->profile);
  } else {
    impl->source = NewReplaySource(&impl->profile, error);
    if (!impl->source) return nullptr;
  }
  // The source must exist by now, as it decides how large each buffer has to be.
  if (!impl->pool.Allocate(profile.buffers, impl->source->BufferCapacity(), error)) return nullptr;
  impl->values.reserve(profile.features.size());
  // Each feature starts at its default. Pushing in profile order is what keeps values parallel to
  // profile.features.
  for (const FeatureDef& f : profile.features) {
    impl->values.push_back(f.def);
    impl->ranges.push_back({f.id, f.min, f.max});
  }
  // The constructor is private, so std::make_shared can't reach it.
  return std::shared_ptr<SimCam>(new SimCam(std::move(impl)));
}

DWORD SimCam::Open() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A refused open adds neither a handle nor a count, so it needs no matching Close.
  if (impl_->profile.open_error != 0) return impl_->profile.open_error;
  ++impl_->handles;
  ++impl_->counters.opens;
  return 0;
}

void SimCam::Close() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  ++impl_->counters.closes;
  // Only the close that brings the handles to 0 stops a running stream. A surplus close is counted
  // but can't take handles below 0.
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
  // Sleeping without the lock lets requests from other threads go on meanwhile.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  // An injected error skips the handler, so the request is logged and counted but otherwise has no
  // effect on the camera.
  if (error == 0) error = impl_->Dispatch(code, in, in_size, out, out_size, returned);
  // A handler may have set a length before failing; a failed request reports 0 bytes.
  if (error != 0) *returned = 0;
  impl_->Finish(seq, error);
  return error;
}

const char* SimCam::RequestName(DWORD code) const { return wire::RequestName(code); }

std::string SimCam::DescribeRequest(DWORD code, const void* in, DWORD in_size) const {
  return wire::DescribeRequest(code, in, in_size, impl_->ranges);
}

std::string SimCam::DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out,
                                  DWORD returned) const {
  return wire::DescribeReply(code, in, in_size, out, returned, impl_->ranges);
}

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
  // Moving log_first past the removed records makes Finish ignore requests still under way: with
  // log_first 5 and three records it becomes 8, and a late Finish for 6 returns at once.
  impl_->log_first += impl_->log.size();
  impl_->log.clear();
}

uint64_t SimCam::Calls(DWORD code) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // find is used because operator[] would insert an entry for a code never received, and can't be
  // called on a const map.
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
  // A negative lent means no buffer is out, which is reported as address 0.
  return impl_->lent >= 0 ? impl_->pool.address(impl_->lent) : 0;
}

namespace {

// Intervals are in 100-ns units, so 333333 gives about 0.0333 seconds. Both kAnyInterval and 0
// stand for the fastest interval of the format.
double FrameSeconds(const FormatDef& f, uint32_t interval) {
  return (interval == wire::kAnyInterval || interval == 0 ? FastestInterval(f) : interval) / 1e7;
}

}  // namespace

// Works whether or not the camera is streaming: the job is built from the arguments and a copy of
// the current values, and a maker of its own encodes it outside the lock.
std::vector<uint8_t> SimCam::RenderFrame(uint32_t selector, uint32_t interval, uint64_t frame) const {
  const FormatDef* f = impl_->FindFormat(selector, nullptr);
  if (f == nullptr) return {};
  FrameJob job;
  job.width = SentWidth(*f);
  job.height = SentHeight(*f);
  job.jpeg = f->type == wire::kMjpegFrame;
  job.scene = frame;
  job.frame_seconds = FrameSeconds(*f, interval);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    job.values = impl_->values;
  }
  std::vector<uint8_t> bytes;
  impl_->source->NewMaker()->Make(job, &bytes);
  return bytes;
}

bool SimCam::FrameInMotion(uint32_t selector, uint32_t interval, uint64_t frame) const {
  const FormatDef* f = impl_->FindFormat(selector, nullptr);
  if (f == nullptr) return false;
  return impl_->source->Moving(frame, FrameSeconds(*f, interval));
}

std::shared_ptr<SimCam> MakeDefaultSimCam() {
  // The reason for a failure is dropped here, so callers learn of it only through a null result.
  std::string ignored;
  return SimCam::Create(DefaultProfile(), &ignored);
}

std::shared_ptr<SimCam> MakeSimCamFromJson(const std::string& json, std::string* error,
                                           const std::string& source) {
  Profile profile;
  // The empty argument is the folder for relative replay paths, which inline text doesn't have.
  if (!ParseProfile(json, source, "", &profile, error)) return nullptr;
  return SimCam::Create(profile, error);
}

// A setting that names no file ("sim:", "replay:") is refused rather than taken for the default.
static bool NamesAFile(const std::string& path, const char* what, std::string* error) {
  if (!path.empty()) return true;
  if (error != nullptr) *error = std::string(what) + ": no file named";
  return false;
}

std::shared_ptr<SimCam> MakeSimCamFromFile(const std::string& path, std::string* error) {
  if (!NamesAFile(path, "profile", error)) return nullptr;
  std::vector<uint8_t> bytes;
  // The reason is collected locally because error may be null, and so that the path can be put in
  // front of it.
  std::string problem;
  if (!ReadWholeFile(path, &bytes, &problem)) {
    if (error != nullptr) *error = "profile " + platform::Printable(path) + ": " + problem;
    return nullptr;
  }
  const std::string text(bytes.begin(), bytes.end());
  const size_t slash = path.find_last_of('/');
  // "cams/a.json" gives "cams", "a.json" gives ".", and "/a.json" gives "/", where cutting at the
  // slash would leave nothing.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  Profile profile;
  if (!ParseProfile(text, path, dir, &profile, error)) return nullptr;
  return SimCam::Create(profile, error);
}

std::shared_ptr<SimCam> MakeReplayCam(const std::string& path, std::string* error) {
  if (!NamesAFile(path, "replay", error)) return nullptr;
  // Everything but the name and the frames comes from the default profile; the replay path is what
  // makes Create choose the recorded source.
  Profile profile = DefaultProfile();
  profile.name = "replay " + path;
  profile.replay = path;
  return SimCam::Create(profile, error);
}

SimCam* AsSimCam(platform::StreamDriver* driver) { return dynamic_cast<SimCam*>(driver); }

}  // namespace simcam
