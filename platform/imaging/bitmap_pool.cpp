#include "platform/imaging/bitmap_pool.h"

#include <cstdlib>

namespace platform {

namespace {
constexpr size_t kAlignment = 64;
// Blocks start 4 bytes past a 64-byte boundary: libjpeg-turbo's AVX2 colour converter writes a
// row that starts on a 32-byte boundary with non-temporal stores, so the picture lands in memory
// instead of the cache and drawing it reads it back from there (a 640x480 decode and copy took
// 0.60 ms instead of 0.54). With 4-byte-padded rows, only a stride that is an odd multiple of 4
// brings one row in eight back onto a boundary; 4 measured as fast as 8 or 16 bytes.
constexpr size_t kShift = 4;
size_t Rounded(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }
}  // namespace

PixelBufferPool::PixelBufferPool(size_t max_buffers, size_t max_bytes)
    : kept_(max_buffers, max_bytes, Free) {}

uint8_t* PixelBufferPool::Allocate(size_t bytes) {
  void* allocation = std::aligned_alloc(kAlignment, Rounded(kShift + bytes));
  return allocation == nullptr ? nullptr : static_cast<uint8_t*>(allocation) + kShift;
}

void PixelBufferPool::Free(void* block, size_t /*bytes*/) {
  std::free(static_cast<uint8_t*>(block) - kShift);
}

uint8_t* PixelBufferPool::Acquire(size_t bytes) {
  size_t kept = 0;
  void* block = kept_.Take(bytes, bytes, &kept);
  return block != nullptr ? static_cast<uint8_t*>(block) : Allocate(bytes);
}

void PixelBufferPool::Recycle(uint8_t* block, size_t bytes) { kept_.Keep(block, bytes); }

size_t PixelBufferPool::KeptBuffers() const { return kept_.KeptCount(); }

size_t PixelBufferPool::KeptBytes() const { return kept_.KeptBytes(); }

PixelBufferPool& PixelBufferPool::Bitmaps() {
  static PixelBufferPool pool(4, size_t{64} << 20);
  return pool;
}

}  // namespace platform
