#include "drivers/v4l2/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace v4l2 {
namespace {

// How many times an open or ioctl is tried while it is interrupted, before EINTR is answered.
constexpr int kInterruptedTries = 16;

// The call (a descriptor or 0 on success, -1 with errno on failure), tried again while it is
// interrupted, kInterruptedTries times at most: its result, or -errno.
template <typename Call>
int Retried(Call call) {
  int r = -1;
  for (int i = 0; i < kInterruptedTries; ++i) {
    r = call();
    if (r >= 0 || errno != EINTR) break;
  }
  return r < 0 ? -errno : r;
}

// What is left of timeout_ms from start for poll(2), rounded up; 0 when it is over.
int RemainingMs(std::chrono::steady_clock::time_point start, int timeout_ms) {
  const auto left = start + std::chrono::milliseconds(timeout_ms) - std::chrono::steady_clock::now();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// N of "videoN", or -1 for any other name.
long VideoNumber(const char* name) {
  // A bare "video" has to be caught here, since strtol would read its empty tail as 0. "video10"
  // gives 10; "video1x" stops at the x and gives -1.
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  char* end = nullptr;
  long n = std::strtol(name + 5, &end, 10);
  return *end == '\0' && n >= 0 ? n : -1;
}

// The first line of a small sysfs file; empty when there is none.
std::string FirstLine(const std::string& path) {
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, f) != nullptr) line = buf;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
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
    return Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
  }

  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one just opened by another thread.
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    const int r = Retried([&] { return ::ioctl(fd, request, arg); });
    return r < 0 ? r : 0;
  }

  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) override {
    void* p = ::mmap(nullptr, length, prot, flags, fd, offset);
    if (p != MAP_FAILED) return p;
    *error = errno;
    return nullptr;
  }

  int Munmap(void* address, size_t length) override { return ::munmap(address, length) == 0 ? 0 : -errno; }

  std::string Serial(const std::string& path) override {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return "";
    const char* name = std::strrchr(real, '/');
    if (name == nullptr || VideoNumber(name + 1) < 0) return "";
    // device is the USB interface; the USB device above it has the vendor id and the serial.
    const std::string usb = std::string("/sys/class/video4linux/") + (name + 1) + "/device/..";
    if (FirstLine(usb + "/idVendor").empty()) return "";
    return FirstLine(usb + "/serial");
  }

  int Poll(int fd, short events, int timeout_ms, short* revents) override {
    pollfd p{fd, events, 0};
    const auto start = std::chrono::steady_clock::now();
    int r;
    for (;;) {  // interrupted: polled again for what is left of the time, no longer
      const int wait = timeout_ms < 0 ? -1 : RemainingMs(start, timeout_ms);
      r = ::poll(&p, 1, wait);
      if (r >= 0 || errno != EINTR) break;
      if (wait == 0) {  // interrupted with no time left: the time ran out
        r = 0;
        p.revents = 0;
        break;
      }
    }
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
