#pragma once
// Recycled pixel memory for bitmaps. A new multi-megabyte block costs its page faults
// again on every frame; the pool keeps a few freed blocks, by size, for the next bitmap
// of the same size. Thread-safe: bitmaps are made and released on any thread.

#include <cstddef>
#include <cstdint>

#include "../internal.h"  // stops program code
#include "platform/kernel/kept_blocks.h"

namespace platform {

class PixelBufferPool {
 public:
  PixelBufferPool(size_t max_buffers, size_t max_bytes);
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
  static uint8_t* Allocate(size_t bytes);
  static void Free(void* block, size_t bytes);

  KeptBlocks kept_;
};

}  // namespace platform
