/*
 * Keeps freed blocks in a vector ordered by age and hands them out again. Keep appends at the back
 * and evicts from the front, Take searches from the back, and Close empties everything for good.
 * One mutex guards the list, its byte total and the closed flag. Blocks leaving through Keep or
 * Close are gathered under the lock and released after it.
 */
#include "platform/kernel/kept_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

void PoisonMemory(const void* at, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(at, bytes);
#else
  (void)at, (void)bytes;
#endif
}

void UnpoisonMemory(const void* at, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#else
  (void)at, (void)bytes;
#endif
}

KeptBlocks::KeptBlocks(size_t max_blocks, size_t max_bytes, Release release)
    : max_blocks_(max_blocks), max_bytes_(max_bytes), release_(release) {
  kept_.reserve(max_blocks_);
}

KeptBlocks::~KeptBlocks() { Close(); }

void KeptBlocks::Drop(const Kept& k) const {
  UnpoisonMemory(k.at, k.bytes);
  release_(k.at, k.bytes);
}

void* KeptBlocks::Take(size_t least, size_t most, size_t* bytes) {
  std::lock_guard lock(mutex_);
  // Counts down from the newest entry; testing i before the decrement ends the loop without
  // wrapping the unsigned index.
  for (size_t i = kept_.size(); i-- > 0;) {
    const Kept k = kept_[i];
    if (k.bytes < least || k.bytes > most) continue;
    kept_bytes_ -= k.bytes;
    kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(i));
    UnpoisonMemory(k.at, k.bytes);
    *bytes = k.bytes;
    return k.at;
  }
  return nullptr;
}

void KeptBlocks::Keep(void* at, size_t bytes) {
  if (at == nullptr) return;
  std::vector<Kept> dropped;
  {
    std::lock_guard lock(mutex_);
    // Without the zero check, the eviction loop would stop at an empty list and the block would be
    // kept anyway.
    if (closed_ || bytes > max_bytes_ || max_blocks_ == 0) {
      dropped.push_back({at, bytes});
    } else {
      // With max_bytes 100 and blocks of 40 and 50 kept, adding 30 gives 120, so the 40 goes and
      // 80 remain.
      while (!kept_.empty() && (kept_.size() >= max_blocks_ || kept_bytes_ + bytes > max_bytes_)) {
        dropped.push_back(kept_.front());
        kept_bytes_ -= kept_.front().bytes;
        kept_.erase(kept_.begin());
      }
      PoisonMemory(at, bytes);
      kept_.push_back({at, bytes});
      kept_bytes_ += bytes;
    }
  }
  for (const Kept& k : dropped) Drop(k);  // outside the lock: freeing may take a while
}

void KeptBlocks::Close() {
  std::vector<Kept> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(kept_);
    kept_bytes_ = 0;
  }
  for (const Kept& k : dropped) Drop(k);
}

size_t KeptBlocks::KeptCount() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

size_t KeptBlocks::KeptBytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

}  // namespace platform
