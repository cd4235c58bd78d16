// Stills: the still sizes are listed in whole records, and each still size yields a still that,
// completed as the program completes it into its file image, decodes to that size.

#include <cstdio>
#include <cstring>

#include "check/check.h"
#include "check/frames.h"
#include "check/report.h"
#include "pipeline/imaging_factory.h"
#include "platform/kernel.h"

// The still-format request by hand, for the length of its reply. Returns the status.
static LONG StillReplyLength(CheckRun* run, DWORD* returned) {
  FrameFormat records[CHECK_MAX_FORMATS];
  DWORD which = 1;
  *returned = 0;
  if (!DeviceIoControl(run->pCamera->hDriver, CAMREQ_STILL_FORMATS, &which, sizeof which, records,
                       sizeof records, returned, nullptr)) {
    return static_cast<LONG>(GetLastError());
  }
  return 0;
}

// Lists the still sizes as the still dialog reads them; FALSE when there are none to try.
static BOOL CheckStillFormats(CheckRun* run, FrameFormat* stills, DWORD* count) {
  *count = CHECK_MAX_FORMATS;
  LONG status = GetStillFormats(run->pCamera, stills, count);
  char error[64];
  ErrorText(status, error, sizeof error);
  if (status == ERROR_NOT_SUPPORTED || (status == 0 && *count == 0)) {
    ReportCheck(run->pReport, AREA_STILLS, "still formats", CHECK_NOT_SUPPORTED, "%s",
                status == 0 ? "no still sizes" : error);
    return FALSE;
  }
  if (status != 0) {
    ReportCheck(run->pReport, AREA_STILLS, "still formats", CHECK_FAIL, "the request failed: %s", error);
    return FALSE;
  }
  for (DWORD i = 0; i < *count; ++i) {
    if (stills[i].dwWidth == 0 || stills[i].dwHeight == 0) {
      ReportCheck(run->pReport, AREA_STILLS, "still formats", CHECK_FAIL, "still %lu is %lux%lu",
                  static_cast<unsigned long>(i + 1), static_cast<unsigned long>(stills[i].dwWidth),
                  static_cast<unsigned long>(stills[i].dwHeight));
      return FALSE;
    }
  }
  DWORD returned = 0;
  if (StillReplyLength(run, &returned) == 0 && returned % sizeof(FrameFormat) != 0) {
    ReportCheck(run->pReport, AREA_STILLS, "still formats", CHECK_WARN,
                "a reply of %lu bytes is not whole records", static_cast<unsigned long>(returned));
  } else {
    ReportCheck(run->pReport, AREA_STILLS, "still formats", CHECK_OK, nullptr);
  }
  return TRUE;
}

static void CheckStill(CheckRun* run, const FrameFormat* still, DWORD index) {
  char name[CHECK_NAME_CHARS];
  snprintf(name, sizeof name, "still %lux%lu", static_cast<unsigned long>(still->dwWidth),
           static_cast<unsigned long>(still->dwHeight));
  ReportProgress(run->pReport, "%s", name);
  BYTE* image = nullptr;
  DWORD size = 0;
  LONG status = GetStillImage(run->pCamera, 1, index, &image, &size);
  if (status != 0 || size == 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    if (status != 0) {
      ReportCheck(run->pReport, AREA_STILLS, name, CHECK_FAIL, "the still request failed: %s", error);
    } else {
      ReportCheck(run->pReport, AREA_STILLS, name, CHECK_FAIL, "an empty still");
    }
  } else {
    FrameVerdict verdict;
    InspectFrame(image, size, still->dwWidth, still->dwHeight, &verdict);
    char what[128];
    DescribeFrameVerdict(&verdict, still->dwWidth, still->dwHeight, what, sizeof what);
    ReportCheck(run->pReport, AREA_STILLS, name, verdict.dwVerdict == FRAME_GOOD ? CHECK_OK : CHECK_FAIL,
                "%s", verdict.dwVerdict == FRAME_GOOD ? "" : what);
  }
  if (image != nullptr) LocalFree(image);
}

void CheckStills(CheckRun* run) {
  FrameFormat stills[CHECK_MAX_FORMATS];
  memset(stills, 0, sizeof stills);
  DWORD count = 0;
  if (!CheckStillFormats(run, stills, &count)) return;
  // The file image of a still is the program's head and the still after its first segment:
  // exactly what the decode path builds from it, so decoding the still decodes the file.
  InitImaging(nullptr);
  for (DWORD i = 0; i < count; ++i) CheckStill(run, &stills[i], i + 1);
}
