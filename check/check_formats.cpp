// Opening and the format list: the camera opens, a JPEG decoder is installed, the frame-format
// records have the right size and say what was asked, Motion-JPEG comes first, sizes are non-zero
// and unique, intervals non-zero and sorted, the program's 15 records are enough and the
// still-format reply keeps to the room given, and selectors for missing sizes are refused.

#include <cstdio>
#include <cstring>

#include "check/check.h"
#include "check/report.h"
#include "pipeline/imaging_factory.h"
#include "platform/kernel.h"

// Frame indices probed by hand: one more than the program reads.
#define FORMAT_PROBE_LIMIT (CHECK_MAX_FORMATS + 1)
// What the room check fills the still-format buffer with.
#define ROOM_FILL 0xA5

// Passes the reason through "%s", so a percent sign in a composed problem text is printed as it
// stands and not read as a format. Checks that need arguments in their message call ReportCheck
// directly.
static void Check(CheckRun* run, const char* name, DWORD outcome, const char* reason) {
  ReportCheck(run->pReport, AREA_FORMATS, name, outcome, "%s", reason);
}

// Leaves the open camera in run->pCamera, which the later checks send their requests through.
// FALSE means there is no camera, and CheckFormats then stops after this one report.
static BOOL CheckOpen(CheckRun* run) {
  run->pCamera = OpenCamera(run->pOptions->szDevice);
  if (run->pCamera == nullptr) {
    char error[64];
    // GetLastError is read before any other call, since a later call could replace the code that
    // OpenCamera left.
    ErrorText(static_cast<LONG>(GetLastError()), error, sizeof error);
    ReportCheck(run->pReport, AREA_FORMATS, "open", CHECK_FAIL, "opening %s failed: %s",
                run->pOptions->szDeviceText, error);
    return FALSE;
  }
  Check(run, "open", CHECK_OK, "");
  HRESULT hr = InitImaging(u"JPEG");
  if (hr != 0) {
    ReportCheck(run->pReport, AREA_FORMATS, "JPEG decoder", CHECK_FAIL,
                "no JPEG decoder installed (InitImaging 0x%08X): the program refuses to start",
                static_cast<unsigned>(hr));
  } else {
    Check(run, "JPEG decoder", CHECK_OK, "");
  }
  // A missing JPEG decoder still returns TRUE: the checks that follow read format records and
  // decode no image, so their results are worth having without it.
  return TRUE;
}

// Reads the records by hand, so that their length shows, then as the program does. Returns how
// many frame indices the driver answers (at most FORMAT_PROBE_LIMIT).
static DWORD CheckRecords(CheckRun* run) {
  char problem[CHECK_REASON_CHARS] = "";
  // The outcome moves from OK to WARN to FAIL and does not go back. A wrong length found after a
  // wrong index replaces the WARN and its text, while a second wrong index leaves the first text
  // in place.
  DWORD outcome = CHECK_OK;
  DWORD answered = 0;
  for (DWORD index = 1; index <= FORMAT_PROBE_LIMIT; ++index) {
    FormatRequest request = {sizeof(FormatRequest), MakeFormatSelector(1, index)};
    FrameFormat record;
    // Clearing the record first means a short reply leaves zeros in the rest of it, not stack
    // contents.
    memset(&record, 0, sizeof record);
    DWORD returned = 0;
    if (!DeviceIoControl(run->pCamera->hDriver, CAMREQ_VIDEO_FORMAT, &request, sizeof request, &record,
                         sizeof record, &returned, nullptr)) {
      // The first refused index ends the list, so answered is also the last index that worked.
      // CheckMissingRefused relies on this when it takes answered + 1 as a missing frame.
      break;
    }
    ++answered;
    // After a failure the loop goes on only to count, because CheckCapacity and
    // CheckMissingRefused need the full number of answered indices. Breaking here would make
    // answered too small, and an existing frame would then be probed as a missing one.
    if (outcome == CHECK_FAIL) continue;
    if (returned != sizeof record) {
      // The 68 in the text is a literal, while the test uses sizeof record; a change to
      // FrameFormat has to change both.
      snprintf(problem, sizeof problem, "frame index %lu: a reply of %lu bytes, not 68",
               static_cast<unsigned long>(index), static_cast<unsigned long>(returned));
      outcome = CHECK_FAIL;
    } else if (outcome == CHECK_OK && (record.wFormatIndex != 1 || record.wFrameIndex != index)) {
      snprintf(problem, sizeof problem, "frame index %lu: the record says format %u, frame %u",
               static_cast<unsigned long>(index), record.wFormatIndex, record.wFrameIndex);
      outcome = CHECK_WARN;
    }
  }
  // nFormats goes in as the room in run->formats and comes back as the number read, so it has to
  // be set again before each such call. The size, interval and Motion-JPEG checks work from this
  // list, not from the records read by hand above.
  run->nFormats = CHECK_MAX_FORMATS;
  GetVideoFormats(run->pCamera, run->formats, &run->nFormats);
  if (outcome == CHECK_FAIL) {
    ReportCheck(run->pReport, AREA_FORMATS, "format records", CHECK_FAIL,
                "%s; the program reads %lu frame sizes", problem, static_cast<unsigned long>(run->nFormats));
  } else {
    Check(run, "format records", outcome, problem);
  }
  return answered;
}

static void CheckMjpegFirst(CheckRun* run) {
  // This test also guards formats[0] below. CheckSizes and CheckIntervals pass on an empty list,
  // so it is here that an empty list is reported as a failure.
  if (run->nFormats == 0) {
    Check(run, "Motion-JPEG first", CHECK_FAIL, "no frame sizes: the program refuses to start");
    return;
  }
  if (run->formats[0].wFormatType != FRAME_FORMAT_MJPEG) {
    ReportCheck(run->pReport, AREA_FORMATS, "Motion-JPEG first", CHECK_FAIL,
                "frame index 1 is of type %u, not Motion-JPEG (7): the program refuses to start",
                run->formats[0].wFormatType);
    return;
  }
  // A later frame of another type is a WARN, as the first entry can still be shown. Messages give
  // i + 1 because frame indices start at 1 and the array at 0.
  for (DWORD i = 1; i < run->nFormats; ++i) {
    if (run->formats[i].wFormatType != FRAME_FORMAT_MJPEG) {
      ReportCheck(run->pReport, AREA_FORMATS, "Motion-JPEG first", CHECK_WARN,
                  "frame index %lu is of type %u: the program offers it but cannot show it",
                  static_cast<unsigned long>(i + 1), run->formats[i].wFormatType);
      return;
    }
  }
  Check(run, "Motion-JPEG first", CHECK_OK, "");
}

static void CheckSizes(CheckRun* run) {
  for (DWORD i = 0; i < run->nFormats; ++i) {
    const FrameFormat* f = &run->formats[i];
    if (f->dwWidth == 0 || f->dwHeight == 0) {
      ReportCheck(run->pReport, AREA_FORMATS, "frame sizes", CHECK_FAIL, "frame index %lu is %lux%lu",
                  static_cast<unsigned long>(i + 1), static_cast<unsigned long>(f->dwWidth),
                  static_cast<unsigned long>(f->dwHeight));
      return;
    }
    // Comparing each entry with the earlier ones covers every pair once: entry i = 2 is held
    // against j = 0 and j = 1, and a match is reported as frame indices j + 1 and 3.
    for (DWORD j = 0; j < i; ++j) {
      if (run->formats[j].dwWidth == f->dwWidth && run->formats[j].dwHeight == f->dwHeight) {
        ReportCheck(run->pReport, AREA_FORMATS, "frame sizes", CHECK_FAIL,
                    "frame indices %lu and %lu are both %lux%lu", static_cast<unsigned long>(j + 1),
                    static_cast<unsigned long>(i + 1), static_cast<unsigned long>(f->dwWidth),
                    static_cast<unsigned long>(f->dwHeight));
        return;
      }
    }
  }
  Check(run, "frame sizes", CHECK_OK, "");
}

// The first problem with one record's intervals, or FALSE.
static BOOL IntervalProblem(const FrameFormat* f, DWORD index, char* problem, DWORD chars) {
  const unsigned long frame = index;
  // The count comes from the driver, so it is held to the array's size before the loops below use
  // it as a bound; a larger one would read past dwIntervals.
  if (f->nIntervals == 0 || f->nIntervals > FRAME_FORMAT_MAX_INTERVALS) {
    snprintf(problem, chars, "frame index %lu claims %lu intervals (1 to 10 fit)", frame,
             static_cast<unsigned long>(f->nIntervals));
    return TRUE;
  }
  // Either strict order is accepted. With 333333, 666666, 500000 the second value clears falling
  // and the third clears rising, so the list is refused. Two equal neighbours clear both flags at
  // once, and a single interval leaves both set and passes.
  BOOL rising = TRUE, falling = TRUE;
  for (DWORD k = 0; k < f->nIntervals; ++k) {
    if (f->dwIntervals[k] == 0) {
      snprintf(problem, chars, "frame index %lu: interval %lu is 0", frame,
               static_cast<unsigned long>(k + 1));
      return TRUE;
    }
    if (k > 0) {
      rising = rising && f->dwIntervals[k] > f->dwIntervals[k - 1];
      falling = falling && f->dwIntervals[k] < f->dwIntervals[k - 1];
    }
  }
  if (rising || falling) return FALSE;
  int n = snprintf(problem, chars, "frame index %lu: intervals not in order:", frame);
  // snprintf returns the length it wanted, so n can pass chars once the text is cut. The test on n
  // ends the loop then; without it chars - n would wrap to a huge size and the next write would
  // land outside problem.
  for (DWORD k = 0; k < f->nIntervals && n > 0 && static_cast<DWORD>(n) < chars; ++k) {
    n += snprintf(problem + n, chars - n, " %lu", static_cast<unsigned long>(f->dwIntervals[k]));
  }
  return TRUE;
}

static void CheckIntervals(CheckRun* run) {
  char problem[CHECK_REASON_CHARS];
  // Stops at the first record with a problem, since problem holds one text and the check gives one
  // result.
  for (DWORD i = 0; i < run->nFormats; ++i) {
    if (IntervalProblem(&run->formats[i], i + 1, problem, sizeof problem)) {
      Check(run, "frame intervals", CHECK_FAIL, problem);
      return;
    }
  }
  Check(run, "frame intervals", CHECK_OK, "");
}

// A still-format request with room for `records` records in a buffer one record longer: the
// reply must claim no more than the room and leave the record after it alone. FALSE with the
// problem; TRUE also when the request fails (the stills area reports that).
static BOOL StillRoomKept(CheckRun* run, DWORD records, char* problem, DWORD chars) {
  FrameFormat buffer[CHECK_MAX_FORMATS + 1];
  memset(buffer, ROOM_FILL, sizeof buffer);
  // The driver is told of this room, not of the whole buffer. records may be at most
  // CHECK_MAX_FORMATS: at that value the record watched below is the last one in the buffer, and a
  // larger value would look past its end.
  const DWORD room = records * static_cast<DWORD>(sizeof(FrameFormat));
  DWORD which = 1, returned = 0;
  if (!DeviceIoControl(run->pCamera->hDriver, CAMREQ_STILL_FORMATS, &which, sizeof which, buffer, room,
                       &returned, nullptr)) {
    return TRUE;
  }
  const BYTE* after = reinterpret_cast<const BYTE*>(buffer) + room;
  BOOL untouched = TRUE;
  // A driver that overruns its room changes bytes here even if the length it returns looks right,
  // so the two are tested separately. When both are wrong, the message names the overrun.
  for (DWORD i = 0; i < sizeof(FrameFormat); ++i) untouched = untouched && after[i] == ROOM_FILL;
  if (returned <= room && untouched) return TRUE;
  snprintf(problem, chars, "the still-format reply %s room for %lu records (%lu bytes claimed)",
           untouched ? "claims more than its" : "writes past its", static_cast<unsigned long>(records),
           static_cast<unsigned long>(returned));
  return FALSE;
}

static void CheckCapacity(CheckRun* run, DWORD answered) {
  char problem[CHECK_REASON_CHARS];
  // Tries the smallest room and the program's full room: one record shows whether a longer list is
  // cut to fit. The || stops at the first failure, so problem still holds the text that belongs to
  // it. Either failure outranks the WARN for too many frame sizes.
  if (!StillRoomKept(run, 1, problem, sizeof problem) ||
      !StillRoomKept(run, CHECK_MAX_FORMATS, problem, sizeof problem)) {
    Check(run, "format capacity", CHECK_FAIL, problem);
  } else if (answered > CHECK_MAX_FORMATS) {
    Check(run, "format capacity", CHECK_WARN,
          "more than 15 frame sizes: the program reads only the first 15");
  } else {
    Check(run, "format capacity", CHECK_OK, "");
  }
}

static void CheckMissingRefused(CheckRun* run, DWORD answered) {
  // Frame indices start at 1, so frame 0 lies just below the list, and format 0 lies outside the
  // one format the checks use. When all probes were answered no end is known, and the second entry
  // falls back to 0xFFFF, which repeats the last one.
  const FormatSelector missing[] = {
      MakeFormatSelector(1, 0),
      // The first index after the last answered one (unless the probe stopped before the end).
      answered < FORMAT_PROBE_LIMIT ? MakeFormatSelector(1, answered + 1) : MakeFormatSelector(1, 0xFFFF),
      MakeFormatSelector(0, 1),
      MakeFormatSelector(1, 0xFFFF),
  };
  for (FormatSelector selector : missing) {
    FormatRequest request = {sizeof(FormatRequest), selector};
    FrameFormat record;
    DWORD returned = 0;
    if (DeviceIoControl(run->pCamera->hDriver, CAMREQ_VIDEO_FORMAT, &request, sizeof request, &record,
                        sizeof record, &returned, nullptr)) {
      ReportCheck(run->pReport, AREA_FORMATS, "missing format refused", CHECK_FAIL,
                  "the selector 0x%08lX (format %lu, frame %lu) was answered",
                  static_cast<unsigned long>(selector), static_cast<unsigned long>(selector & 0xFFFF),
                  static_cast<unsigned long>(selector >> 16));
      return;
    }
  }
  Check(run, "missing format refused", CHECK_OK, "");
}

// The order matters: CheckOpen provides the camera, and CheckRecords fills run->formats and
// run->nFormats for the three checks after it and returns the count that the last two need. A
// failure in one of these later checks does not stop the others.
void CheckFormats(CheckRun* run) {
  if (!CheckOpen(run)) return;
  const DWORD answered = CheckRecords(run);
  CheckMjpegFirst(run);
  CheckSizes(run);
  CheckIntervals(run);
  CheckCapacity(run, answered);
  CheckMissingRefused(run, answered);
}
