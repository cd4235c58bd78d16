#pragma once
// The kernel's handle table: files, devices and threads behind opaque handles.
//
// Handle values are small multiples of 4 that are never handed out twice, so a stale handle is
// recognised as invalid. Objects are shared: a call in progress on a handle keeps its object
// alive while another thread closes it (CloseHandle only drops the table's reference).

#include <memory>

#include "../internal.h"  // stops program code
#include "platform/kernel.h"

namespace platform {

// What a handle stands for. The last reference's destructor releases it (closes the file,
// the driver session).
struct KernelObject {
  virtual ~KernelObject() = default;
};

// Adds an object to the table and returns its new handle. Throws std::bad_alloc.
HANDLE AddKernelHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr for an unknown or closed one.
std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle);

// The object behind a handle when it is a T, else nullptr.
template <typename T>
std::shared_ptr<T> FindKernelObjectAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindKernelObject(handle));
}

// The same for a call on the handle: nullptr with ERROR_INVALID_HANDLE as the last error when
// the handle names no T.
template <typename T>
std::shared_ptr<T> KernelObjectForCall(HANDLE handle) {
  std::shared_ptr<T> object = FindKernelObjectAs<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// The arguments of a count query about this process: the current process's pseudo-handle and
// somewhere to put the count. FALSE with the last error set otherwise.
BOOL CheckProcessCountQuery(HANDLE process, LPDWORD count);

}  // namespace platform
