// The table of resources compiled into the program, behind FindResourceW and LoadResource.

#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel.h"
#include "platform/resources.h"
#include "platform/windows.h"

namespace platform {
namespace {

// Keeps the compiled-in resources in one process-wide map keyed by type and number, and serves
// them through the Win32 resource calls. RegisterResource fills the map, FindResourceW turns a
// type and name into a handle to the map entry, and LoadResource and SizeofResource read that
// entry. The bytes themselves are not copied, so registered data must outlive its users.
constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr DWORD kErrorResourceNameNotFound = 1814;

struct Resource {
  const void* data;
  DWORD size;
};

struct ResourceTable {
  std::mutex mutex;
  // Nodes stay put: an HRSRC is the address of its entry.
  std::map<std::pair<WORD, WORD>, Resource> entries;
};

// Built on the first call, so a static initialiser in another file can register before this file's
// own have run.
ResourceTable& Table() {
  static ResourceTable table;
  return table;
}

const Resource* FromHandle(HRSRC resource) { return reinterpret_cast<const Resource*>(resource); }

}  // namespace

void RegisterResource(WORD type, WORD id, const void* data, DWORD size) {
  ResourceTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Registering a pair again overwrites its entry in place: handles already given out stay valid
  // and show the new data.
  t.entries[{type, id}] = Resource{data, size};
}

}  // namespace platform

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  (void)module;
  // Resources are named by number only.
  if (!name || !type || !IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    SetLastError(platform::kErrorResourceNameNotFound);
    return nullptr;
  }
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  const WORD kind = static_cast<WORD>(reinterpret_cast<uintptr_t>(type));
  platform::ResourceTable& t = platform::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find({kind, id});
  if (it == t.entries.end()) {
    bool type_known = false;
    // Runs only after a miss, to choose the error: with just type 10, number 1 registered, type
    // 10, number 2 gives 1814 and type 11, number 1 gives 1813.
    for (const auto& entry : t.entries) type_known = type_known || entry.first.first == kind;
    SetLastError(type_known ? platform::kErrorResourceNameNotFound : platform::kErrorResourceTypeNotFound);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  (void)module;
  if (!resource) return nullptr;
  return const_cast<void*>(platform::FromHandle(resource)->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  (void)module;
  return resource ? platform::FromHandle(resource)->size : 0;
}

LPVOID LockResource(HGLOBAL data) { return data; }
