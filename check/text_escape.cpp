#include "check/text_escape.h"

// The length of the UTF-8 sequence at p (1 to 4), or 0 when the bytes there are none.
static size_t Utf8Length(const unsigned char* p) {
  const unsigned char c = p[0];
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // what the second byte may be
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

// The text standing for c in the table, nullptr when c is not in it.
static const char* EscapeOf(const TextEscapes* escapes, unsigned char c) {
  for (DWORD i = 0; i < escapes->nEscapes; ++i) {
    if (static_cast<unsigned char>(escapes->pEscapes[i].c) == c) return escapes->pEscapes[i].pszText;
  }
  return nullptr;
}

void PutEscapedText(FILE* out, const char* text, const TextEscapes* escapes) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    if (*p >= 0x80 && escapes->fUtf8Only) {
      const size_t n = Utf8Length(p);
      if (n == 0) {
        fputc('?', out);
        ++p;
      } else {
        fwrite(p, 1, n, out);
        p += n;
      }
      continue;
    }
    const char* escape = EscapeOf(escapes, *p);
    if (escape != nullptr) {
      fputs(escape, out);
    } else if (*p < 0x20 && escapes->pszControl != nullptr) {
      fprintf(out, escapes->pszControl, static_cast<unsigned>(*p));
    } else {
      fputc(*p, out);
    }
    ++p;
  }
}
