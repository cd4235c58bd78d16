/*
 * Reads regular files through POSIX descriptors, either whole into a vector or in stretches from a
 * descriptor kept open. Both ways start in OpenRegular, which turns away anything else before a
 * byte is read. An OpenFile owns its descriptor until it is destroyed.
 */
#include "drivers/simcam/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simcam {

namespace {

// The file opened for reading when it is a regular file; -1 with *problem set otherwise.
int OpenRegular(const std::string& path, struct stat* st, std::string* problem, bool* missing) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *problem = std::string("cannot read: ") + std::strerror(errno);
    return -1;
  }
  // Checks the open descriptor rather than the path, so the file checked is the one read even if
  // the path is replaced meanwhile.
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *problem = "cannot read: not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem,
                   bool* missing) {
  bool absent = false;
  if (missing == nullptr) missing = &absent;
  *missing = false;
  struct stat st;
  const int fd = OpenRegular(path, &st, problem, missing);
  if (fd < 0) return false;
  // Straight into the bytes, growing them should the file have grown since fstat.
  bytes->resize(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0 and would pass for the end.
    // The spare byte avoids this for an unchanged file: 100 bytes fill 100 of 101, then read
    // returns 0.
    if (filled == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t n = read(fd, bytes->data() + filled, bytes->size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::string("cannot read: ") + std::strerror(errno);
      // Closed after the message is built, as close may change errno.
      close(fd);
      return false;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(filled);
  return true;
}

std::unique_ptr<OpenFile> OpenFile::Open(const std::string& path, std::string* problem, bool* missing) {
  bool absent = false;
  if (missing == nullptr) missing = &absent;
  *missing = false;
  struct stat st;
  const int fd = OpenRegular(path, &st, problem, missing);
  if (fd < 0) return nullptr;
  // The constructor is private, out of std::make_unique's reach.
  return std::unique_ptr<OpenFile>(new OpenFile(fd, static_cast<size_t>(st.st_size)));
}

OpenFile::~OpenFile() { close(fd_); }

bool OpenFile::ReadAt(size_t offset, size_t length, uint8_t* out, std::string* problem) const {
  for (size_t filled = 0; filled < length;) {
    // pread leaves the descriptor's own position alone, so concurrent calls don't disturb each
    // other.
    const ssize_t n = pread(fd_, out + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    // Here 0 is a failure, the end having come before length bytes; out may already be partly
    // written.
    if (n <= 0) {
      if (problem != nullptr)
        *problem =
            std::string("cannot read: ") + (n < 0 ? std::strerror(errno) : "the file is shorter than it was");
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace simcam
