#include "drivers/kit/pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kit {
namespace {

constexpr uintptr_t kLimit = uintptr_t{1} << 32;

void* MapLow(size_t bytes) {
#if defined(MAP_32BIT)
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + bytes <= kLimit) return p;
  if (p != MAP_FAILED) ::munmap(p, bytes);
#endif
  // No MAP_32BIT: ask for places below 4 GiB one after the other.
  for (uintptr_t hint = uintptr_t{1} << 28; hint + bytes <= kLimit; hint += uintptr_t{1} << 26) {
    void* q = ::mmap(reinterpret_cast<void*>(hint), bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q == MAP_FAILED) continue;
    if (reinterpret_cast<uintptr_t>(q) + bytes <= kLimit) return q;
    ::munmap(q, bytes);
  }
  return nullptr;
}

}  // namespace

FramePool::~FramePool() { Release(); }

void FramePool::Release() {
  for (uint8_t* b : buffers_) ::munmap(b, mapped_);
  buffers_.clear();
  capacity_ = 0;
  mapped_ = 0;
}

bool FramePool::Allocate(int count, size_t capacity, std::string* error) {
  Release();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t mapped = (capacity + page - 1) / page * page;
  for (int i = 0; i < count; ++i) {
    void* p = MapLow(mapped);
    if (p == nullptr) {
      if (error != nullptr)
        *error = std::string("no room for frame buffers below 4 GiB: ") + std::strerror(errno);
      for (uint8_t* b : buffers_) ::munmap(b, mapped);
      buffers_.clear();
      return false;
    }
    buffers_.push_back(static_cast<uint8_t*>(p));
  }
  capacity_ = capacity;
  mapped_ = mapped;
  return true;
}

int FramePool::Find(uint32_t address) const {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (this->address(static_cast<int>(i)) == address) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kit
