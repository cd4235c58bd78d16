#pragma once
// Files a test writes: a fresh folder of its own under the system's temporary folder, gone
// with everything in it when the test is done, and whole files written and read back.

#include <string>

#include "tests/support/picture.h"

namespace testsupport {

class TempFolder {
 public:
  // Makes the folder; a test fails when it cannot be made.
  TempFolder();
  // Removes the folder and all it holds.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry of this name in the folder (nothing is made).
  std::string Path(const std::string& name) const;

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
Bytes ReadBytes(const std::string& path);
// The file made or replaced with these bytes; false when it cannot be written.
bool WriteBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

}  // namespace testsupport
