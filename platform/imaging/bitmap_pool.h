#pragma once
// Recycled pixel memory for bitmaps. A new multi-megabyte block costs its page faults
// again on every frame; the pool keeps a few freed blocks, by size, for the next bitmap
// of the same size. Thread-safe: bitmaps are made and released on any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../internal.h"  // stops program code

namespace platform {

class PixelBufferPool {
 public:
  PixelBufferPool(size_t max_buffers, size_t max_bytes);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A block of exactly bytes bytes (contents undefined), starting 4 bytes past a 64-byte
  // boundary: a kept one of that size when there is one, else a new one. nullptr when memory
  // runs out.
  uint8_t* Acquire(size_t bytes);
  // Takes a block back from Acquire. It is kept for reuse while the pool has room
  // (making room by dropping the oldest kept blocks), else freed.
  void Recycle(uint8_t* block, size_t bytes);

  size_t KeptBuffers() const;
  size_t KeptBytes() const;

  // The pool the imaging library's bitmaps use: up to 4 blocks, 64 MB in all.
  static PixelBufferPool& Bitmaps();

 private:
  struct Kept {
    uint8_t* block;
    size_t bytes;
  };
  static uint8_t* Allocate(size_t bytes);
  static void Free(uint8_t* block, size_t bytes);

  const size_t max_buffers_;
  const size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;  // oldest first
  size_t kept_bytes_ = 0;
};

}  // namespace platform
