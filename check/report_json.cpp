// The results as JSON, for CI systems. The schema ("ocularo-check/1") is documented in the
// README; fields are only ever added to it.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camera/camera.h"
#include "check/report.h"
#include "check/text_escape.h"

#define JSON_SCHEMA "ocularo-check/1"

// Quotes and backslashes after a backslash, control characters as \u escapes.
static const CharEscape kJsonEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}};
static const TextEscapes kJson = {kJsonEscapes, sizeof kJsonEscapes / sizeof kJsonEscapes[0], "\\u%04x",
                                  FALSE};

// A JSON string: quotes, backslashes and control characters escaped.
static void PutString(FILE* out, const char* text) {
  fputc('"', out);
  PutEscapedText(out, text, &kJson);
  fputc('"', out);
}

void PutJsonString(FILE* out, const char* text) { PutString(out, text); }

// Writes one element of the checks array. The area and outcome keys come from fixed tables and go
// in as they are, while name and reason can hold quotes or backslashes and go through PutString.
// An empty reason is written as an empty string, not as null. JSON allows no comma after the last
// element, hence last.
static void PutCheck(FILE* out, const CheckResult* result, BOOL last) {
  fprintf(out, "    {\"area\": \"%s\", \"name\": ", AreaKey(result->dwArea));
  PutString(out, result->szName);
  fprintf(out, ", \"result\": \"%s\", \"reason\": ", OutcomeKey(result->dwOutcome));
  PutString(out, result->szReason);
  fprintf(out, "}%s\n", last ? "" : ",");
}

// What the driver told of the frames: its sequence numbers, timestamps, rate and intervals, and
// the latency; null where it told nothing to make them of.
static void PutFactFields(FILE* out, const StreamStats* s) {
  // The count of frames that carried a sequence number decides between an object and null, so a
  // reader can tell "no numbers given" from "numbers given, none dropped".
  const unsigned long n = s->nSequenced;
  fprintf(out, "     \"frame_facts\": %lu, \"sequence\": ", static_cast<unsigned long>(s->nFactFrames));
  if (n == 0) {
    fprintf(out, "null");
  } else {
    fprintf(out,
            "{\"frames\": %lu, \"first\": %lu, \"last\": %lu, \"dropped\": %lu, \"gaps\": %lu, "
            "\"repeated\": %lu, \"backwards\": %lu}",
            n, static_cast<unsigned long>(s->dwFirstSequence), static_cast<unsigned long>(s->dwLastSequence),
            static_cast<unsigned long>(s->nDropped), static_cast<unsigned long>(s->nGaps),
            static_cast<unsigned long>(s->nRepeated), static_cast<unsigned long>(s->nBack));
  }
  fprintf(out, ",\n     \"timestamps\": ");
  if (s->nStamped == 0) {
    fprintf(out, "null");
  } else {
    fprintf(out, "{\"frames\": %lu, \"repeated\": %lu, \"backwards\": %lu}",
            static_cast<unsigned long>(s->nStamped), static_cast<unsigned long>(s->nTimeRepeated),
            static_cast<unsigned long>(s->nTimeBack));
  }
  // Tested on its own count, not on nStamped, so timestamps can be an object while these two are
  // null. Both keys are written either way, and a reader need not test whether they exist.
  if (s->nIntervals == 0) {
    fprintf(out, ", \"device_fps\": null, \"device_interval_ms\": null");
  } else {
    fprintf(out,
            ", \"device_fps\": %.3f,\n     \"device_interval_ms\": {\"mean\": %.3f, \"stddev\": %.3f, "
            "\"min\": %.3f, \"median\": %.3f, \"p99\": %.3f, \"max\": %.3f}",
            s->dDeviceFps, s->dIntervalMeanMs, s->dIntervalStdDevMs, s->dIntervalMinMs, s->dIntervalMedianMs,
            s->dIntervalP99Ms, s->dIntervalMaxMs);
  }
  // The last field of the stream's object: it ends without a comma or a line break, because
  // PutStream adds the closing brace right after it.
  if (s->nLatencies == 0) {
    fprintf(out, ",\n     \"latency_ms\": null");
  } else {
    fprintf(out, ",\n     \"latency_ms\": {\"median\": %.3f, \"p99\": %.3f, \"max\": %.3f}",
            s->dLatencyMedianMs, s->dLatencyP99Ms, s->dLatencyMaxMs);
  }
}

// Writes one element of the streams array in pieces. Each piece leaves the comma that the next one
// needs, so a field added between two of them must keep that up.
static void PutStream(FILE* out, const StreamStats* s, BOOL last) {
  fprintf(out, "    {\"label\": ");
  PutString(out, s->szLabel);
  fprintf(out, ", \"frame_index\": %u, \"width\": %lu, \"height\": %lu, ", s->wFrameIndex,
          static_cast<unsigned long>(s->dwWidth), static_cast<unsigned long>(s->dwHeight));
  // STREAM_INTERVAL_NONE marks that no interval was asked for; as a number it would look like a
  // real one.
  if (s->dwInterval == STREAM_INTERVAL_NONE) {
    fprintf(out, "\"interval\": null,\n");
  } else {
    fprintf(out, "\"interval\": %lu,\n", static_cast<unsigned long>(s->dwInterval));
  }
  fprintf(out, "     \"frames_asked\": %lu, \"frames\": %lu, \"fps\": %.3f,\n",
          static_cast<unsigned long>(s->nAsked), static_cast<unsigned long>(s->nFrames), s->dFps);
  fprintf(out, "     \"gap_ms\": {\"mean\": %.3f, \"stddev\": %.3f, \"min\": %.3f, \"max\": %.3f},\n",
          s->dGapMeanMs, s->dGapStdDevMs, s->dGapMinMs, s->dGapMaxMs);
  fprintf(out, "     \"bytes\": {\"min\": %lu, \"median\": %lu, \"max\": %lu},\n",
          static_cast<unsigned long>(s->dwBytesMin), static_cast<unsigned long>(s->dwBytesMedian),
          static_cast<unsigned long>(s->dwBytesMax));
  // All frames less the good ones: 30 frames with 20 good give 10 undecoded.
  fprintf(out, "     \"undecoded\": %lu, \"verdicts\": {",
          static_cast<unsigned long>(s->nFrames - s->anVerdicts[FRAME_GOOD]));
  // Starts just past FRAME_GOOD, so good frames are not listed among the verdicts. The others are
  // written even when their count is 0, and the comma goes before each entry except the first.
  for (DWORD v = FRAME_GOOD + 1; v < FRAME_VERDICTS; ++v) {
    fprintf(out, "%s\"%s\": %lu", v == FRAME_GOOD + 1 ? "" : ", ", FrameVerdictKey(v),
            static_cast<unsigned long>(s->anVerdicts[v]));
  }
  // The total adds up over the stream's frames and is printed in a wider type than the figures for
  // a single frame.
  fprintf(out, "},\n     \"trailing_bytes\": {\"frames\": %lu, \"total\": %llu, \"max\": %lu},\n",
          static_cast<unsigned long>(s->nTrailingFrames), static_cast<unsigned long long>(s->qwTrailingBytes),
          static_cast<unsigned long>(s->dwTrailingMax));
  fprintf(out, "     \"timeouts\": %lu, \"first_frame_ms\": %.3f,\n",
          static_cast<unsigned long>(s->nTimeouts), s->dFirstFrameMs);
  PutFactFields(out, s);
  fprintf(out, "}%s\n", last ? "" : ",");
}

BOOL WriteJsonReport(const Report* report, const char* device, const char* camera, DWORD frames,
                     const char* path) {
  // Opening for writing empties an existing file at once, so a write that fails later does not
  // bring the old report back.
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "ocularo-check: --json %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  DWORD counts[CHECK_OUTCOMES];
  // Counted afresh from the kept results, as PrintTotals does, so the file and the printed totals
  // agree as long as the results no longer change. Call this after the checks have ended or the
  // report is closed.
  CountOutcomes(report, counts);
  fprintf(out, "{\n  \"schema\": \"%s\",\n  \"version\": \"%s\",\n  \"device\": ", JSON_SCHEMA,
          OCULARO_VERSION);
  PutString(out, device);
  fprintf(out, ",\n  \"camera\": ");
  PutString(out, camera);
  // Can be false with a "fail" total of 0: ReportFailed also answers TRUE when a record could not
  // be kept for want of memory.
  fprintf(out, ",\n  \"frames\": %lu,\n  \"passed\": %s,\n", static_cast<unsigned long>(frames),
          ReportFailed(report) ? "false" : "true");
  fprintf(
      out,
      "  \"totals\": {\"checks\": %lu, \"ok\": %lu, \"fail\": %lu, \"warn\": %lu, \"not_supported\": %lu},\n",
      static_cast<unsigned long>(report->nResults), static_cast<unsigned long>(counts[CHECK_OK]),
      static_cast<unsigned long>(counts[CHECK_FAIL]), static_cast<unsigned long>(counts[CHECK_WARN]),
      static_cast<unsigned long>(counts[CHECK_NOT_SUPPORTED]));
  fprintf(out, "  \"checks\": [\n");
  // With three checks the one at index 2 is the last, as 2 + 1 is 3, and gets no comma. With no
  // checks the array comes out empty and is still valid JSON.
  for (DWORD i = 0; i < report->nResults; ++i) PutCheck(out, &report->pResults[i], i + 1 == report->nResults);
  fprintf(out, "  ],\n  \"streams\": [\n");
  for (DWORD i = 0; i < report->nStreams; ++i)
    PutStream(out, &report->pStreams[i], i + 1 == report->nStreams);
  fprintf(out, "  ]\n}\n");
  // The error flag has to be read before fclose, after which the stream may not be touched. fclose
  // stands first in the test below so that it runs in either case; it also writes out what is
  // still buffered, and can fail there even when each earlier write seemed to work.
  const BOOL written = !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "ocularo-check: --json %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}
