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

BOOL FrameHasEnd(const BYTE* frame, DWORD length) {
  if (length < 4 || frame[0] != 0xFF || frame[1] != 0xD8) return FALSE;
  DWORD p = 2;
  BOOL scanned = FALSE;
  while (p + 1 < length) {
    if (frame[p] != 0xFF) return FALSE;
    const BYTE marker = frame[p + 1];
    if (marker == 0xFF) {  // a fill byte
      ++p;
      continue;
    }
    if (marker == 0xD9) return scanned;
    if (marker == 0xD8) return FALSE;
    if (StandsAlone(marker)) {
      p += 2;
      continue;
    }
    if (p + 3 >= length) return FALSE;
    const DWORD segment = (static_cast<DWORD>(frame[p + 2]) << 8) | frame[p + 3];
    if (segment < 2 || p + 2 + segment > length) return FALSE;
    p += 2 + segment;
    if (marker == 0xDA) {
      scanned = TRUE;
      p = SkipScanData(frame, length, p);
    }
  }
  return FALSE;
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
  } else if (!FrameHasEnd(frame, length)) {
    verdict->dwVerdict = FRAME_TRUNCATED;
  }
}

const char* FrameVerdictText(DWORD verdict) {
  static const char* const kTexts[FRAME_VERDICTS] = {
      "good", "empty", "too short", "first segment too long", "decoder error", "wrong size", "truncated",
  };
  return verdict < FRAME_VERDICTS ? kTexts[verdict] : "";
}

const char* FrameVerdictKey(DWORD verdict) {
  static const char* const kKeys[FRAME_VERDICTS] = {
      "good", "empty", "too_short", "first_segment_too_long", "decoder_error", "wrong_size", "truncated",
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
      snprintf(text, chars, "truncated (no end-of-image marker)");
      break;
    default:
      snprintf(text, chars, "good");
      break;
  }
}
