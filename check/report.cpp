/*
 * Prints each check as it comes out and keeps it, with each stream's statistics, for the totals
 * and the JSON. ReportCheck, ReportStream and ReportProgress all take the guard's lock, drop out
 * if the report is closed, count the activity, then print and store. Another thread can read
 * ReportActivity and LastReported meanwhile to see whether the checks still move, and end the
 * reporting with CloseReport. InitReport must have succeeded before anything is reported, since
 * the functions that lock use pGuard without a test. The totals and the failure verdict are worked
 * out from the kept results.
 */
#include "check/report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/diagnostics.h"
#include "platform/kernel.h"

// Room for this many more records each time a list grows.
#define REPORT_GROWTH 64u

// The text is cut to fit chars, terminator included; a number without a name gives the number
// alone, so the text is never empty when chars allows it.
void ErrorText(LONG error, char* text, DWORD chars) {
  const char* name = platform::ErrorName(static_cast<DWORD>(error));
  if (name != nullptr) {
    snprintf(text, chars, "error %ld %s", static_cast<long>(error), name);
  } else {
    snprintf(text, chars, "error %ld", static_cast<long>(error));
  }
}

// 79 characters and the terminator, which matches the 79 columns that ReportProgress pads to and
// ClearProgress blanks.
#define PROGRESS_CHARS 80u

// Kept behind a pointer so that report.h needs neither the mutex nor the atomic. nActivity is
// atomic because ReportActivity reads it without taking the lock.
struct ReportGuard {
  std::mutex lock;                  // held while a check, statistics or progress go out
  std::atomic<DWORD> nActivity;     // everything reported, progress included
  BOOL fClosed;                     // under the lock, as the two below
  char szProgress[PROGRESS_CHARS];  // the last progress text
  BOOL fProgressLast;               // it came after the last check
};

BOOL InitReport(Report* report, BOOL stats, BOOL progress) {
  memset(report, 0, sizeof *report);
  // AREA_COUNT is no real area, so the first check always differs from it and prints its heading,
  // without the blank line that parts later headings.
  report->dwArea = AREA_COUNT;
  report->fStats = stats;
  report->fProgress = progress;
  void* block = LocalAlloc(LPTR, sizeof(ReportGuard));
  if (block == nullptr) return FALSE;
  // The mutex and the atomic need their constructors run, which LocalAlloc does not do; FreeReport
  // therefore calls the destructor by hand before it frees the block.
  report->pGuard = new (block) ReportGuard();
  return TRUE;
}

// Also takes a report whose InitReport failed, since the pointers are zero by then. No other
// thread may still use the report: the lock goes with it.
void FreeReport(Report* report) {
  if (report->pResults != nullptr) LocalFree(report->pResults);
  if (report->pStreams != nullptr) LocalFree(report->pStreams);
  if (report->pGuard != nullptr) {
    report->pGuard->~ReportGuard();
    LocalFree(report->pGuard);
  }
  report->pResults = nullptr;
  report->pStreams = nullptr;
  report->pGuard = nullptr;
  report->nResults = report->nStreams = 0;
}

DWORD ReportActivity(const Report* report) { return report->pGuard->nActivity; }

DWORD LastReported(const Report* report, char* text, DWORD chars, BOOL* progress) {
  std::lock_guard<std::mutex> hold(report->pGuard->lock);
  *progress = report->pGuard->fProgressLast;
  // Both candidates are read under the lock, because ReportCheck may replace and free the list
  // while another thread asks.
  const char* last = report->nResults == 0 ? "" : report->pResults[report->nResults - 1].szName;
  snprintf(text, chars, "%s", *progress ? report->pGuard->szProgress : last);
  return report->dwArea;
}

// Makes room for one more record of size bytes in *list; FALSE when there is none.
static BOOL Grow(void** list, DWORD count, DWORD* room, DWORD size) {
  // Room left means nothing to do. Otherwise, with 64 records in a room of 64, a block for 128 is
  // made, the 64 are copied and the old block is freed. When there is no memory the old list and
  // its room stay as they were, so the results kept so far survive.
  if (count < *room) return TRUE;
  void* bigger = LocalAlloc(LPTR, static_cast<SIZE_T>(*room + REPORT_GROWTH) * size);
  if (bigger == nullptr) return FALSE;
  if (*list != nullptr) {
    memcpy(bigger, *list, static_cast<SIZE_T>(count) * size);
    LocalFree(*list);
  }
  *list = bigger;
  *room += REPORT_GROWTH;
  return TRUE;
}

// Clears the progress line, if one is showing.
static void ClearProgress(Report* report) {
  if (!report->fProgressShown) return;
  // Goes back to the line's start, overwrites it with 79 spaces and goes back again, so that the
  // next text starts in column one. Callers hold the lock.
  printf("\r%*s\r", 79, "");
  report->fProgressShown = FALSE;
}

void ReportCheck(Report* report, DWORD area, const char* name, DWORD outcome, const char* reason_format,
                 ...) {
  CheckResult result;
  memset(&result, 0, sizeof result);
  result.dwArea = area;
  result.dwOutcome = outcome;
  // Name and reason are cut to their fields here, before the lock is taken; the printed line and
  // the kept record then show the same text.
  snprintf(result.szName, sizeof result.szName, "%s", name);
  if (reason_format != nullptr) {
    va_list args;
    va_start(args, reason_format);
    vsnprintf(result.szReason, sizeof result.szReason, reason_format, args);
    va_end(args);
  }

  std::lock_guard<std::mutex> hold(report->pGuard->lock);
  if (report->pGuard->fClosed) return;
  ++report->pGuard->nActivity;
  report->pGuard->fProgressLast = FALSE;
  ClearProgress(report);
  // The heading depends on the area printed last, not on a list of areas seen, so checks of one
  // area must be reported together or its heading comes out again.
  if (area != report->dwArea) {
    printf("%s%s:\n", report->dwArea == AREA_COUNT ? "" : "\n", AreaTitle(area));
    report->dwArea = area;
  }
  if (outcome == CHECK_FAIL || outcome == CHECK_WARN) {
    printf("\tcheck %s: %s (%s)\n", result.szName, OutcomeText(outcome), result.szReason);
  } else {
    printf("\tcheck %s: %s\n", result.szName, OutcomeText(outcome));
  }
  fflush(stdout);

  // Grow works on a copy of the pointer, and pResults changes after it succeeds. The check is
  // already on the screen by now, so running out of memory loses the record but not the line.
  void* list = report->pResults;
  if (!Grow(&list, report->nResults, &report->nResultRoom, sizeof(CheckResult))) {
    report->fOutOfMemory = TRUE;
    return;
  }
  report->pResults = static_cast<CheckResult*>(list);
  report->pResults[report->nResults++] = result;
}

void ReportStream(Report* report, const StreamStats* stats) {
  std::lock_guard<std::mutex> hold(report->pGuard->lock);
  if (report->pGuard->fClosed) return;
  ++report->pGuard->nActivity;
  if (report->fStats) {
    char* text = StreamStatsLine(stats);
    ClearProgress(report);
    printf("\tstats %s: %s\n", stats->szLabel, text != nullptr ? text : "no memory for the line");
    fflush(stdout);
    if (text != nullptr) LocalFree(text);
  }
  void* list = report->pStreams;
  if (!Grow(&list, report->nStreams, &report->nStreamRoom, sizeof(StreamStats))) {
    report->fOutOfMemory = TRUE;
    return;
  }
  report->pStreams = static_cast<StreamStats*>(list);
  report->pStreams[report->nStreams++] = *stats;
}

void ReportProgress(Report* report, const char* format, ...) {
  char text[PROGRESS_CHARS];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(report->pGuard->lock);
  if (report->pGuard->fClosed) return;
  ++report->pGuard->nActivity;
  // Stored even when standard output is no terminal, so LastReported can name what was under way
  // in either case.
  memcpy(report->pGuard->szProgress, text, sizeof text);
  report->pGuard->fProgressLast = TRUE;
  if (!report->fProgress) return;
  // Padding to 79 columns covers what a longer text before it left on the line.
  printf("\r%-79s", text);
  fflush(stdout);
  report->fProgressShown = TRUE;
}

// Waits for the lock, so a check that is being reported is kept whole first. After it the lists no
// longer change, and the totals can be read without the lock.
void CloseReport(Report* report) {
  std::lock_guard<std::mutex> hold(report->pGuard->lock);
  ClearProgress(report);
  report->pGuard->fClosed = TRUE;
}

void CountOutcomes(const Report* report, DWORD counts[CHECK_OUTCOMES]) {
  for (DWORD i = 0; i < CHECK_OUTCOMES; ++i) counts[i] = 0;
  // The outcome is used as an index, so each kept one must be below CHECK_OUTCOMES.
  for (DWORD i = 0; i < report->nResults; ++i) ++counts[report->pResults[i].dwOutcome];
}

void PrintTotals(const Report* report) {
  DWORD counts[CHECK_OUTCOMES];
  CountOutcomes(report, counts);
  printf("\nTotal: %lu check%s, %lu OK, %lu FAIL, %lu WARN, %lu not supported\n",
         static_cast<unsigned long>(report->nResults), report->nResults == 1 ? "" : "s",
         static_cast<unsigned long>(counts[CHECK_OK]), static_cast<unsigned long>(counts[CHECK_FAIL]),
         static_cast<unsigned long>(counts[CHECK_WARN]),
         static_cast<unsigned long>(counts[CHECK_NOT_SUPPORTED]));
  fflush(stdout);
}

BOOL ReportFailed(const Report* report) {
  if (report->fOutOfMemory) return TRUE;  // a result that was not kept may have been a failure
  DWORD counts[CHECK_OUTCOMES];
  CountOutcomes(report, counts);
  return counts[CHECK_FAIL] != 0;
}

const char* OutcomeText(DWORD outcome) {
  // The order must follow the numbers of the CHECK_ outcomes, as in OutcomeKey.
  static const char* const kTexts[CHECK_OUTCOMES] = {"OK", "FAIL", "WARN", "not supported"};
  return outcome < CHECK_OUTCOMES ? kTexts[outcome] : "";
}

const char* OutcomeKey(DWORD outcome) {
  static const char* const kKeys[CHECK_OUTCOMES] = {"ok", "fail", "warn", "not_supported"};
  return outcome < CHECK_OUTCOMES ? kKeys[outcome] : "";
}

const char* AreaTitle(DWORD area) {
  static const char* const kTitles[AREA_COUNT] = {"Opening and formats", "Streaming", "Features", "Stills",
                                                  "Robustness"};
  return area < AREA_COUNT ? kTitles[area] : "";
}

// Beside the JSON, the run uses these keys as the names of the checks it reports for skipped
// areas.
const char* AreaKey(DWORD area) {
  static const char* const kKeys[AREA_COUNT] = {"formats", "streaming", "features", "stills", "robustness"};
  return area < AREA_COUNT ? kKeys[area] : "";
}
