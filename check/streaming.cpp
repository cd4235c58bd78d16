/*
 * Walks the camera's list of frame sizes, filters it by the size options, picks one or two
 * intervals per Motion-JPEG size and runs the four stream checks on each. CheckStreaming drives
 * CheckSize, which turns each size and interval into a StreamTarget that the checks and their
 * report labels share. Loss of the camera is state kept outside and asked again before each
 * stream, so streams not yet started are only counted and end up in one summary warning. The
 * remaining functions word the results for the checks.
 */
#include "check/streaming.h"
// Which streams the streaming area runs: every Motion-JPEG frame size (or the one --size names)
// at its fastest and slowest interval (or the one nearest --rate).

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "check/session.h"

void ReportStreamCheck(CheckRun* run, const StreamTarget* target, const char* what, DWORD outcome,
                       const char* reason_format, ...) {
  char name[CHECK_NAME_CHARS];
  snprintf(name, sizeof name, "%s %s", target->szLabel, what);
  char reason[CHECK_REASON_CHARS] = "";
  if (reason_format != nullptr) {
    va_list args;
    va_start(args, reason_format);
    vsnprintf(reason, sizeof reason, reason_format, args);
    va_end(args);
  }
  // The finished text goes through "%s" so that a percent sign in it, say from an error text, is
  // not read as a conversion. A null reason_format leaves the reason empty.
  ReportCheck(run->pReport, AREA_STREAMING, name, outcome, "%s", reason);
}

void SessionFailure(LONG status, const char* what, char* text, DWORD chars) {
  // A lost camera has its own complete sentence, so the name of the call that failed is left out.
  if (status == SESSION_LOST) {
    snprintf(text, chars, "%s", LostCameraReason());
    return;
  }
  char error[64];
  ErrorText(status, error, sizeof error);
  snprintf(text, chars, "%s failed: %s", what, error);
}

BOOL SkippedForLostCamera(CheckRun* run, const StreamTarget* target, const char* what) {
  if (!CameraLost()) return FALSE;
  ReportStreamCheck(run, target, what, CHECK_WARN, "skipped: %s did not return", LostRequestName());
  return TRUE;
}

static BOOL SizeChosen(const CheckOptions* options, const FrameFormat* format, DWORD index) {
  // The index counts from 1, which leaves 0 to mean that no index was asked for. An index takes
  // precedence over a width and height; with neither, every size matches.
  if (options->dwSizeIndex != 0) return options->dwSizeIndex == index;
  if (options->dwSizeWidth != 0) {
    return format->dwWidth == options->dwSizeWidth && format->dwHeight == options->dwSizeHeight;
  }
  return TRUE;
}

// The intervals to stream a size at: its fastest and slowest (one when they are the same), or
// the one nearest --rate; STREAM_INTERVAL_NONE for a size that offers none. Returns the count.
static DWORD ChooseIntervals(const FrameFormat* format, double rate, DWORD chosen[2]) {
  DWORD n = format->nIntervals < FRAME_FORMAT_MAX_INTERVALS ? format->nIntervals : FRAME_FORMAT_MAX_INTERVALS;
  DWORD fastest = 0, slowest = 0, nearest = 0;
  for (DWORD k = 0; k < n; ++k) {
    const DWORD v = format->dwIntervals[k];
    // Zero also marks "nothing found yet" in fastest and nearest, so a zero entry must not take
    // part.
    if (v == 0) continue;
    if (fastest == 0 || v < fastest) fastest = v;
    if (v > slowest) slowest = v;
    // The distance is measured in frames per second, not in interval length: with 30, 15 and 5 fps
    // offered and a rate of 20, the distances are 10, 5 and 15, so 15 fps wins. On a tie the
    // earlier entry stays.
    if (nearest == 0 || std::fabs(IntervalFps(v) - rate) < std::fabs(IntervalFps(nearest) - rate))
      nearest = v;
  }
  // No usable interval was found. This comes before the rate test, since nearest is 0 here too.
  if (fastest == 0) {
    chosen[0] = STREAM_INTERVAL_NONE;
    return 1;
  }
  if (rate > 0) {
    chosen[0] = nearest;
    return 1;
  }
  chosen[0] = fastest;
  chosen[1] = slowest;
  return fastest == slowest ? 1 : 2;
}

static void MakeTarget(const FrameFormat* format, DWORD index, DWORD interval, StreamTarget* target) {
  target->pFormat = format;
  target->wFrameIndex = static_cast<WORD>(index);
  target->dwInterval = interval;
  char fps[24];
  FormatFps(IntervalFps(interval), fps, sizeof fps);
  if (interval == STREAM_INTERVAL_NONE) {
    snprintf(target->szLabel, sizeof target->szLabel, "%lux%lu any rate",
             static_cast<unsigned long>(format->dwWidth), static_cast<unsigned long>(format->dwHeight));
  } else {
    snprintf(target->szLabel, sizeof target->szLabel, "%lux%lu %sfps",
             static_cast<unsigned long>(format->dwWidth), static_cast<unsigned long>(format->dwHeight), fps);
  }
}

// The streams of one size. Those that would start once the camera is lost are counted in
// *skipped instead.
static void CheckSize(CheckRun* run, const FrameFormat* format, DWORD index, DWORD* skipped) {
  StreamTarget target;
  if (format->wFormatType != FRAME_FORMAT_MJPEG) {
    MakeTarget(format, index, STREAM_INTERVAL_NONE, &target);
    // Replaces the "any rate" label from MakeTarget: the size is turned down for its type,
    // whatever its rate.
    snprintf(target.szLabel, sizeof target.szLabel, "%lux%lu", static_cast<unsigned long>(format->dwWidth),
             static_cast<unsigned long>(format->dwHeight));
    ReportStreamCheck(run, &target, "streaming", CHECK_NOT_SUPPORTED, "type %u is not Motion-JPEG",
                      format->wFormatType);
    return;
  }
  DWORD intervals[2];
  const DWORD count = ChooseIntervals(format, run->pOptions->dRate, intervals);
  for (DWORD k = 0; k < count; ++k) {
    // Asked for each interval because the checks of the previous one may have lost the camera: if
    // that happens at the first of two, the second adds 1 to the count.
    if (CameraLost()) {
      ++*skipped;
      continue;
    }
    MakeTarget(format, index, intervals[k], &target);
    CheckMeasuredStream(run, &target);
    CheckHandBack(run, &target);
    CheckStopWhileWaiting(run, &target);
    // Leaks do not depend on the rate: the cycles run once per size.
    if (k == 0) CheckStartStopCycles(run, &target);
  }
}

void CheckStreaming(CheckRun* run) {
  const CheckOptions* options = run->pOptions;
  DWORD checked = 0, skipped = 0;
  for (DWORD i = 0; i < run->nFormats; ++i) {
    if (!SizeChosen(options, &run->formats[i], i + 1)) continue;
    CheckSize(run, &run->formats[i], i + 1, &skipped);
    // Counts sizes that matched the options, including those not streamed, so 0 below means that
    // no size matched.
    ++checked;
  }
  if (skipped != 0) {
    ReportCheck(run->pReport, AREA_STREAMING, "other streams", CHECK_WARN, "%lu skipped: %s did not return",
                static_cast<unsigned long>(skipped), LostRequestName());
  }
  if (checked != 0) return;
  if (options->dwSizeIndex != 0) {
    ReportCheck(run->pReport, AREA_STREAMING, "streaming", CHECK_FAIL, "the camera has no frame size %lu",
                static_cast<unsigned long>(options->dwSizeIndex));
  } else if (options->dwSizeWidth != 0) {
    ReportCheck(run->pReport, AREA_STREAMING, "streaming", CHECK_FAIL, "the camera has no frame size %lux%lu",
                static_cast<unsigned long>(options->dwSizeWidth),
                static_cast<unsigned long>(options->dwSizeHeight));
  }
}
