#include "platform/kernel.h"
// The local heap. Each block is preceded by a header that remembers the size asked for; the
// header keeps the block aligned as malloc's own blocks are. Large blocks (a camera frame, once
// a frame) are kept when freed, a few of them, for the next allocation of about their size
// (platform/kernel/kept_blocks.h). Tests may make allocations fail
// (platform/kernel/testhooks.h).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/kernel/kept_blocks.h"
#include "platform/kernel/testhooks.h"

namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  SIZE_T size;      // asked for
  SIZE_T capacity;  // of a large block, what it has room for (at least size); 0 for any other
};

BlockHeader* HeaderOf(HLOCAL block) { return static_cast<BlockHeader*>(block) - 1; }

// From this size on (where the C library starts mapping fresh pages for each allocation),
// blocks are made with room to spare and kept when freed.
constexpr SIZE_T kLargeBlock = SIZE_T{128} << 10;
// Kept: at most 4 blocks and 16 MB in all (a few frames of the largest cameras' sizes), which is
// all an idle process holds on to.
constexpr size_t kKeptBlocks = 4;
constexpr size_t kKeptBytes = size_t{16} << 20;

// A large block has room for an eighth more than asked, in whole pages, so that the next frame,
// a little larger, fits in it too; a kept block serves a size it has at most twice the room of.
SIZE_T CapacityFor(SIZE_T bytes) {
  constexpr SIZE_T kPage = 4096;
  return (bytes + bytes / 8 + kPage - 1) / kPage * kPage;
}
size_t AllocationOf(SIZE_T capacity) { return sizeof(BlockHeader) + capacity; }

void FreeKept(void* at, size_t /*bytes*/) { std::free(at); }

platform::KeptBlocks& TheKeptBlocks() {
  // Never destroyed: a block may be freed on any thread until the process is gone. What it
  // keeps is freed at exit.
  static platform::KeptBlocks* const kept = new platform::KeptBlocks(kKeptBlocks, kKeptBytes, FreeKept);
  static const struct Closer {
    ~Closer() { kept->Close(); }
  } closer;
  return *kept;
}

// The bytes past the size asked for are not the caller's: under AddressSanitizer, touching them
// shows.
BlockHeader* Started(void* raw, SIZE_T bytes, SIZE_T capacity) {
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->capacity = capacity;
  if (capacity > bytes) platform::PoisonMemory(reinterpret_cast<char*>(header + 1) + bytes, capacity - bytes);
  return header;
}

BlockHeader* NewLargeBlock(bool zero, SIZE_T bytes) {
  size_t capacity = 0;
  void* raw = TheKeptBlocks().Take(AllocationOf(bytes), AllocationOf(2 * bytes), &capacity);
  if (raw != nullptr) {
    if (zero) std::memset(static_cast<BlockHeader*>(raw) + 1, 0, bytes);
    return Started(raw, bytes, capacity - sizeof(BlockHeader));
  }
  const SIZE_T room = CapacityFor(bytes);
  raw = zero ? std::calloc(1, AllocationOf(room)) : std::malloc(AllocationOf(room));
  return raw == nullptr ? nullptr : Started(raw, bytes, room);
}

BlockHeader* NewBlock(bool zero, SIZE_T bytes) {
  // One too large to be kept is made as it is asked for.
  if (bytes >= kLargeBlock && AllocationOf(CapacityFor(bytes)) <= kKeptBytes)
    return NewLargeBlock(zero, bytes);
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
  return raw == nullptr ? nullptr : Started(raw, bytes, 0);
}

// Sizes are 32-bit on the handheld: a larger block is never given.
constexpr SIZE_T kLargestBlock = 0xFFFFFFFFu;

struct AllocHook {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<bool(SIZE_T)> fail;
};

AllocHook& TheAllocHook() {
  static AllocHook* const hook = new AllocHook;
  return *hook;
}

bool HookRefuses(SIZE_T bytes) {
  AllocHook& hook = TheAllocHook();
  if (!hook.set.load(std::memory_order_acquire)) return false;
  std::function<bool(SIZE_T)> fail;
  {
    std::lock_guard<std::mutex> lock(hook.mutex);
    fail = hook.fail;
  }
  return fail && fail(bytes);
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > kLargestBlock || HookRefuses(bytes)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* header = NewBlock((flags & LMEM_ZEROINIT) != 0, bytes);
  if (header == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return header + 1;
}

HLOCAL LocalFree(HLOCAL block) {
  if (block == nullptr) return nullptr;
  BlockHeader* header = HeaderOf(block);
  if (header->capacity == 0) {
    std::free(header);
  } else {
    TheKeptBlocks().Keep(header, AllocationOf(header->capacity));
  }
  return nullptr;
}

SIZE_T LocalSize(HLOCAL block) { return block == nullptr ? 0 : HeaderOf(block)->size; }

namespace platform {

void SetLocalAllocHook(std::function<bool(SIZE_T bytes)> fail) {
  AllocHook& hook = TheAllocHook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  hook.fail = std::move(fail);
  hook.set.store(static_cast<bool>(hook.fail), std::memory_order_release);
}

}  // namespace platform
