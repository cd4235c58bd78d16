/*
 * Writes the check results as a JUnit XML file, the form build servers read. WriteJunitReport puts
 * the totals of the whole report on the root element, then goes through the areas in order, and
 * each area with results becomes a testsuite holding its checks as testcases. Result and camera
 * text passes through the XML escaping on its way out, both in attributes and in element bodies.
 * The report is only read, and the file is written front to back, so counts are worked out before
 * the elements they stand on.
 */
#include "check/junit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check/text_escape.h"

// Markup characters as entities, line breaks and tabs as character references; other control
// characters and bytes that are not UTF-8 as '?'.
static const CharEscape kXmlEscapes[] = {
    {'&', "&amp;"},   {'<', "&lt;"},  {'>', "&gt;"},   {'"', "&quot;"},
    {'\'', "&apos;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
};
static const TextEscapes kXml = {kXmlEscapes, sizeof kXmlEscapes / sizeof kXmlEscapes[0], "?", TRUE};

void PutXmlText(FILE* out, const char* text) { PutEscapedText(out, text, &kXml); }

// An attribute: name="text".
static void PutAttribute(FILE* out, const char* name, const char* text) {
  fprintf(out, " %s=\"", name);
  PutXmlText(out, text);
  fputc('"', out);
}

// Shared by the root and the suites. Errors are a fixed 0, since a check that did not pass is
// reported as a failure, a warning or skipped; the skipped count is added by the suite alone.
static void PutCounts(FILE* out, const DWORD counts[CHECK_OUTCOMES], DWORD tests) {
  fprintf(out, " tests=\"%lu\" failures=\"%lu\" errors=\"0\"", static_cast<unsigned long>(tests),
          static_cast<unsigned long>(counts[CHECK_FAIL]));
}

static void PutTestcase(FILE* out, const CheckResult* result) {
  fprintf(out, "    <testcase");
  PutAttribute(out, "classname", AreaKey(result->dwArea));
  PutAttribute(out, "name", result->szName);
  // A passed check is an empty element: JUnit treats a testcase without a failure, error or
  // skipped child as passed.
  if (result->dwOutcome == CHECK_OK) {
    fprintf(out, "/>\n");
    return;
  }
  fprintf(out, ">\n      ");
  // The reason is written twice, as attribute and as body, because readers of the format differ in
  // which one they show.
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
    // The words put before the reason take at most 15 characters, so the 32 extra leave room for
    // them and the terminator.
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
  // A first pass only counts, because the totals are attributes of the opening tag and must be
  // known before any testcase is written.
  DWORD counts[CHECK_OUTCOMES] = {0, 0, 0, 0}, tests = 0;
  for (DWORD i = 0; i < report->nResults; ++i) {
    if (report->pResults[i].dwArea != area) continue;
    ++counts[report->pResults[i].dwOutcome];
    ++tests;
  }
  // An area without checks leaves no element at all, not an empty suite.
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
  // The second pass keeps the report's order within the area, even when checks of several areas
  // are interleaved in it.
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
  // Write errors are collected once here instead of after each fprintf. The flag is read before
  // fclose, whose own result covers text still in the buffer.
  const BOOL written = !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "ocularo-check: --junit %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}
