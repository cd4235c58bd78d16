/*
 * Fetches a frame together with what the driver tells of it, and turns a run of sequence numbers
 * and timestamps into verdicts. StepFacts makes the comparison with the frames before;
 * JudgeFactStep words its result for a single frame, while ComputeFactStats replays a whole stream
 * through it and adds each step to StreamStats. JudgeSequence and JudgeTimestamps read those
 * totals, so ComputeFactStats has to run before them. The walk carries the state from frame to
 * frame, so frames must go in by arrival order, starting from a zero-filled walk.
 */
#include "check/frame_facts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/report.h"
#include "platform/kernel.h"

LONG NextSessionFrameWithFacts(StreamSession* session, FrameFacts* facts, double* took_ms) {
  // Cleared before the request, so that a failure or a short reply leaves dwValid 0, which the
  // code below takes as nothing told.
  memset(facts, 0, sizeof *facts);
  BYTE room[FRAME_REPLY_WITH_FACTS_SIZE] = {};
  const LONG status = NextSessionFrameInto(session, session->dwLent, room, sizeof room, took_ms);
  // Only the exact length counts: 16 bytes of FrameReply and 24 of FrameFacts. With any other
  // count the facts stay zero.
  if (status == 0 && session->dwReturned == FRAME_REPLY_WITH_FACTS_SIZE)
    memcpy(facts, room + sizeof(FrameReply), sizeof *facts);
  return status;
}

void StepFacts(FactWalk* walk, const FrameFacts* facts, FactStep* step) {
  memset(step, 0, sizeof *step);
  if (facts->dwValid & FRAME_FACT_SEQUENCE) {
    // The first frame with a number has nothing to be compared with and only seeds the walk.
    if (walk->fSequence) {
      // The count is 32 bits and may wrap: a step of more than half its range is one back.
      const DWORD ahead = facts->dwSequence - walk->dwSequence;
      step->fSequence = TRUE;
      step->dwLastSequence = walk->dwSequence;
      step->fRepeated = ahead == 0;
      // The subtraction is unsigned, so 3 after 5 gives 0xFFFFFFFE, which lands in the upper half.
      step->fBack = ahead >= 0x80000000u;
      // ahead includes this frame itself, hence the 1 taken off: 5 after 2 is 3 ahead, 2 dropped.
      // Across the wrap, 1 after 0xFFFFFFFF is 2 ahead, 1 dropped.
      if (!step->fRepeated && !step->fBack) step->nDropped = ahead - 1;
    }
    // The walk moves on even after a step back, so a count that restarts is one fault and not one
    // for each later frame. A frame without a number leaves the walk alone, and the next
    // comparison reaches across it.
    walk->fSequence = TRUE;
    walk->dwSequence = facts->dwSequence;
  }
  if (facts->dwValid & FRAME_FACT_TIMESTAMP) {
    if (walk->fTimestamp) {
      step->fTimestamp = TRUE;
      step->dIntervalMs = TimestampMs(facts->qwTimestamp) - TimestampMs(walk->qwTimestamp);
      // Equality and order are taken from the whole nanoseconds, since a large value can lose its
      // last digits when converted to double.
      step->fTimeRepeated = facts->qwTimestamp == walk->qwTimestamp;
      step->fTimeBack = facts->qwTimestamp < walk->qwTimestamp;
    }
    walk->fTimestamp = TRUE;
    walk->qwTimestamp = facts->qwTimestamp;
  }
}

// Appends "; " and the text to what is there (when there is room).
static void AddProblem(char* text, DWORD chars, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static void AddProblem(char* text, DWORD chars, const char* format, ...) {
  size_t n = strlen(text);
  // The separator goes in only if its two characters and the terminator fit; the 3 bytes copied
  // include that terminator.
  if (n != 0 && n + 2 < chars) {
    memcpy(text + n, "; ", 3);
    n += 2;
  }
  // Leaves the text as it is when not one more character fits, which also keeps chars - n from
  // wrapping below.
  if (n + 1 >= chars) return;
  va_list args;
  va_start(args, format);
  vsnprintf(text + n, chars - n, format, args);
  va_end(args);
}

DWORD JudgeFactStep(const FactStep* step, const FrameFacts* facts, char* text, DWORD chars) {
  text[0] = 0;
  const unsigned long sequence = facts->dwSequence, before = step->dwLastSequence;
  DWORD outcome = CHECK_OK;
  if (step->fRepeated) {
    AddProblem(text, chars, "sequence %lu again", sequence);
    outcome = CHECK_FAIL;
  } else if (step->fBack) {
    AddProblem(text, chars, "sequence %lu after %lu: the count went back", sequence, before);
    outcome = CHECK_FAIL;
  } else if (step->nDropped != 0) {
    AddProblem(text, chars, "%lu frame%s dropped before it (sequence %lu after %lu)",
               static_cast<unsigned long>(step->nDropped), step->nDropped == 1 ? "" : "s", sequence, before);
    outcome = CHECK_WARN;
  }
  // Judged apart from the sequence, so one frame can report both. This part can raise a WARN to
  // FAIL but never lowers an outcome.
  if (step->fTimeRepeated) {
    AddProblem(text, chars, "the timestamp of the frame before again");
    outcome = CHECK_FAIL;
  } else if (step->fTimeBack) {
    AddProblem(text, chars, "its timestamp %.3f ms before the frame before's", -step->dIntervalMs);
    outcome = CHECK_FAIL;
  }
  return outcome;
}

// Counts one frame's step into the sequence and timestamp figures.
static void CountStep(const FactStep* step, const FrameFacts* facts, DWORD frame, StreamStats* stats) {
  if (facts->dwValid & FRAME_FACT_SEQUENCE) {
    // The count is tested before it grows, so only the first numbered frame sets the start; this
    // relies on the counters being zero beforehand.
    if (stats->nSequenced++ == 0) stats->dwFirstSequence = facts->dwSequence;
    stats->dwLastSequence = facts->dwSequence;
  }
  if (step->nDropped != 0) {
    // nDropped adds up missing numbers and nGaps the places: 5 after 2, then 9 after 5, make 5
    // dropped in 2 gaps.
    stats->nDropped += step->nDropped;
    if (stats->nGaps++ == 0) {
      stats->dwFirstGap = frame;
      stats->dwGapFrom = step->dwLastSequence;
      stats->dwGapTo = facts->dwSequence;
    }
  }
  if (step->fRepeated) ++stats->nRepeated;
  if (step->fBack) ++stats->nBack;
  // Frames are numbered from 1, so 0 can stand for no miscount yet.
  if ((step->fRepeated || step->fBack) && stats->dwFirstMiscount == 0) {
    stats->dwFirstMiscount = frame;
    stats->dwMiscountFrom = step->dwLastSequence;
    stats->dwMiscountTo = facts->dwSequence;
  }
  if (facts->dwValid & FRAME_FACT_TIMESTAMP) ++stats->nStamped;
  if (step->fTimeRepeated) ++stats->nTimeRepeated;
  if (step->fTimeBack) ++stats->nTimeBack;
  if ((step->fTimeRepeated || step->fTimeBack) && stats->dwFirstMistime == 0) {
    stats->dwFirstMistime = frame;
    // Zero for a repeat and positive for a step back; JudgeTimestamps picks its wording by this.
    stats->dMistimeMs = -step->dIntervalMs;
  }
}

// The interval figures from count (1 or more) intervals, sorted in place.
static void IntervalFigures(double* intervals, DWORD count, StreamStats* stats) {
  stats->nIntervals = count;
  MeanAndSpread(intervals, count, &stats->dIntervalMeanMs, &stats->dIntervalStdDevMs);
  // A mean of 40 ms gives 25 fps. Repeated or backward timestamps can bring the mean to zero or
  // below, which gives 0 instead of a division.
  stats->dDeviceFps = stats->dIntervalMeanMs > 0 ? 1000.0 / stats->dIntervalMeanMs : 0;
  // Must come before the lines below, which read the two ends as minimum and maximum.
  SortValues(intervals, count);
  stats->dIntervalMinMs = intervals[0];
  stats->dIntervalMedianMs = Quantile(intervals, count, 0.5);
  stats->dIntervalP99Ms = Quantile(intervals, count, 0.99);
  stats->dIntervalMaxMs = intervals[count - 1];
}

// The latency figures from count (1 or more) latencies, sorted in place.
static void LatencyFigures(double* latencies, DWORD count, StreamStats* stats) {
  stats->nLatencies = count;
  SortValues(latencies, count);
  stats->dLatencyMedianMs = Quantile(latencies, count, 0.5);
  stats->dLatencyP99Ms = Quantile(latencies, count, 0.99);
  stats->dLatencyMaxMs = latencies[count - 1];
}

void ComputeFactStats(const FrameFacts* facts, const double* arrival_ms, double origin_ms, DWORD count,
                      StreamStats* stats) {
  // The extra element keeps the request above zero bytes for an empty stream. If an allocation
  // fails, its figures are left out but the counting still runs.
  double* intervals = static_cast<double*>(LocalAlloc(LMEM_FIXED, (count + 1) * sizeof(double)));
  double* latencies = static_cast<double*>(LocalAlloc(LMEM_FIXED, (count + 1) * sizeof(double)));
  DWORD n_intervals = 0, n_latencies = 0;
  FactWalk walk;
  memset(&walk, 0, sizeof walk);
  for (DWORD i = 0; i < count; ++i) {
    // A frame without facts does not touch the walk, yet it keeps its place in the numbering, as i
    // + 1 still counts it.
    if (facts[i].dwValid == 0) continue;
    ++stats->nFactFrames;
    FactStep step;
    StepFacts(&walk, &facts[i], &step);
    CountStep(&step, &facts[i], i + 1, stats);
    if (step.fTimestamp && intervals != nullptr) intervals[n_intervals++] = step.dIntervalMs;
    // Both times are on the same clock: origin 1000 ms, arrival 50 ms and a stamp of 1030000000 ns
    // give a latency of 20 ms. The first stamped frame counts here too, though it has no interval.
    if ((facts[i].dwValid & FRAME_FACT_TIMESTAMP) && latencies != nullptr)
      latencies[n_latencies++] = origin_ms + arrival_ms[i] - TimestampMs(facts[i].qwTimestamp);
  }
  // The helpers read element count - 1, so they must not be called with none.
  if (n_intervals != 0) IntervalFigures(intervals, n_intervals, stats);
  if (n_latencies != 0) LatencyFigures(latencies, n_latencies, stats);
  if (intervals != nullptr) LocalFree(intervals);
  if (latencies != nullptr) LocalFree(latencies);
}

// "not supported": what the driver gives instead.
static DWORD NotSupported(const StreamStats* stats, const char* missing, char* reason, DWORD chars) {
  if (stats->nFactFrames == 0) {
    snprintf(reason, chars, "the driver tells nothing of its frames (no longer next-frame reply)");
  } else {
    snprintf(reason, chars, "the driver tells no %s", missing);
  }
  return CHECK_NOT_SUPPORTED;
}

static const char* Plural(DWORD n) { return n == 1 ? "" : "s"; }

DWORD JudgeSequence(const StreamStats* stats, char* reason, DWORD chars) {
  reason[0] = 0;
  if (stats->nFrames == 0) return CHECK_OUTCOMES;
  if (stats->nSequenced == 0) return NotSupported(stats, "sequence numbers", reason, chars);
  // A single number is support enough, but leaves nothing to compare.
  if (stats->nSequenced < 2) return CHECK_OUTCOMES;
  // Tested before the drops, so a miscount decides the verdict; the drops are still told in its
  // reason.
  if (stats->dwFirstMiscount != 0) {
    snprintf(
        reason, chars, "frame %lu has sequence %lu after %lu (%lu repeated, %lu going back; %lu dropped)",
        static_cast<unsigned long>(stats->dwFirstMiscount), static_cast<unsigned long>(stats->dwMiscountTo),
        static_cast<unsigned long>(stats->dwMiscountFrom), static_cast<unsigned long>(stats->nRepeated),
        static_cast<unsigned long>(stats->nBack), static_cast<unsigned long>(stats->nDropped));
    return CHECK_FAIL;
  }
  if (stats->nDropped != 0) {
    snprintf(reason, chars,
             "%lu frame%s dropped (%lu gap%s, the first before frame %lu: sequence %lu after %lu)",
             static_cast<unsigned long>(stats->nDropped), Plural(stats->nDropped),
             static_cast<unsigned long>(stats->nGaps), Plural(stats->nGaps),
             static_cast<unsigned long>(stats->dwFirstGap), static_cast<unsigned long>(stats->dwGapTo),
             static_cast<unsigned long>(stats->dwGapFrom));
    return CHECK_WARN;
  }
  return CHECK_OK;
}

DWORD JudgeTimestamps(const StreamStats* stats, char* reason, DWORD chars) {
  reason[0] = 0;
  if (stats->nFrames == 0) return CHECK_OUTCOMES;
  if (stats->nStamped == 0)
    return NotSupported(stats, "capture timestamps on the monotonic clock", reason, chars);
  if (stats->nStamped < 2) return CHECK_OUTCOMES;
  if (stats->dwFirstMistime == 0) return CHECK_OK;
  const unsigned long frame = stats->dwFirstMistime, back = stats->nTimeBack, repeated = stats->nTimeRepeated;
  // The frame and the distance are those of the first fault, while the two counts cover the whole
  // stream.
  if (stats->dMistimeMs > 0) {
    snprintf(reason, chars,
             "frame %lu's timestamp is %.3f ms before the frame before's (%lu going back, %lu repeated)",
             frame, stats->dMistimeMs, back, repeated);
  } else {
    snprintf(reason, chars, "frame %lu's timestamp repeats the frame before's (%lu going back, %lu repeated)",
             frame, back, repeated);
  }
  return CHECK_FAIL;
}
