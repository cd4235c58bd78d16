#include "check/frames.h"

#include <cstdio>

#include "pipeline/frame_decode.h"
#include "pipeline/jpeg_prefix.h"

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

DWORD FrameEnding(const BYTE* frame, DWORD length) {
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
    if (marker == 0xD9) return scanned ? FRAME_GOOD : FRAME_DAMAGED;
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

void InspectFrame(const BYTE* frame, DWORD length, DWORD width, DWORD height, FrameVerdict* verdict) {
  verdict->dwVerdict = FRAME_GOOD;
  verdict->hr = S_OK;
  verdict->lWidth = 0;
  verdict->lHeight = 0;
  if (length > 0 && frame[0] == 0) {
    verdict->dwVerdict = FRAME_EMPTY;
    return;
  }
  if (length < 6 || FirstSegmentEnd(frame) > length) {
    verdict->dwVerdict = FRAME_SHORT;
    return;
  }
  if (FirstSegmentEnd(frame) > 100) {
    verdict->dwVerdict = FRAME_LONG_SEGMENT;
    return;
  }
  IBitmapImage* bitmap = nullptr;
  FrameInfo info = {0, 0, PixelFormatUndefined};
  verdict->hr = DecodeFrame(frame, length, &bitmap, &info);
  if (bitmap == nullptr) {
    verdict->dwVerdict = FRAME_DECODER_ERROR;
    return;
  }
  bitmap->Release();
  verdict->lWidth = info.lWidth;
  verdict->lHeight = info.lHeight;
  if (static_cast<DWORD>(info.lWidth) != width || static_cast<DWORD>(info.lHeight) != height) {
    verdict->dwVerdict = FRAME_WRONG_SIZE;
  } else {
    verdict->dwVerdict = FrameEnding(frame, length);
  }
}

const char* FrameVerdictText(DWORD verdict) {
  static const char* const kTexts[FRAME_VERDICTS] = {
      "good",          "empty",      "too short", "first segment too long",
      "decoder error", "wrong size", "truncated", "damaged",
  };
  return verdict < FRAME_VERDICTS ? kTexts[verdict] : "";
}

const char* FrameVerdictKey(DWORD verdict) {
  static const char* const kKeys[FRAME_VERDICTS] = {
      "good",          "empty",      "too_short", "first_segment_too_long",
      "decoder_error", "wrong_size", "truncated", "damaged",
  };
  return verdict < FRAME_VERDICTS ? kKeys[verdict] : "";
}

void DescribeFrameVerdict(const FrameVerdict* verdict, DWORD width, DWORD height, char* text, DWORD chars) {
  switch (verdict->dwVerdict) {
    case FRAME_EMPTY:
      snprintf(text, chars, "empty (first byte 0)");
      break;
    case FRAME_SHORT:
      snprintf(text, chars, "too short (shorter than its first segment)");
      break;
    case FRAME_LONG_SEGMENT:
      snprintf(text, chars, "first segment too long (ends past byte 100)");
      break;
    case FRAME_DECODER_ERROR:
      snprintf(text, chars, "decoder error 0x%08X", static_cast<unsigned>(verdict->hr));
      break;
    case FRAME_WRONG_SIZE:
      snprintf(text, chars, "wrong size: decodes to %ldx%ld, not %lux%lu", static_cast<long>(verdict->lWidth),
               static_cast<long>(verdict->lHeight), static_cast<unsigned long>(width),
               static_cast<unsigned long>(height));
      break;
    case FRAME_TRUNCATED:
      snprintf(text, chars, "truncated (its data ends before the end-of-image marker)");
      break;
    case FRAME_DAMAGED:
      snprintf(text, chars, "damaged (no marker segment where one belongs)");
      break;
    default:
      snprintf(text, chars, "good");
      break;
  }
}
