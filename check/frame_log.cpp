#include "check/frame_log.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "check/report.h"

// The lines go out stream by stream, from the checks' thread; the run looks at this at its end.
static std::atomic<BOOL> g_failed{FALSE};

static void Failed(const char* path) {
  fprintf(stderr, "ocularo-check: --frame-log %s: %s\n", path, strerror(errno));
  g_failed = TRUE;
}

BOOL StartFrameLog(const char* path) {
  g_failed = FALSE;
  FILE* file = fopen(path, "w");
  if (file == nullptr || fclose(file) != 0) {
    Failed(path);
    return FALSE;
  }
  return TRUE;
}

void OpenStreamLog(FrameLog* log, const char* path) {
  memset(log, 0, sizeof *log);
  if (path == nullptr) return;
  log->pszPath = path;
  log->pFile = fopen(path, "a");
  if (log->pFile == nullptr) Failed(path);
}

// Milliseconds on the performance counter as nanoseconds, the unit of the capture timestamps.
static long long Nanoseconds(double ms) { return std::llround(ms * 1e6); }

// The worse of two outcomes of OK, WARN and FAIL.
static DWORD Worse(DWORD a, DWORD b) {
  if (a == CHECK_FAIL || b == CHECK_FAIL) return CHECK_FAIL;
  return a == CHECK_WARN || b == CHECK_WARN ? CHECK_WARN : CHECK_OK;
}

// A fact the driver told, or null.
static void PutFact(FILE* out, DWORD told, ULONGLONG value) {
  if (told) {
    fprintf(out, "%llu", static_cast<unsigned long long>(value));
  } else {
    fprintf(out, "null");
  }
}

void LogFrame(FrameLog* log, const char* stream, DWORD index, const FrameFacts* facts, double arrival_ms,
              DWORD bytes, DWORD decode_outcome, const char* decode_reason) {
  if (log->pFile == nullptr) return;
  FactStep step;
  StepFacts(&log->walk, facts, &step);
  char reason[CHECK_REASON_CHARS];
  const DWORD outcome = JudgeFactStep(&step, facts, reason, sizeof reason);
  // The decode's verdict comes first, and the worse of the two is the frame's.
  char both[2 * CHECK_REASON_CHARS];
  snprintf(both, sizeof both, "%s%s%s", decode_reason, decode_reason[0] != 0 && reason[0] != 0 ? "; " : "",
           reason);
  const DWORD worst = Worse(decode_outcome, outcome);
  FILE* out = log->pFile;
  fprintf(out, "{\"stream\": ");
  PutJsonString(out, stream);
  fprintf(out, ", \"index\": %lu, \"sequence\": ", static_cast<unsigned long>(index));
  PutFact(out, facts->dwValid & FRAME_FACT_SEQUENCE, facts->dwSequence);
  fprintf(out, ", \"timestamp\": ");
  PutFact(out, facts->dwValid & FRAME_FACT_TIMESTAMP, facts->qwTimestamp);
  fprintf(out, ", \"arrival\": %lld, \"bytes\": %lu, \"flags\": ", Nanoseconds(arrival_ms),
          static_cast<unsigned long>(bytes));
  PutFact(out, facts->dwValid & FRAME_FACT_FLAGS, facts->dwFlags);
  fprintf(out, ", \"verdict\": \"%s\", \"reason\": ", OutcomeKey(worst));
  PutJsonString(out, both);
  fprintf(out, "}\n");
}

void CloseStreamLog(FrameLog* log) {
  if (log->pFile == nullptr) return;
  const BOOL written = !ferror(log->pFile);
  if (fclose(log->pFile) != 0 || !written) Failed(log->pszPath);
  log->pFile = nullptr;
}

BOOL FrameLogFailed() { return g_failed; }
