#pragma once
// Inside the fake V4L2 device: a device's state, the handles on it and the buffer memory.
// The ioctls are split over fake_v4l2.cpp (handles, buffers, streaming) and
// fake_v4l2_camera.cpp (formats and controls); everything runs under FakeDevices::mu_.

#include <chrono>
#include <deque>

#include "tests/support/fake_v4l2.h"

namespace fakev4l2 {

using Clock = std::chrono::steady_clock;

// Memory a buffer's frames are written into, mapped as a whole.
struct FakeDevices::Block {
  explicit Block(size_t bytes, bool low);
  ~Block();
  void* data = nullptr;
  size_t size = 0;
};

struct Buffer {
  std::shared_ptr<FakeDevices::Block> block;  // made by the first mmap (low when asked)
  uint32_t length = 0;
  enum State { kDequeued, kQueued, kDone } state = kDequeued;
  uint32_t bytesused = 0;
  uint32_t sequence = 0;
  uint32_t flags = 0;
  Clock::time_point captured{};  // when its frame was made: its timestamp
};

struct FakeDevices::Device {
  enum Kind { kCamera, kMetadata, kOther, kRefusing } kind = kCamera;
  int open_error = 0;
  CameraDef def;
  bool gone = false;

  size_t format = 0;  // current format and frame size
  size_t frame = 0;
  uint32_t interval = 0;  // 100-ns units
  std::map<uint32_t, int32_t> values;

  Handle* owner = nullptr;  // the handle holding the device
  std::vector<Buffer> buffers;
  std::deque<unsigned> queued;
  std::deque<unsigned> done;
  bool streaming = false;
  Clock::time_point next_due;
  uint64_t made = 0;  // frames made since STREAMON, dropped ones too
  uint32_t sequence = 0;
  bool producing = true;
  int damage = 0;
  uint64_t dequeued = 0;
  DequeueFault fault = DequeueFault::kNone;
  uint64_t dequeue_calls = 0;
  uint64_t poll_calls = 0;

  const FormatDef& Format() const { return def.formats[format]; }
  const FrameDef& Frame() const { return def.formats[format].frames[frame]; }
  uint32_t SizeImage() const;
  void Reset();  // the state of a camera just plugged in
};

struct FakeDevices::Handle {
  int fd = 0;
  std::shared_ptr<Device> device;
  bool nonblocking = false;
};

// The default interval of a size: its first discrete one, or the low end of its range.
uint32_t DefaultInterval(const FrameDef& f);
// An interval as the reduced fraction uvcvideo answers (333333 -> 1/30).
v4l2_fract UvcFraction(uint32_t interval);
// A fraction in 100-ns units, rounded down as uvcvideo does.
uint32_t UvcInterval(const v4l2_fract& f);

// Takes the device for the handle (the first to ask holds it): false when another holds it.
bool Acquire(FakeDevices::Device& d, FakeDevices::Handle& h);

// The format and control ioctls (fake_v4l2_camera.cpp): 0 or an errno; -1 for a request that
// is not one of them.
int CameraIoctl(FakeDevices::Device& d, FakeDevices::Handle& h, unsigned long request, void* arg);

}  // namespace fakev4l2
