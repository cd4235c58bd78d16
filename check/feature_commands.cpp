// --list, --get and --set: the camera's formats, features and still sizes, and single features
// read and set from a script.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/feature_list.h"
#include "check/stats.h"
#include "platform/crt.h"
#include "platform/kernel.h"

#define CONTROL_NAME_CHARS 64u

// The feature id a --get or --set names: a decimal id, or a name of the feature table in any
// case. FALSE when it names none.
static BOOL ResolveFeature(const FeatureCommand* control, DWORD* id) {
  if (control->cchFeature >= CONTROL_NAME_CHARS) return FALSE;
  char text[CONTROL_NAME_CHARS];
  memcpy(text, control->pszFeature, control->cchFeature);
  text[control->cchFeature] = 0;
  char* end = nullptr;
  unsigned long number = strtoul(text, &end, 10);
  if (text[0] >= '0' && text[0] <= '9' && *end == 0) {
    *id = static_cast<DWORD>(number);
    return TRUE;
  }
  WCHAR wide[CONTROL_NAME_CHARS];
  for (DWORD i = 0; i <= control->cchFeature; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  const int length = static_cast<int>(control->cchFeature);
  for (DWORD i = 0; i < FEATURE_NAME_COUNT; ++i) {
    if (lstrlenW(FeatureNames[i]) == length && _wcsnicmp(wide, FeatureNames[i], length) == 0) {
      *id = i;
      return TRUE;
    }
  }
  return FALSE;
}

static void ListFormats(CameraDevice* dev) {
  FrameFormat formats[CHECK_MAX_FORMATS];
  DWORD count = CHECK_MAX_FORMATS;
  GetVideoFormats(dev, formats, &count);
  printf("Frame sizes:\n");
  for (DWORD i = 0; i < count; ++i) {
    const FrameFormat* f = &formats[i];
    printf("\t%lu: %lux%lu %s,", static_cast<unsigned long>(i + 1), static_cast<unsigned long>(f->dwWidth),
           static_cast<unsigned long>(f->dwHeight),
           f->wFormatType == FRAME_FORMAT_MJPEG ? "Motion-JPEG" : "other");
    const DWORD n = f->nIntervals < FRAME_FORMAT_MAX_INTERVALS ? f->nIntervals : FRAME_FORMAT_MAX_INTERVALS;
    for (DWORD k = 0; k < n; ++k) {
      char fps[32];
      FormatFps(IntervalFps(f->dwIntervals[k]), fps, sizeof fps);
      printf(" %s", fps);
    }
    printf(" fps\n");
  }
}

static void ListFeatures(CameraDevice* dev) {
  FeatureList* list = nullptr;
  DWORD size = 0;
  const char* step = nullptr;
  char error[64];
  LONG status = ReadFeatureList(dev, &list, &size, &step);
  printf("Features:\n");
  if (status != 0) {
    ErrorText(status, error, sizeof error);
    printf("\t%s failed: %s\n", step, error);
    return;
  }
  for (DWORD i = 0; i < list->nCount; ++i) {
    const FeatureEntry* e = &list->entries[i];
    char name[48];
    FeatureText(e->dwFeature, name, sizeof name);
    LONG value = 0;
    status = (e->dwFlags & FEATURE_FLAG_ERROR) ? e->lMin : GetFeatureValue(dev, e->dwFeature, &value);
    ErrorText(status, error, sizeof error);
    if (e->dwFlags & FEATURE_FLAG_ERROR) {
      printf("\t%lu %s: in error (%s)\n", static_cast<unsigned long>(e->dwFeature), name, error);
    } else if (status != 0) {
      printf("\t%lu %s: %ld to %ld, reading it failed: %s\n", static_cast<unsigned long>(e->dwFeature), name,
             static_cast<long>(e->lMin), static_cast<long>(e->lMax), error);
    } else {
      printf("\t%lu %s: %ld to %ld, now %ld\n", static_cast<unsigned long>(e->dwFeature), name,
             static_cast<long>(e->lMin), static_cast<long>(e->lMax), static_cast<long>(value));
    }
  }
  LocalFree(list);
}

static void ListStills(CameraDevice* dev) {
  FrameFormat stills[CHECK_MAX_FORMATS];
  DWORD count = CHECK_MAX_FORMATS;
  LONG status = GetStillFormats(dev, stills, &count);
  printf("Still sizes:\n");
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    printf("\treading them failed: %s\n", error);
    return;
  }
  for (DWORD i = 0; i < count; ++i) {
    printf("\t%lu: %lux%lu\n", static_cast<unsigned long>(i + 1),
           static_cast<unsigned long>(stills[i].dwWidth), static_cast<unsigned long>(stills[i].dwHeight));
  }
}

// One --get or --set. TRUE when the value could be read (and, for a set, reads what was asked).
static BOOL RunFeatureCommand(CameraDevice* dev, const FeatureCommand* control, DWORD id) {
  char name[48], error[64];
  FeatureText(id, name, sizeof name);
  LONG status = control->fSet ? SetFeatureValue(dev, id, control->lValue) : 0;
  LONG value = 0;
  if (status != 0) {
    ErrorText(status, error, sizeof error);
    printf("%s (%lu): setting %ld failed: %s\n", name, static_cast<unsigned long>(id),
           static_cast<long>(control->lValue), error);
    return FALSE;
  }
  status = GetFeatureValue(dev, id, &value);
  if (status != 0) {
    ErrorText(status, error, sizeof error);
    printf("%s (%lu): reading it failed: %s\n", name, static_cast<unsigned long>(id), error);
    return FALSE;
  }
  if (!control->fSet) {
    printf("%s (%lu): %ld\n", name, static_cast<unsigned long>(id), static_cast<long>(value));
    return TRUE;
  }
  printf("%s (%lu): set %ld, reads %ld\n", name, static_cast<unsigned long>(id),
         static_cast<long>(control->lValue), static_cast<long>(value));
  return value == control->lValue;
}

int RunFeatureCommands(const CheckOptions* options) {
  DWORD ids[CHECK_MAX_FEATURE_COMMANDS];
  for (DWORD i = 0; i < options->nFeatureCommands; ++i) {
    if (!ResolveFeature(&options->featureCommands[i], &ids[i])) {
      fprintf(stderr, "ocularo-check: no feature \"%.*s\" (a name of the feature table, or an id)\n",
              static_cast<int>(options->featureCommands[i].cchFeature),
              options->featureCommands[i].pszFeature);
      return CHECK_EXIT_USAGE;
    }
  }
  CameraDevice* dev = OpenCamera(options->szDevice);
  if (dev == nullptr) {
    char error[64];
    ErrorText(static_cast<LONG>(GetLastError()), error, sizeof error);
    printf("opening %s failed: %s\n", options->szDeviceText, error);
    return CHECK_EXIT_FAILED;
  }
  if (options->fList) {
    ListFormats(dev);
    ListFeatures(dev);
    ListStills(dev);
  }
  BOOL all = TRUE;
  for (DWORD i = 0; i < options->nFeatureCommands; ++i) {
    if (!RunFeatureCommand(dev, &options->featureCommands[i], ids[i])) all = FALSE;
  }
  CloseCamera(dev);
  return all ? CHECK_EXIT_PASSED : CHECK_EXIT_FAILED;
}
