#include "platform/kernel.h"
// The local heap. Each block is preceded by a header that remembers the size asked for; the
// header keeps the block aligned as malloc's own blocks are. Tests may make allocations fail
// (platform/kernel/testhooks.h).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/kernel/testhooks.h"

namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  SIZE_T size;
};

BlockHeader* HeaderOf(HLOCAL block) { return static_cast<BlockHeader*>(block) - 1; }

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
  void* raw = (flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                      : std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  return header + 1;
}

HLOCAL LocalFree(HLOCAL block) {
  if (block != nullptr) std::free(HeaderOf(block));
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
