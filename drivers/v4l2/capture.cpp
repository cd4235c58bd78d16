/*
 * Streams from a V4L2 device: Start sets the format, queues the buffers and switches the stream
 * on; NextFrame queues the buffer lent before, waits for a filled one and lends it. The wait takes
 * turns between a look at the device under mu_ and a poll without it. Functions named Locked need
 * mu_ held. generation_ tells a waiter that its stream was stopped or replaced, buffers_epoch_
 * that the buffers it polled are gone. SettleLocked lets go of an unplugged node, and
 * AttachedLocked looks for the camera again.
 */
#include "drivers/v4l2/capture.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "drivers/v4l2/errors.h"
#include "drivers/v4l2/probe.h"

namespace v4l2 {
namespace {

using Clock = std::chrono::steady_clock;

// The number asked for; loops go by set_->count(), since VIDIOC_REQBUFS may grant another.
constexpr unsigned kBuffers = 4;
// A wait for a frame looks at the stream's state at least this often.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// How long a wait lets a device rest that said a frame was ready and had none (or only damaged
// or empty buffers) before it polls again: a device answering at once is looked at no more often.
constexpr auto kPause = std::chrono::milliseconds(10);
// What an INFINITE time limit waits at most.
constexpr auto kForever = std::chrono::hours(24);

// What a dequeued buffer tells of its frame, in the kit's terms.
kit::wire::FrameFacts FactsOf(const v4l2_buffer& b) {
  namespace wire = kit::wire;
  struct Flag {
    uint32_t v4l2, kit;
  };
  static constexpr Flag kFlags[] = {{V4L2_BUF_FLAG_ERROR, wire::kFrameError},
                                    {V4L2_BUF_FLAG_KEYFRAME, wire::kFrameKeyframe},
                                    {V4L2_BUF_FLAG_PFRAME, wire::kFramePredicted},
                                    {V4L2_BUF_FLAG_BFRAME, wire::kFrameBidirectional}};
  wire::FrameFacts f{};
  f.dwValid = wire::kFactSequence | wire::kFactFlags;
  f.dwSequence = b.sequence;
  for (const Flag& flag : kFlags) {
    if (b.flags & flag.v4l2) f.dwFlags |= flag.kit;
  }
  const uint32_t clock = b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK;
  if (clock == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) f.dwFlags |= wire::kFrameTimeMonotonic;
  if (clock == V4L2_BUF_FLAG_TIMESTAMP_COPY) f.dwFlags |= wire::kFrameTimeCopied;
  if ((b.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE)
    f.dwFlags |= wire::kFrameTimeStartOfExposure;
  // 12 s and 345678 us make 12345678000 ns; the casts come first so that the product is made in 64
  // bits.
  const uint64_t ns = static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000000u +
                      static_cast<uint64_t>(b.timestamp.tv_usec) * 1000u;
  if (clock == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC && ns != 0) {
    f.dwValid |= wire::kFactTimestamp;
    f.qwTimestamp = ns;
  }
  return f;
}

}  // namespace

Capture::Capture(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace, TraceSink notices)
    : io_(std::move(io)), path_(std::move(path)), trace_(std::move(trace)), notices_(std::move(notices)) {}

Capture::~Capture() {
  Lock lock(mu_);
  StopLocked();
}

DWORD Capture::OpenNodeLocked(std::string* line) {
  Probe p = path_.empty() ? FindCamera(io_, trace_) : ProbeNode(io_, path_, trace_);
  if (line != nullptr) *line = Announcement(path_, p);
  if (p.status != 0) return p.status;
  node_ = std::move(p.node);
  who_ = p.who;
  formats_ = ReadFormats(*node_);
  return 0;
}

// The first open alone probes. A failed probe leaves the count at 0, so the next open tries again;
// the line stays empty when the node was open already.
DWORD Capture::Open(std::string* line) {
  Lock lock(mu_);
  if (line != nullptr) line->clear();
  if (opens_ == 0) {
    if (DWORD status = OpenNodeLocked(line)) return status;
  }
  ++opens_;
  return 0;
}

void Capture::Close() {
  Lock lock(mu_);
  if (opens_ == 0 || --opens_ > 0) return;
  // A still lets go of mu_ while it waits for its frame, so node and buffers must stay until both
  // flags are clear.
  cv_.wait(lock, [this] { return !paused_ && !still_busy_; });
  StopLocked();
  retired_.reset();
  node_.reset();
  formats_.clear();
  unplugged_ = false;
}

std::shared_ptr<Node> Capture::node() {
  Lock lock(mu_);
  return node_;
}

std::vector<Format> Capture::formats() {
  Lock lock(mu_);
  return formats_;
}

DWORD Capture::Usable(std::shared_ptr<Node>* node) {
  Lock lock(mu_);
  SettleLocked();
  const DWORD status = AttachedLocked();
  if (node != nullptr) *node = status == 0 ? node_ : nullptr;
  return status;
}

void Capture::NoteGone() {
  Lock lock(mu_);
  SettleLocked();
}

// After an unplug, each call looks for the same camera again. Finding it does not revive a stream:
// ended_ stays set, and NextFrame fails until a new Start.
DWORD Capture::AttachedLocked() {
  if (!unplugged_) return node_ ? 0 : ERROR_INVALID_HANDLE;
  Probe p = FindSameCamera(io_, trace_, who_);
  if (p.status != 0) return p.status;
  node_ = std::move(p.node);
  formats_ = ReadFormats(*node_);
  unplugged_ = false;
  if (notices_) notices_("CAM1: " + who_.card + " is plugged in again, at " + node_->path());
  return 0;
}

// Goes before AttachedLocked, which looks at unplugged_ and would otherwise take a gone node for a
// usable one. While a still is at work the node is left alone, and a later call settles it.
void Capture::SettleLocked() {
  if (!node_ || !node_->gone() || paused_ || still_busy_) return;
  // No ioctl goes to a device that is gone: the buffers are let go as they are.
  if (set_) {
    ++buffers_epoch_;
    set_.reset();
  }
  // A waiter wakes to this error and returns before it would touch set_, which is null from here
  // on.
  if (streaming_) ended_ = ERROR_DEVICE_NOT_CONNECTED;
  const std::string path = node_->path();
  node_.reset();  // the descriptor closes with the last holder: at once, unless a frame is lent
  unplugged_ = true;
  cv_.notify_all();
  if (notices_)
    notices_("CAM1: " + path + " (" + who_.card +
             ") was unplugged (ENODEV): its node is closed; requests fail with error " +
             std::to_string(ERROR_DEVICE_NOT_CONNECTED) + " until it is plugged in again");
}

// The order matters: the format comes before the buffers, whose size follows from it, and the
// buffers are queued before the stream is switched on. After a failure no buffers are kept, and
// the status is that of the first error.
DWORD Capture::ConfigureLocked(const Setup& setup) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = setup.width;
  f.fmt.pix.height = setup.height;
  f.fmt.pix.pixelformat = setup.fourcc;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (int error = node_->Ioctl(VIDIOC_S_FMT, &f)) return PlatformError(error);
  if (setup.interval != 0xFFFFFFFFu && setup.interval != 0) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = setup.fraction;
    // A device without frame intervals streams at its own pace.
    const int error = node_->Ioctl(VIDIOC_S_PARM, &parm);
    if (error != 0 && error != EINVAL && error != ENOTTY) return PlatformError(error);
  }
  int error = 0;
  set_ = BufferSet::Create(node_, kBuffers, &error);
  if (!set_) return PlatformError(error);
  for (unsigned i = 0; i < set_->count() && error == 0; ++i) error = set_->Queue(i);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (error == 0) error = node_->Ioctl(VIDIOC_STREAMON, &type);
  if (error != 0) {
    TearDownLocked();
    return PlatformError(error);
  }
  return 0;
}

// The raised epoch makes a poll under way disregard the error that VIDIOC_STREAMOFF can cause it.
// A lent frame has its own share of the set, so its mapping outlasts the reset.
void Capture::TearDownLocked() {
  if (!set_) return;
  ++buffers_epoch_;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  node_->Ioctl(VIDIOC_STREAMOFF, &type);
  set_.reset();
  ReleaseBuffers(*node_);
}

void Capture::StopLocked() {
  if (!streaming_) return;
  TearDownLocked();
  // The program may still be reading the lent frame, so its mapping is kept until the next Start
  // or the last Close, though NextFrame no longer takes its address back.
  if (lent_) retired_ = std::move(lent_->set);
  lent_.reset();
  streaming_ = false;
  ended_ = 0;
  ++generation_;
  cv_.notify_all();
}

// A running stream is stopped before anything is checked, so an unknown selector or a refusing
// device leaves no stream at all.
DWORD Capture::Start(uint32_t selector, uint32_t interval) {
  Lock lock(mu_);
  cv_.wait(lock, [this] { return !paused_ && !still_busy_; });
  StopLocked();
  retired_.reset();
  SettleLocked();
  if (DWORD status = AttachedLocked()) return status;
  const Format* format = nullptr;
  const FrameSize* size = nullptr;
  if (!FindSize(formats_, selector, &format, &size)) return ERROR_INVALID_PARAMETER;
  const Setup setup{format->fourcc, size->width, size->height, interval, FractionToAsk(*size, interval)};
  if (DWORD status = ConfigureLocked(setup)) {
    SettleLocked();
    return status;
  }
  stream_ = setup;
  streaming_ = true;
  ended_ = 0;
  skipped_ = 0;
  ++generation_;
  return 0;
}

DWORD Capture::Stop() {
  Lock lock(mu_);
  cv_.wait(lock, [this] { return !paused_ && !still_busy_; });
  StopLocked();
  SettleLocked();
  return 0;
}

void Capture::HandBackLocked() {
  Lent lent = std::move(*lent_);
  lent_.reset();
  // An index means nothing outside its own set: buffer 2 of a replaced set would name another
  // buffer in the new one.
  if (lent.set != set_ || !streaming_ || ended_ != 0 || paused_) return;  // its buffers are gone
  if (int error = set_->Queue(lent.index)) EndLocked(PlatformError(error));
}

// streaming_ stays true; ended_ is what later waits for a frame answer, until Start or Stop clears
// it.
DWORD Capture::EndLocked(DWORD status) {
  ended_ = status;
  cv_.notify_all();
  return status;
}

// A still passes over ended_ and paused_, which concern the stream's reader; a new generation
// disturbs both.
bool Capture::DisturbedLocked(uint64_t generation, bool for_still) const {
  return generation_ != generation || (!for_still && (ended_ != 0 || paused_));
}

// Dequeues until a buffer holds a whole frame, for one round of the set at most, so that a device
// giving only damaged buffers cannot keep the lock. With 4 buffers, all damaged, the answer is
// kOnlySkipped and 4 skipped.
Capture::Look Capture::LookLocked(v4l2_buffer* b) {
  unsigned skipped = 0;
  for (unsigned i = 0; i < set_->count(); ++i) {
    *b = v4l2_buffer{};
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    const int error = node_->Ioctl(VIDIOC_DQBUF, b);
    if (error == EAGAIN || error == EINTR) return {Look::kNone, 0, skipped};
    DWORD failure = error != 0 ? PlatformError(error) : b->index >= set_->count() ? ERROR_GEN_FAILURE : 0;
    if (failure == 0) {
      if (!(b->flags & V4L2_BUF_FLAG_ERROR) && b->bytesused > 0) return {Look::kFrame, 0, skipped};
      ++skipped;  // damaged or empty: queued again unseen
      // Relies on PlatformError(0) being 0: a buffer queued again is no failure, and the loop goes
      // on.
      failure = PlatformError(set_->Queue(b->index));
    }
    if (failure != 0) return {Look::kFailed, EndLocked(failure), skipped};
  }
  return {Look::kOnlySkipped, 0, skipped};
}

Capture::Woken Capture::WaitForDeviceLocked(Lock& lock, uint64_t generation, TimePoint deadline,
                                            bool for_still, bool pause) {
  if (pause && cv_.wait_until(lock, std::min(Clock::now() + kPause, deadline),
                              [&] { return DisturbedLocked(generation, for_still); }))
    return {};
  const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
  const auto wait = std::min<Clock::duration>(left, kPollSlice);
  // Rounded up: with 0.4 ms left it polls for 1 ms, where 0 would have the caller spin until the
  // deadline.
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  // Both are copied because they may change while mu_ is let go; the share keeps the node alive
  // under the poll.
  std::shared_ptr<Node> node = node_;
  const uint64_t buffers = buffers_epoch_;
  lock.unlock();
  short revents = 0;
  const int r = node->Poll(POLLIN, ms, &revents);
  lock.lock();
  // An error from a stream that was switched off and on meanwhile (a still) is no error.
  const bool failed =
      buffers == buffers_epoch_ && (r < 0 || (r > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0));
  return {r > 0 && (revents & POLLIN) != 0, failed};
}

DWORD Capture::WaitForFrameLocked(Lock& lock, uint64_t generation, TimePoint deadline, bool for_still,
                                  v4l2_buffer* b, uint64_t* skipped) {
  Woken woken;
  for (;;) {
    // Tested anew each round, since the waits below let go of mu_ and the stream may have stopped,
    // ended or paused meanwhile.
    if (generation_ != generation) return ERROR_OPERATION_ABORTED;
    if (ended_ != 0 && !for_still) return ended_;
    if (paused_ && !for_still) {
      woken = {};
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && paused_) return WAIT_TIMEOUT;
      continue;
    }
    const Look look = LookLocked(b);
    *skipped += look.skipped;
    if (!for_still) skipped_ += look.skipped;
    if (look.found == Look::kFrame) return 0;
    if (look.found == Look::kFailed) return look.status;
    // A poll error counts only when nothing could be dequeued, so a frame filled before the
    // failure is still delivered.
    if (look.found == Look::kNone && woken.failed)
      return EndLocked(node_->gone() ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE);
    // Comes after the look, so a time limit of 0 still gets a frame that is ready.
    if (Clock::now() >= deadline) return WAIT_TIMEOUT;
    // Ready, yet no frame: the device is not believed at once again.
    woken = WaitForDeviceLocked(lock, generation, deadline, for_still,
                                woken.ready || look.found == Look::kOnlySkipped);
  }
}

DWORD Capture::TakeFrameLocked(Lock& lock, uint64_t generation, TimePoint deadline, bool for_still,
                               v4l2_buffer* b) {
  uint64_t skipped = 0;
  const DWORD status = WaitForFrameLocked(lock, generation, deadline, for_still, b, &skipped);
  // Told even when the wait failed. The total is given as 0 for a still, and when the stream has
  // changed and skipped_ may no longer be this one's.
  if (skipped != 0 && trace_)
    trace_(DescribeSkipped(skipped, !for_still && generation_ == generation ? skipped_ : 0));
  return status;
}

DWORD Capture::NextFrame(uint32_t handed_back, uint32_t timeout_ms, uint32_t* address, uint32_t* length,
                         kit::wire::FrameFacts* facts) {
  // Taken before the lock, so time spent waiting for mu_ counts against the limit.
  const Clock::time_point start = Clock::now();
  Lock lock(mu_);
  if (lent_) {
    if (handed_back != lent_->address) return ERROR_INVALID_PARAMETER;
    // From here the buffer is handed back whatever follows: after a timeout the next request must
    // pass 0.
    HandBackLocked();
  } else if (handed_back != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  SettleLocked();
  if (DWORD status = AttachedLocked()) return status;
  if (!streaming_) return ERROR_NOT_READY;
  const Clock::time_point deadline =
      start + (timeout_ms == INFINITE ? kForever : std::chrono::milliseconds(timeout_ms));
  v4l2_buffer b{};
  if (DWORD status = TakeFrameLocked(lock, generation_, deadline, false, &b)) {
    SettleLocked();
    return status;
  }
  *address = set_->Lend(b.index, b.bytesused, length);
  // The share of the set held here keeps the frame mapped through a stop.
  lent_ = Lent{set_, b.index, *address};
  if (facts != nullptr) *facts = FactsOf(b);
  return 0;
}

uint64_t Capture::skipped() {
  Lock lock(mu_);
  return skipped_;
}

}  // namespace v4l2
