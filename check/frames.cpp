#include "check/frames.h"

#include <cstdio>
#include <cstring>

#include "pipeline/imaging_factory.h"

// Markers that stand alone, without a length: TEM and the restart markers.
static BOOL StandsAlone(BYTE marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Skips the entropy-coded data starting at p: to the next marker that is neither a stuffed zero
// nor a restart marker (fill bytes before a marker are skipped too). Returns that marker's FF,
// or length when the data runs out first.
static DWORD SkipScanData(const BYTE* frame, DWORD length, DWORD p) {
  while (p + 1 < length) {
    if (frame[p] != 0xFF) {
      ++p;
      continue;
    }
    const BYTE next = frame[p + 1];
    if (next == 0x00 || StandsAlone(next) || next == 0xFF) {
      p += next == 0xFF ? 1 : 2;
      continue;
    }
    return p;
  }
  return length;
}

// Markers that may come between one scan and the next: tables, restart interval, line count,
// comments and application data, and the next scan.
static BOOL MayFollowScan(BYTE marker) {
  return marker == 0xC4 || marker == 0xCC || (marker >= 0xDA && marker <= 0xDD) || marker == 0xFE ||
         (marker >= 0xE0 && marker <= 0xEF);
}

// Markers that begin a segment before the first scan: any but SOI, EOI, the standalone ones and
// the reserved ones below 0xC0.
static BOOL MayBeginSegment(BYTE marker) { return marker >= 0xC0 && marker != 0xD8 && marker != 0xD9; }

// FrameEnding, and where the end-of-image marker that ends the frame ends (for FRAME_GOOD).
static DWORD WalkFrame(const BYTE* frame, DWORD length, DWORD* end) {
  if (length < 4 || frame[0] != 0xFF || frame[1] != 0xD8) return FRAME_DAMAGED;
  DWORD p = 2;
  BOOL scanned = FALSE;
  for (;;) {
    if (p + 1 >= length) return FRAME_TRUNCATED;
    if (frame[p] != 0xFF) return FRAME_DAMAGED;
    const BYTE marker = frame[p + 1];
    if (marker == 0xFF) {  // a fill byte
      ++p;
      continue;
    }
    if (marker == 0xD9) {
      *end = p + 2;
      return scanned ? FRAME_GOOD : FRAME_DAMAGED;
    }
    if (StandsAlone(marker)) {
      p += 2;
      continue;
    }
    if (!MayBeginSegment(marker) || (scanned && !MayFollowScan(marker))) return FRAME_DAMAGED;
    if (p + 3 >= length) return FRAME_TRUNCATED;
    const DWORD segment = (static_cast<DWORD>(frame[p + 2]) << 8) | frame[p + 3];
    if (segment < 2) return FRAME_DAMAGED;
    // A camera's frame is cut short in its scan: a segment after the scan that runs past the end
    // is junk that looks like a marker.
    if (p + 2 + segment > length) return scanned ? FRAME_DAMAGED : FRAME_TRUNCATED;
    p += 2 + segment;
    if (marker == 0xDA) {
      scanned = TRUE;
      p = SkipScanData(frame, length, p);
    }
  }
}

DWORD FrameEnding(const BYTE* frame, DWORD length) {
  DWORD end = 0;
  return WalkFrame(frame, length, &end);
}

DWORD FrameTrailingBytes(const BYTE* frame, DWORD length) {
  DWORD end = 0;
  return WalkFrame(frame, length, &end) == FRAME_GOOD ? length - end : 0;
}

// The verdict of a frame the decode path refused, as the refusal.
static DWORD RefusalVerdict(DWORD refusal) {
  switch (refusal) {
    case REFUSED_EMPTY:
      return FRAME_EMPTY;
    case REFUSED_LENGTH:
      return FRAME_TOO_LONG;
    case REFUSED_REPLY:  // a frame the exerciser keeps came in a whole reply: not met
    case REFUSED_SHORT:
      return FRAME_SHORT;
    case REFUSED_SEGMENT:
      return FRAME_LONG_SEGMENT;
    case REFUSED_SIZE:
      return FRAME_WRONG_SIZE;
    default:
      return FRAME_DECODER_ERROR;
  }
}

// The verdict once the decode path has had the frame: a refusal's, or for a picture, good unless
// the decoder warned (then the markers tell which). width x height: the size a still must have
// (0: any size the path takes).
static void Judge(const BYTE* frame, DWORD length, IBitmapImage* bitmap, DWORD width, DWORD height,
                  FrameVerdict* verdict) {
  const FrameReport& report = verdict->report;
  verdict->hr = report.hr;
  verdict->dwTrailingBytes = length > 0 && frame != nullptr ? FrameTrailingBytes(frame, length) : 0;
  if (bitmap == nullptr) {
    verdict->dwVerdict = RefusalVerdict(report.dwRefusal);
    return;
  }
  bitmap->Release();
  verdict->lWidth = report.info.lWidth;
  verdict->lHeight = report.info.lHeight;
  if (width != 0 && (static_cast<DWORD>(report.info.lWidth) != width ||
                     static_cast<DWORD>(report.info.lHeight) != height)) {
    verdict->dwVerdict = FRAME_WRONG_SIZE;
  } else if (report.decoder.nWarnings != 0) {
    const DWORD ending = FrameEnding(frame, length);
    verdict->dwVerdict = ending == FRAME_GOOD ? FRAME_DECODER_WARNING : ending;
  } else {
    verdict->dwVerdict = FRAME_GOOD;
  }
}

static void ClearVerdict(FrameVerdict* verdict) {
  memset(verdict, 0, sizeof *verdict);
  verdict->dwVerdict = FRAME_GOOD;
}

void InspectStreamFrame(const CameraDevice* dev, const FrameFormat* format, const BYTE* frame, DWORD length,
                        FrameVerdict* verdict) {
  ClearVerdict(verdict);
  FrameSize sizes[STREAM_FRAME_SIZES];
  DecodeOptions options = {g_pImagingFactory, sizes, StreamFrameSizes(dev, format, sizes), nullptr};
  IBitmapImage* bitmap = nullptr;
  // The exerciser keeps only frames that came in a whole reply.
  JudgeLentFrame(&options, format->dwMaxFrameSize, sizeof(FrameReply), frame, length, &bitmap,
                 &verdict->report);
  // The worker shows a frame of another size stretched into the stream's place; the camera sent
  // what its format does not say, which a driver must not do.
  Judge(frame, length, bitmap, format->dwWidth, format->dwHeight, verdict);
}

void InspectFrame(const BYTE* frame, DWORD length, DWORD width, DWORD height, FrameVerdict* verdict) {
  ClearVerdict(verdict);
  IBitmapImage* bitmap = nullptr;
  DecodeFrameReport(nullptr, frame, length, &bitmap, &verdict->report);
  Judge(frame, length, bitmap, width, height, verdict);
}

const char* FrameVerdictText(DWORD verdict) {
  static const char* const kTexts[FRAME_VERDICTS] = {
      "good",      "empty",   "too short", "first segment too long", "decoder error", "wrong size",
      "truncated", "damaged", "too long",  "decoder warning",
  };
  return verdict < FRAME_VERDICTS ? kTexts[verdict] : "";
}

const char* FrameVerdictKey(DWORD verdict) {
  static const char* const kKeys[FRAME_VERDICTS] = {
      "good",      "empty",   "too_short", "first_segment_too_long", "decoder_error", "wrong_size",
      "truncated", "damaged", "too_long",  "decoder_warning",
  };
  return verdict < FRAME_VERDICTS ? kKeys[verdict] : "";
}

// "decoder warning: <libjpeg's first>", with the count when there were more.
static void DescribeWarning(const FrameReport* report, char* text, DWORD chars) {
  if (report->decoder.nWarnings > 1) {
    snprintf(text, chars, "decoder warning: %s (%u warnings)", report->decoder.szWarning,
             report->decoder.nWarnings);
  } else {
    snprintf(text, chars, "decoder warning: %s", report->decoder.szWarning);
  }
}

void DescribeFrameVerdict(const FrameVerdict* verdict, DWORD width, DWORD height, char* text, DWORD chars) {
  char warning[2 * IMAGE_REPORT_TEXT_CHARS];
  DescribeWarning(&verdict->report, warning, sizeof warning);
  if (verdict->dwVerdict != FRAME_GOOD && verdict->report.dwRefusal != REFUSED_NONE) {
    DescribeFrameRefusal(&verdict->report, width, height, text, chars);
    return;
  }
  switch (verdict->dwVerdict) {
    case FRAME_WRONG_SIZE:
      snprintf(text, chars, "wrong size: decodes to %ldx%ld, not %lux%lu", static_cast<long>(verdict->lWidth),
               static_cast<long>(verdict->lHeight), static_cast<unsigned long>(width),
               static_cast<unsigned long>(height));
      break;
    case FRAME_TRUNCATED:
      snprintf(text, chars, "truncated (its data ends before the end-of-image marker), %s", warning);
      break;
    case FRAME_DAMAGED:
      snprintf(text, chars, "damaged (no marker segment where one belongs), %s", warning);
      break;
    case FRAME_DECODER_WARNING:
      snprintf(text, chars, "%s", warning);
      break;
    default:
      snprintf(text, chars, "good");
      break;
  }
}
