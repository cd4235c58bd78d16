#include "platform/kernel.h"
// Files: CreateFileW on a path (a registered device name opens its driver instead), WriteFile,
// ReadFile, DeleteFileW, and the error numbers errno maps to.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "platform/driver.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/handles.h"

namespace {

struct FileObject : platform::KernelObject {
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override { ::close(fd); }
  int fd;
};

// UTF-16 to UTF-8. False for an unpaired surrogate.
bool ToUtf8(const std::u16string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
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
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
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
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = OpenRetrying(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
      }
      break;
    case OPEN_EXISTING:
      fd = OpenRetrying(path.c_str(), flags);
      break;
    case TRUNCATE_EXISTING:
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
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle;
  try {
    handle = platform::AddKernelHandle(std::make_shared<FileObject>(fd));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The file behind a read or a write of bytes at data, with the count cleared; null (and the
// last error set) for a handle that is not a file or for no data.
std::shared_ptr<FileObject> FileForTransfer(HANDLE file, const void* data, DWORD bytes, LPDWORD count) {
  if (count != nullptr) *count = 0;
  std::shared_ptr<FileObject> object = platform::KernelObjectForCall<FileObject>(file);
  if (!object) return nullptr;
  if (data == nullptr && bytes != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, void*, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  // Sharing is not enforced on files: POSIX files have no share modes. A driver is told what
  // the open asked for and decides for itself whether it can be opened twice.
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string text(name);
  if (std::shared_ptr<platform::StreamDriver> driver = platform::FindDevice(text)) {
    return platform::OpenDeviceHandle(driver, {access, share_mode, disposition, flags_and_attributes});
  }
  if (platform::IsDeviceName(text)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFile(text, access, disposition);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, void*) {
  std::shared_ptr<FileObject> object = FileForTransfer(file, data, bytes, written);
  if (!object) return FALSE;
  const char* p = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = ::write(object->fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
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

BOOL ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, void*) {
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

BOOL DeleteFileW(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::u16string text(name);
  std::string path;
  if (platform::IsDeviceName(text) || !ToUtf8(text, &path)) {
    SetLastError(platform::IsDeviceName(text) ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
    return FALSE;
  }
  // Only a file (or a link, which goes itself) is removed: a folder, a device or a pipe stays.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  return TRUE;
}
