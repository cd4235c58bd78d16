// --list, --get and --set: the camera's formats, features and still sizes, and single features
// read and set from a script, named as users type them.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/feature_list.h"
#include "check/stats.h"
#include "platform/crt.h"
#include "platform/kernel.h"

// V4L2's names (as v4l2-ctl writes them) of the controls the V4L2 camera maps to features, in
// the order of its table, with older kernels' names where they differ.
struct V4l2Name {
  const char* pszName;
  DWORD dwFeature;
};
static const V4l2Name kV4l2Names[] = {
    {"auto_exposure", 2},
    {"exposure_auto", 2},
    {"exposure_dynamic_framerate", 3},
    {"exposure_auto_priority", 3},
    {"exposure_time_absolute", 4},
    {"exposure_absolute", 4},
    {"focus_absolute", 6},
    {"focus_relative", 7},
    {"iris_absolute", 8},
    {"iris_relative", 9},
    {"zoom_absolute", 10},
    {"zoom_continuous", 11},
    {"pan_absolute", 12},
    {"pan_speed", 13},
    {"focus_automatic_continuous", 16},
    {"focus_auto", 16},
    {"privacy", 17},
    {"brightness", 18},
    {"contrast", 19},
    {"hue", 20},
    {"saturation", 21},
    {"sharpness", 22},
    {"gamma", 23},
    {"white_balance_temperature", 24},
    {"blue_balance", 25},
    {"backlight_compensation", 26},
    {"gain", 27},
    {"power_line_frequency", 28},
    {"hue_automatic", 29},
    {"white_balance_automatic", 30},
    {"white_balance_temperature_auto", 30},
};

// The feature table's parenthesised parts, and V4L2's words for them.
static const char* const kParenthesised[][2] = {
    {"(abs)", "absolute"}, {"(rel)", "relative"}, {"(auto)", "auto"}};
#define ABSOLUTE_PART "_absolute"

// Features named in a refusal; past them, how many more.
#define FEATURES_SHOWN 4u

static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

static BOOL IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the n characters at text start with prefix, in any case.
static BOOL StartsWith(const char* text, size_t n, const char* prefix) {
  const size_t k = strlen(prefix);
  if (k > n) return FALSE;
  for (size_t i = 0; i < k; ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return FALSE;
  }
  return TRUE;
}

// name is text (in any case), or with start, text is the start of it. Empty text fits nothing.
static BOOL NameFits(const char* text, const char* name, BOOL start) {
  const size_t n = strlen(text);
  return n > 0 && (start || n == strlen(name)) && StartsWith(name, strlen(name), text);
}

struct ShortNameText {
  char* pszText;
  DWORD cchRoom;
  DWORD cchLength;
  BOOL fGap;  // a run of non-alphanumerics since the last character put
};

static void PutShortName(ShortNameText* out, char c) {
  if (out->fGap && out->cchLength > 0 && out->cchLength + 1 < out->cchRoom)
    out->pszText[out->cchLength++] = '_';
  out->fGap = FALSE;
  if (out->cchLength + 1 < out->cchRoom) out->pszText[out->cchLength++] = Lower(c);
  out->pszText[out->cchLength] = 0;
}

// The n characters at text as a short name (see MatchFeatureName), in short_name (chars of room).
static void ShortName(const char* text, size_t n, char* short_name, DWORD chars) {
  ShortNameText out = {short_name, chars, 0, FALSE};
  short_name[0] = 0;
  for (size_t i = 0; i < n;) {
    const char* word = nullptr;
    for (const auto& part : kParenthesised) {
      if (word == nullptr && StartsWith(text + i, n - i, part[0])) {
        word = part[1];
        i += strlen(part[0]);
      }
    }
    if (word == nullptr) {
      if (IsAlphanumeric(text[i])) {
        PutShortName(&out, text[i]);
      } else {
        out.fGap = TRUE;
      }
      ++i;
      continue;
    }
    out.fGap = TRUE;
    for (const char* c = word; *c != 0; ++c) PutShortName(&out, *c);
    out.fGap = TRUE;
  }
}

// Whether the feature id has a name that given (or its short name) is, or with start, starts.
static BOOL FeatureFits(DWORD id, const char* given, const char* given_short, BOOL start) {
  char name[48], short_name[FEATURE_MATCH_CHARS];
  FeatureText(id, name, sizeof name);
  if (NameFits(given, name, start)) return TRUE;
  ShortName(name, strlen(name), short_name, sizeof short_name);
  if (NameFits(given_short, short_name, start)) return TRUE;
  const size_t n = strlen(short_name), k = strlen(ABSOLUTE_PART);
  if (n > k && strcmp(short_name + n - k, ABSOLUTE_PART) == 0) {
    short_name[n - k] = 0;
    if (NameFits(given_short, short_name, start)) return TRUE;
  }
  for (const V4l2Name& v : kV4l2Names) {
    if (v.dwFeature == id && NameFits(given_short, v.pszName, start)) return TRUE;
  }
  return FALSE;
}

// The features given fits (whole names, or with start their starts), in ids. Returns how many.
static DWORD FittingFeatures(const char* given, BOOL start, DWORD* ids) {
  char given_short[FEATURE_MATCH_CHARS];
  ShortName(given, strlen(given), given_short, sizeof given_short);
  DWORD count = 0;
  for (DWORD id = 0; id < FEATURE_NAME_COUNT; ++id) {
    if (FeatureFits(id, given, given_short, start)) ids[count++] = id;
  }
  return count;
}

void MatchFeatureName(const char* name, DWORD chars, FeatureMatch* match) {
  memset(match, 0, sizeof *match);
  if (chars == 0 || chars >= FEATURE_MATCH_CHARS) return;
  char given[FEATURE_MATCH_CHARS];
  memcpy(given, name, chars);
  given[chars] = 0;
  char* end = nullptr;
  const unsigned long number = strtoul(given, &end, 10);
  if (given[0] >= '0' && given[0] <= '9' && *end == 0) {
    match->ids[0] = static_cast<DWORD>(number);
    match->nIds = 1;
    return;
  }
  match->nIds = FittingFeatures(given, FALSE, match->ids);
  if (match->nIds == 0) match->nIds = FittingFeatures(given, TRUE, match->ids);
  for (DWORD n = chars - 1; match->nIds == 0 && match->nNear == 0 && n >= FEATURE_NEAR_CHARS; --n) {
    given[n] = 0;
    match->nNear = FittingFeatures(given, TRUE, match->ids);
  }
}

// Appends "A (10), B (11) or C (12)" to text, past FEATURES_SHOWN "..., D (13) or 3 more".
static void AppendFeatures(const DWORD* ids, DWORD count, char* text, DWORD chars) {
  const DWORD shown = count < FEATURES_SHOWN ? count : FEATURES_SHOWN;
  for (DWORD i = 0; i < shown; ++i) {
    char name[48];
    FeatureText(ids[i], name, sizeof name);
    const size_t at = strlen(text);
    const char* joint = i == 0 ? "" : (i + 1 == count ? " or " : ", ");
    snprintf(text + at, chars - at, "%s%s (%lu)", joint, name, static_cast<unsigned long>(ids[i]));
  }
  const size_t at = strlen(text);
  if (count > shown)
    snprintf(text + at, chars - at, " or %lu more", static_cast<unsigned long>(count - shown));
}

// The feature id a --get or --set names; FALSE after one line on standard error when it names
// none, or several.
static BOOL ResolveFeature(const FeatureCommand* control, DWORD* id) {
  FeatureMatch match;
  MatchFeatureName(control->pszFeature, control->cchFeature, &match);
  if (match.nIds == 1) {
    *id = match.ids[0];
    return TRUE;
  }
  const int length = static_cast<int>(control->cchFeature);
  char line[512];
  if (match.nIds > 1) {
    snprintf(line, sizeof line, "feature \"%.*s\" is ambiguous: ", length, control->pszFeature);
    AppendFeatures(match.ids, match.nIds, line, sizeof line);
  } else if (match.nNear > 0) {
    snprintf(line, sizeof line, "no feature \"%.*s\"; did you mean ", length, control->pszFeature);
    AppendFeatures(match.ids, match.nNear, line, sizeof line);
    const size_t at = strlen(line);
    snprintf(line + at, sizeof line - at, "?");
  } else {
    snprintf(line, sizeof line,
             "no feature \"%.*s\" (a name --list shows, a V4L2 control name, the start of one, or an id)",
             length, control->pszFeature);
  }
  fprintf(stderr, "ocularo-check: %s\n", line);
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

// Resolves every name (the refusals on standard error), named[i] telling which did. Returns how
// many were refused.
static DWORD ResolveFeatures(const CheckOptions* options, DWORD* ids, BOOL* named) {
  DWORD refused = 0;
  for (DWORD i = 0; i < options->nFeatureCommands; ++i) {
    named[i] = ResolveFeature(&options->featureCommands[i], &ids[i]);
    if (!named[i]) ++refused;
  }
  return refused;
}

int RunFeatureCommands(const CheckOptions* options) {
  DWORD ids[CHECK_MAX_FEATURE_COMMANDS];
  BOOL named[CHECK_MAX_FEATURE_COMMANDS];
  const DWORD refused = ResolveFeatures(options, ids, named);
  if (!options->fList && refused == options->nFeatureCommands) return CHECK_EXIT_USAGE;
  CameraDevice* dev = OpenCamera(options->szDevice);
  if (dev == nullptr) {
    char error[64];
    ErrorText(static_cast<LONG>(GetLastError()), error, sizeof error);
    printf("opening %s failed: %s\n", options->szDeviceText, error);
    return refused > 0 ? CHECK_EXIT_USAGE : CHECK_EXIT_NO_CAMERA;
  }
  if (options->fList) {
    ListFormats(dev);
    ListFeatures(dev);
    ListStills(dev);
  }
  BOOL all = TRUE;
  for (DWORD i = 0; i < options->nFeatureCommands; ++i) {
    if (named[i] && !RunFeatureCommand(dev, &options->featureCommands[i], ids[i])) all = FALSE;
  }
  CloseCamera(dev);
  if (refused > 0) return CHECK_EXIT_USAGE;
  return all ? CHECK_EXIT_PASSED : CHECK_EXIT_FAILED;
}
