#pragma once
// The V4L2 driver's whole contact with the kernel: open, ioctl, mmap, munmap, poll and close on
// device nodes, the list of /dev/video* nodes, and a node's USB serial number. The driver calls nothing else,
// so a test puts a fake device behind this interface and the driver cannot tell.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code

namespace v4l2 {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // The /dev/videoN nodes there are, in the order of N.
  virtual std::vector<std::string> Nodes() = 0;
  // open(2): a descriptor, or -errno. Tried again a few times when interrupted (then -EINTR).
  virtual int Open(const std::string& path, int flags) = 0;
  // close(2): 0 or -errno.
  virtual int Close(int fd) = 0;
  // ioctl(2): 0 or -errno. Tried again a few times when interrupted, then -EINTR: a storm of
  // signals does not hold the caller, who decides whether to go on (a wait for a frame does,
  // until its time limit).
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // mmap(2) of a buffer with no address asked for: the address, or nullptr with *error = errno.
  virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) = 0;
  // munmap(2): 0 or -errno.
  virtual int Munmap(void* address, size_t length) = 0;
  // poll(2) on one descriptor: 1 with *revents set, 0 when the time ran out, or -errno. An
  // interrupted poll goes on for what is left of the time, never longer.
  virtual int Poll(int fd, short events, int timeout_ms, short* revents) = 0;
  // The USB serial number of the device behind a node (sysfs: the USB device above
  // /sys/class/video4linux/videoN/device); empty when it has none or is no USB device, and from
  // a device interface that does not tell.
  virtual std::string Serial(const std::string& /*path*/) { return {}; }
};

// The kernel's own calls.
std::shared_ptr<DeviceIo> KernelDevices();

}  // namespace v4l2
