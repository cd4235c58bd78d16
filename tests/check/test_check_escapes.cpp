// Text in the exerciser's files: what XML (the JUnit file), JSON (the reports) and HTML (the page)
// cannot carry as it is, each written as its format has it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "check/html_plot.h"
#include "check/junit.h"
#include "check/report.h"

namespace {

// What put writes of text.
std::string Written(void (*put)(FILE*, const char*), const char* text) {
  FILE* out = tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return std::string();
  put(out, text);
  rewind(out);
  char read[256] = "";
  const size_t n = fread(read, 1, sizeof read - 1, out);
  fclose(out);
  return std::string(read, n);
}

// What XML cannot carry never reaches the JUnit file as it is.
TEST(Junit, TextEscapedForXml) {
  struct Case {
    const char* text;
    const char* xml;
  };
  const Case cases[] = {
      {"plain text, 30 fps", "plain text, 30 fps"},
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;"},
      {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
      {"bell\x07", "bell?"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"latin-1 caf\xE9!", "latin-1 caf?!"},
      {"overlong \xC0\xAF, surrogate \xED\xA0\x80, cut \xE2\x82", "overlong ??, surrogate ???, cut ??"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(PutXmlText, c.text), c.xml) << c.text;
}

// A JSON string escapes quotes, backslashes and every control character, and leaves the other
// bytes as they are; HTML text gives the five markup characters as references and nothing else.
TEST(TextEscapes, JsonStringsAndHtmlText) {
  struct Case {
    const char* what;
    void (*put)(FILE*, const char*);
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"JSON, plain", PutJsonString, "320x240 30fps", "\"320x240 30fps\""},
      {"JSON, quotes and backslashes", PutJsonString, "a \"b\" c:\\d", "\"a \\\"b\\\" c:\\\\d\""},
      {"JSON, control characters", PutJsonString, "tab\tline\n\x01\x1f",
       "\"tab\\u0009line\\u000a\\u0001\\u001f\""},
      {"JSON, markup and bytes past ASCII", PutJsonString, "<a & 'b'> caf\xC3\xA9 \xE9",
       "\"<a & 'b'> caf\xC3\xA9 \xE9\""},
      {"HTML, markup", PutHtmlText, "a & b < c > d \"e\" 'f'",
       "a &amp; b &lt; c &gt; d &quot;e&quot; &#39;f&#39;"},
      {"HTML, control characters and bytes past ASCII", PutHtmlText, "tab\tline\n caf\xC3\xA9 \xE9\\",
       "tab\tline\n caf\xC3\xA9 \xE9\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.put, c.text), c.written) << c.what;
}

}  // namespace
