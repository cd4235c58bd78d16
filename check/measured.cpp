// The measured stream of one size at one interval: "frames" (every frame arrives, within the
// request's time limit, in a well-formed reply), "decode" (every frame completes and decodes
// through the program's decode path to the size the format states), "rate" (within 10 % of the
// interval), and the stream's statistics.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/names.h"
#include "check/record.h"
#include "check/session.h"
#include "check/streaming.h"
#include "pipeline/imaging_factory.h"
#include "platform/kernel.h"

// How far past the time limit a request may come back before it counts as late.
#define TIME_LIMIT_SLACK_MS 500.0
// How far the measured rate may be from the interval's.
#define RATE_TOLERANCE 0.10

// The frames of one stream, copied out of the driver's buffers as they arrive.
struct Capture {
  // Each entry is a separate LocalAlloc block, exactly as long as its frame and owned by the
  // capture. Only the first nFrames entries of the three arrays are filled.
  BYTE** ppFrames;
  DWORD* pcbFrames;
  double* pArrivalMs;  // since the start request
  DWORD nFrames;
};

// Sizes all three arrays for the full number of frames up front, so TakeFrame can store by index
// without growing anything. On FALSE some of the arrays may already exist, so the caller must
// still hand the capture to FreeCapture.
static BOOL AllocCapture(Capture* capture, DWORD frames) {
  memset(capture, 0, sizeof *capture);
  capture->ppFrames = static_cast<BYTE**>(LocalAlloc(LPTR, frames * sizeof(BYTE*)));
  capture->pcbFrames = static_cast<DWORD*>(LocalAlloc(LPTR, frames * sizeof(DWORD)));
  capture->pArrivalMs = static_cast<double*>(LocalAlloc(LPTR, frames * sizeof(double)));
  return capture->ppFrames != nullptr && capture->pcbFrames != nullptr && capture->pArrivalMs != nullptr;
}

// Also copes with a capture that AllocCapture left half made: nFrames is 0 then, so ppFrames is
// not read, and each array is tested before it is freed.
static void FreeCapture(Capture* capture) {
  for (DWORD i = 0; i < capture->nFrames; ++i) LocalFree(capture->ppFrames[i]);
  if (capture->ppFrames != nullptr) LocalFree(capture->ppFrames);
  if (capture->pcbFrames != nullptr) LocalFree(capture->pcbFrames);
  if (capture->pArrivalMs != nullptr) LocalFree(capture->pArrivalMs);
  memset(capture, 0, sizeof *capture);
}

// Takes one more frame from the session into the capture. FALSE (with the problem) when the
// stream cannot go on.
static BOOL TakeFrame(StreamSession* session, double started, Capture* capture, StreamStats* stats,
                      char* problem, DWORD chars) {
  // Counts from 1 for the messages, while the arrays are indexed from 0: with 4 frames kept, this
  // is frame 5 and goes to index 4.
  const unsigned long number = capture->nFrames + 1, asked = stats->nAsked;
  double took = 0;
  LONG status = NextSessionFrame(session, &took);
  if (status != 0) {
    if (status == WAIT_TIMEOUT) ++stats->nTimeouts;
    char error[64];
    ErrorText(status, error, sizeof error);
    snprintf(problem, chars, "the next-frame request for frame %lu of %lu failed: %s", number, asked, error);
    return FALSE;
  }
  // Taken before the copy below, so the time spent on copying this frame does not count towards
  // its arrival.
  const double arrival = NowMs() - started;
  const FrameReply* reply = &session->reply;
  // The reply must be exactly one FrameReply that names a buffer and a length above zero; only
  // then is it used to find and copy the frame.
  if (session->dwReturned != sizeof(FrameReply) || reply->dwFrameBuffer == 0 || reply->dwFrameSize == 0) {
    snprintf(problem, chars, "frame %lu: a reply of %lu bytes naming buffer 0x%08lX of %lu bytes", number,
             static_cast<unsigned long>(session->dwReturned),
             static_cast<unsigned long>(reply->dwFrameBuffer),
             static_cast<unsigned long>(reply->dwFrameSize));
    return FALSE;
  }
  // The frame lies in a buffer lent by the driver, and it is recorded and decoded only after the
  // stream has stopped, so the capture needs its own copy.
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
  if (capture->nFrames == 0) stats->dFirstFrameMs = arrival;
  // Raised only once all three entries are in place, so whoever walks the first nFrames entries,
  // FreeCapture included, finds them complete.
  ++capture->nFrames;
  // A late frame is kept and the stream goes on, but the text left in problem makes "frames" fail
  // in the end. Only the first late frame is noted; a later request that fails outright replaces
  // the note with its own text.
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
  // The clock starts before the start request, so the first frame's arrival includes the time that
  // request took.
  const double started = NowMs();
  LONG status = StartSession(&session, run->pCamera->hDriver, TargetSelector(target), target->dwInterval);
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    ReportStreamCheck(run, target, "frames", CHECK_FAIL, "the start request failed: %s", error);
    return;
  }
  // Must not run past nAsked, the number of entries CheckMeasuredStream had AllocCapture make room
  // for.
  while (capture->nFrames < stats->nAsked) {
    ReportProgress(run->pReport, "%s: frame %lu of %lu", target->szLabel,
                   static_cast<unsigned long>(capture->nFrames + 1),
                   static_cast<unsigned long>(stats->nAsked));
    if (!TakeFrame(&session, started, capture, stats, problem, sizeof problem)) break;
  }
  // Runs after a broken-off stream as well as a full one. An error from stopping is reported only
  // if nothing went wrong earlier, so it does not hide the first cause.
  status = StopSession(&session);
  if (status != 0 && problem[0] == 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    snprintf(problem, sizeof problem, "the stop request failed: %s", error);
  }
  // An empty problem means success. The text goes in as an argument to "%s", not as the format, so
  // a percent sign in it is harmless.
  ReportStreamCheck(run, target, "frames", problem[0] == 0 ? CHECK_OK : CHECK_FAIL, "%s", problem);
}

// Inspects every captured frame and counts its verdict, good ones included, but reports a single
// line for the whole stream: how many frames were bad and what was wrong with the first of them.
static void CheckDecode(CheckRun* run, const StreamTarget* target, const Capture* capture,
                        StreamStats* stats) {
  InitImaging(nullptr);  // a fresh factory, as the stream worker takes one for each stream
  DWORD bad = 0, first = 0;
  FrameVerdict first_verdict;
  memset(&first_verdict, 0, sizeof first_verdict);
  for (DWORD i = 0; i < capture->nFrames; ++i) {
    FrameVerdict verdict;
    InspectFrame(capture->ppFrames[i], capture->pcbFrames[i], target->pFormat->dwWidth,
                 target->pFormat->dwHeight, &verdict);
    ++stats->anVerdicts[verdict.dwVerdict];
    if (verdict.dwVerdict == FRAME_GOOD) continue;
    // True for the first bad frame only, as bad is compared before it is raised. The frame number
    // kept for the report counts from 1.
    if (bad++ == 0) {
      first = i + 1;
      first_verdict = verdict;
    }
  }
  // With no frames there is nothing to judge, and "frames" has already failed for this stream.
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

static void CheckRate(CheckRun* run, const StreamTarget* target, const StreamStats* stats) {
  const double asked = IntervalFps(target->dwInterval);
  // A rate of 0 could not be divided by below, and fewer than two frames leave no gap between
  // arrivals to measure. In both cases no "rate" line is reported.
  if (asked == 0 || stats->nFrames < 2) return;
  const double off = std::fabs(stats->dFps - asked) / asked;
  if (off <= RATE_TOLERANCE) {
    ReportStreamCheck(run, target, "rate", CHECK_OK, nullptr);
    return;
  }
  char measured[32], wanted[32];
  FormatFps(stats->dFps, measured, sizeof measured);
  FormatFps(asked, wanted, sizeof wanted);
  ReportStreamCheck(run, target, "rate", CHECK_FAIL,
                    "measured %s fps, the interval %lu asks for %s fps (%.0f %% off)", measured,
                    static_cast<unsigned long>(target->dwInterval), wanted, off * 100);
}

// The order matters: Stream fills the capture that all later steps read, ComputeStreamStats must
// come before CheckRate, which reads the measured rate, and ReportStream copies the statistics
// once they are complete. The frames are freed last.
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
    // One or two of the arrays may have been allocated before the failure.
    FreeCapture(&capture);
    ReportStreamCheck(run, target, "frames", CHECK_FAIL, "no memory to keep %lu frames",
                      static_cast<unsigned long>(stats.nAsked));
    return;
  }
  Stream(run, target, &capture, &stats);
  stats.nFrames = capture.nFrames;
  // RecordFrames closes the file and sets pRecord to null, so the streams after this one skip the
  // step.
  if (run->pRecord != nullptr) RecordFrames(run, capture.ppFrames, capture.pcbFrames, capture.nFrames);
  CheckDecode(run, target, &capture, &stats);
  ComputeStreamStats(capture.pArrivalMs, capture.pcbFrames, capture.nFrames, &stats);
  CheckRate(run, target, &stats);
  ReportStream(run->pReport, &stats);
  FreeCapture(&capture);
}
