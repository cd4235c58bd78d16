/*
 * Maps Windows-style calls onto POSIX and the C++ library. CreateFileW looks for a driver of the
 * given name first and turns to the file system otherwise; both paths, like CreateThread, end by
 * storing a shared object in one locked table and returning its number. Later calls look the
 * number up and cast to the kind they need, so a handle of the wrong kind fails just as an unknown
 * one does. Failures show in the return value, with the reason in the calling thread's last error.
 * A thread's result travels through a state shared by the running thread and its handle.
 */
#include "platform/kernel.h"
// Kernel services on POSIX: per-thread last error, a local heap with a size header, a handle
// table for files, devices and threads, and waits.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/driver.h"
#include "platform/kernel/testhooks.h"
#include "platform/kernel/trace.h"

namespace {

// One per thread, so a failure elsewhere cannot overwrite the number a caller is about to read.
thread_local DWORD t_last_error = 0;

// ---------------------------------------------------------------------------------------------
// Local heap. Each block is preceded by a header that remembers the size asked for; the header
// keeps the block aligned as malloc's own blocks are.

struct alignas(alignof(std::max_align_t)) BlockHeader {
  SIZE_T size;
};

// Steps back over the header in front of the caller's pointer. Valid only for a non-null block
// from LocalAlloc, so callers test for null first.
BlockHeader* HeaderOf(HLOCAL block) { return static_cast<BlockHeader*>(block) - 1; }

// Sizes are 32-bit on the handheld: a larger block is never given.
constexpr SIZE_T kLargestBlock = 0xFFFFFFFFu;

// The flag lets LocalAlloc skip the mutex while no hook is installed; the function itself is
// touched only under the mutex.
struct AllocHook {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<bool(SIZE_T)> fail;
};

AllocHook& TheAllocHook() {
  // Never deleted, so allocations made during process exit still find it.
  static AllocHook* const hook = new AllocHook;
  return *hook;
}

bool HookRefuses(SIZE_T bytes) {
  AllocHook& hook = TheAllocHook();
  if (!hook.set.load(std::memory_order_acquire)) return false;
  // Copied under the lock but called outside it, so a hook may call SetLocalAllocHook without
  // deadlocking. A hook copied just before its removal can still run once afterwards.
  std::function<bool(SIZE_T)> fail;
  {
    std::lock_guard<std::mutex> lock(hook.mutex);
    fail = hook.fail;
  }
  // The copy is empty if the hook was removed after the flag was read; calling an empty
  // std::function would throw.
  return fail && fail(bytes);
}

// ---------------------------------------------------------------------------------------------
// Handle table. Handle values are small multiples of 4 that are never handed out twice, so a
// stale handle is recognised as invalid. Objects are shared: a call in progress on a handle
// keeps its object alive while another thread closes it.

struct Object {
  // Being virtual, it also makes the type polymorphic, which the dynamic cast in LookupAs needs.
  virtual ~Object() = default;
};

// Owns the descriptor. It is closed with the last reference, so CloseHandle on one thread cannot
// pull it from under a read on another.
struct FileObject : Object {
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override { ::close(fd); }
  int fd;
};

// Made only after the driver's Open has succeeded, so a failed open is not followed by a Close.
struct DeviceObject : Object {
  explicit DeviceObject(std::shared_ptr<platform::StreamDriver> d) : driver(std::move(d)) {}
  // The driver's Close runs when the last call on the handle has returned.
  ~DeviceObject() override { driver->Close(); }
  std::shared_ptr<platform::StreamDriver> driver;
};

// Held by both the running thread and its ThreadObject, so it outlives whichever goes first. The
// mutex guards done and exit_code.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable finished;
  // Waits test this and not exit_code, so a thread that returns the value of STILL_ACTIVE still
  // counts as finished.
  bool done = false;
  DWORD exit_code = STILL_ACTIVE;
};

struct ThreadObject : Object {
  explicit ThreadObject(std::shared_ptr<ThreadState> s) : state(std::move(s)) {}
  std::shared_ptr<ThreadState> state;
};

struct HandleTable {
  std::mutex mutex;
  // Handles run 0x100, 0x104, 0x108 and so on; starting above zero keeps a null handle from naming
  // an object.
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
};

// Never destroyed: threads still running at process exit may still use their handles.
HandleTable& Table() {
  static HandleTable* const table = new HandleTable;
  return *table;
}

HANDLE AddHandle(std::shared_ptr<Object> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  // Advanced before the insert, so if emplace throws, a number is skipped and none is reused.
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The reference is copied while the lock is held; from then on the caller's copy keeps the object
// alive, whatever happens to the table.
std::shared_ptr<Object> Lookup(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

// Null both for an unknown handle and for an object of another kind; callers report the two alike.
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(Lookup(handle));
}

// ---------------------------------------------------------------------------------------------
// File names.

// UTF-16 to UTF-8. False for an unpaired surrogate.
bool ToUtf8(const std::u16string& text, std::string* out) {
  // When the result is false, out holds whatever was converted before the bad unit, so it must not
  // be used.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Each half carries ten bits, on top of 0x10000. Example: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600. The extra step of i skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    // The first byte tells the length, and each further byte carries six bits. Example: 0xE9
    // becomes C3 A9.
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// True when the folder that would hold path exists.
bool FolderExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current folder
  // For "/a.txt" the part before the slash would be empty, so the root is named outright;
  // "dir/a.txt" gives "dir".
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      // POSIX reports a missing file and a missing folder with the same number; looking at the
      // folder tells them apart.
      return FolderExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Starts again when a signal interrupts the open. O_CLOEXEC keeps the descriptor from passing to
// programs started with exec, and the mode counts only when a file is created, less the umask. On
// failure errno is left for the caller.
int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

HANDLE OpenFile(const std::u16string& name, DWORD access, DWORD disposition) {
  std::string path;
  if (!ToUtf8(name, &path)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  int flags;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    flags = O_RDWR;
  } else if (access & GENERIC_WRITE) {
    flags = O_WRONLY;
  } else {
    // Access with neither bit also opens for reading, since open(2) needs one of the three modes.
    flags = O_RDONLY;
  }
  bool existed = false;
  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create first, so that an existing file can be reported as ERROR_ALREADY_EXISTS.
      fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL);
      // O_EXCL settles in one step whether the file was created here or was there before. The
      // second open does not create, so a file deleted between the two is reported as not found.
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = OpenRetrying(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
      }
      break;
    case OPEN_EXISTING:
      fd = OpenRetrying(path.c_str(), flags);
      break;
    case TRUNCATE_EXISTING:
      // Emptying a file is a write, so the request is refused before the file is opened.
      if (!(access & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      fd = OpenRetrying(path.c_str(), flags | O_TRUNC);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  // A folder is not a file (opened for reading, open(2) would let it through).
  struct stat st;
  // Opening a folder for writing has already failed above with EISDIR, which maps to the same
  // error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle;
  try {
    handle = AddHandle(std::make_shared<FileObject>(fd));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Set on success too, as this is how a caller tells an old file from a new one: OPEN_ALWAYS on
  // an existing file returns a valid handle and ERROR_ALREADY_EXISTS.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The driver's own error number is passed on unchanged as the last error.
HANDLE OpenDevice(const std::shared_ptr<platform::StreamDriver>& driver) {
  DWORD error = driver->Open();
  if (error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  try {
    HANDLE handle = AddHandle(std::make_shared<DeviceObject>(driver));
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

void TraceIoControl(const platform::StreamDriver& driver, DWORD code, DWORD in_size, DWORD out_size,
                    DWORD returned, DWORD error) {
  // Declared outside the if because name may point into it until the line is printed. "0x" and
  // eight digits take 11 bytes with the terminator.
  char code_text[16];
  const char* name = driver.RequestName(code);
  if (name == nullptr) {
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    name = code_text;
  }
  char result[24];
  if (error == 0) {
    std::snprintf(result, sizeof result, "OK");
  } else {
    std::snprintf(result, sizeof result, "error %u", static_cast<unsigned>(error));
  }
  std::fprintf(stderr, "ioctl %s in %u out %u returned %u %s\n", name, static_cast<unsigned>(in_size),
               static_cast<unsigned>(out_size), static_cast<unsigned>(returned), result);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Last error.

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }

// -------------------------------------------------------------------------------------------------
// Local heap.

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // Refused before anything is allocated. The hook is not asked about sizes over the limit, since
  // the first test already decides.
  if (bytes > kLargestBlock || HookRefuses(bytes)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Without LMEM_ZEROINIT the contents are indeterminate. The header makes even a request for 0
  // bytes a real allocation, so success is never a null pointer.
  void* raw = (flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                      : std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  // The caller's block starts just past the header, so it must go back through LocalFree; passing
  // it to free() would hand over an address malloc never returned.
  return header + 1;
}

namespace platform {

// The function is stored before the flag, and the release store pairs with the acquire load in
// HookRefuses. An empty function clears the flag, which removes the hook.
void SetLocalAllocHook(std::function<bool(SIZE_T bytes)> fail) {
  AllocHook& hook = TheAllocHook();
  std::lock_guard<std::mutex> lock(hook.mutex);
  hook.fail = std::move(fail);
  hook.set.store(static_cast<bool>(hook.fail), std::memory_order_release);
}

}  // namespace platform

// Null is accepted, and null is also the result, which stands for success.
HLOCAL LocalFree(HLOCAL block) {
  if (block != nullptr) std::free(HeaderOf(block));
  return nullptr;
}

// Gives the size asked for, without the header. A result of 0 means either null or a block of 0
// bytes.
SIZE_T LocalSize(HLOCAL block) { return block == nullptr ? 0 : HeaderOf(block)->size; }

// -------------------------------------------------------------------------------------------------
// Files and devices.

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, void* security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file) {
  // Sharing is not enforced: POSIX files have no share modes, and a driver decides for itself
  // whether it can be opened twice.
  (void)share_mode;
  (void)security;
  (void)flags_and_attributes;
  (void)template_file;
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string text(name);
  // A driver wins over a file of the same name. Access and disposition play no part in opening a
  // device.
  if (std::shared_ptr<platform::StreamDriver> driver = platform::FindDevice(text)) {
    return OpenDevice(driver);
  }
  // Stops here so that a device name without a driver does not go on to create or open an ordinary
  // file of that name.
  if (platform::IsDeviceName(text)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFile(text, access, disposition);
}

namespace {

// The file behind a read or a write of bytes at data, with the count cleared; null (and the
// last error set) for a handle that is not a file or for no data.
std::shared_ptr<FileObject> FileForTransfer(HANDLE file, const void* data, DWORD bytes, LPDWORD count) {
  // Cleared before the checks, so a caller that ignores the result reads 0 and not a stale count.
  if (count != nullptr) *count = 0;
  std::shared_ptr<FileObject> object = LookupAs<FileObject>(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Null data is allowed for a transfer of 0 bytes, where the loops in ReadFile and WriteFile
  // never touch it.
  if (data == nullptr && bytes != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object;
}

}  // namespace

// Loops because write(2) may take only part of the data. Example: of 100 bytes, 60 go out and then
// 40. If the second write fails instead, the result is FALSE with a count of 60.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, void* overlapped) {
  (void)overlapped;
  std::shared_ptr<FileObject> object = FileForTransfer(file, data, bytes, written);
  if (!object) return FALSE;
  const char* p = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = ::write(object->fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, before a later call can change errno.
      int error = errno;
      if (written != nullptr) *written = done;
      SetLastError(error == ENOSPC || error == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

// Reads until the buffer is full or the file ends, so TRUE with a short count means end of file.
// Example: with 10 bytes left and 64 asked for, the first read gives 10, the second 0, and the
// count is 10. Calls on one handle share the descriptor's file position.
BOOL ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, void* overlapped) {
  (void)overlapped;
  std::shared_ptr<FileObject> object = FileForTransfer(file, data, bytes, read);
  if (!object) return FALSE;
  char* p = static_cast<char*>(data);
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = ::read(object->fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read != nullptr) *read = done;
      SetLastError(ERROR_READ_FAULT);
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, void* overlapped) {
  (void)overlapped;
  std::shared_ptr<DeviceObject> object = LookupAs<DeviceObject>(device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A local count gives the driver somewhere to write even when the caller passed no pointer. It
  // is handed on after a failure as well.
  DWORD count = 0;
  DWORD error = object->driver->IoControl(code, in, in_size, out, out_size, &count);
  if (platform::TraceEnabled("ioctl")) TraceIoControl(*object->driver, code, in_size, out_size, count, error);
  if (returned != nullptr) *returned = count;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<Object> object;  // released after the table's lock
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != t.objects.end()) {
      // Moved out so that erase drops an empty pointer. The destructor, which may run a driver's
      // Close, then runs without the lock, and other threads can go on using their handles.
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// -------------------------------------------------------------------------------------------------
// Threads.

HANDLE CreateThread(void* security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD thread_id) {
  (void)security;
  (void)stack_size;
  static std::atomic<DWORD> next_id{1};
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {  // there is no ResumeThread
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  try {
    auto state = std::make_shared<ThreadState>();
    // Registered before the thread starts, so running out of memory here cannot leave a thread
    // running without a handle.
    HANDLE handle = AddHandle(std::make_shared<ThreadObject>(state));
    try {
      // Detached: the thread runs on after its handle is closed, and a thread still running at
      // process exit does not stop the process from ending.
      std::thread([state, start, param] {
        // Runs without the lock, so other threads can poll or time out on the state meanwhile. An
        // exception leaving start would terminate the process.
        DWORD code = start(param);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->exit_code = code;
        state->done = true;
        state->finished.notify_all();
      }).detach();
    } catch (...) {
      // No thread was started, so its handle is withdrawn; the outer handlers then set the last
      // error.
      CloseHandle(handle);
      throw;
    }
    // Numbers are drawn only when asked for. The new thread may already be running, or even
    // finished, before its id is stored.
    if (thread_id != nullptr) *thread_id = next_id++;
    return handle;
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return nullptr;
}

// Does not wait: a thread still running yields TRUE and STILL_ACTIVE.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  std::shared_ptr<ThreadObject> object = LookupAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->state->mutex);
  *exit_code = object->state->done ? object->state->exit_code : STILL_ACTIVE;
  return TRUE;
}

// Only threads can be waited on; a file or device handle gives WAIT_FAILED. The local reference
// keeps the state alive if the handle is closed during the wait.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<ThreadObject> object = LookupAs<ThreadObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  ThreadState& state = *object->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  // Handled apart because, taken as a number, INFINITE would run out after about 49.7 days.
  if (milliseconds == INFINITE) {
    state.finished.wait(lock, [&state] { return state.done; });
    return WAIT_OBJECT_0;
  }
  // The predicate is tested before sleeping, so a finished thread returns at once and a timeout of
  // 0 is a plain poll. It also absorbs spurious wakeups.
  bool done =
      state.finished.wait_for(lock, std::chrono::milliseconds(milliseconds), [&state] { return state.done; });
  return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else if (milliseconds == INFINITE) {
    // Never returns; the hour is only the length of one round.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so compare readings by unsigned subtraction: 5 -
// 0xFFFFFFFB gives 10. The steady clock ignores changes to the system time.
DWORD GetTickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
