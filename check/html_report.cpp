/*
 * Keeps copies of measured streams while checks run and turns them, with the check results, into
 * one HTML page. KeepStreamSeries copies a stream's arrays and appends them to a log guarded by a
 * mutex; WriteHtmlReport closes that log and then reads it without the lock, which works because a
 * closed log no longer changes. For each stream the page writer derives times, intervals and
 * latencies into a temporary view and draws four plots from it. Each series owns a single memory
 * block, released by FreeSeriesLog, so the log must outlive the writing of the page.
 */
#include "check/html_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "check/html_plot.h"
#include "platform/kernel.h"

#define HISTOGRAM_BINS 40u

// The page's look: the result cells carry the outcome's colour, a failed or warned row a tint of it.
static const char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#202124;max-width:1000px}"
    "h1{font-size:20px}h2{font-size:17px;margin-top:28px}h3{font-size:15px;margin:20px 0 4px}"
    "table{border-collapse:collapse}td,th{border:1px solid #cccccc;padding:3px 8px;text-align:left;"
    "font-size:13px}th{background:#f1f3f4}td.r{font-weight:bold;color:#ffffff;white-space:nowrap}"
    "tr.ok td.r{background:" CHECK_OK_COLOUR "}tr.warn td.r{background:" CHECK_WARN_COLOUR
    ";color:#202124}tr.fail td.r{background:" CHECK_FAIL_COLOUR
    "}tr.not_supported td.r{background:" CHECK_NOT_SUPPORTED_COLOUR
    "}tr.warn td{background:#fef7e0}tr.fail td{background:#fce8e6}"
    "figure{margin:6px 0 14px}figcaption{font-size:13px;margin-bottom:2px}"
    "p{font-size:13px}p.none{color:#5f6368;font-style:italic}";

// The array grows by being moved, so its pointer and counts are read and changed under the lock
// until fClosed is set; from then on they stay put until FreeSeriesLog.
struct SeriesLog {
  std::mutex lock;
  StreamSeries* pSeries;
  DWORD nSeries;
  DWORD nRoom;
  BOOL fClosed;  // under the lock
};

static void PutHead(FILE* out, const HtmlPage* page) {
  fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ocularo-check: ");
  PutHtmlText(out, page->pszDevice);
  fprintf(out, "</title>\n<style>%s</style></head>\n<body>\n<h1>ocularo-check %s on ", kStyle,
          OCULARO_VERSION);
  PutHtmlText(out, page->pszDevice);
  fprintf(out, "</h1>\n<p>");
  // An empty camera description leaves out the whole line, device name included.
  if (page->pszCamera[0] != 0) {
    PutHtmlText(out, page->pszDevice);
    fputc(' ', out);
    PutHtmlText(out, page->pszCamera);
    fprintf(out, "<br>");
  }
  fprintf(out, "%lu frames a stream</p>\n", static_cast<unsigned long>(page->nFramesAsked));
}

static void PutChecks(FILE* out, const HtmlPage* page) {
  DWORD counts[CHECK_OUTCOMES] = {};
  // The remainder keeps the index inside the array whatever the outcome's value.
  for (DWORD i = 0; i < page->nResults; ++i) ++counts[page->pResults[i].dwOutcome % CHECK_OUTCOMES];
  fprintf(out, "<h2>Checks</h2>\n<p>Total: %lu checks, %lu OK, %lu FAIL, %lu WARN, %lu not supported</p>\n",
          static_cast<unsigned long>(page->nResults), static_cast<unsigned long>(counts[CHECK_OK]),
          static_cast<unsigned long>(counts[CHECK_FAIL]), static_cast<unsigned long>(counts[CHECK_WARN]),
          static_cast<unsigned long>(counts[CHECK_NOT_SUPPORTED]));
  fprintf(out, "<table>\n<tr><th>Area</th><th>Check</th><th>Result</th><th>Reason</th></tr>\n");
  for (DWORD i = 0; i < page->nResults; ++i) {
    const CheckResult* r = &page->pResults[i];
    // The row's class is what the tr.ok, tr.warn, tr.fail and tr.not_supported rules in kStyle
    // select on, so those names and the outcome keys have to change together.
    fprintf(out, "<tr class=\"%s\"><td>%s</td><td>", OutcomeKey(r->dwOutcome), AreaTitle(r->dwArea));
    PutHtmlText(out, r->szName);
    fprintf(out, "</td><td class=\"r\">%s</td><td>", OutcomeText(r->dwOutcome));
    PutHtmlText(out, r->szReason);
    fprintf(out, "</td></tr>\n");
  }
  fprintf(out, "</table>\n");
}

// What the plots of one stream are drawn from, in milliseconds after the start request.
struct SeriesView {
  const StreamSeries* pSeries;
  BOOL fCaptured;      // the times are capture timestamps (else arrivals)
  double* pTimes;      // each frame's time
  double* pSeconds;    // the same in seconds, for the time axis
  double* pIntervals;  // from the frame before (NaN for the first)
  double* pLatencies;  // from capture to arrival (NaN without a capture timestamp)
  double dNominalMs;   // the interval asked for; 0 when none was
};

// One frame without a timestamp sends the whole stream to arrival times, so that no interval is
// taken between a capture time and an arrival time.
static BOOL AllCaptured(const StreamSeries* s) {
  if (s->pCaptureMs == nullptr) return FALSE;
  for (DWORD i = 0; i < s->nFrames; ++i) {
    if (std::isnan(s->pCaptureMs[i])) return FALSE;
  }
  return TRUE;
}

// Lays four arrays of n doubles in one block that starts at pTimes: freeing pTimes frees them all,
// and the other pointers must not be freed. On FALSE there is nothing to free.
static BOOL MakeView(const StreamSeries* s, SeriesView* v) {
  memset(v, 0, sizeof *v);
  v->pSeries = s;
  v->fCaptured = AllCaptured(s);
  const DWORD n = s->nFrames;
  v->pTimes = static_cast<double*>(LocalAlloc(LMEM_FIXED, 4 * n * sizeof(double) + 1));
  if (v->pTimes == nullptr) return FALSE;
  v->pSeconds = v->pTimes + n;
  v->pIntervals = v->pSeconds + n;
  v->pLatencies = v->pIntervals + n;
  for (DWORD i = 0; i < n; ++i) {
    v->pTimes[i] = v->fCaptured ? s->pCaptureMs[i] : s->pArrivalMs[i];
    // A frame can carry a capture time from before the start request; it is drawn at 0 rather than
    // left of the axis. The intervals still use the unclamped times.
    v->pSeconds[i] = v->pTimes[i] > 0 ? v->pTimes[i] / 1000 : 0;
    // The first frame has no predecessor, and NaN makes PlotLine and Largest pass over it.
    v->pIntervals[i] = i == 0 ? NAN : v->pTimes[i] - v->pTimes[i - 1];
    // A frame without its own timestamp has NaN as capture time, which carries through the
    // subtraction and leaves a gap in the latency line.
    v->pLatencies[i] = s->pCaptureMs != nullptr ? s->pArrivalMs[i] - s->pCaptureMs[i] : NAN;
  }
  // The interval is in units of 100 ns, so 333333 becomes 33.3333 ms.
  v->dNominalMs = s->dwInterval == STREAM_INTERVAL_NONE ? 0 : s->dwInterval / 10000.0;
  return TRUE;
}

// Starts from 0, so an array of NaN or negative values gives 0, which PlotTop turns into an axis
// ending at 1.
static double Largest(const double* values, DWORD count) {
  double largest = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!std::isnan(values[i]) && values[i] > largest) largest = values[i];
  }
  return largest;
}

// Takes the largest time, not the last frame's, so that the axis still covers the points when a
// timestamp steps back.
static double LastSecond(const SeriesView* v) {
  return v->pSeries->nFrames > 0 ? Largest(v->pSeconds, v->pSeries->nFrames) : 0;
}

// Frames missing before frame i by the sequence numbers; 0 when they do not tell.
static LONGLONG DroppedBefore(const StreamSeries* s, DWORD i) {
  if (s->pSequence == nullptr || i == 0 || s->pSequence[i] < 0 || s->pSequence[i - 1] < 0) return 0;
  // Consecutive numbers differ by 1, so going from 7 to 10 means two frames are missing. A
  // repeated number or a step back counts as none.
  const LONGLONG step = s->pSequence[i] - s->pSequence[i - 1];
  return step > 1 ? step - 1 : 0;
}

static void PutIntervals(FILE* out, const SeriesView* v) {
  const StreamSeries* s = v->pSeries;
  char title[160];
  snprintf(title, sizeof title, "Frame intervals over time: between %s%s%s",
           v->fCaptured ? "capture timestamps" : "arrivals",
           v->dNominalMs > 0 ? ", the interval asked for dashed" : "",
           s->pSequence != nullptr ? ", frames dropped before a frame marked" : "");
  // The interval asked for takes part in the scale, otherwise its dashed line could lie above the
  // plot when frames come faster than asked.
  double largest = Largest(v->pIntervals, s->nFrames);
  if (v->dNominalMs > largest) largest = v->dNominalMs;
  Plot plot;
  BeginPlot(&plot, out, title, LastSecond(v), "time (s)", largest, "interval (ms)");
  LONGLONG dropped = 0;
  // Marks and the dashed level are drawn before the interval line, so the data stays visible on
  // top of them. A gap gets one mark however many frames it lost; the sentence below the plot
  // gives the sum.
  for (DWORD i = 1; i < s->nFrames; ++i) {
    const LONGLONG missing = DroppedBefore(s, i);
    if (missing > 0) PlotMark(&plot, v->pSeconds[i], PLOT_DROPPED_COLOUR);
    dropped += missing;
  }
  if (v->dNominalMs > 0) {
    char label[48];
    snprintf(label, sizeof label, "asked for: %.3g ms", v->dNominalMs);
    PlotLevel(&plot, v->dNominalMs, PLOT_NOMINAL_COLOUR, label);
  }
  PlotLine(&plot, v->pSeconds, v->pIntervals, s->nFrames, PLOT_INTERVAL_COLOUR);
  EndPlot(&plot);
  if (s->pSequence == nullptr) {
    fprintf(out,
            "<p class=\"none\">The driver gives no sequence numbers: dropped frames are not known.</p>\n");
  } else {
    fprintf(out, "<p>%lld frame%s dropped, by the driver&#39;s sequence numbers.</p>\n",
            static_cast<long long>(dropped), dropped == 1 ? "" : "s");
  }
}

static void PutHistogram(FILE* out, const SeriesView* v) {
  const StreamSeries* s = v->pSeries;
  double largest = Largest(v->pIntervals, s->nFrames);
  if (v->dNominalMs > largest) largest = v->dNominalMs;
  // The bins must span exactly the x axis, because PlotBars spreads them from 0 to its top.
  // BeginPlot rounds this value again, which leaves an already round top as it is.
  const double top = PlotTop(largest);
  DWORD bins[HISTOGRAM_BINS] = {};
  DWORD most = 0;
  for (DWORD i = 1; i < s->nFrames; ++i) {
    // A negative interval, from a timestamp that steps back, has no bin, and converting it to an
    // unsigned number would be undefined.
    if (std::isnan(v->pIntervals[i]) || v->pIntervals[i] < 0) continue;
    // With a top of 50 ms a bin is 1.25 ms wide, so 33.3 ms gives 26.64 and falls in bin 26. An
    // interval equal to the top gives 40 and is put into the last bin, 39.
    DWORD bin = static_cast<DWORD>(v->pIntervals[i] * HISTOGRAM_BINS / top);
    if (bin >= HISTOGRAM_BINS) bin = HISTOGRAM_BINS - 1;
    if (++bins[bin] > most) most = bins[bin];
  }
  Plot plot;
  BeginPlot(&plot, out, "Histogram of the frame intervals", top, "interval (ms)", most, "frames");
  PlotBars(&plot, bins, HISTOGRAM_BINS, PLOT_INTERVAL_COLOUR);
  if (v->dNominalMs > 0) PlotMark(&plot, v->dNominalMs, PLOT_NOMINAL_COLOUR);
  EndPlot(&plot);
}

static void PutSizes(FILE* out, const SeriesView* v) {
  const StreamSeries* s = v->pSeries;
  double* bytes = v->pIntervals;  // reused: the intervals are drawn by now
  for (DWORD i = 0; i < s->nFrames; ++i) bytes[i] = s->pcbFrames[i];
  Plot plot;
  BeginPlot(&plot, out, "Frame size over time", LastSecond(v), "time (s)", Largest(bytes, s->nFrames),
            "bytes");
  PlotLine(&plot, v->pSeconds, bytes, s->nFrames, PLOT_SIZE_COLOUR);
  EndPlot(&plot);
}

static void PutLatency(FILE* out, const SeriesView* v) {
  const StreamSeries* s = v->pSeries;
  if (s->pCaptureMs == nullptr) {
    fprintf(out, "<p class=\"none\">The driver gives no capture timestamps: the latency is not known.</p>\n");
    return;
  }
  Plot plot;
  BeginPlot(&plot, out, "Latency over time: from capture to arrival", LastSecond(v), "time (s)",
            Largest(v->pLatencies, s->nFrames), "latency (ms)");
  PlotLine(&plot, v->pSeconds, v->pLatencies, s->nFrames, PLOT_LATENCY_COLOUR);
  EndPlot(&plot);
}

// Series and statistics are joined by label alone, and the first match wins. Without a match the
// section just lacks its statistics line.
static const StreamStats* StatsOf(const HtmlPage* page, const char* label) {
  for (DWORD i = 0; i < page->nStats; ++i) {
    if (strcmp(page->pStats[i].szLabel, label) == 0) return &page->pStats[i];
  }
  return nullptr;
}

static void PutStream(FILE* out, const HtmlPage* page, const StreamSeries* s) {
  fprintf(out, "<section>\n<h3>");
  PutHtmlText(out, s->szLabel);
  fprintf(out, "</h3>\n");
  const StreamStats* stats = StatsOf(page, s->szLabel);
  char* text = stats != nullptr ? StreamStatsLine(stats) : nullptr;
  if (text != nullptr) {
    fprintf(out, "<p>");
    PutHtmlText(out, text);
    fprintf(out, "</p>\n");
    // The line is allocated for the caller, who releases it here.
    LocalFree(text);
  }
  SeriesView view;
  // A single frame has no interval, so two are the least that can be plotted.
  if (s->nFrames < 2) {
    fprintf(out, "<p class=\"none\">Fewer than two frames: nothing to plot.</p>\n");
  } else if (!MakeView(s, &view)) {
    fprintf(out, "<p class=\"none\">No memory to plot it.</p>\n");
  } else {
    // PutIntervals and PutHistogram must come before PutSizes, which overwrites the intervals with
    // byte counts. PutLatency reads its own array and is unaffected.
    PutIntervals(out, &view);
    PutHistogram(out, &view);
    PutSizes(out, &view);
    PutLatency(out, &view);
    LocalFree(view.pTimes);
  }
  fprintf(out, "</section>\n");
}

BOOL WriteHtmlPage(const HtmlPage* page, const char* path) {
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "ocularo-check: --html %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  PutHead(out, page);
  PutChecks(out, page);
  fprintf(out, "<h2>Streams</h2>\n");
  if (page->nSeries == 0) fprintf(out, "<p class=\"none\">No stream was measured.</p>\n");
  for (DWORD i = 0; i < page->nSeries; ++i) PutStream(out, page, &page->pSeries[i]);
  fprintf(out, "</body></html>\n");
  // The error flag has to be read before fclose ends the stream. The result of fclose counts too,
  // since buffered text may only reach the disk then, and a full disk shows up there.
  const BOOL written = !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "ocularo-check: --html %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL OpenSeriesLog(CheckRun* run) {
  void* block = LocalAlloc(LPTR, sizeof(SeriesLog));
  // The mutex needs its constructor run, hence the placement new in the LocalAlloc block;
  // FreeSeriesLog undoes both steps by hand. The log starts open, with no array and room for none.
  run->pSeriesLog = block != nullptr ? new (block) SeriesLog() : nullptr;
  return run->pSeriesLog != nullptr;
}

static void FreeSeries(StreamSeries* s) {
  LocalFree(s->pArrivalMs);  // one block holds them all
  memset(s, 0, sizeof *s);
}

// The series' arrays in one block: arrivals, capture times, sequence numbers, lengths.
static BOOL AllocSeries(StreamSeries* s, DWORD frames, BOOL facts) {
  // Widest elements come first, so each array is aligned without padding. For 100 frames the
  // arrivals start at byte 0, capture times at 800, sequence numbers at 1600 and lengths at 2400.
  // The extra byte keeps the size above zero for a stream without frames.
  const SIZE_T size = frames * (sizeof(double) * 2 + sizeof(LONGLONG) + sizeof(DWORD)) + 1;
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
  if (block == nullptr) return FALSE;
  s->pArrivalMs = reinterpret_cast<double*>(block);
  s->pCaptureMs = facts ? s->pArrivalMs + frames : nullptr;
  s->pSequence = facts ? reinterpret_cast<LONGLONG*>(s->pArrivalMs + 2 * frames) : nullptr;
  s->pcbFrames = reinterpret_cast<DWORD*>(block + frames * (sizeof(double) * 2 + sizeof(LONGLONG)));
  return TRUE;
}

// Copies what the stream's frames were into s.
static BOOL CopySeries(const CapturedStream* stream, StreamSeries* s) {
  memset(s, 0, sizeof *s);
  snprintf(s->szLabel, sizeof s->szLabel, "%s", stream->pszLabel);
  s->dwInterval = stream->dwInterval;
  s->nFrames = stream->nFrames;
  BOOL captured = FALSE, sequenced = FALSE;
  // One frame with a timestamp or a sequence number is enough to keep that array. Without facts
  // both flags stay FALSE, no fact arrays are set up, and the copy loop below does not touch
  // pFacts.
  for (DWORD i = 0; stream->pFacts != nullptr && i < stream->nFrames; ++i) {
    captured = captured || (stream->pFacts[i].dwValid & FRAME_FACT_TIMESTAMP);
    sequenced = sequenced || (stream->pFacts[i].dwValid & FRAME_FACT_SEQUENCE);
  }
  if (!AllocSeries(s, stream->nFrames, captured || sequenced)) return FALSE;
  for (DWORD i = 0; i < stream->nFrames; ++i) {
    s->pArrivalMs[i] = stream->pArrivalMs[i];
    s->pcbFrames[i] = stream->pcbFrames[i];
    if (s->pCaptureMs == nullptr) continue;
    const FrameFacts* f = &stream->pFacts[i];
    // Subtracting the stream's start puts capture times on the scale of the arrivals, so the two
    // can be compared and subtracted.
    s->pCaptureMs[i] =
        (f->dwValid & FRAME_FACT_TIMESTAMP) ? TimestampMs(f->qwTimestamp) - stream->dStartedMs : NAN;
    s->pSequence[i] = (f->dwValid & FRAME_FACT_SEQUENCE) ? f->dwSequence : -1;
  }
  // A null pointer is how the page learns that the driver gave none of these. The memory belongs
  // to the block at pArrivalMs, so dropping the pointer loses nothing.
  if (!captured) s->pCaptureMs = nullptr;
  if (!sequenced) s->pSequence = nullptr;
  return TRUE;
}

void KeepStreamSeries(CheckRun* run, const CapturedStream* stream) {
  SeriesLog* log = run->pSeriesLog;
  if (log == nullptr) return;
  StreamSeries series;
  // The copying is done before the lock is taken, to keep the time under it short. Without memory
  // the stream is simply missing from the page.
  if (!CopySeries(stream, &series)) return;
  std::lock_guard<std::mutex> hold(log->lock);
  // Room grows by 16 series at a time, the first time from none. When the allocation fails the old
  // array stays in use and the new series is dropped below.
  if (!log->fClosed && log->nSeries == log->nRoom) {
    const DWORD room = log->nRoom + 16;
    StreamSeries* grown = static_cast<StreamSeries*>(LocalAlloc(LMEM_FIXED, room * sizeof(StreamSeries)));
    if (grown != nullptr) {
      if (log->pSeries != nullptr) {
        memcpy(grown, log->pSeries, log->nSeries * sizeof(StreamSeries));
        LocalFree(log->pSeries);
      }
      log->pSeries = grown;
      log->nRoom = room;
    }
  }
  // Full at this point means that growing failed. In both cases the log has not taken over the
  // copy's block, so it is released here.
  if (log->fClosed || log->nSeries == log->nRoom) {
    FreeSeries(&series);
    return;
  }
  // Copying the struct hands its block to the log; the local must not free it after this.
  log->pSeries[log->nSeries++] = series;
}

BOOL WriteHtmlReport(const Report* report, SeriesLog* log, const char* device, const char* camera,
                     DWORD frames, const char* path) {
  {
    // The lock is held only to close the log, not while the file is written, so a thread in
    // KeepStreamSeries does not wait for the disk. Any append already under way finishes first and
    // is on the page.
    std::lock_guard<std::mutex> hold(log->lock);
    log->fClosed = TRUE;
  }
  const HtmlPage page = {device,           camera,           frames,       report->pResults, report->nResults,
                         report->pStreams, report->nStreams, log->pSeries, log->nSeries};
  return WriteHtmlPage(&page, path);
}

// Takes no lock, so no other thread may still be using the log. The blocks of the series go before
// the array that points to them, then the mutex is destroyed and its memory freed. Clearing the
// pointer makes a second call, or a later KeepStreamSeries, do nothing.
void FreeSeriesLog(CheckRun* run) {
  SeriesLog* log = run->pSeriesLog;
  if (log == nullptr) return;
  for (DWORD i = 0; i < log->nSeries; ++i) FreeSeries(&log->pSeries[i]);
  if (log->pSeries != nullptr) LocalFree(log->pSeries);
  log->~SeriesLog();
  LocalFree(log);
  run->pSeriesLog = nullptr;
}
