#pragma once
// Reading a whole profile or recording into memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simcam {

// The whole file. False with *problem set ("cannot read: <reason>", or "not a regular file"
// for a folder, a device or a pipe) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);

// A whole file mapped read-only into memory for as long as this lives: nothing copied, pages read
// from the page cache as they are touched (a recording of many megabytes costs next to nothing to
// open). nullptr, with *problem set as ReadWholeFile sets it, when it cannot be mapped.
class MappedFile {
 public:
  static std::unique_ptr<MappedFile> Open(const std::string& path, std::string* problem);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;  // nullptr for an empty file
  size_t size_;
};

}  // namespace simcam
