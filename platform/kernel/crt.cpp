/*
 * Formats, parses, measures, compares and copies UTF-16 strings, folding case for ASCII letters
 * only. wsprintfW walks the format once, gathers each conversion's flags, width, precision and
 * size in a Conversion, and passes it with the argument to the matching Put function. Formatted
 * text goes through one Output, which enforces the length limit, so the Put functions need not
 * check for room. The other functions stand alone and keep no state.
 */
#include "platform/crt.h"
// The UTF-16 C-runtime helpers.

#include <unistd.h>

#include <cstdarg>
#include <cstdint>

namespace {

// At most this many characters are written by wsprintfW, terminator included.
constexpr int kFormatLimit = 1024;

// Stores at most 1023 characters and drops the rest silently, which leaves room for the terminator
// Finish adds. The count is of characters stored, not of those the full text would have had.
class Output {
 public:
  explicit Output(LPWSTR buffer) : buffer_(buffer) {}
  void Put(WCHAR c) {
    if (count_ < kFormatLimit - 1) buffer_[count_++] = c;
  }
  void Repeat(WCHAR c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  int Finish() {
    buffer_[count_] = 0;
    return count_;
  }

 private:
  LPWSTR buffer_;
  int count_ = 0;
};

struct Conversion {
  bool left = false;       // '-'
  bool zero = false;       // '0'
  bool alternate = false;  // '#': 0x before hexadecimal
  int width = 0;
  int precision = -1;  // '.' digits: least digits of a number, most characters of a string
  char size = 0;       // 'l', 'h' or 0
};

// Appends the text of chars (length n) padded to the field width.
void PutField(Output& out, const Conversion& conv, const WCHAR* chars, int n) {
  int pad = conv.width > n ? conv.width - n : 0;
  if (!conv.left) out.Repeat(u' ', pad);
  for (int i = 0; i < n; ++i) out.Put(chars[i]);
  if (conv.left) out.Repeat(u' ', pad);
}

// Writes spaces, sign or 0x, zeros, digits, then spaces for a left-aligned field. "%#06x" with 255
// has 2 digits and a prefix of 2, so 2 zeros go after the prefix: "0x00ff". "%6.3d" with -5 needs
// 2 precision zeros, is 4 long and gets 2 spaces: "  -005".
void PutNumber(Output& out, const Conversion& conv, bool negative, uint32_t magnitude, unsigned base,
               bool upper) {
  WCHAR digits[16];
  int n = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are written backwards below. The test at the end gives zero
  // its one digit.
  do {
    digits[n++] = static_cast<WCHAR>(symbols[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  WCHAR prefix[2];
  int prefix_length = 0;
  if (negative) {
    prefix[prefix_length++] = u'-';
  } else if (conv.alternate && base == 16) {
    prefix[prefix_length++] = u'0';
    prefix[prefix_length++] = upper ? u'X' : u'x';
  }
  int precision_zeros = conv.precision > n ? conv.precision - n : 0;
  int length = prefix_length + precision_zeros + n;
  int pad = conv.width > length ? conv.width - length : 0;
  // Left alignment or a precision overrides the '0' flag, and the field is then filled with
  // spaces.
  bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zero_pad) out.Repeat(u' ', pad);
  for (int i = 0; i < prefix_length; ++i) out.Put(prefix[i]);
  if (zero_pad) out.Repeat(u'0', pad);
  out.Repeat(u'0', precision_zeros);
  while (n > 0) out.Put(digits[--n]);
  if (conv.left) out.Repeat(u' ', pad);
}

// Decodes one character of an 8-bit string: UTF-8 where it is well formed, else the byte itself.
uint32_t NextNarrow(const unsigned char*& p) {
  unsigned char b = *p;
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
  if (b < 0x80 || extra == 0) {
    ++p;
    return b;
  }
  // The mask keeps the lead byte's payload: 5 bits for one following byte, 4 for two, 3 for three.
  // C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  uint32_t c = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    // The string's terminator fails this test too, so a sequence cut short by the end is not read
    // past it.
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return b;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  p += extra + 1;
  return c;
}

void PutNarrowString(Output& out, const Conversion& conv, const char* text) {
  WCHAR converted[kFormatLimit];
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // Stopping at n = 1022 leaves room for a surrogate pair in the last round.
  while (*p != 0 && n < kFormatLimit - 2 && (conv.precision < 0 || n < conv.precision)) {
    uint32_t c = NextNarrow(p);
    if (c >= 0x10000) {
      // A pair that would pass the precision is left out whole, not split.
      if (conv.precision >= 0 && n + 2 > conv.precision) break;
      // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
      c -= 0x10000;
      converted[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      converted[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      converted[n++] = static_cast<WCHAR>(c);
    }
  }
  PutField(out, conv, converted, n);
}

void PutWideString(Output& out, const Conversion& conv, LPCWSTR text) {
  int n = 0;
  while (text[n] != 0 && n < kFormatLimit && (conv.precision < 0 || n < conv.precision)) ++n;
  PutField(out, conv, text, n);
}

}  // namespace

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  Output out(buffer);
  if (format == nullptr) return out.Finish();
  va_list args;
  va_start(args, format);
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    const WCHAR* start = p++;
    Conversion conv;
    // Flags may come in any order and repeat. A '0' is a flag only here; after another digit it
    // belongs to the width.
    for (;; ++p) {
      if (*p == u'-') {
        conv.left = true;
      } else if (*p == u'0') {
        conv.zero = true;
      } else if (*p == u'#') {
        conv.alternate = true;
      } else {
        break;
      }
    }
    while (*p >= u'0' && *p <= u'9') conv.width = conv.width * 10 + (*p++ - u'0');
    if (*p == u'.') {
      // A dot with no digits after it means precision 0, so "%.s" writes no characters of the
      // string.
      conv.precision = 0;
      ++p;
      while (*p >= u'0' && *p <= u'9') conv.precision = conv.precision * 10 + (*p++ - u'0');
    }
    if (*p == u'l' || *p == u'h') conv.size = static_cast<char>(*p++);
    // 'l' means 32 bits here, as LONG and DWORD are: every integer argument is read as an int.
    switch (*p) {
      case u'd':
      case u'i': {
        int32_t value = va_arg(args, int32_t);
        // Only the low 16 bits count: "%hd" with 40000 writes -25536.
        if (conv.size == 'h') value = static_cast<int16_t>(value);
        // Negating as unsigned avoids signed overflow for the lowest value, whose magnitude is
        // 2147483648.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutNumber(out, conv, value < 0, magnitude, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        uint32_t value = va_arg(args, uint32_t);
        if (conv.size == 'h') value = static_cast<uint16_t>(value);
        PutNumber(out, conv, false, value, *p == u'u' ? 10 : 16, *p == u'X');
        break;
      }
      case u'c':
      case u'C': {
        // %c is a UTF-16 character, %hc and %C an 8-bit one.
        int value = va_arg(args, int);
        bool narrow = conv.size == 'h' || (*p == u'C' && conv.size != 'l');
        // Going through unsigned char stops sign extension: a char of -23 becomes 0x00E9, not
        // 0xFFE9.
        WCHAR c = narrow ? static_cast<WCHAR>(static_cast<unsigned char>(value)) : static_cast<WCHAR>(value);
        PutField(out, conv, &c, 1);
        break;
      }
      case u's':
      case u'S': {
        // %s and %ls are UTF-16 strings, %S and %hs 8-bit ones.
        bool narrow = conv.size == 'h' || (*p == u'S' && conv.size != 'l');
        if (narrow) {
          const char* text = va_arg(args, const char*);
          PutNarrowString(out, conv, text != nullptr ? text : "(null)");
        } else {
          LPCWSTR text = va_arg(args, LPCWSTR);
          PutWideString(out, conv, text != nullptr ? text : u"(null)");
        }
        break;
      }
      case u'%':
        out.Put(u'%');
        break;
      case 0:
        // A lone '%' at the end: written as it stands.
        for (const WCHAR* q = start; q < p; ++q) out.Put(*q);
        // Steps back so that the loop's ++p lands on the terminator again and ends the loop, not
        // beyond it.
        --p;
        break;
      default:
        // Not a conversion: the character stands for itself.
        out.Put(*p);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}

LONG _wtol(LPCWSTR text) {
  if (text == nullptr) return 0;
  const WCHAR* p = text;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  // Unsigned arithmetic makes overflow wrap modulo 2^32: "4294967297" gives 1. Reading stops at
  // the first non-digit, so " -42abc" gives -42 and text without digits gives 0.
  uint32_t value = 0;
  while (*p >= u'0' && *p <= u'9') value = value * 10u + static_cast<uint32_t>(*p++ - u'0');
  if (negative) value = 0u - value;
  return static_cast<LONG>(value);
}

int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int ca = a[i];
    int cb = b[i];
    // Folding to lower case also decides the order: '_' (0x5F) sorts before 'A', which is compared
    // as 0x61.
    if (ca >= u'A' && ca <= u'Z') ca += u'a' - u'A';
    if (cb >= u'A' && cb <= u'Z') cb += u'a' - u'A';
    if (ca != cb) return ca - cb;
    // Both strings ended together, so what lies behind their terminators is not compared.
    if (ca == 0) break;
  }
  return 0;
}

int lstrlenW(LPCWSTR text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Copies the terminator too, so dest needs room for lstrlenW(src) + 1 characters.
LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src) {
  int i = 0;
  do {
    dest[i] = src[i];
  } while (src[i++] != 0);
  return dest;
}

// count includes the terminator: with 4, "abcdef" becomes "abc". With 0 or less dest is left
// untouched, so it is not terminated either.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int count) {
  if (count <= 0) return dest;
  int i = 0;
  for (; i < count - 1 && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

// Compares UTF-16 code units, with case and without any language's ordering, and gives just -1, 0
// or 1.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  size_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return a[i] < b[i] ? -1 : a[i] > b[i] ? 1 : 0;
}

int _isatty(int fd) { return ::isatty(fd) == 1 ? 1 : 0; }
