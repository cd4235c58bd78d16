#include "platform/imaging/bitmap_pool.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OCULARO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OCULARO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define OCULARO_POISON(p, n) ((void)(p), (void)(n))
#define OCULARO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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
// The bytes from a block's start to the end of its allocation.
size_t Usable(size_t bytes) { return Rounded(kShift + bytes) - kShift; }
}  // namespace

PixelBufferPool::PixelBufferPool(size_t max_buffers, size_t max_bytes)
    : max_buffers_(max_buffers), max_bytes_(max_bytes) {
  kept_.reserve(max_buffers_);
}

PixelBufferPool::~PixelBufferPool() {
  for (const Kept& k : kept_) Free(k.block, k.bytes);
}

uint8_t* PixelBufferPool::Allocate(size_t bytes) {
  void* allocation = std::aligned_alloc(kAlignment, Rounded(kShift + bytes));
  return allocation == nullptr ? nullptr : static_cast<uint8_t*>(allocation) + kShift;
}

void PixelBufferPool::Free(uint8_t* block, size_t bytes) {
  OCULARO_UNPOISON(block, Usable(bytes));
  std::free(block - kShift);
}

uint8_t* PixelBufferPool::Acquire(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    for (size_t i = kept_.size(); i-- > 0;) {  // the most recently kept first: warmest in cache
      if (kept_[i].bytes != bytes) continue;
      uint8_t* block = kept_[i].block;
      kept_bytes_ -= bytes;
      kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(i));
      OCULARO_UNPOISON(block, Usable(bytes));
      return block;
    }
  }
  return Allocate(bytes);
}

void PixelBufferPool::Recycle(uint8_t* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes > max_bytes_ || max_buffers_ == 0) {
    Free(block, bytes);
    return;
  }
  std::vector<Kept> dropped;
  {
    std::lock_guard lock(mutex_);
    while (!kept_.empty() && (kept_.size() >= max_buffers_ || kept_bytes_ + bytes > max_bytes_)) {
      dropped.push_back(kept_.front());
      kept_bytes_ -= kept_.front().bytes;
      kept_.erase(kept_.begin());
    }
    OCULARO_POISON(block, Usable(bytes));
    kept_.push_back({block, bytes});
    kept_bytes_ += bytes;
  }
  for (const Kept& k : dropped) Free(k.block, k.bytes);
}

size_t PixelBufferPool::KeptBuffers() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

size_t PixelBufferPool::KeptBytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

PixelBufferPool& PixelBufferPool::Bitmaps() {
  static PixelBufferPool pool(4, size_t{64} << 20);
  return pool;
}

}  // namespace platform
