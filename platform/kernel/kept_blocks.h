#pragma once
// Freed memory blocks kept for the next allocation of about their size. A block of a few hundred
// kilobytes or more, allocated and freed once a frame, is mapped afresh by the C library each
// time and costs its page faults again; kept, it keeps its pages. Bounded: at most max_blocks
// blocks and max_bytes bytes in all, the oldest dropped first to make room. Thread-safe: blocks
// are kept and taken on any thread. Under AddressSanitizer a kept block is poisoned until it is
// taken again, so a use after it was freed still shows.

#include <cstddef>
#include <mutex>
#include <vector>

#include "../internal.h"  // stops program code

namespace platform {

class KeptBlocks {
 public:
  // Frees a block that is not kept, or no longer: at and bytes as given to Keep.
  using Release = void (*)(void* at, size_t bytes);

  KeptBlocks(size_t max_blocks, size_t max_bytes, Release release);
  ~KeptBlocks();  // releases what is kept
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  // The most recently kept block (the warmest in cache) of least to most bytes, no longer kept,
  // and its size in *bytes; nullptr when none fits.
  void* Take(size_t least, size_t most, size_t* bytes);
  // Keeps a block of bytes bytes while the bounds allow, dropping the oldest kept ones to make
  // room; a block larger than max_bytes is released at once.
  void Keep(void* at, size_t bytes);
  // Releases every kept block; from then on Keep releases at once. For the end of the process,
  // when blocks may still be freed after the cache's owner has let go of it.
  void Close();

  size_t KeptCount() const;
  size_t KeptBytes() const;

 private:
  struct Kept {
    void* at;
    size_t bytes;
  };
  void Drop(const Kept& k) const;

  const size_t max_blocks_;
  const size_t max_bytes_;
  const Release release_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;  // oldest first
  size_t kept_bytes_ = 0;
  bool closed_ = false;
};

// Under AddressSanitizer, marks memory as not to be touched (or as usable again); nothing
// otherwise.
void PoisonMemory(const void* at, size_t bytes);
void UnpoisonMemory(const void* at, size_t bytes);

}  // namespace platform
