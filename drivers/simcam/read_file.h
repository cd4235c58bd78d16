#pragma once
// Reading a whole profile or recording into memory.

#include <cstdint>
#include <string>
#include <vector>

namespace simcam {

// The whole file. False with *problem set ("cannot read: <reason>", or "not a regular file"
// for a folder, a device or a pipe) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);

}  // namespace simcam
