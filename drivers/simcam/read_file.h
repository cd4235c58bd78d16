#pragma once
// Reading a whole profile or recording into memory.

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

// A whole file read into memory once, shared by whoever holds it. Read rather than mapped: a
// recording replaced or cut short on disk while it plays must not take the process down.
class LoadedFile {
 public:
  static std::unique_ptr<LoadedFile> Open(const std::string& path, std::string* problem);
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;

  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  LoadedFile() = default;
  std::vector<uint8_t> bytes_;
};

}  // namespace simcam
