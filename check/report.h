#pragma once
// The results of a run: one line per check as it comes out, under the heading of its area,
// the statistics of every measured stream, and the totals at the end.
//
//   Streaming:
//   	check 160x120 30fps frames: OK
//   	check 160x120 30fps decode: FAIL (10 of 30 frames do not decode: decoder error ...)
//   Total: 96 checks, 95 OK, 1 FAIL, 0 WARN, 0 not supported

#include <cstdio>

#include "check/stats.h"
#include "platform/types.h"

// How a check came out.
#define CHECK_OK 0
#define CHECK_FAIL 1
#define CHECK_WARN 2
#define CHECK_NOT_SUPPORTED 3
#define CHECK_OUTCOMES 4

// The areas, in the order they run.
#define AREA_FORMATS 0
#define AREA_STREAMING 1
#define AREA_FEATURES 2
#define AREA_STILLS 3
#define AREA_ROBUSTNESS 4
#define AREA_COUNT 5

#define CHECK_NAME_CHARS 96
#define CHECK_REASON_CHARS 256

struct CheckResult {
  DWORD dwArea;
  DWORD dwOutcome;
  char szName[CHECK_NAME_CHARS];
  char szReason[CHECK_REASON_CHARS];  // empty for OK, and for "not supported" without one
};

// What the run's threads share of a report: a lock, a count of what was reported, and whether
// the report is closed (report.cpp).
struct ReportGuard;

struct Report {
  CheckResult* pResults;  // local block, grown as checks come in
  DWORD nResults;
  DWORD nResultRoom;
  StreamStats* pStreams;
  DWORD nStreams;
  DWORD nStreamRoom;
  DWORD dwArea;    // area of the heading printed last; AREA_COUNT before the first
  BOOL fStats;     // print each stream's statistics under its checks
  BOOL fProgress;  // standard output is a terminal: progress lines while streams run
  BOOL fProgressShown;
  BOOL fOutOfMemory;  // a result could not be kept (it was still printed)
  ReportGuard* pGuard;
};

// The checks report from one thread; another may watch (ReportActivity) and close the report
// (CloseReport) while they are held up. FALSE when there is no memory for the report.
BOOL InitReport(Report* report, BOOL stats, BOOL progress);
void FreeReport(Report* report);

// Prints "check NAME: OK", "check NAME: FAIL (reason)", "check NAME: WARN (reason)" or
// "check NAME: not supported" (the area's heading first when the area changes), and keeps it.
void ReportCheck(Report* report, DWORD area, const char* name, DWORD outcome, const char* reason_format, ...)
    __attribute__((format(printf, 5, 6)));
// Keeps a stream's statistics; with fStats also prints them.
void ReportStream(Report* report, const StreamStats* stats);
// On a terminal: replaces the progress line with this text (nothing otherwise). A sign of life
// all the same.
void ReportProgress(Report* report, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Checks, statistics and progress reported so far: it grows while the checks make headway.
DWORD ReportActivity(const Report* report);
// The area of the heading printed last (AREA_COUNT before the first), and in text what was
// reported last: the progress text when *progress is TRUE (what was under way), else the name of
// the last check ("" before the first).
DWORD LastReported(const Report* report, char* text, DWORD chars, BOOL* progress);
// Closes the report: what is reported from then on (by checks that were held up) is dropped, and
// the results stay as they are for the totals and the JSON.
void CloseReport(Report* report);

// Checks per outcome.
void CountOutcomes(const Report* report, DWORD counts[CHECK_OUTCOMES]);
// "Total: N checks, a OK, b FAIL, c WARN, d not supported".
void PrintTotals(const Report* report);
BOOL ReportFailed(const Report* report);

// "error 87 ERROR_INVALID_PARAMETER": an error number and the platform's name for it
// (platform/diagnostics.h), or the number alone when the platform has no name for it.
void ErrorText(LONG error, char* text, DWORD chars);

// How an outcome is written in the text report, and in JSON.
const char* OutcomeText(DWORD outcome);
const char* OutcomeKey(DWORD outcome);
// An area's heading, and its key in JSON.
const char* AreaTitle(DWORD area);
const char* AreaKey(DWORD area);

// Writes the results as JSON (the schema is in the README), replacing any file of that name.
// FALSE after one line on standard error when the file cannot be written.
// camera says what the device is ("" when that is not known).
BOOL WriteJsonReport(const Report* report, const char* device, const char* camera, DWORD frames,
                     const char* path);
// A JSON string, quoted, with quotes, backslashes and control characters escaped (for the other
// JSON files the exerciser writes).
void PutJsonString(FILE* out, const char* text);
