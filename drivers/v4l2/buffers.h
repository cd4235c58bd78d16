#pragma once
// The memory-mapped buffers of one VIDIOC_REQBUFS. A frame reply carries the frame's address
// in 32 bits: buffers the kernel mapped below 4 GiB are lent as they are; when any lies above,
// every frame is copied into a pool below 4 GiB (the simulated camera's) and lent from there.
// The mappings go when the last holder lets go: a frame lent to the program keeps its set.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/kit/pool.h"
#include "drivers/v4l2/node.h"

namespace v4l2 {

class BufferSet {
 public:
  // VIDIOC_REQBUFS for count buffers, then VIDIOC_QUERYBUF and mmap of each. nullptr with
  // *error (an errno) when one fails; what was asked for is given back (REQBUFS 0).
  static std::shared_ptr<BufferSet> Create(const std::shared_ptr<Node>& node, unsigned count, int* error);
  ~BufferSet();
  BufferSet(const BufferSet&) = delete;
  BufferSet& operator=(const BufferSet&) = delete;

  unsigned count() const { return static_cast<unsigned>(maps_.size()); }
  bool copies() const { return pool_.count() > 0; }
  // VIDIOC_QBUF of buffer index: 0 or the errno.
  int Queue(unsigned index);
  // The frame in buffer index, bytesused long (never more than the buffer holds): its address
  // below 4 GiB, copied there first when the buffer lies above. *length is its length.
  uint32_t Lend(unsigned index, uint32_t bytesused, uint32_t* length);
  // The frame's bytes where the device put them.
  const uint8_t* data(unsigned index) const { return static_cast<const uint8_t*>(maps_[index].address); }
  size_t length(unsigned index) const { return maps_[index].length; }

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  explicit BufferSet(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  std::shared_ptr<Node> node_;
  std::vector<Mapping> maps_;
  kit::FramePool pool_;
};

// VIDIOC_REQBUFS with count 0: the device's buffers are given back.
void ReleaseBuffers(Node& node);

}  // namespace v4l2
