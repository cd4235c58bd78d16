// The window system's text: UTF-16 to Qt and back, text as Qt shows it, copies into the
// program's buffers, class names compared as the platform compares them.

#include <QString>
#include <algorithm>

#include "platform/windows/window_impl.h"

namespace platform {
namespace {

// Folds A to Z only; accented and other letters stay as they are, so they must match exactly in
// SameClassName.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

QString ToQString(LPCWSTR text) {
  if (!text) return QString();
  return QString::fromUtf16(text);
}

QString ToQString(const std::u16string& text) {
  // Passes the length, so a zero character inside the text does not cut it short as it would in
  // the pointer overload.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

std::u16string ToU16(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Turns each carriage return, with or without a line feed after it, into one line feed:
// "a\r\nb\rc" becomes "a\nb\nc".
QString ShownText(const std::u16string& text) {
  std::u16string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      shown.push_back(u'\n');
      // Skips the line feed of a pair, which would otherwise show as a second line break.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      shown.push_back(text[i]);
    }
  }
  return ToQString(shown);
}

QString ShownText(LPCWSTR text) { return ShownText(ToU16(text)); }

int CopyToBuffer(const std::u16string& text, LPWSTR buffer, int max_count) {
  if (!buffer || max_count <= 0) return 0;
  // Keeps one place for the terminator: "abcdef" with max_count 4 copies "abc" and returns 3.
  const size_t n = std::min(text.size(), static_cast<size_t>(max_count - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

bool SameClassName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
