/*
 * Writes camera control values as a small JSON object and reads such text back with a hand-written
 * parser that takes nothing beyond that shape. Reading goes down from the object to its controls
 * array, to each control, to strings and whole numbers, with one ControlsReader passed along as
 * the shared position, line count and place for the message. The function that meets a problem
 * writes its text through Refuse and returns FALSE, and its callers pass the FALSE up without
 * writing again, so the first problem is the one reported. Keys may come in any order, but unknown
 * or repeated ones are refused.
 */
#include "check/controls_file.h"
// The saved-controls file: its writer, and a strict reader of exactly that shape.

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/feature_list.h"
#include "check/report.h"

#define CONTROL_NAME_CHARS 64u
// A longer "device" or "camera" text is refused by the reader, not cut.
#define CONTROL_TEXT_CHARS 512u  // room for "device" and "camera", which are only checked for form

// The file is opened with "w", so an existing one is emptied before anything is written. A count
// of 0 gives an empty array, which ReadControls accepts.
BOOL WriteControlsFile(const char* path, const char* device, const char* camera, const SavedControl* controls,
                       DWORD count) {
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "ocularo-check: --save-controls %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  fprintf(out, "{\n  \"schema\": \"%s\",\n  \"device\": ", CONTROLS_SCHEMA);
  PutJsonString(out, device);
  fprintf(out, ",\n  \"camera\": ");
  PutJsonString(out, camera);
  fprintf(out, ",\n  \"controls\": [\n");
  for (DWORD i = 0; i < count; ++i) {
    char name[CONTROL_NAME_CHARS];
    // ReadControl rebuilds this name from the id into a buffer of the same size and compares the
    // two. A different size or wording there would refuse files written here.
    FeatureText(controls[i].dwFeature, name, sizeof name);
    fprintf(out, "    {\"id\": %lu, \"name\": ", static_cast<unsigned long>(controls[i].dwFeature));
    PutJsonString(out, name);
    // JSON allows no comma after the last element, and NextMember's callers refuse one, so the
    // last control goes without.
    fprintf(out, ", \"value\": %ld}%s\n", static_cast<long>(controls[i].lValue), i + 1 == count ? "" : ",");
  }
  fprintf(out, "  ]\n}\n");
  // ferror has to be asked while the stream is still open. fclose writes out what is still
  // buffered, so a full disk may show only there, and both results count.
  const BOOL written = !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "ocularo-check: --save-controls %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}

// The text being read, where the reader is, and the first problem found.
struct ControlsReader {
  const char* p;
  const char* end;
  // Counted in SkipSpace alone. That is enough, because ReadString refuses raw control characters,
  // so a newline cannot pass inside a string.
  DWORD dwLine;
  char* pszProblem;
  DWORD cchProblem;
};

static BOOL Refuse(ControlsReader* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns FALSE in every case so that callers can write "return Refuse(...)". The message goes
// after the line prefix only if the prefix fitted; otherwise the size left would wrap.
static BOOL Refuse(ControlsReader* r, const char* format, ...) {
  const int n = snprintf(r->pszProblem, r->cchProblem, "line %lu: ", static_cast<unsigned long>(r->dwLine));
  va_list args;
  va_start(args, format);
  if (n > 0 && static_cast<DWORD>(n) < r->cchProblem)
    vsnprintf(r->pszProblem + n, r->cchProblem - n, format, args);
  va_end(args);
  return FALSE;
}

static void SkipSpace(ControlsReader* r) {
  for (; r->p < r->end; ++r->p) {
    if (*r->p == '\n') {
      ++r->dwLine;
    } else if (*r->p != ' ' && *r->p != '\t' && *r->p != '\r') {
      return;
    }
  }
}

// The next character after any space is c, and is taken.
static BOOL Take(ControlsReader* r, char c) {
  // The space is skipped even when c does not follow, so a caller may try one character after
  // another, as NextMember does with the comma and the closing mark.
  SkipSpace(r);
  if (r->p == r->end || *r->p != c) return FALSE;
  ++r->p;
  return TRUE;
}

// Takes exactly four digits of either case. For "00e9" the code goes 0, 0, 14, 233, which is 0xE9.
static BOOL Hex4(ControlsReader* r, DWORD* code) {
  *code = 0;
  for (int i = 0; i < 4; ++i, ++r->p) {
    if (r->p == r->end) return FALSE;
    const char c = *r->p;
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return FALSE;
    *code = *code * 16 + static_cast<DWORD>(digit);
  }
  return TRUE;
}

// Appends a character in UTF-8. FALSE when it does not fit.
static BOOL PutUtf8(DWORD code, char* out, DWORD room, DWORD* n) {
  BYTE bytes[4];
  DWORD count = 0;
  if (code < 0x80) {
    bytes[count++] = static_cast<BYTE>(code);
  } else if (code < 0x800) {
    // Two bytes hold 11 bits, five in the first and six in the second: 0xE9 gives 0xC0 | 3 = 0xC3
    // and 0x80 | 0x29 = 0xA9. The longer forms follow the same pattern with six more bits per
    // byte.
    bytes[count++] = static_cast<BYTE>(0xC0 | (code >> 6));
    bytes[count++] = static_cast<BYTE>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[count++] = static_cast<BYTE>(0xE0 | (code >> 12));
    bytes[count++] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
    bytes[count++] = static_cast<BYTE>(0x80 | (code & 0x3F));
  } else {
    bytes[count++] = static_cast<BYTE>(0xF0 | (code >> 18));
    bytes[count++] = static_cast<BYTE>(0x80 | ((code >> 12) & 0x3F));
    bytes[count++] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
    bytes[count++] = static_cast<BYTE>(0x80 | (code & 0x3F));
  }
  // The >= keeps one byte for the terminator that ReadString adds. With room 32, a one-byte
  // character still fits at n = 30 but not at n = 31. Nothing is written unless the whole
  // character fits.
  if (*n + count >= room) return FALSE;
  memcpy(out + *n, bytes, count);
  *n += count;
  return TRUE;
}

// \uXXXX, with its low half when it is the high half of a pair; the backslash and u are taken.
static BOOL UnicodeEscape(ControlsReader* r, DWORD* code) {
  // A low half (0xDC00 to 0xDFFF) with no high half before it stands for no character, so it is
  // refused.
  if (!Hex4(r, code) || (*code >= 0xDC00 && *code < 0xE000)) return FALSE;
  if (*code < 0xD800 || *code >= 0xDC00) return TRUE;
  DWORD low = 0;
  if (r->end - r->p < 2 || r->p[0] != '\\' || r->p[1] != 'u') return FALSE;
  r->p += 2;
  // The pair carries 20 bits, ten from each half, counted from 0x10000. For D83D and DE00 that is
  // 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (!Hex4(r, &low) || low < 0xDC00 || low >= 0xE000) return FALSE;
  *code = 0x10000 + ((*code - 0xD800) << 10) + (low - 0xDC00);
  return TRUE;
}

// One escape after its backslash: TRUE with the character it stands for.
static BOOL Escape(ControlsReader* r, DWORD* code) {
  if (r->p == r->end) return FALSE;
  const char c = *r->p++;
  // The two strings run in step: the character at one position in kFrom stands for the one at the
  // same position in kTo, so an addition must go into both.
  static const char kFrom[] = "\"\\/bfnrt";
  static const char kTo[] = "\"\\/\b\f\n\r\t";
  const char* at = strchr(kFrom, c);
  // strchr also finds the terminating zero, so without the test on c a zero byte after a backslash
  // would count as a known escape.
  if (c != 0 && at != nullptr) {
    *code = static_cast<BYTE>(kTo[at - kFrom]);
    return TRUE;
  }
  return c == 'u' && UnicodeEscape(r, code);
}

// A JSON string into out (UTF-8, at most room - 1 bytes). what names it for a problem.
static BOOL ReadString(ControlsReader* r, const char* what, char* out, DWORD room) {
  if (!Take(r, '"')) return Refuse(r, "%s: expected a string", what);
  DWORD n = 0;
  for (;;) {
    if (r->p == r->end) return Refuse(r, "%s: the string does not end", what);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and be
    // refused below as a control character.
    const BYTE c = static_cast<BYTE>(*r->p++);
    if (c == '"') break;
    if (c < 0x20) return Refuse(r, "%s: a control character in a string", what);
    DWORD code = c;
    if (c == '\\' && !Escape(r, &code)) return Refuse(r, "%s: a bad escape in a string", what);
    // Bytes of a character already in UTF-8 are copied one at a time. Through PutUtf8 each would
    // be taken for a character of its own and encoded again, 0xC3 becoming two bytes.
    if (c != '\\' && c >= 0x80) {
      if (n + 1 >= room)
        return Refuse(r, "%s: longer than %lu bytes", what, static_cast<unsigned long>(room - 1));
      out[n++] = static_cast<char>(c);  // UTF-8 as it stands
      continue;
    }
    if (!PutUtf8(code, out, room, &n)) {
      return Refuse(r, "%s: longer than %lu bytes", what, static_cast<unsigned long>(room - 1));
    }
  }
  out[n] = 0;
  return TRUE;
}

// A whole number in [lo, hi]: JSON's integer form, no fraction or exponent.
static BOOL ReadWhole(ControlsReader* r, const char* what, long long lo, long long hi, long long* value) {
  SkipSpace(r);
  const char* start = r->p;
  if (r->p < r->end && *r->p == '-') ++r->p;
  const char* digits = r->p;
  while (r->p < r->end && *r->p >= '0' && *r->p <= '9' && r->p - digits < 18) ++r->p;
  // The scan stops after 18 digits, so the value fits a long long and the text, with sign and
  // terminator, needs at most 20 of its 24 bytes. A nineteenth digit is caught here, as are the
  // start of a fraction and of an exponent.
  const BOOL more =
      r->p < r->end && (*r->p == '.' || *r->p == 'e' || *r->p == 'E' || (*r->p >= '0' && *r->p <= '9'));
  // Refuses a lone minus sign and leading zeros: "007" fails while "0" passes.
  if (r->p == digits || more || (digits[0] == '0' && r->p - digits > 1)) {
    return Refuse(r, "%s: expected a whole number", what);
  }
  char text[24];
  // strtoll needs a terminated string, and the text being read is bounded by end alone, so the
  // digits are copied first.
  memcpy(text, start, static_cast<size_t>(r->p - start));
  text[r->p - start] = 0;
  const long long v = strtoll(text, nullptr, 10);
  if (v < lo || v > hi) return Refuse(r, "%s: %lld is out of range (%lld to %lld)", what, v, lo, hi);
  *value = v;
  return TRUE;
}

// One key of an object, from a list of the keys it may have: its index, the key taken and its
// colon after it. FALSE for a key not in the list or one seen before (seen: a bit per key).
static BOOL ReadKey(ControlsReader* r, const char* where, const char* const* keys, DWORD count, DWORD* seen,
                    DWORD* index) {
  char key[32];
  if (!ReadString(r, where, key, sizeof key)) return FALSE;
  for (*index = 0; *index < count && strcmp(keys[*index], key) != 0; ++*index) {
  }
  if (*index == count) return Refuse(r, "%s: unknown key \"%s\"", where, key);
  // Bit i of seen stands for keys[i]. Callers test the same bits afterwards for the keys they
  // require, so the order of a key list and those masks have to change together.
  if (*seen & (1u << *index)) return Refuse(r, "%s: \"%s\" given twice", where, key);
  *seen |= 1u << *index;
  return Take(r, ':') ? TRUE : Refuse(r, "%s: expected ':' after \"%s\"", where, key);
}

// After an object's member: TRUE with *more set when a comma follows, clear at the closing brace.
static BOOL NextMember(ControlsReader* r, const char* where, char close, BOOL* more) {
  *more = Take(r, ',');
  // After a comma the caller's loop must read another member, so a comma just before the closing
  // mark is refused there.
  if (*more || Take(r, close)) return TRUE;
  return Refuse(r, "%s: expected ',' or '%c'", where, close);
}

// {"id": N, "name": "...", "value": N}: its name must be the feature table's for its id.
static BOOL ReadControl(ControlsReader* r, DWORD index, SavedControl* control) {
  char where[32];
  snprintf(where, sizeof where, "controls[%lu]", static_cast<unsigned long>(index));
  static const char* const kKeys[] = {"id", "name", "value"};
  if (!Take(r, '{')) return Refuse(r, "%s: expected an object", where);
  DWORD seen = 0, key = 0;
  long long id = 0, value = 0;
  char name[CONTROL_NAME_CHARS] = "";
  for (BOOL more = !Take(r, '}'); more;) {
    if (!ReadKey(r, where, kKeys, 3, &seen, &key)) return FALSE;
    // key is the position in kKeys. The id may be as large as an unsigned 32-bit number and the
    // value as large as a signed one, so the casts at the end lose nothing.
    const BOOL read = key == 0   ? ReadWhole(r, where, 0, 0xFFFFFFFFll, &id)
                      : key == 1 ? ReadString(r, where, name, sizeof name)
                                 : ReadWhole(r, where, INT32_MIN, INT32_MAX, &value);
    if (!read || !NextMember(r, where, '}', &more)) return FALSE;
  }
  // 7 is bits 0, 1 and 2, one for each key. An empty object passes the loop and is refused here.
  if (seen != 7u) return Refuse(r, "%s: needs \"id\", \"name\" and \"value\"", where);
  char expected[CONTROL_NAME_CHARS];
  // Checked after the loop because the name may stand before the id. A file whose id was edited
  // without its name is refused here, before the value can be tied to the wrong control.
  FeatureText(static_cast<DWORD>(id), expected, sizeof expected);
  if (strcmp(name, expected) != 0)
    return Refuse(r, "%s: id %lld is \"%s\", not \"%s\"", where, id, expected, name);
  control->dwFeature = static_cast<DWORD>(id);
  control->lValue = static_cast<LONG>(value);
  return TRUE;
}

static BOOL ReadControls(ControlsReader* r, SavedControl* controls, DWORD room, DWORD* count) {
  *count = 0;
  if (!Take(r, '[')) return Refuse(r, "\"controls\": expected an array");
  for (BOOL more = !Take(r, ']'); more;) {
    // Tested before the element is read, since ReadControl writes into controls[*count]. With room
    // for 2, a third control is refused before controls[2] is touched.
    if (*count == room) return Refuse(r, "more than %lu controls", static_cast<unsigned long>(room));
    if (!ReadControl(r, *count, &controls[*count])) return FALSE;
    // The new control is not counted yet, so it is compared with the earlier ones and not with
    // itself.
    for (DWORD i = 0; i < *count; ++i) {
      if (controls[i].dwFeature == controls[*count].dwFeature) {
        return Refuse(r, "controls[%lu]: id %lu again", static_cast<unsigned long>(*count),
                      static_cast<unsigned long>(controls[i].dwFeature));
      }
    }
    ++*count;
    if (!NextMember(r, "\"controls\"", ']', &more)) return FALSE;
  }
  return TRUE;
}

// The text need not be zero-terminated, as length marks its end, but chars must be at least 1 for
// the empty problem text. After FALSE, controls and count may hold part of the list, so they are
// to be used on TRUE alone.
BOOL ParseControlsText(const char* text, DWORD length, SavedControl* controls, DWORD room, DWORD* count,
                       char* problem, DWORD chars) {
  ControlsReader reader = {text, text + length, 1, problem, chars};
  ControlsReader* r = &reader;
  problem[0] = 0;
  *count = 0;
  static const char* const kKeys[] = {"schema", "device", "camera", "controls"};
  if (!Take(r, '{')) return Refuse(r, "expected an object");
  DWORD seen = 0, key = 0;
  char value[CONTROL_TEXT_CHARS];
  for (BOOL more = !Take(r, '}'); more;) {
    if (!ReadKey(r, "the file", kKeys, 4, &seen, &key)) return FALSE;
    char what[16];
    snprintf(what, sizeof what, "\"%s\"", kKeys[key]);
    // One buffer serves all three string values: the schema is compared straight away, and the
    // device and camera texts are dropped once they have been read.
    BOOL read = key == 3 ? ReadControls(r, controls, room, count) : ReadString(r, what, value, sizeof value);
    if (read && key == 0 && strcmp(value, CONTROLS_SCHEMA) != 0) {
      read = Refuse(r, "\"schema\": \"%s\", not \"%s\"", value, CONTROLS_SCHEMA);
    }
    if (!read || !NextMember(r, "the file", '}', &more)) return FALSE;
  }
  // 9 is bit 0 plus bit 3, "schema" and "controls". The device and camera may be left out.
  if ((seen & 9u) != 9u) return Refuse(r, "needs \"schema\" and \"controls\"");
  SkipSpace(r);
  // Space after the closing brace is allowed; a second object or stray text is not.
  if (r->p != r->end) return Refuse(r, "more after the end of the object");
  return TRUE;
}
