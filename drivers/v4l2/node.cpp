/*
 * Wraps one device descriptor for its whole life: Open creates it, the destructor closes it, and
 * between them ioctls, mappings and polls go through the same DeviceIo. Its -errno results come
 * out of Open and Ioctl as positive errnos, while Poll passes its result on unchanged. With a
 * trace sink set, opening, closing, ioctls and mapping each leave a line.
 */
#include "drivers/v4l2/node.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/v4l2/errors.h"

namespace v4l2 {

std::shared_ptr<Node> Node::Open(std::shared_ptr<DeviceIo> io, const std::string& path, TraceSink trace,
                                 int* error) {
  const int fd = io->Open(path, O_RDWR | O_NONBLOCK);
  if (trace) trace("open " + path + ": " + (fd < 0 ? ErrnoName(-fd) : "fd " + std::to_string(fd)));
  if (fd < 0) {
    *error = -fd;
    return nullptr;
  }
  return std::shared_ptr<Node>(new Node(std::move(io), path, std::move(trace), fd));
}

Node::Node(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace, int fd)
    : io_(std::move(io)), path_(std::move(path)), trace_(std::move(trace)), fd_(fd) {}

Node::~Node() {
  const int r = io_->Close(fd_);
  if (trace_) trace_("close fd " + std::to_string(fd_) + ": " + (r < 0 ? ErrnoName(-r) : "OK"));
}

int Node::Ioctl(unsigned long request, void* arg) {
  std::vector<unsigned char> before;
  if (trace_) {
    // The kernel writes its answer over arg, so the request is copied first; the byte count is the
    // size encoded in the request number, and arg must span that many bytes.
    const auto* p = static_cast<const unsigned char*>(arg);
    before.assign(p, p + _IOC_SIZE(request));
  }
  const int error = -io_->Ioctl(fd_, request, arg);
  // Never cleared, so a reconnect needs a new Node.
  if (error == ENODEV) gone_ = true;
  if (trace_) trace_(DescribeIoctl(request, before.data(), arg, error));
  return error;
}

void* Node::Map(size_t length, off_t offset, int* error) {
  int flags = MAP_SHARED;
#if defined(MAP_32BIT)
  flags |= MAP_32BIT;
#endif
  void* p = io_->Mmap(length, PROT_READ | PROT_WRITE, flags, fd_, offset, error);
#if defined(MAP_32BIT)
  // Low addresses may be used up, so a second try lets the kernel choose; *error then tells of
  // this last try.
  if (p == nullptr) p = io_->Mmap(length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset, error);
#endif
  if (trace_) {
    char line[128];
    if (p != nullptr) {
      std::snprintf(line, sizeof line, "mmap offset 0x%llx length %zu -> %p: OK",
                    static_cast<unsigned long long>(offset), length, p);
    } else {
      std::snprintf(line, sizeof line, "mmap offset 0x%llx length %zu: %s",
                    static_cast<unsigned long long>(offset), length, ErrnoName(*error));
    }
    trace_(line);
  }
  return p;
}

void Node::Unmap(void* address, size_t length) { io_->Munmap(address, length); }

int Node::Poll(short events, int timeout_ms, short* revents) {
  return io_->Poll(fd_, events, timeout_ms, revents);
}

}  // namespace v4l2
