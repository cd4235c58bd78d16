/*
 * Turns arbitrary bytes into printable text. Printable copies plain ASCII, doubles backslashes,
 * and asks PrintableSequence whether a byte from 0x80 up starts a character to be copied whole.
 * Other bytes become \x and two hex digits; as real backslashes are doubled, the two cannot be
 * confused.
 */
#include "platform/diagnostics.h"

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

void AppendEscaped(uint8_t byte, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[byte >> 4];
  *out += kHex[byte & 15];
}

// The length of the well-formed UTF-8 sequence of a printable character at text[i] (two bytes
// or more), or 0.
size_t PrintableSequence(std::string_view text, size_t i) {
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length: the lowest code that needs so many bytes. E0 80 AF decodes to 0x2F, below
  // 0x800, and is refused as overlong.
  static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool well_formed =
      code >= kShortest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  // Control characters 0x80 to 0x9F are refused though well formed, so C2 85 is written as
  // \xc2\x85.
  return well_formed && !(code >= 0x80 && code <= 0x9F) ? length : 0;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = c >= 0x80 ? PrintableSequence(text, i) : 0; n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      AppendEscaped(c, &out);
      ++i;
    }
  }
  return out;
}

}  // namespace platform
