// COM basics: GUIDs, per-thread initialisation, the class registry, the task allocator
// and memory streams over local-heap blocks.
#include "platform/com.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/imaging/com_object.h"
#include "platform/imaging/stream_bytes.h"
#include "platform/kernel.h"

// Objects are created by class id through a process-wide table of factories: RegisterComClass
// fills it, and CoCreateInstance looks a class up and runs its factory, but only on a thread whose
// CoInitializeEx calls outnumber its CoUninitialize calls. The table is shared by all threads
// under one mutex, while the initialisation count belongs to each thread. CreateStreamOnHGlobal
// bypasses the table and makes a MemoryStream directly. Such a stream keeps one position, shared
// by reading, writing, seeking and lending, under its own mutex.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The platform's own: no other library knows it.
const IID IID_IStreamBytes = {0x6F63756C, 0x6172, 0x6F01, {0x8B, 0x2E, 0x53, 0x74, 0x72, 0x42, 0x79, 0x74}};

bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

// Storage errors a memory stream reports.
constexpr HRESULT kStgInvalidFunction = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT kStgMediumFull = static_cast<HRESULT>(0x80030070u);

// How many times CoInitializeEx succeeded on this thread, less CoUninitialize calls.
thread_local int t_com_initialized = 0;

// Orders field by field, then by the last eight bytes, so two GUIDs are equivalent as map keys
// exactly when IsEqualGUID holds.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
  }
};

struct ClassRegistry {
  std::mutex mutex;
  std::map<GUID, platform::ClassFactory, GuidLess> classes;
};

// Built on first use, so a class can be registered even from another file's static initialiser.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

// A stream over a local-heap block of fixed size, or (with no block) over memory of its
// own that grows as it is written.
class MemoryStream final
    : public platform::ComObject<platform::ComInterface<IStream, IID_IStream>,
                                 platform::ComInterface<IStreamBytes, IID_IStreamBytes>> {
 public:
  MemoryStream(HGLOBAL block, bool free_block) : block_(block), free_block_(free_block) {
    // The size of a caller's block is taken once, here; Write never raises it.
    if (block_ != nullptr) size_ = LocalSize(block_);
  }

  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (data == nullptr && size != 0) return E_POINTER;
    std::lock_guard lock(mutex_);
    ULONG count = 0;
    // The test keeps the unsigned subtraction from wrapping when a seek has left the position past
    // the end. With size_ 10 and position_ 8, a request for 5 gives count 2 and S_FALSE.
    if (position_ < size_) count = static_cast<ULONG>(std::min<ULONGLONG>(size, size_ - position_));
    if (count != 0) std::memcpy(data, Bytes() + position_, count);
    position_ += count;
    if (read != nullptr) *read = count;
    return count == size ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* data, ULONG size, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (data == nullptr && size != 0) return E_POINTER;
    std::lock_guard lock(mutex_);
    ULONGLONG end = position_ + size;
    if (end > size_) {
      // Refused whole: nothing is copied, *written stays 0 and the position does not move.
      if (block_ != nullptr) return kStgMediumFull;  // a caller's block does not grow
      try {
        // Growing also zero-fills a gap left by seeking past the end: with size_ 10 and position_
        // 15, writing 5 bytes makes the size 20 and bytes 10 to 14 zero. size_ changes only after
        // this succeeds, so running out of memory leaves the stream as it was.
        own_.resize(static_cast<size_t>(end));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      size_ = end;
    }
    if (size != 0) std::memcpy(Bytes() + position_, data, size);
    position_ = end;
    if (written != nullptr) *written = size;
    return S_OK;
  }

  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* new_position) override {
    std::lock_guard lock(mutex_);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(size_);
        break;
      default:
        return kStgInvalidFunction;
    }
    LONGLONG target = base + move;
    if (target < 0) return kStgInvalidFunction;
    position_ = static_cast<ULONGLONG>(target);  // past the end is allowed; reads give 0 bytes
    if (new_position != nullptr) *new_position = position_;
    return S_OK;
  }

  HRESULT GetSize(ULONGLONG* size) override {
    if (size == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *size = size_;
    return S_OK;
  }

  HRESULT LendBytes(const uint8_t** data, ULONGLONG* size) override {
    if (data == nullptr || size == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (block_ == nullptr) return E_NOTIMPL;  // memory of its own moves as it grows
    // With size_ 100 and position_ 30 this lends 70 bytes and moves the position to 100, as if
    // they had been read. At position 120 it lends 0 bytes and the position stays at 120.
    const ULONGLONG from = std::min(position_, size_);
    *data = Bytes() + from;
    *size = size_ - from;
    position_ = std::max(position_, size_);
    return S_OK;
  }

 private:
  // Reached through the last Release. The block is freed only if the creator handed it over.
  ~MemoryStream() override {
    if (free_block_ && block_ != nullptr) LocalFree(block_);
  }
  // Call under the lock and after any resize, since growing own_ can move its bytes.
  uint8_t* Bytes() { return block_ != nullptr ? static_cast<uint8_t*>(block_) : own_.data(); }

  std::mutex mutex_;
  HGLOBAL block_;
  bool free_block_;
  std::vector<uint8_t> own_;
  ULONGLONG size_ = 0;
  ULONGLONG position_ = 0;
};

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD model) {
  if ((model & ~(COINIT_APARTMENTTHREADED | 0x4u | 0x8u)) != 0) return E_INVALIDARG;
  // S_FALSE is a success too and counts, so each successful call needs its own CoUninitialize.
  return t_com_initialized++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_com_initialized > 0) --t_com_initialized;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_com_initialized == 0) return CO_E_NOTINITIALIZED;
  platform::ClassFactory factory;
  {
    ClassRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find(clsid);
    if (it == registry.classes.end()) return REGDB_E_CLASSNOTREG;
    // Copied so that the factory runs with the registry unlocked: it may then create or register
    // classes itself without deadlocking, and unregistering the class meanwhile does not destroy
    // the copy in use.
    factory = it->second;
  }
  // No class here supports aggregation.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT hr = factory(iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// malloc(0) may return null, so one byte is asked for instead and null means only that memory ran
// out.
void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

// The caller gets the stream's first reference. With a null block the stream uses growing memory
// of its own and delete_on_release has no effect.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = new (std::nothrow) MemoryStream(block, delete_on_release != FALSE);
  return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

namespace platform {

void RegisterComClass(REFCLSID clsid, ClassFactory factory) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // Registering the same class id again replaces the earlier factory.
  registry.classes[clsid] = std::move(factory);
}

void UnregisterComClass(REFCLSID clsid) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.classes.erase(clsid);
}

}  // namespace platform
