#include "check/stats.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/camera.h"
#include "platform/kernel.h"

static int CompareLengths(const void* a, const void* b) {
  const DWORD x = *static_cast<const DWORD*>(a);
  const DWORD y = *static_cast<const DWORD*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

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

static void ComputeGaps(const double* arrival_ms, DWORD count, StreamStats* stats) {
  stats->dFps = stats->dGapMeanMs = stats->dGapStdDevMs = stats->dGapMinMs = stats->dGapMaxMs = 0;
  if (count < 2) return;
  const DWORD gaps = count - 1;
  const double span = arrival_ms[count - 1] - arrival_ms[0];
  stats->dGapMeanMs = span / gaps;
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
    ComputeGaps(arrival_ms + 1, count - 1, stats);
  } else {
    ComputeGaps(arrival_ms, count, stats);
  }
  ComputeBytes(lengths, count, stats);
}

void CountFrameVerdict(const FrameVerdict* verdict, StreamStats* stats) {
  ++stats->anVerdicts[verdict->dwVerdict];
  if (verdict->dwTrailingBytes == 0) return;
  ++stats->nTrailingFrames;
  stats->qwTrailingBytes += verdict->dwTrailingBytes;
  if (verdict->dwTrailingBytes > stats->dwTrailingMax) stats->dwTrailingMax = verdict->dwTrailingBytes;
}

double IntervalFps(DWORD interval) {
  if (interval == 0 || interval == STREAM_INTERVAL_NONE) return 0;
  return 1e7 / interval;
}

void FormatFps(double fps, char* text, DWORD chars) {
  snprintf(text, chars, "%.2f", fps);
  char* point = strchr(text, '.');
  if (point == nullptr) return;
  char* end = point + strlen(point) - 1;
  while (end > point && *end == '0') *end-- = 0;
  if (end == point) *end = 0;
}

void DescribeStreamStats(const StreamStats* stats, char* text, DWORD chars) {
  char fps[32];
  FormatFps(stats->dFps, fps, sizeof fps);
  const DWORD undecoded = stats->nFrames - stats->anVerdicts[FRAME_GOOD];
  int n = snprintf(text, chars,
                   "%lu of %lu frames, %s fps (gap %.1f ms, spread %.1f, %.1f to %.1f), bytes %lu/%lu/%lu "
                   "(min/median/max), %lu not decoded",
                   static_cast<unsigned long>(stats->nFrames), static_cast<unsigned long>(stats->nAsked), fps,
                   stats->dGapMeanMs, stats->dGapStdDevMs, stats->dGapMinMs, stats->dGapMaxMs,
                   static_cast<unsigned long>(stats->dwBytesMin),
                   static_cast<unsigned long>(stats->dwBytesMedian),
                   static_cast<unsigned long>(stats->dwBytesMax), static_cast<unsigned long>(undecoded));
  for (DWORD v = FRAME_GOOD + 1; v < FRAME_VERDICTS && n > 0 && static_cast<DWORD>(n) < chars; ++v) {
    if (stats->anVerdicts[v] == 0) continue;
    n += snprintf(text + n, chars - n, ", %lu %s", static_cast<unsigned long>(stats->anVerdicts[v]),
                  FrameVerdictText(v));
  }
  if (stats->nTrailingFrames != 0 && n > 0 && static_cast<DWORD>(n) < chars) {
    n += snprintf(text + n, chars - n, ", %lu with bytes after the end (%llu in all, %lu at most)",
                  static_cast<unsigned long>(stats->nTrailingFrames),
                  static_cast<unsigned long long>(stats->qwTrailingBytes),
                  static_cast<unsigned long>(stats->dwTrailingMax));
  }
  if (n > 0 && static_cast<DWORD>(n) < chars) {
    snprintf(text + n, chars - n, ", %lu time-outs, first frame %.1f ms",
             static_cast<unsigned long>(stats->nTimeouts), stats->dFirstFrameMs);
  }
}
