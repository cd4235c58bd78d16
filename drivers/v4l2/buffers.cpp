/*
 * Gets memory-mapped capture buffers from a V4L2 device and lends their frames by 32-bit address.
 * Create does the whole setup and returns a complete set or none; after that Queue gives a buffer
 * to the device and Lend hands out a filled one. Whether frames are lent in place or copied low is
 * settled once, in Create, for the whole set.
 */
#include "drivers/v4l2/buffers.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace v4l2 {
namespace {

constexpr uintptr_t kLow = uintptr_t{1} << 32;
// Most buffers a set takes, whatever the device grants.
constexpr unsigned kMostBuffers = 32;

}  // namespace

void ReleaseBuffers(Node& node) {
  v4l2_requestbuffers r{};
  r.count = 0;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  node.Ioctl(VIDIOC_REQBUFS, &r);
}

std::shared_ptr<BufferSet> BufferSet::Create(const std::shared_ptr<Node>& node, unsigned count, int* error) {
  v4l2_requestbuffers r{};
  r.count = count;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  if ((*error = node->Ioctl(VIDIOC_REQBUFS, &r)) != 0) return nullptr;
  if (r.count == 0 || r.count > kMostBuffers) {
    *error = r.count == 0 ? ENOMEM : EINVAL;
    ReleaseBuffers(*node);
    return nullptr;
  }
  std::shared_ptr<BufferSet> set(new BufferSet(node));
  bool high = false;
  size_t largest = 0;
  for (unsigned i = 0; i < r.count && *error == 0; ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if ((*error = node->Ioctl(VIDIOC_QUERYBUF, &b)) != 0) break;
    if (b.length == 0) {
      *error = EINVAL;
      break;
    }
    void* p = node->Map(b.length, b.m.offset, error);
    if (p == nullptr) break;
    set->maps_.push_back({p, b.length});
    // The end is tested, not the start: a buffer ending exactly at 4 GiB still counts as low.
    high = high || reinterpret_cast<uintptr_t>(p) + b.length > kLow;
    largest = std::max<size_t>(largest, b.length);
  }
  std::string ignored;
  // One pool buffer per mapping, each as large as the largest, so Lend can use the same index for
  // both.
  if (*error == 0 && high && !set->pool_.Allocate(static_cast<int>(r.count), largest, &ignored))
    *error = ENOMEM;
  if (*error != 0) {
    // Unmapping comes first, since a driver may refuse REQBUFS 0 with EBUSY while buffers are
    // mapped.
    set.reset();
    ReleaseBuffers(*node);
    return nullptr;
  }
  return set;
}

BufferSet::~BufferSet() {
  for (const Mapping& m : maps_) node_->Unmap(m.address, m.length);
}

int BufferSet::Queue(unsigned index) {
  v4l2_buffer b{};
  b.index = index;
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  return node_->Ioctl(VIDIOC_QBUF, &b);
}

uint32_t BufferSet::Lend(unsigned index, uint32_t bytesused, uint32_t* length) {
  const Mapping& m = maps_[index];
  *length = static_cast<uint32_t>(std::min<size_t>(bytesused, m.length));
  if (!copies()) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.address));
  uint8_t* low = pool_.data(static_cast<int>(index));
  std::memcpy(low, m.address, *length);
  return pool_.address(static_cast<int>(index));
}

}  // namespace v4l2
