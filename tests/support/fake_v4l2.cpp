/*
 * Plays V4L2 device nodes in memory, so that code written for the system calls can be tested
 * without a camera. Open, Ioctl, Mmap, Poll and Close stand where the system calls would, while
 * the other methods set up cameras, cause faults and read counters. No thread makes frames:
 * Advance works out from the clock which are due, when a poll, a dequeue or SetProducing calls it.
 * A buffer goes from dequeued to queued to done and back, so a caller requests buffers, queues
 * them, starts the stream and then dequeues. One mutex guards all state, and a condition variable
 * wakes waiting calls when that state changes.
 */
#include "tests/support/fake_v4l2.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drivers/v4l2/trace.h"
#include "tests/support/fake_v4l2_impl.h"

namespace fakev4l2 {
namespace {

constexpr uint32_t kPage = 4096;

// Rounds up by integer division: 5000 gives 8192, while 4096 and 0 stay as they are.
uint32_t PageAligned(uint32_t n) { return (n + kPage - 1) / kPage * kPage; }
// A buffer's mmap offset, as vb2 gives it: the buffers' page-aligned lengths one after the other.
uint32_t OffsetOf(const FakeDevices::Device& d, unsigned index) {
  // REQBUFS gives all buffers one length, so the first stands for the rest: with 10000 bytes a
  // buffer takes 12288, and index 2 lies at 24576. Mmap divides by the same step to get the index
  // back.
  return d.buffers.empty() ? 0 : index * PageAligned(d.buffers[0].length);
}

Clock::duration IntervalTime(uint32_t interval) {
  // An interval counts units of 100 ns: 333333 is 33.3333 ms. Widening comes first, because the
  // product would overflow 32 bits for intervals above about 4.29 s.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(uint64_t{interval} * 100));
}

// A time on the steady clock (CLOCK_MONOTONIC) as a buffer's timestamp.
timeval Timestamp(Clock::time_point t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

// Writes the answer for QUERYBUF, QBUF and DQBUF over the caller's own structure. The index is
// passed by value, as it often comes from that same structure.
void FillBuffer(const FakeDevices::Device& d, const Buffer& b, unsigned index, v4l2_buffer* out) {
  out->index = index;
  out->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  out->memory = V4L2_MEMORY_MMAP;
  out->length = b.length;
  out->m.offset = OffsetOf(d, index);
  // A size is reported only while the buffer holds a frame for the reader, so a queued one shows
  // 0.
  out->bytesused = b.state == Buffer::kDequeued || b.state == Buffer::kDone ? b.bytesused : 0;
  out->sequence = b.sequence;
  out->timestamp = Timestamp(b.captured);
  out->field = V4L2_FIELD_NONE;
  out->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE | b.flags |
               (b.block ? V4L2_BUF_FLAG_MAPPED : 0u) |
               (b.state == Buffer::kQueued ? V4L2_BUF_FLAG_QUEUED : 0u) |
               (b.state == Buffer::kDone ? V4L2_BUF_FLAG_DONE : 0u);
}

// Makes the frames due by now into queued buffers.
void Advance(FakeDevices::Device& d, Clock::time_point now) {
  // The caller holds the mutex. An interval of 0 must stop here: the division below would fail and
  // the loop would never pass now.
  if (!d.streaming || !d.producing || d.interval == 0) return;
  const Clock::duration step = IntervalTime(d.interval);
  // Skips a long gap by arithmetic instead of building each frame. With 100 ms frames and 3 s
  // behind, 30 are counted as missed, next_due moves up to now, and the loop then makes one.
  if (now - d.next_due > std::chrono::seconds(2)) {  // far behind: those frames were missed
    const auto missed = static_cast<uint32_t>((now - d.next_due) / step);
    d.sequence += missed;
    d.made += missed;
    d.next_due += step * missed;
  }
  while (d.next_due <= now) {
    const Clock::time_point captured = d.next_due;
    // Moved on before either continue, or the loop would not end. Stepping from the due time
    // rather than from now keeps the rate free of drift.
    d.next_due += step;
    const uint64_t n = d.made++;
    // Counted even when the frame is then dropped, so the reader sees the loss as a gap in the
    // sequence numbers.
    const uint32_t sequence = d.sequence++;
    if (d.queued.empty()) continue;  // no buffer for it: dropped
    const unsigned index = d.queued.front();
    d.queued.pop_front();
    if (n == 0 && d.def.drop_first_frame) {  // damaged, dropped; its buffer to the back
      d.queued.push_back(index);
      continue;
    }
    Buffer& b = d.buffers[index];
    // A buffer nobody has mapped still needs memory for its frame; a later Mmap hands out this
    // same block.
    if (!b.block) b.block = std::make_shared<FakeDevices::Block>(PageAligned(b.length), false);
    const Bytes bytes = d.def.frames(d.Format().fourcc, d.Frame().width, d.Frame().height, sequence);
    // A frame larger than the buffer is cut to fit and flagged as an error below.
    const size_t n_bytes = std::min<size_t>(bytes.size(), b.length);
    std::memcpy(b.block->data, bytes.data(), n_bytes);
    b.bytesused = static_cast<uint32_t>(n_bytes);
    b.sequence = sequence;
    b.captured = captured;
    b.flags = bytes.size() > b.length ? V4L2_BUF_FLAG_ERROR : 0;
    // Counts down on frames that reach a buffer; dropped ones do not use it up.
    if (d.damage > 0) {
      --d.damage;
      b.flags |= V4L2_BUF_FLAG_ERROR;
    }
    b.state = Buffer::kDone;
    d.done.push_back(index);
  }
}

// Whether poll() says a frame is ready under the device's fault (false: as without one).
bool ReadyUnderFault(const FakeDevices::Device& d) {
  switch (d.fault) {
    case DequeueFault::kNone:
      return false;
    // These faults hand over a buffer, so poll needs one in either list, just as DequeueUnderFault
    // does. The remaining faults report ready although the dequeue then fails.
    case DequeueFault::kDamaged:
    case DequeueFault::kEmpty:
      return !d.queued.empty() || !d.done.empty();
    default:
      return true;
  }
}

// A VIDIOC_DQBUF under the device's fault: 0 with a damaged or empty buffer, or -errno.
int DequeueUnderFault(FakeDevices::Device& d, v4l2_buffer* out) {
  if (d.fault == DequeueFault::kInterrupted) return -EINTR;
  if (d.fault == DequeueFault::kAgain) return -EAGAIN;
  // Takes a finished buffer first, else one still queued, without waiting for a frame to fall due.
  // No picture is copied in, so the memory keeps what it held.
  std::deque<unsigned>& from = d.done.empty() ? d.queued : d.done;
  if (from.empty()) return -EAGAIN;
  const unsigned index = from.front();
  from.pop_front();
  Buffer& b = d.buffers[index];
  b.state = Buffer::kDequeued;
  b.sequence = d.sequence++;
  b.captured = Clock::now();
  b.bytesused = d.fault == DequeueFault::kEmpty ? 0 : b.length;
  b.flags = d.fault == DequeueFault::kDamaged ? V4L2_BUF_FLAG_ERROR : 0;
  ++d.dequeued;
  FillBuffer(d, b, index, out);
  return 0;
}

// Buffers in either list return to the caller, frames unread, and must be queued again before the
// next start. State and lists have to change together, since QBUF refuses a buffer that is not
// marked dequeued.
void StreamOff(FakeDevices::Device& d) {
  d.streaming = false;
  d.queued.clear();
  d.done.clear();
  for (Buffer& b : d.buffers) b.state = Buffer::kDequeued;
}

void FreeBuffers(FakeDevices::Device& d) {
  StreamOff(d);
  d.buffers.clear();  // mapped blocks live on in their mappings
}

}  // namespace

FakeDevices::Block::Block(size_t bytes, bool low) : size(bytes) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT)
  if (low) flags |= MAP_32BIT;
#else
  (void)low;
#endif
  data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  // Null marks the failure: the destructor then unmaps nothing and Mmap answers ENOMEM.
  if (data == MAP_FAILED) data = nullptr;
}

FakeDevices::Block::~Block() {
  if (data != nullptr) ::munmap(data, size);
}

uint32_t FakeDevices::Device::SizeImage() const {
  const FrameDef& f = Frame();
  // Without a size of its own a frame is taken as two bytes a pixel: 640 x 480 gives 614400.
  return f.sizeimage != 0 ? f.sizeimage : f.width * f.height * 2;
}

// Puts the device in its state after plugging in. The definition must be set first, as the
// interval, control values and frame source come from it.
void FakeDevices::Device::Reset() {
  format = 0;
  frame = 0;
  interval = def.formats.empty() || def.formats[0].frames.empty() ? 0 : DefaultInterval(Frame());
  values.clear();
  for (const ControlDef& c : def.controls) values[c.id] = c.def;
  if (!def.frames) def.frames = CameraFrames();
}

// The first handle to need the device becomes its owner, and asking again succeeds. Another handle
// is refused until the owner closes or gives its buffers back, or the device is unplugged.
bool Acquire(FakeDevices::Device& d, FakeDevices::Handle& h) {
  if (d.owner != nullptr && d.owner != &h) return false;
  d.owner = &h;
  return true;
}

FakeDevices::FakeDevices() = default;
FakeDevices::~FakeDevices() = default;

void FakeDevices::AddCamera(const std::string& path, CameraDef def) {
  std::lock_guard<std::mutex> lock(mu_);
  auto d = std::make_shared<Device>();
  d->def = std::move(def);
  d->Reset();
  // Replaces a node already at this path; handles opened earlier keep the old device through their
  // shared pointer.
  nodes_[path] = d;
}

void FakeDevices::AddMetadataNode(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto d = std::make_shared<Device>();
  d->kind = Device::kMetadata;
  d->def.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
  nodes_[path] = d;
}

void FakeDevices::AddOtherNode(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto d = std::make_shared<Device>();
  d->kind = Device::kOther;
  nodes_[path] = d;
}

// The error is a positive errno value, which Open negates.
void FakeDevices::AddRefusingNode(const std::string& path, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  auto d = std::make_shared<Device>();
  d->kind = Device::kRefusing;
  d->open_error = error;
  nodes_[path] = d;
}

// The caller holds the mutex, and the pointer is good only while it does, since Replug may drop
// the device.
FakeDevices::Device* FakeDevices::Find(const std::string& path) {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second.get();
}

FakeDevices::Handle* FakeDevices::HandleOf(int fd) {
  auto it = handles_.find(fd);
  return it == handles_.end() ? nullptr : it->second.get();
}

void FakeDevices::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Device* d = Find(path)) {
    // The node stays in the map, marked gone, so Replug can still find its definition. Open
    // handles remain too and get ENODEV from their requests.
    d->gone = true;
    d->streaming = false;
    d->owner = nullptr;
  }
  cv_.notify_all();
}

void FakeDevices::Replug(const std::string& path, const std::string& at) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return;
  // A new device rather than the old one revived, so handles from before the unplugging stay dead.
  // Its values are copied before the erase below, which ends the iterator.
  auto fresh = std::make_shared<Device>();
  fresh->kind = it->second->kind;
  fresh->open_error = it->second->open_error;
  fresh->def = it->second->def;
  fresh->Reset();
  if (!at.empty() && at != path) nodes_.erase(it);
  nodes_[at.empty() ? path : at] = fresh;
}

std::string FakeDevices::Serial(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr || d->gone ? std::string() : d->def.serial;
}

void FakeDevices::SetProducing(const std::string& path, bool producing) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Device* d = Find(path)) {
    // Frames due so far are made under the old setting first. On resuming, next_due is at least
    // now, so the pause does not count as missed frames.
    Advance(*d, Clock::now());
    d->producing = producing;
    if (producing) d->next_due = std::max(d->next_due, Clock::now());
  }
  cv_.notify_all();
}

void FakeDevices::DamageFrames(const std::string& path, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Device* d = Find(path)) d->damage = count;
}

void FakeDevices::SetDequeueFault(const std::string& path, DequeueFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Device* d = Find(path)) d->fault = fault;
  cv_.notify_all();
}

uint64_t FakeDevices::DequeueCalls(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr ? 0 : d->dequeue_calls;
}

uint64_t FakeDevices::PollCalls(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr ? 0 : d->poll_calls;
}

int32_t FakeDevices::ControlValue(const std::string& path, uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr ? 0 : d->values[id];
}

bool FakeDevices::Streaming(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d != nullptr && d->streaming;
}

v4l2_pix_format FakeDevices::CurrentFormat(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  v4l2_pix_format p{};
  if (Device* d = Find(path); d != nullptr && d->kind == Device::kCamera) {
    p.width = d->Frame().width;
    p.height = d->Frame().height;
    p.pixelformat = d->Format().fourcc;
    p.sizeimage = d->SizeImage();
  }
  return p;
}

uint32_t FakeDevices::CurrentInterval(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr ? 0 : d->interval;
}

uint64_t FakeDevices::FramesDequeued(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  return d == nullptr ? 0 : d->dequeued;
}

Bytes FakeDevices::SentFrame(const std::string& path, uint32_t sequence) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Find(path);
  if (d == nullptr || d->kind != Device::kCamera) return {};
  // Builds the frame anew from the current format and size, so it matches what was sent only while
  // these are unchanged and the frame source repeats itself.
  return d->def.frames(d->Format().fourcc, d->Frame().width, d->Frame().height, sequence);
}

size_t FakeDevices::Mappings() {
  std::lock_guard<std::mutex> lock(mu_);
  return maps_.size();
}

size_t FakeDevices::OpenHandles() {
  std::lock_guard<std::mutex> lock(mu_);
  return handles_.size();
}

std::vector<std::string> FakeDevices::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void FakeDevices::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::vector<std::string> FakeDevices::Nodes() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> list;
  for (const auto& [path, d] : nodes_) {
    if (!d->gone) list.push_back(path);
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
  });
  return list;
}

int FakeDevices::Open(const std::string& path, int flags) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second->gone) return -ENOENT;
  if (it->second->kind == Device::kRefusing) return -it->second->open_error;
  auto h = std::make_unique<Handle>();
  // The number comes from a counter, not from the kernel, so it works with this object's calls
  // alone.
  h->fd = next_fd_++;
  h->device = it->second;
  h->nonblocking = (flags & O_NONBLOCK) != 0;
  const int fd = h->fd;
  handles_[fd] = std::move(h);
  return fd;
}

int FakeDevices::Close(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  Handle* h = HandleOf(fd);
  if (h == nullptr) return -EBADF;
  Device& d = *h->device;
  // Closing a handle that is not the owner leaves the stream running. Mapped memory outlasts the
  // buffers, until Munmap.
  if (d.owner == h) {  // the holder's buffers go with it
    FreeBuffers(d);
    d.owner = nullptr;
  }
  handles_.erase(fd);
  cv_.notify_all();
  return 0;
}

void* FakeDevices::Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Handle* h = HandleOf(fd);
  if (h == nullptr) {
    *error = EBADF;
    return nullptr;
  }
  Device& d = *h->device;
  // With no buffers the step is 1, which avoids dividing by zero; the index check then refuses the
  // call. Otherwise offset 24576 with a step of 12288 is buffer 2.
  const uint32_t step = d.buffers.empty() ? 1 : PageAligned(d.buffers[0].length);
  const unsigned index = static_cast<unsigned>(offset / step);
  if (d.gone) {
    *error = ENODEV;
  } else if (!(flags & MAP_SHARED) || (prot & PROT_EXEC) || offset % step != 0 || index >= d.buffers.size() ||
             length == 0 || length > PageAligned(d.buffers[index].length)) {
    *error = EINVAL;
  } else {
    Buffer& b = d.buffers[index];
#if defined(MAP_32BIT)
    const bool low = d.def.low_buffers && (flags & MAP_32BIT);
#else
    const bool low = false;
#endif
    if (!b.block) b.block = std::make_shared<Block>(PageAligned(b.length), low);
    if (b.block->data == nullptr) {
      *error = ENOMEM;
      return nullptr;
    }
    if (maps_.count(b.block->data)) {  // mapped twice: the fake gives one address for both
      *error = EINVAL;
      return nullptr;
    }
    // The map shares the block, so the address stays valid after the buffers are freed.
    maps_[b.block->data] = b.block;
    return b.block->data;
  }
  return nullptr;
}

int FakeDevices::Munmap(void* address, size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = maps_.find(address);
  // Any length up to the block's size ends the whole mapping; parts cannot be unmapped.
  if (it == maps_.end() || length > it->second->size) return -EINVAL;
  maps_.erase(it);
  return 0;
}

int FakeDevices::Poll(int fd, short events, int timeout_ms, short* revents) {
  std::unique_lock<std::mutex> lock(mu_);
  // A negative timeout means waiting without limit, for which a day stands in.
  const Clock::time_point deadline =
      Clock::now() + (timeout_ms < 0 ? std::chrono::hours(24) : std::chrono::milliseconds(timeout_ms));
  if (Handle* h = HandleOf(fd)) ++h->device->poll_calls;
  for (;;) {
    // Looked up again on each turn, because the wait releases the mutex and another thread may
    // close the handle meanwhile.
    Handle* h = HandleOf(fd);
    if (h == nullptr) {
      *revents = POLLNVAL;
      return 1;
    }
    Device& d = *h->device;
    if (d.gone) {
      *revents = static_cast<short>((POLLERR | POLLHUP | POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM) &
                                    (events | POLLERR | POLLHUP));
      return 1;
    }
    if (!d.streaming) {
      *revents = POLLERR;
      return 1;
    }
    const Clock::time_point now = Clock::now();
    Advance(d, now);
    if ((ReadyUnderFault(d) || !d.done.empty()) && (events & (POLLIN | POLLRDNORM))) {
      *revents = static_cast<short>(events & (POLLIN | POLLRDNORM));
      return 1;
    }
    // Tested after the look for frames, so a timeout of 0 still checks once.
    if (now >= deadline) return 0;
    // Holds the device through the wait: the due time is passed by reference, and a Close could
    // otherwise free it.
    const std::shared_ptr<Device> keep = h->device;
    cv_.wait_until(lock, d.producing ? std::min(deadline, d.next_due) : deadline);
  }
}

int FakeDevices::Ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock<std::mutex> lock(mu_);
  const char* name = v4l2::RequestName(request);
  // Noted before any check, so refused requests are in the list as well.
  calls_.push_back(name != nullptr ? name : "ioctl");
  Handle* h = HandleOf(fd);
  if (h == nullptr) return -EBADF;
  const std::shared_ptr<Device> device = h->device;
  Device& d = *device;
  if (d.gone) return -ENODEV;
  if (d.kind == Device::kOther) return -ENOTTY;
  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    *cap = v4l2_capability{};
    // The structure was just cleared and one byte is left over, so a name that is too long still
    // ends in a zero.
    std::strncpy(reinterpret_cast<char*>(cap->driver), d.def.driver.c_str(), sizeof cap->driver - 1);
    std::strncpy(reinterpret_cast<char*>(cap->card), d.def.card.c_str(), sizeof cap->card - 1);
    std::strncpy(reinterpret_cast<char*>(cap->bus_info), d.def.bus.c_str(), sizeof cap->bus_info - 1);
    cap->version = 0x060100;
    cap->device_caps = d.def.device_caps;
    cap->capabilities = d.def.device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }
  if (d.kind == Device::kMetadata) {
    return request == VIDIOC_ENUM_FMT || request == VIDIOC_G_FMT || request == VIDIOC_S_FMT ||
                   request == VIDIOC_REQBUFS
               ? -EINVAL
               : -ENOTTY;
  }
  const int camera = CameraIoctl(d, *h, request, arg);
  // A result of 0 or more is the final answer as a positive errno; a negative one leaves the
  // request to the switch below.
  if (camera >= 0) return -camera;
  switch (request) {
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return -EINVAL;
      if (!Acquire(d, *h)) return -EBUSY;
      // Comes before the count is looked at, so even giving buffers back needs a STREAMOFF first.
      if (d.streaming) return -EBUSY;
      FreeBuffers(d);
      if (r->count == 0) {
        d.owner = nullptr;  // given back: the device is free again
        return 0;
      }
      // The caller reads the granted number back: asking for 8 where the camera allows 4 leaves 4
      // here.
      r->count = std::min(r->count, d.def.most_buffers);
      d.buffers.resize(r->count);
      for (Buffer& b : d.buffers) b.length = d.SizeImage();
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
          b->index >= d.buffers.size())
        return -EINVAL;
      if (request == VIDIOC_QUERYBUF) {
        FillBuffer(d, d.buffers[b->index], b->index, b);
        return 0;
      }
      // Queueing needs the owner, while QUERYBUF above answers any handle.
      if (d.owner != h) return -EBUSY;
      Buffer& buffer = d.buffers[b->index];
      if (buffer.state != Buffer::kDequeued) return -EINVAL;
      buffer.state = Buffer::kQueued;
      buffer.bytesused = 0;
      d.queued.push_back(b->index);
      FillBuffer(d, buffer, b->index, b);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) return -EINVAL;
      if (d.owner != h) return -EBUSY;
      ++d.dequeue_calls;
      for (;;) {
        // Checked again after each wait, since the device may have been unplugged or stopped
        // meanwhile. Closing the owner also stops the stream, so the call returns here before h is
        // used again.
        if (d.gone) return -ENODEV;
        if (!d.streaming) return -EINVAL;
        if (d.fault != DequeueFault::kNone) return DequeueUnderFault(d, b);
        Advance(d, Clock::now());
        if (!d.done.empty()) break;
        if (h->nonblocking) return -EAGAIN;
        // A paused camera has no due time, so the state is looked at again every 50 ms or on a
        // notification.
        cv_.wait_until(lock, d.producing ? d.next_due : Clock::now() + std::chrono::milliseconds(50));
      }
      const unsigned index = d.done.front();
      d.done.pop_front();
      Buffer& buffer = d.buffers[index];
      buffer.state = Buffer::kDequeued;
      ++d.dequeued;
      FillBuffer(d, buffer, index, b);
      return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
      if (d.owner != h) return -EBUSY;
      if (request == VIDIOC_STREAMOFF) {
        StreamOff(d);
        cv_.notify_all();
        return 0;
      }
      if (d.buffers.empty()) return -EINVAL;
      // Starting a running stream succeeds without resetting its counters.
      if (d.streaming) return 0;
      // Compares bytes a second without dividing: 614400 bytes at interval 333333 need about 18.4
      // million, so a limit of 18 million is refused. A limit of 0 means none.
      if (d.def.usb_bandwidth != 0 && uint64_t{d.SizeImage()} * 10000000 > d.def.usb_bandwidth * d.interval)
        return -ENOSPC;
      d.streaming = true;
      // The first frame is due at once. The counters restart with the stream, so drop_first_frame
      // applies to each start.
      d.next_due = Clock::now();
      d.made = 0;
      d.sequence = 0;
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

}  // namespace fakev4l2
