#pragma once
// One open V4L2 device node: its descriptor, traced ioctls, buffer mappings and poll.
// Shared by whoever is using it; the descriptor is closed with the last user, so a request on
// one thread never finds its descriptor closed (or reused) under it by another.

#include <atomic>
#include <memory>
#include <string>

#include "../internal.h"  // stops program code
#include "drivers/v4l2/device.h"
#include "drivers/v4l2/trace.h"

namespace v4l2 {

class Node {
 public:
  // Opens the node for reading and writing, non-blocking. nullptr with *error (the errno) when
  // the open fails.
  static std::shared_ptr<Node> Open(std::shared_ptr<DeviceIo> io, const std::string& path, TraceSink trace,
                                    int* error);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The ioctl: 0 or the errno. ENODEV marks the node gone (the device was unplugged).
  int Ioctl(unsigned long request, void* arg);
  // Maps length bytes at offset, shared, for reading and writing; below 4 GiB when the kernel
  // can place it there. nullptr with *error.
  void* Map(size_t length, off_t offset, int* error);
  void Unmap(void* address, size_t length);
  // poll(2) for the events: 1 with *revents, 0 when the time ran out, or -errno.
  int Poll(short events, int timeout_ms, short* revents);

  bool gone() const { return gone_.load(); }
  const std::string& path() const { return path_; }
  const std::shared_ptr<DeviceIo>& io() const { return io_; }
  const TraceSink& trace() const { return trace_; }

 private:
  Node(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace, int fd);

  std::shared_ptr<DeviceIo> io_;
  const std::string path_;
  const TraceSink trace_;
  const int fd_;
  std::atomic<bool> gone_{false};
};

}  // namespace v4l2
