/*
 * Writes one stream's frames back to back into a file and their timing into a CSV beside it.
 * OpenRecording opens both, and RecordStream fills and closes them. It leaves pRecord null, by
 * which CheckMeasuredStream skips later streams. CloseRecording releases whatever is still open.
 */
#include "check/record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#define RECORD_PATH_CHARS 4096u
#define TIMING_HEADER "frame,bytes,sequence,capture_us,arrival_us\n"

LONGLONG CaptureMicroseconds(const CapturedStream* stream, ULONGLONG timestamp_ns) {
  // Negative when the frame was stamped before the start request. Division is made to round down
  // on both sides of zero: 1500 ns gives 1, -1500 ns gives -2.
  const LONGLONG since = static_cast<LONGLONG>(timestamp_ns) - std::llround(stream->dStartedMs * 1e6);
  return since >= 0 ? since / 1000 : -((-since + 999) / 1000);
}

// Call it before anything else can change errno.
static void RecordFailed(CheckRun* run, const char* path) {
  fprintf(stderr, "ocularo-check: --record %s: %s\n", path, strerror(errno));
  run->fRecordFailed = TRUE;
}

BOOL OpenRecording(CheckRun* run, const char* path) {
  char timing[RECORD_PATH_CHARS];
  run->pszRecordPath = path;
  // snprintf returns the full length needed, so a result of the buffer's size or more means the
  // name was cut.
  if (snprintf(timing, sizeof timing, "%s.csv", path) >= static_cast<int>(sizeof timing)) {
    fprintf(stderr, "ocularo-check: --record %s: the name is too long\n", path);
    return FALSE;
  }
  run->pRecord = fopen(path, "wb");
  // Tried only when the first file opened, so this one null pointer stands for either failure.
  run->pRecordTiming = run->pRecord != nullptr ? fopen(timing, "w") : nullptr;
  if (run->pRecordTiming == nullptr) {
    fprintf(stderr, "ocularo-check: --record %s: %s\n", run->pRecord == nullptr ? path : timing,
            strerror(errno));
    CloseRecording(run);
    return FALSE;
  }
  fputs(TIMING_HEADER, run->pRecordTiming);
  return TRUE;
}

// Frame i's line of FILE.csv.
static void PutTiming(FILE* out, const CapturedStream* stream, DWORD i) {
  fprintf(out, "%lu,%lu,", static_cast<unsigned long>(i), static_cast<unsigned long>(stream->pcbFrames[i]));
  const FrameFacts* facts = stream->pFacts != nullptr ? &stream->pFacts[i] : nullptr;
  // An unknown fact leaves its column empty but keeps the comma, as in "0,614400,,,35120".
  if (facts != nullptr && (facts->dwValid & FRAME_FACT_SEQUENCE)) {
    fprintf(out, "%lu", static_cast<unsigned long>(facts->dwSequence));
  }
  fputc(',', out);
  if (facts != nullptr && (facts->dwValid & FRAME_FACT_TIMESTAMP)) {
    fprintf(out, "%lld", static_cast<long long>(CaptureMicroseconds(stream, facts->qwTimestamp)));
  }
  fprintf(out, ",%lld\n", static_cast<long long>(std::llround(stream->pArrivalMs[i] * 1000)));
}

void RecordStream(CheckRun* run, const CapturedStream* stream) {
  BOOL written = TRUE;
  for (DWORD i = 0; i < stream->nFrames && written; ++i) {
    written = fwrite(stream->ppFrames[i], 1, stream->pcbFrames[i], run->pRecord) == stream->pcbFrames[i];
    PutTiming(run->pRecordTiming, stream, i);
  }
  // fclose comes first so that it runs even after a failed write; buffered data may fail only
  // here.
  written = fclose(run->pRecord) == 0 && written;
  run->pRecord = nullptr;
  run->nRecorded = stream->nFrames;
  if (!written) RecordFailed(run, run->pszRecordPath);
  // Must be asked before fclose, which ends the stream.
  written = !ferror(run->pRecordTiming);
  written = fclose(run->pRecordTiming) == 0 && written;
  run->pRecordTiming = nullptr;
  char timing[RECORD_PATH_CHARS];
  snprintf(timing, sizeof timing, "%s.csv", run->pszRecordPath);
  // One failure is reported, the frames' before the timing's.
  if (!written && !run->fRecordFailed) RecordFailed(run, timing);
}

// Copes with one file open or none, and can be called again.
void CloseRecording(CheckRun* run) {
  if (run->pRecord != nullptr) fclose(run->pRecord);
  if (run->pRecordTiming != nullptr) fclose(run->pRecordTiming);
  run->pRecord = nullptr;
  run->pRecordTiming = nullptr;
}
