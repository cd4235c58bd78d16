/*
 * Passes each DeviceIo call to the matching system call and turns errno into a result, so callers
 * need not read errno themselves. Kernel holds no state, and KernelDevices hands out one shared
 * instance.
 */
#include "drivers/v4l2/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace v4l2 {
namespace {

// N of "videoN", or -1 for any other name.
long VideoNumber(const char* name) {
  // A bare "video" has to be caught here, since strtol would read its empty tail as 0. "video10"
  // gives 10; "video1x" stops at the x and gives -1.
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  char* end = nullptr;
  long n = std::strtol(name + 5, &end, 10);
  return *end == '\0' && n >= 0 ? n : -1;
}

class Kernel : public DeviceIo {
 public:
  std::vector<std::string> Nodes() override {
    std::vector<long> numbers;
    if (DIR* dir = ::opendir("/dev")) {
      while (const dirent* e = ::readdir(dir)) {
        long n = VideoNumber(e->d_name);
        if (n >= 0) numbers.push_back(n);
      }
      ::closedir(dir);
    }
    // Sorted as numbers, so video2 comes before video10; as text it would be the other way round.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> nodes;
    for (long n : numbers) nodes.push_back("/dev/video" + std::to_string(n));
    return nodes;
  }

  int Open(const std::string& path, int flags) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
  }

  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one just opened by another thread.
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do {
      r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
  }

  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) override {
    void* p = ::mmap(nullptr, length, prot, flags, fd, offset);
    if (p != MAP_FAILED) return p;
    *error = errno;
    return nullptr;
  }

  int Munmap(void* address, size_t length) override { return ::munmap(address, length) == 0 ? 0 : -errno; }

  // A result of 1 also covers POLLERR, POLLHUP and POLLNVAL, which poll reports unasked, so the
  // caller has to look at *revents.
  int Poll(int fd, short events, int timeout_ms, short* revents) override {
    pollfd p{fd, events, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -errno;
    *revents = p.revents;
    return r > 0 ? 1 : 0;
  }
};

}  // namespace

std::shared_ptr<DeviceIo> KernelDevices() {
  static const std::shared_ptr<DeviceIo> kernel = std::make_shared<Kernel>();
  return kernel;
}

}  // namespace v4l2
