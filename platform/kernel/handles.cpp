#include "platform/kernel/handles.h"
// The handle table, CloseHandle, and the count of open handles.

#include <mutex>
#include <unordered_map>

#include "platform/kernel.h"

namespace platform {
namespace {

struct HandleTable {
  std::mutex mutex;
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// Never destroyed: threads still running at process exit may still use their handles.
HandleTable& Table() {
  static HandleTable* const table = new HandleTable;
  return *table;
}

// Takes the object out of the table; nullptr when the handle is not in it.
std::shared_ptr<KernelObject> TakeOut(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

}  // namespace

HANDLE AddKernelHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
  // The object goes when the last call still using it returns (or here, after the table's lock).
  if (!platform::TakeOut(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetProcessHandleCount(HANDLE process, LPDWORD count) {
  if (!platform::CheckProcessCountQuery(process, count)) return FALSE;
  platform::HandleTable& t = platform::Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  *count = static_cast<DWORD>(t.objects.size());
  return TRUE;
}
