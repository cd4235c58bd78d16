#include "check/junit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

void PutXmlText(FILE* out, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    const unsigned char c = *p;
    if (c >= 0x80) {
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
    if (c == '&') {
      fputs("&amp;", out);
    } else if (c == '<') {
      fputs("&lt;", out);
    } else if (c == '>') {
      fputs("&gt;", out);
    } else if (c == '"') {
      fputs("&quot;", out);
    } else if (c == '\'') {
      fputs("&apos;", out);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      fprintf(out, "&#%u;", c);
    } else if (c < 0x20) {
      fputc('?', out);
    } else {
      fputc(c, out);
    }
    ++p;
  }
}

// An attribute: name="text".
static void PutAttribute(FILE* out, const char* name, const char* text) {
  fprintf(out, " %s=\"", name);
  PutXmlText(out, text);
  fputc('"', out);
}

static void PutCounts(FILE* out, const DWORD counts[CHECK_OUTCOMES], DWORD tests) {
  fprintf(out, " tests=\"%lu\" failures=\"%lu\" errors=\"0\"", static_cast<unsigned long>(tests),
          static_cast<unsigned long>(counts[CHECK_FAIL]));
}

static void PutTestcase(FILE* out, const CheckResult* result) {
  fprintf(out, "    <testcase");
  PutAttribute(out, "classname", AreaKey(result->dwArea));
  PutAttribute(out, "name", result->szName);
  if (result->dwOutcome == CHECK_OK) {
    fprintf(out, "/>\n");
    return;
  }
  fprintf(out, ">\n      ");
  if (result->dwOutcome == CHECK_FAIL) {
    fprintf(out, "<failure");
    PutAttribute(out, "message", result->szReason);
    fprintf(out, " type=\"FAIL\">");
    PutXmlText(out, result->szReason);
    fprintf(out, "</failure>");
  } else if (result->dwOutcome == CHECK_WARN) {
    fprintf(out, "<system-out>WARN: ");
    PutXmlText(out, result->szReason);
    fprintf(out, "</system-out>");
  } else {
    char message[CHECK_REASON_CHARS + 32];
    snprintf(message, sizeof message, "not supported%s%s", result->szReason[0] != 0 ? ": " : "",
             result->szReason);
    fprintf(out, "<skipped");
    PutAttribute(out, "message", message);
    fprintf(out, "/>");
  }
  fprintf(out, "\n    </testcase>\n");
}

// The testsuite of one area, when it has checks.
static void PutTestsuite(FILE* out, const Report* report, DWORD area, const char* device,
                         const char* camera) {
  DWORD counts[CHECK_OUTCOMES] = {0, 0, 0, 0}, tests = 0;
  for (DWORD i = 0; i < report->nResults; ++i) {
    if (report->pResults[i].dwArea != area) continue;
    ++counts[report->pResults[i].dwOutcome];
    ++tests;
  }
  if (tests == 0) return;
  fprintf(out, "  <testsuite");
  PutAttribute(out, "name", AreaKey(area));
  PutCounts(out, counts, tests);
  fprintf(out, " skipped=\"%lu\">\n    <properties>\n",
          static_cast<unsigned long>(counts[CHECK_NOT_SUPPORTED]));
  const char* const properties[][2] = {{"device", device}, {"camera", camera}, {"version", OCULARO_VERSION}};
  for (const auto& property : properties) {
    fprintf(out, "      <property");
    PutAttribute(out, "name", property[0]);
    PutAttribute(out, "value", property[1]);
    fprintf(out, "/>\n");
  }
  fprintf(out, "    </properties>\n");
  for (DWORD i = 0; i < report->nResults; ++i) {
    if (report->pResults[i].dwArea == area) PutTestcase(out, &report->pResults[i]);
  }
  fprintf(out, "  </testsuite>\n");
}

BOOL WriteJunitReport(const Report* report, const char* device, const char* camera, const char* path) {
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "ocularo-check: --junit %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  DWORD counts[CHECK_OUTCOMES];
  CountOutcomes(report, counts);
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"ocularo-check\"");
  PutCounts(out, counts, report->nResults);
  fprintf(out, ">\n");
  for (DWORD area = 0; area < AREA_COUNT; ++area) PutTestsuite(out, report, area, device, camera);
  fprintf(out, "</testsuites>\n");
  const BOOL written = !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "ocularo-check: --junit %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}
