#pragma once
// The camera's frame buffers. A frame reply carries a buffer's address in 32 bits, so the
// buffers live in the low 4 GiB of the address space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code

namespace kit {

class FramePool {
 public:
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Maps count buffers of capacity bytes each. False with a reason when the low address
  // space has no room.
  bool Allocate(int count, size_t capacity, std::string* error);

  int count() const { return static_cast<int>(buffers_.size()); }
  size_t capacity() const { return capacity_; }
  uint8_t* data(int i) const { return buffers_[static_cast<size_t>(i)]; }
  uint32_t address(int i) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data(i))); }
  // The buffer at that address, or -1.
  int Find(uint32_t address) const;

 private:
  void Release();

  std::vector<uint8_t*> buffers_;
  size_t capacity_ = 0;
  size_t mapped_ = 0;
};

}  // namespace kit
