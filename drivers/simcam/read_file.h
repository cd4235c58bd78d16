#pragma once
// Reading a profile or a recording: a whole file into memory, or a file kept open and read a
// stretch at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code

namespace simcam {

// The whole file. False with *problem set ("cannot read: <reason>", or "not a regular file"
// for a folder, a device or a pipe) when it cannot be read; *missing (when given) tells a file
// that is not there at all from one that cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem,
                   bool* missing = nullptr);

// A file kept open for reading stretches of it at any offset, from any thread at once. Read
// rather than mapped, so that a recording replaced or cut short on disk while it plays cannot
// take the process down: a stretch cut off the file since it was opened fails to read; a file put in its
// place or removed is not seen (the one opened is read).
class OpenFile {
 public:
  // nullptr with *problem and *missing as ReadWholeFile sets them.
  static std::unique_ptr<OpenFile> Open(const std::string& path, std::string* problem,
                                        bool* missing = nullptr);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Its size when it was opened.
  size_t size() const { return size_; }
  // The length bytes at offset into out. False with *problem (when given) set ("cannot read:
  // <reason>", or "cannot read: the file is shorter than it was" when it has been cut short).
  bool ReadAt(size_t offset, size_t length, uint8_t* out, std::string* problem = nullptr) const;

 private:
  OpenFile(int fd, size_t size) : fd_(fd), size_(size) {}
  int fd_;
  size_t size_;
};

}  // namespace simcam
