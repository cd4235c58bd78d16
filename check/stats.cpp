/*
 * Turns the arrival times, lengths and verdicts of one stream's frames into figures, and the
 * figures into one line of text. ComputeStreamStats sets its fields afresh from whole arrays,
 * while CountFrameVerdict adds to running counters frame by frame, so those must be 0 before the
 * first frame. The text side only reads the struct: each piece of the line goes through AddToLine,
 * which keeps counting when the room is used up. StreamStatsLine relies on that count to measure
 * the line before it allocates and writes it.
 */
#include "check/stats.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/camera.h"
#include "platform/kernel.h"

// Compares instead of subtracting: the difference of two DWORDs, taken as an int, can have the
// wrong sign (3000000000 against 0 would come out negative).
static int CompareLengths(const void* a, const void* b) {
  const DWORD x = *static_cast<const DWORD*>(a);
  const DWORD y = *static_cast<const DWORD*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Sorts a copy, since the caller's lengths are const and stay in arrival order. With no frames, or
// no memory for the copy, the three figures stay 0.
static void ComputeBytes(const DWORD* lengths, DWORD count, StreamStats* stats) {
  stats->dwBytesMin = stats->dwBytesMedian = stats->dwBytesMax = 0;
  if (count == 0) return;
  DWORD* sorted = static_cast<DWORD*>(LocalAlloc(LPTR, count * sizeof(DWORD)));
  if (sorted == nullptr) return;
  memcpy(sorted, lengths, count * sizeof(DWORD));
  qsort(sorted, count, sizeof(DWORD), CompareLengths);
  stats->dwBytesMin = sorted[0];
  stats->dwBytesMax = sorted[count - 1];
  // The lower middle one for an even count: always a length that was sent.
  stats->dwBytesMedian = sorted[(count - 1) / 2];
  LocalFree(sorted);
}

// count arrivals make count - 1 gaps, and their sum is simply last minus first. Arrivals at 0, 30
// and 70 ms give a span of 70, a mean gap of 35, 28.57 fps and a spread of 5. Fewer than two
// arrivals leave every figure 0.
static void ComputeGaps(const double* arrival_ms, DWORD count, StreamStats* stats) {
  stats->dFps = stats->dGapMeanMs = stats->dGapStdDevMs = stats->dGapMinMs = stats->dGapMaxMs = 0;
  if (count < 2) return;
  const DWORD gaps = count - 1;
  const double span = arrival_ms[count - 1] - arrival_ms[0];
  stats->dGapMeanMs = span / gaps;
  // The span is 0 when the first and last arrival fall on the same time; the rate is then 0
  // instead of a division by zero.
  stats->dFps = span > 0 ? 1000.0 * gaps / span : 0;
  double squares = 0;
  stats->dGapMinMs = stats->dGapMaxMs = arrival_ms[1] - arrival_ms[0];
  for (DWORD i = 1; i < count; ++i) {
    const double gap = arrival_ms[i] - arrival_ms[i - 1];
    if (gap < stats->dGapMinMs) stats->dGapMinMs = gap;
    if (gap > stats->dGapMaxMs) stats->dGapMaxMs = gap;
    squares += (gap - stats->dGapMeanMs) * (gap - stats->dGapMeanMs);
  }
  stats->dGapStdDevMs = std::sqrt(squares / gaps);
}

void ComputeStreamStats(const double* arrival_ms, const DWORD* lengths, DWORD count, StreamStats* stats) {
  // The rate of the running stream: from the second frame on, when there is a third (the first
  // frame's latency is a figure of its own, and a late first frame would shorten the next gap).
  if (count >= 3) {
    // 30 frames pass on 29 arrivals and so 28 gaps; with 3 frames one gap is left.
    ComputeGaps(arrival_ms + 1, count - 1, stats);
  } else {
    ComputeGaps(arrival_ms, count, stats);
  }
  // The byte figures do take in the first frame.
  ComputeBytes(lengths, count, stats);
}

// A difference cut to an int would make 33.3 and 33.4 equal, hence the comparisons.
static int CompareValues(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void SortValues(double* values, DWORD count) { qsort(values, count, sizeof(double), CompareValues); }

// Position q * (count - 1) lies between two neighbours, weighted by its fraction: 4 values at q
// 0.5 give 1.5, halfway between sorted[1] and sorted[2]. A count of 0 would wrap to a huge
// position.
double Quantile(const double* sorted, DWORD count, double q) {
  const double at = q * (count - 1);
  const DWORD below = static_cast<DWORD>(at);
  // At q 1, or with a single value, there is no upper neighbour to read.
  if (below + 1 >= count) return sorted[count - 1];
  return sorted[below] + (at - below) * (sorted[below + 1] - sorted[below]);
}

// Divides by count, not count - 1, so a single value has a spread of 0.
void MeanAndSpread(const double* values, DWORD count, double* mean, double* stddev) {
  double sum = 0, squares = 0;
  for (DWORD i = 0; i < count; ++i) sum += values[i];
  *mean = sum / count;
  for (DWORD i = 0; i < count; ++i) squares += (values[i] - *mean) * (values[i] - *mean);
  *stddev = std::sqrt(squares / count);
}

void CountFrameVerdict(const FrameVerdict* verdict, StreamStats* stats) {
  // The verdict is used as an index unchecked, so it must be below FRAME_VERDICTS.
  ++stats->anVerdicts[verdict->dwVerdict];
  if (verdict->dwTrailingBytes == 0) return;
  ++stats->nTrailingFrames;
  stats->qwTrailingBytes += verdict->dwTrailingBytes;
  if (verdict->dwTrailingBytes > stats->dwTrailingMax) stats->dwTrailingMax = verdict->dwTrailingBytes;
}

// An interval of 333333 gives 30.00003, which FormatFps shows as "30".
double IntervalFps(DWORD interval) {
  if (interval == 0 || interval == STREAM_INTERVAL_NONE) return 0;
  return 1e7 / interval;
}

// Needs room for at least the ending 0, as the text is searched afterwards. Zeros are cut back
// only as far as the point, so "30.00" becomes "30" and "7.50" becomes "7.5".
void FormatFps(double fps, char* text, DWORD chars) {
  snprintf(text, chars, "%.2f", fps);
  char* point = strchr(text, '.');
  if (point == nullptr) return;
  char* end = point + strlen(point) - 1;
  while (end > point && *end == '0') *end-- = 0;
  if (end == point) *end = 0;
}

// A line written into chars of room at text: what fits goes in, ended with a 0, and cchLine
// counts the whole line, what did not fit too.
struct LineText {
  char* pszText;
  DWORD cchRoom;
  DWORD cchLine;
};

static void AddToLine(LineText* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void AddToLine(LineText* line, const char* format, ...) {
  // With 10 chars of room and 8 used, adding "abcd" stores "a" and the 0 and moves cchLine to 12.
  // From then on vsnprintf gets no room and only returns lengths.
  const BOOL room = line->cchLine < line->cchRoom;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(room ? line->pszText + line->cchLine : nullptr,
                          room ? line->cchRoom - line->cchLine : 0, format, args);
  va_end(args);
  if (n > 0) line->cchLine += static_cast<DWORD>(n);
}

// What the driver told of the frames, for the statistics line: ", sequence 0 to 29: 0 dropped,
// 0 repeated, device 30 fps (interval 33.3 ms, median 33.3, p99 33.4, worst 33.5), latency 1.2 ms
// (p99 2.0)", the timestamps' faults when there are some; ", no frame facts" when it told none.
static void DescribeFactStats(const StreamStats* stats, LineText* line) {
  if (stats->nFactFrames == 0) {
    AddToLine(line, ", no frame facts");
    return;
  }
  if (stats->nSequenced != 0) {
    AddToLine(line, ", sequence %lu to %lu: %lu dropped, %lu repeated",
              static_cast<unsigned long>(stats->dwFirstSequence),
              static_cast<unsigned long>(stats->dwLastSequence), static_cast<unsigned long>(stats->nDropped),
              static_cast<unsigned long>(stats->nRepeated));
    if (stats->nBack != 0) AddToLine(line, ", %lu back", static_cast<unsigned long>(stats->nBack));
  }
  if (stats->nIntervals != 0) {
    char fps[32];
    FormatFps(stats->dDeviceFps, fps, sizeof fps);
    AddToLine(line, ", device %s fps (interval %.1f ms, median %.1f, p99 %.1f, worst %.1f)", fps,
              stats->dIntervalMeanMs, stats->dIntervalMedianMs, stats->dIntervalP99Ms, stats->dIntervalMaxMs);
  }
  if (stats->nTimeRepeated + stats->nTimeBack != 0) {
    AddToLine(line, ", timestamps: %lu repeated, %lu back", static_cast<unsigned long>(stats->nTimeRepeated),
              static_cast<unsigned long>(stats->nTimeBack));
  }
  if (stats->nLatencies != 0) {
    AddToLine(line, ", latency %.1f ms (p99 %.1f)", stats->dLatencyMedianMs, stats->dLatencyP99Ms);
  }
}

DWORD DescribeStreamStats(const StreamStats* stats, char* text, DWORD chars) {
  LineText line = {text, chars, 0};
  if (chars != 0) text[0] = 0;
  char fps[32];
  FormatFps(stats->dFps, fps, sizeof fps);
  // Holds when each arrived frame went through CountFrameVerdict once.
  const DWORD undecoded = stats->nFrames - stats->anVerdicts[FRAME_GOOD];
  AddToLine(&line,
            "%lu of %lu frames, %s fps (gap %.1f ms, spread %.1f, %.1f to %.1f), bytes %lu/%lu/%lu "
            "(min/median/max), %lu not decoded",
            static_cast<unsigned long>(stats->nFrames), static_cast<unsigned long>(stats->nAsked), fps,
            stats->dGapMeanMs, stats->dGapStdDevMs, stats->dGapMinMs, stats->dGapMaxMs,
            static_cast<unsigned long>(stats->dwBytesMin), static_cast<unsigned long>(stats->dwBytesMedian),
            static_cast<unsigned long>(stats->dwBytesMax), static_cast<unsigned long>(undecoded));
  for (DWORD v = FRAME_GOOD + 1; v < FRAME_VERDICTS; ++v) {
    if (stats->anVerdicts[v] == 0) continue;
    AddToLine(&line, ", %lu %s", static_cast<unsigned long>(stats->anVerdicts[v]), FrameVerdictText(v));
  }
  if (stats->nTrailingFrames != 0) {
    AddToLine(&line, ", %lu with bytes after the end (%llu in all, %lu at most)",
              static_cast<unsigned long>(stats->nTrailingFrames),
              static_cast<unsigned long long>(stats->qwTrailingBytes),
              static_cast<unsigned long>(stats->dwTrailingMax));
  }
  AddToLine(&line, ", %lu time-outs, first frame %.1f ms", static_cast<unsigned long>(stats->nTimeouts),
            stats->dFirstFrameMs);
  DescribeFactStats(stats, &line);
  return line.cchLine;
}

char* StreamStatsLine(const StreamStats* stats) {
  // The first pass has no room and only measures; the 1 is for the ending 0.
  const DWORD chars = DescribeStreamStats(stats, nullptr, 0) + 1;
  char* text = static_cast<char*>(LocalAlloc(LMEM_FIXED, chars));
  if (text != nullptr) DescribeStreamStats(stats, text, chars);
  return text;
}
