// The UTF-16 C runtime: wsprintfW, _wtol, _wcsnicmp and the lstr functions.

#include <gtest/gtest.h>

#include <string>

#include "platform/crt.h"

namespace {

// Makes UTF-16 text printable in failure messages; each unit outside ASCII becomes a question
// mark, so a surrogate pair shows as two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Formats with one argument of any kind; checks the returned count against the text.
template <typename... Args>
std::u16string Format(LPCWSTR format, Args... args) {
  WCHAR buffer[1100];
  // With the buffer filled beforehand, a missing terminator shows: the text would run on into the
  // # marks and its length would no longer match the returned count.
  for (WCHAR& c : buffer) c = u'#';
  int n = wsprintfW(buffer, format, args...);
  std::u16string text(buffer);
  EXPECT_EQ(n, static_cast<int>(text.size())) << Narrow(text);
  return text;
}

TEST(Wsprintf, Integers) {
  struct Case {
    LPCWSTR format;
    int value;
    std::u16string expected;
  };
  // The h forms keep the low 16 bits: 0x1FFFF becomes 0xFFFF, which %hu prints as 65535 and %hd as
  // -1. The l forms still read 32 bits, so %lx of -1 has eight digits, not sixteen. The smallest
  // int is written as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {
      {u"%d", 0, u"0"},
      {u"%d", -42, u"-42"},
      {u"%i", 2147483647, u"2147483647"},
      {u"%d", -2147483647 - 1, u"-2147483648"},
      {u"%ld", -7, u"-7"},
      {u"%hd", 0x12345, u"9029"},  // 0x2345
      {u"%hd", 0xFFFF, u"-1"},
      {u"%u", -1, u"4294967295"},
      {u"%lu", 65536, u"65536"},
      {u"%hu", 0x1FFFF, u"65535"},
      {u"%x", 0xBEEF, u"beef"},
      {u"%X", 0xBEEF, u"BEEF"},
      {u"%08X", 0x230404, u"00230404"},
      {u"%lx", -1, u"ffffffff"},
      {u"%#x", 255, u"0xff"},
      {u"%5d", 42, u"   42"},
      {u"%-5d|", 42, u"42   |"},
      {u"%05d", -42, u"-0042"},
      {u"%-05d|", 42, u"42   |"},
      {u"%2d", 12345, u"12345"},
      {u"%.3d", 7, u"007"},
      {u"rc %d\r\n", 258, u"rc 258\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.value), c.expected) << Narrow(c.format);
}

TEST(Wsprintf, CharactersAndStrings) {
  EXPECT_EQ(Format(u"%c", static_cast<int>(u'\u00e9')), u"\u00e9");
  EXPECT_EQ(Format(u"[%3c]", static_cast<int>(u'x')), u"[  x]");
  // %s and %ls take UTF-16 text, %S and %hs take char text; passing the other kind would misread
  // the pointer.
  EXPECT_EQ(Format(u"%s", u"Brightness"), u"Brightness");
  EXPECT_EQ(Format(u"%ls", u"wide"), u"wide");
  EXPECT_EQ(Format(u"[%-8s]", u"Gain"), u"[Gain    ]");
  EXPECT_EQ(Format(u"[%8s]", u"Gain"), u"[    Gain]");
  EXPECT_EQ(Format(u"[%.3s]", u"Gamma"), u"[Gam]");
  EXPECT_EQ(Format(u"%S", "8-bit"), u"8-bit");
  EXPECT_EQ(Format(u"%hs", "8-bit"), u"8-bit");
  EXPECT_EQ(Format(u"%S", "caf\xc3\xa9"), u"caf\u00e9");    // UTF-8
  // 0xE9 would begin a three-byte UTF-8 sequence, but the t after it is no continuation byte, so
  // the text is widened byte by byte.
  EXPECT_EQ(Format(u"%S", "\xe9t\xe9"), u"\u00e9t\u00e9");  // not UTF-8: bytes as they are
  EXPECT_EQ(Format(u"%s", static_cast<LPCWSTR>(nullptr)), u"(null)");
  EXPECT_EQ(Format(u"100%%"), u"100%");
  EXPECT_EQ(Format(u"no conversions"), u"no conversions");
  // An unknown conversion loses its percent sign, while a percent sign at the very end is kept.
  EXPECT_EQ(Format(u"%y"), u"y");
  EXPECT_EQ(Format(u"end %"), u"end %");
}

TEST(Wsprintf, SeveralArgumentsInOrder) {
  EXPECT_EQ(Format(u"%d x %d @ %s (%S) %u%%", 640, 480, u"MJPEG", "yes", 30u),
            u"640 x 480 @ MJPEG (yes) 30%");
  EXPECT_EQ(Format(u"%d.%03d fps", 29, 970), u"29.970 fps");
}

TEST(Wsprintf, WritesAtMost1024CharactersWithTerminator) {
  std::u16string longtext(2000, u'a');
  WCHAR buffer[1100];
  for (WCHAR& c : buffer) c = u'#';
  // The limit of 1024 counts the terminator: 1023 letters fill indexes 0 to 1022, the terminator
  // takes 1023, and index 1024 keeps its mark.
  int n = wsprintfW(buffer, u"%s", longtext.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(buffer[1022], u'a');
  EXPECT_EQ(buffer[1023], 0);
  EXPECT_EQ(buffer[1024], u'#');
}

TEST(Wtol, Conversions) {
  struct Case {
    std::u16string text;
    LONG value;
  };
  // Leading blanks and one sign are accepted, and reading stops at the first character that is no
  // digit; text without digits gives 0.
  const Case cases[] = {
      {u"", 0},
      {u"0", 0},
      {u"2", 2},
      {u"65536", 65536},
      {u"abc", 0},
      {u" -12x", -12},
      {u"\t+7", 7},
      {u"-", 0},
      {u"12 34", 12},
      {u"007", 7},
      {u"2147483647", 2147483647},
      {u"4294967297", 1} /* wraps in 32 bits */,
      {u"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(_wtol(c.text.c_str()), c.value) << Narrow(c.text);
}

TEST(Wcsnicmp, IgnoresAsciiCaseUpToCount) {
  EXPECT_EQ(_wcsnicmp(u"CAM1:", u"cam1:", 5), 0);
  EXPECT_EQ(_wcsnicmp(u"sample.JPG", u"SAMPLE.jpg", 10), 0);
  EXPECT_EQ(_wcsnicmp(u"abcX", u"ABCy", 3), 0);
  // The fourth character now counts, and x sorts before y once case is ignored.
  EXPECT_LT(_wcsnicmp(u"abcX", u"ABCy", 4), 0);
  EXPECT_GT(_wcsnicmp(u"b", u"A", 1), 0);
  EXPECT_LT(_wcsnicmp(u"ab", u"abc", 5), 0);  // a shorter text sorts first
  EXPECT_EQ(_wcsnicmp(u"ab", u"ab", 5), 0);   // stops at the terminator
  EXPECT_EQ(_wcsnicmp(u"x", u"y", 0), 0);
  EXPECT_NE(_wcsnicmp(u"\u00e9", u"\u00c9", 1), 0);  // only ASCII folds
  // These two differ by 0x20, just as the two cases of a letter do, so folding that bit without
  // checking for a letter would make them equal.
  EXPECT_NE(_wcsnicmp(u"[", u"{", 1), 0);
}

TEST(Lstr, LengthCopyCompare) {
  EXPECT_EQ(lstrlenW(u""), 0);
  EXPECT_EQ(lstrlenW(u"sample.jpg"), 10);
  EXPECT_EQ(lstrlenW(nullptr), 0);

  WCHAR buffer[16];
  for (WCHAR& c : buffer) c = u'#';
  EXPECT_EQ(lstrcpyW(buffer, u"abc"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Three letters and the terminator fill indexes 0 to 3; nothing may be written after them.
  EXPECT_EQ(buffer[4], u'#');

  for (WCHAR& c : buffer) c = u'#';
  // The count includes the terminator, so 4 leaves room for three letters, and the count of 1
  // further down leaves room for the terminator alone.
  EXPECT_EQ(lstrcpynW(buffer, u"abcdef", 4), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(buffer[4], u'#');
  lstrcpynW(buffer, u"ab", 10);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  lstrcpynW(buffer, u"ab", 1);
  EXPECT_EQ(buffer[0], 0);

  EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
  EXPECT_LT(lstrcmpW(u"abc", u"abd"), 0);
  EXPECT_GT(lstrcmpW(u"abcd", u"abc"), 0);
  EXPECT_LT(lstrcmpW(u"", u"a"), 0);
}

}  // namespace
