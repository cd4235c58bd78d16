#pragma once
// --html FILE: the run as one self-contained HTML page for people to look at: the checks as a
// table coloured by outcome, and per measured stream its statistics and four plots drawn as
// inline SVG (no script, nothing fetched): the frame intervals over time with the interval asked
// for marked and dropped frames marked (when the driver gives sequence numbers), a histogram of
// the intervals, the frame sizes over time, and the latency from capture to arrival over time
// (when the driver gives capture timestamps; the page says so when it does not).
//
// Times come from the driver's capture timestamps when every frame has one, else from the
// frames' arrivals. Every plot has the same frame: PLOT_WIDTH x PLOT_HEIGHT, its plotting area
// from (PLOT_LEFT, PLOT_TOP) to (PLOT_RIGHT, PLOT_BOTTOM), framed in PLOT_FRAME_COLOUR. Both axes
// start at 0 and end at the smallest 1, 2 or 5 x 10^k at or above the largest value shown (the
// interval asked for counts as shown): 0 maps to PLOT_LEFT and PLOT_BOTTOM, that top to
// PLOT_RIGHT and PLOT_TOP. Time is in seconds after the start request.

#include "check/check.h"
#include "check/record.h"
#include "check/report.h"
#include "check/stats.h"
#include "platform/types.h"

#define PLOT_WIDTH 720
#define PLOT_HEIGHT 200
#define PLOT_LEFT 64
#define PLOT_RIGHT 704
#define PLOT_TOP 16
#define PLOT_BOTTOM 168
// Colours, as the page writes them.
#define PLOT_FRAME_COLOUR "#9e9e9e"
#define PLOT_INTERVAL_COLOUR "#1f77b4"  // the intervals' line and the histogram's bars
#define PLOT_NOMINAL_COLOUR "#ff7f0e"   // the interval asked for
#define PLOT_DROPPED_COLOUR "#d62728"   // frames dropped before this one
#define PLOT_SIZE_COLOUR "#2ca02c"
#define PLOT_LATENCY_COLOUR "#9467bd"
#define CHECK_OK_COLOUR "#188038"  // the result cells of the check table
#define CHECK_WARN_COLOUR "#f9ab00"
#define CHECK_FAIL_COLOUR "#d93025"
#define CHECK_NOT_SUPPORTED_COLOUR "#9aa0a6"

struct SeriesLog;

// One measured stream's frames as the page plots them.
struct StreamSeries {
  char szLabel[STREAM_LABEL_CHARS];
  DWORD dwInterval;  // as asked for, STREAM_INTERVAL_NONE when none was
  DWORD nFrames;
  double* pArrivalMs;  // milliseconds after the start request
  DWORD* pcbFrames;
  double* pCaptureMs;  // capture timestamps on the same scale, NaN for a frame without; nullptr: none had one
  LONGLONG* pSequence;  // the driver's sequence numbers, -1 for a frame without; nullptr: none had one
};

// Everything the page shows.
struct HtmlPage {
  const char* pszDevice;  // "CAM1:"
  const char* pszCamera;  // what it is ("" when not known)
  DWORD nFramesAsked;
  const CheckResult* pResults;
  DWORD nResults;
  const StreamStats* pStats;  // each measured stream's statistics (matched to its series by label)
  DWORD nStats;
  const StreamSeries* pSeries;
  DWORD nSeries;
};

// Writes the page, replacing any file of that name. FALSE after one line on standard error when
// it cannot be written.
BOOL WriteHtmlPage(const HtmlPage* page, const char* path);

// The run's streams as they are measured: run->pSeriesLog, kept from the checks' thread while
// another may write the page. FALSE when there is no memory for it.
BOOL OpenSeriesLog(CheckRun* run);
// Keeps a copy of a measured stream's series (nothing without a log, or once it is closed).
void KeepStreamSeries(CheckRun* run, const CapturedStream* stream);
// Writes the run's page from the report and the log, which is closed first: a stream measured
// after that is not kept. FALSE as WriteHtmlPage.
BOOL WriteHtmlReport(const Report* report, SeriesLog* log, const char* device, const char* camera,
                     DWORD frames, const char* path);
// Frees the log and what it kept.
void FreeSeriesLog(CheckRun* run);
