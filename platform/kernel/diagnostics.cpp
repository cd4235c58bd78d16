#include "platform/diagnostics.h"

namespace platform {

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace platform
