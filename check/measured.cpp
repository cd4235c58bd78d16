// The measured stream of one size at one interval: "frames" (every frame arrives, within the
// request's time limit, in a well-formed reply), "decode" (every frame completes and decodes
// through the program's decode path to the size the format states), "rate" (the median gap
// within 10 % of the interval), "sequence numbers" and "timestamps" (what the driver tells of the
// frames: none lost, none miscounted, none stamped out of order), the stream's statistics, and
// its frames in the frame log.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/frame_facts.h"
#include "check/frame_log.h"
#include "check/html_report.h"
#include "check/record.h"
#include "check/report.h"
#include "check/session.h"
#include "check/streaming.h"
#include "pipeline/imaging_factory.h"
#include "platform/kernel.h"

// How far past the time limit a request may come back before it counts as late.
#define TIME_LIMIT_SLACK_MS 500.0

// The frames of one stream, copied out of the driver's buffers as they arrive.
struct Capture {
  BYTE** ppFrames;
  DWORD* pcbFrames;
  double* pArrivalMs;  // since the start request
  FrameFacts* pFacts;  // what the driver told of each (zero when nothing)
  double dStartedMs;   // NowMs() at the start request
  DWORD nFrames;
};

static BOOL AllocCapture(Capture* capture, DWORD frames) {
  memset(capture, 0, sizeof *capture);
  capture->ppFrames = static_cast<BYTE**>(LocalAlloc(LPTR, frames * sizeof(BYTE*)));
  capture->pcbFrames = static_cast<DWORD*>(LocalAlloc(LPTR, frames * sizeof(DWORD)));
  capture->pArrivalMs = static_cast<double*>(LocalAlloc(LPTR, frames * sizeof(double)));
  capture->pFacts = static_cast<FrameFacts*>(LocalAlloc(LPTR, frames * sizeof(FrameFacts)));
  return capture->ppFrames != nullptr && capture->pcbFrames != nullptr && capture->pArrivalMs != nullptr &&
         capture->pFacts != nullptr;
}

static void FreeCapture(Capture* capture) {
  for (DWORD i = 0; i < capture->nFrames; ++i) LocalFree(capture->ppFrames[i]);
  if (capture->ppFrames != nullptr) LocalFree(capture->ppFrames);
  if (capture->pcbFrames != nullptr) LocalFree(capture->pcbFrames);
  if (capture->pArrivalMs != nullptr) LocalFree(capture->pArrivalMs);
  if (capture->pFacts != nullptr) LocalFree(capture->pFacts);
  memset(capture, 0, sizeof *capture);
}

// Takes one more frame from the session into the capture. FALSE (with the problem) when the
// stream cannot go on.
static BOOL TakeFrame(StreamSession* session, Capture* capture, StreamStats* stats, char* problem,
                      DWORD chars) {
  const unsigned long number = capture->nFrames + 1, asked = stats->nAsked;
  double took = 0;
  FrameFacts facts;
  LONG status = NextSessionFrameWithFacts(session, &facts, &took);
  if (status == SESSION_LOST) {
    snprintf(problem, chars, "frame %lu of %lu: %s", number, asked, LostCameraReason());
    return FALSE;
  }
  if (status != 0) {
    if (status == WAIT_TIMEOUT) ++stats->nTimeouts;
    char error[64];
    ErrorText(status, error, sizeof error);
    snprintf(problem, chars, "the next-frame request for frame %lu of %lu failed: %s", number, asked, error);
    return FALSE;
  }
  const double arrival = session->dReturnedMs - capture->dStartedMs;
  const FrameReply* reply = &session->reply;
  const BOOL whole =
      session->dwReturned == sizeof(FrameReply) || session->dwReturned == FRAME_REPLY_WITH_FACTS_SIZE;
  if (!whole || reply->dwFrameBuffer == 0 || reply->dwFrameSize == 0) {
    snprintf(problem, chars, "frame %lu: a reply of %lu bytes naming buffer 0x%08lX of %lu bytes", number,
             static_cast<unsigned long>(session->dwReturned),
             static_cast<unsigned long>(reply->dwFrameBuffer),
             static_cast<unsigned long>(reply->dwFrameSize));
    return FALSE;
  }
  BYTE* copy = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, reply->dwFrameSize));
  if (copy == nullptr) {
    snprintf(problem, chars, "frame %lu: no memory to keep its %lu bytes", number,
             static_cast<unsigned long>(reply->dwFrameSize));
    return FALSE;
  }
  memcpy(copy, SessionFrame(session), reply->dwFrameSize);
  capture->ppFrames[capture->nFrames] = copy;
  capture->pcbFrames[capture->nFrames] = reply->dwFrameSize;
  capture->pArrivalMs[capture->nFrames] = arrival;
  capture->pFacts[capture->nFrames] = facts;
  if (capture->nFrames == 0) stats->dFirstFrameMs = arrival;
  ++capture->nFrames;
  if (took > FRAME_TIME_LIMIT + TIME_LIMIT_SLACK_MS && problem[0] == 0) {
    snprintf(problem, chars, "frame %lu came after %.0f ms, past the request's %u ms time limit", number,
             took, FRAME_TIME_LIMIT);
  }
  return TRUE;
}

// Streams and reports "frames". The capture holds what arrived.
static void Stream(CheckRun* run, const StreamTarget* target, Capture* capture, StreamStats* stats) {
  char problem[CHECK_REASON_CHARS] = "";
  StreamSession session;
  capture->dStartedMs = NowMs();
  LONG status = StartSession(&session, run->pCamera->hDriver, TargetSelector(target), target->dwInterval);
  if (status != 0) {
    SessionFailure(status, "the start request", problem, sizeof problem);
    ReportStreamCheck(run, target, "frames", CHECK_FAIL, "%s", problem);
    return;
  }
  while (capture->nFrames < stats->nAsked) {
    ReportProgress(run->pReport, "%s: frame %lu of %lu", target->szLabel,
                   static_cast<unsigned long>(capture->nFrames + 1),
                   static_cast<unsigned long>(stats->nAsked));
    if (!TakeFrame(&session, capture, stats, problem, sizeof problem)) break;
  }
  status = StopSession(&session);
  if (status != 0 && problem[0] == 0) SessionFailure(status, "the stop request", problem, sizeof problem);
  ReportStreamCheck(run, target, "frames", problem[0] == 0 ? CHECK_OK : CHECK_FAIL, "%s", problem);
}

// One frame's line in the frame log, with its decode's verdict.
static void LogDecodedFrame(FrameLog* log, const StreamTarget* target, const Capture* capture, DWORD i,
                            const FrameVerdict* verdict) {
  if (log->pFile == nullptr) return;
  char what[128] = "";
  if (verdict->dwVerdict != FRAME_GOOD)
    DescribeFrameVerdict(verdict, target->pFormat->dwWidth, target->pFormat->dwHeight, what, sizeof what);
  LogFrame(log, target->szLabel, i + 1, &capture->pFacts[i], capture->dStartedMs + capture->pArrivalMs[i],
           capture->pcbFrames[i], verdict->dwVerdict == FRAME_GOOD ? CHECK_OK : CHECK_FAIL, what);
}

// "decode", each frame's verdict counted and written to the frame log.
static void CheckDecode(CheckRun* run, const StreamTarget* target, const Capture* capture,
                        StreamStats* stats) {
  InitImaging(nullptr);  // a fresh factory, as the stream worker takes one for each stream
  DWORD bad = 0, first = 0;
  FrameVerdict first_verdict;
  memset(&first_verdict, 0, sizeof first_verdict);
  FrameLog log;
  OpenStreamLog(&log, run->pOptions->pszFrameLog);
  for (DWORD i = 0; i < capture->nFrames; ++i) {
    ReportProgress(run->pReport, "%s: decoding frame %lu of %lu", target->szLabel,
                   static_cast<unsigned long>(i + 1), static_cast<unsigned long>(capture->nFrames));
    FrameVerdict verdict;
    InspectStreamFrame(run->pCamera, target->pFormat, capture->ppFrames[i], capture->pcbFrames[i], &verdict);
    CountFrameVerdict(&verdict, stats);
    LogDecodedFrame(&log, target, capture, i, &verdict);
    if (verdict.dwVerdict == FRAME_GOOD) continue;
    if (bad++ == 0) {
      first = i + 1;
      first_verdict = verdict;
    }
  }
  CloseStreamLog(&log);
  if (capture->nFrames == 0) return;
  if (bad == 0) {
    ReportStreamCheck(run, target, "decode", CHECK_OK, nullptr);
    return;
  }
  char what[128];
  DescribeFrameVerdict(&first_verdict, target->pFormat->dwWidth, target->pFormat->dwHeight, what,
                       sizeof what);
  ReportStreamCheck(run, target, "decode", CHECK_FAIL, "%lu of %lu frames bad, the first (frame %lu): %s",
                    static_cast<unsigned long>(bad), static_cast<unsigned long>(capture->nFrames),
                    static_cast<unsigned long>(first), what);
}

// The median of the gaps between count (2 or more) arrivals; -1 when there is no memory for them.
static double MedianGap(const double* arrival_ms, DWORD count) {
  const DWORD gaps = count - 1;
  double* sorted = static_cast<double*>(LocalAlloc(LMEM_FIXED, gaps * sizeof(double)));
  if (sorted == nullptr) return -1;
  for (DWORD i = 0; i < gaps; ++i) sorted[i] = arrival_ms[i + 1] - arrival_ms[i];
  SortValues(sorted, gaps);
  const double median = Quantile(sorted, gaps, 0.5);
  LocalFree(sorted);
  return median;
}

DWORD JudgeRate(const double* arrival_ms, DWORD frames, DWORD interval, char* reason, DWORD chars) {
  reason[0] = 0;
  const double asked = IntervalFps(interval);
  if (asked == 0 || frames == 0) return CHECK_OUTCOMES;
  if (frames < RATE_MIN_GAPS + 1) {
    snprintf(reason, chars, "not judged (%lu frame%s)", static_cast<unsigned long>(frames),
             frames == 1 ? "" : "s");
    return CHECK_WARN;
  }
  const double gap = MedianGap(arrival_ms, frames);
  if (gap < 0) {
    snprintf(reason, chars, "not judged (no memory for the gaps of %lu frames)",
             static_cast<unsigned long>(frames));
    return CHECK_WARN;
  }
  char wanted[32];
  FormatFps(asked, wanted, sizeof wanted);
  if (gap == 0) {
    snprintf(reason, chars, "half the frames or more came together, the interval %lu asks for %s fps",
             static_cast<unsigned long>(interval), wanted);
    return CHECK_FAIL;
  }
  const double fps = 1000.0 / gap;
  const double off = std::fabs(fps - asked) / asked;
  if (off <= RATE_TOLERANCE) return CHECK_OK;
  char measured[32];
  FormatFps(fps, measured, sizeof measured);
  snprintf(reason, chars,
           "measured %s fps (the median of %lu gaps), the interval %lu asks for %s fps (%.0f %% off)",
           measured, static_cast<unsigned long>(frames - 1), static_cast<unsigned long>(interval), wanted,
           off * 100);
  return CHECK_FAIL;
}

static void CheckRate(CheckRun* run, const StreamTarget* target, const Capture* capture) {
  char reason[CHECK_REASON_CHARS];
  const DWORD outcome =
      JudgeRate(capture->pArrivalMs, capture->nFrames, target->dwInterval, reason, sizeof reason);
  if (outcome != CHECK_OUTCOMES) ReportStreamCheck(run, target, "rate", outcome, "%s", reason);
}

// "sequence numbers" and "timestamps", each when there is something to judge.
static void CheckFacts(CheckRun* run, const StreamTarget* target, const StreamStats* stats) {
  char reason[CHECK_REASON_CHARS];
  DWORD outcome = JudgeSequence(stats, reason, sizeof reason);
  if (outcome != CHECK_OUTCOMES) ReportStreamCheck(run, target, "sequence numbers", outcome, "%s", reason);
  outcome = JudgeTimestamps(stats, reason, sizeof reason);
  if (outcome != CHECK_OUTCOMES) ReportStreamCheck(run, target, "timestamps", outcome, "%s", reason);
}

void CheckMeasuredStream(CheckRun* run, const StreamTarget* target) {
  StreamStats stats;
  memset(&stats, 0, sizeof stats);
  snprintf(stats.szLabel, sizeof stats.szLabel, "%s", target->szLabel);
  stats.wFrameIndex = target->wFrameIndex;
  stats.dwWidth = target->pFormat->dwWidth;
  stats.dwHeight = target->pFormat->dwHeight;
  stats.dwInterval = target->dwInterval;
  stats.nAsked = run->pOptions->nFrames;
  Capture capture;
  if (!AllocCapture(&capture, stats.nAsked)) {
    FreeCapture(&capture);
    ReportStreamCheck(run, target, "frames", CHECK_FAIL, "no memory to keep %lu frames",
                      static_cast<unsigned long>(stats.nAsked));
    return;
  }
  Stream(run, target, &capture, &stats);
  stats.nFrames = capture.nFrames;
  const CapturedStream captured = {target->szLabel,  target->dwInterval, capture.nFrames,
                                   capture.ppFrames, capture.pcbFrames,  capture.pArrivalMs,
                                   capture.pFacts,   capture.dStartedMs};
  if (run->pRecord != nullptr) RecordStream(run, &captured);
  KeepStreamSeries(run, &captured);  // for --html
  CheckDecode(run, target, &capture, &stats);
  ComputeStreamStats(capture.pArrivalMs, capture.pcbFrames, capture.nFrames, &stats);
  ComputeFactStats(capture.pFacts, capture.pArrivalMs, capture.dStartedMs, capture.nFrames, &stats);
  CheckRate(run, target, &capture);
  CheckFacts(run, target, &stats);
  ReportStream(run->pReport, &stats);
  FreeCapture(&capture);
}
