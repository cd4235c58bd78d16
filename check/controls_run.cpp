// --save-controls and --load-controls against the camera: every feature's value read into the
// file; the file's values set in its order, each read back and judged.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check/controls_file.h"
#include "check/feature_list.h"
#include "check/report.h"
#include "platform/kernel.h"

#define CONTROLS_FILE_LIMIT (1u << 20)  // a saved file is a few kilobytes

// How one control of the file fared.
#define LOAD_AS_ASKED 0
#define LOAD_ROUNDED 1    // reads another value than asked, and than before
#define LOAD_UNCHANGED 2  // reads the value it had before, not the one asked
#define LOAD_REFUSED 3
#define LOAD_NOT_READ 4  // set, but reading it back failed
#define LOAD_MISSING 5   // the camera has no such feature
#define LOAD_OUTCOMES 6
#define LOAD_TRY_AGAIN LOAD_OUTCOMES  // refused as access denied: perhaps governed by a later control

static const char* const kLoadWords[LOAD_OUTCOMES] = {"as asked", "rounded",       "unchanged",
                                                      "refused",  "not read back", "not on this camera"};

static CameraDevice* OpenForControls(const CheckOptions* options) {
  CameraDevice* dev = OpenCamera(options->szDevice);
  if (dev == nullptr) {
    char error[64];
    ErrorText(static_cast<LONG>(GetLastError()), error, sizeof error);
    printf("opening %s failed: %s\n", options->szDeviceText, error);
  }
  return dev;
}

// The feature list, or nullptr after a line saying why it cannot be read.
static FeatureList* ListForControls(CameraDevice* dev) {
  FeatureList* list = nullptr;
  DWORD size = 0;
  const char* step = nullptr;
  const LONG status = ReadFeatureList(dev, &list, &size, &step);
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    printf("reading the feature list failed: %s failed: %s\n", step, error);
  }
  return list;
}

// Why entry index is not saved ("in error (...)", "write-only", "disabled"); nullptr when it is
// to be read.
static const char* NotSaved(CameraDevice* dev, const FeatureList* list, DWORD index, char* text,
                            DWORD chars) {
  const FeatureEntry* e = &list->entries[index];
  if (e->dwFlags & FEATURE_FLAG_ERROR) {
    char error[64];
    ErrorText(e->lMin, error, sizeof error);
    snprintf(text, chars, "in error (%s)", error);
    return text;
  }
  FeatureDetails details;
  if (!ReadFeatureDetails(dev, list, index, &details)) return nullptr;
  if (details.dwFlags & FEATURE_DETAIL_WRITE_ONLY) return "write-only";
  if (details.dwFlags & FEATURE_DETAIL_DISABLED) return "disabled";
  return nullptr;
}

// Reads every feature into controls. FALSE when one that should read could not be.
static BOOL ReadControls(CameraDevice* dev, const FeatureList* list, SavedControl* controls, DWORD* count) {
  BOOL all = TRUE;
  *count = 0;
  for (DWORD i = 0; i < list->nCount && *count < CONTROLS_MAX; ++i) {
    const DWORD id = list->entries[i].dwFeature;
    char name[48], why[96], error[64];
    FeatureText(id, name, sizeof name);
    LONG value = 0;
    const char* skipped = NotSaved(dev, list, i, why, sizeof why);
    const LONG status = skipped != nullptr ? 0 : GetFeatureValue(dev, id, &value);
    if (skipped != nullptr) {
      printf("%s (%lu): not saved: %s\n", name, static_cast<unsigned long>(id), skipped);
    } else if (status != 0) {
      ErrorText(status, error, sizeof error);
      printf("%s (%lu): not saved: reading it failed: %s\n", name, static_cast<unsigned long>(id), error);
      all = FALSE;
    } else {
      printf("%s (%lu): %ld\n", name, static_cast<unsigned long>(id), static_cast<long>(value));
      controls[(*count)++] = {id, value};
    }
  }
  return all;
}

int SaveControls(const CheckOptions* options, const char* camera) {
  CameraDevice* dev = OpenForControls(options);
  if (dev == nullptr) return CHECK_EXIT_NO_CAMERA;
  FeatureList* list = ListForControls(dev);
  if (list == nullptr) {
    CloseCamera(dev);
    return CHECK_EXIT_FAILED;
  }
  SavedControl* controls = static_cast<SavedControl*>(LocalAlloc(LPTR, CONTROLS_MAX * sizeof(SavedControl)));
  DWORD count = 0;
  const BOOL all = controls != nullptr && ReadControls(dev, list, controls, &count);
  LocalFree(list);
  CloseCamera(dev);
  int exit_code = all ? CHECK_EXIT_PASSED : CHECK_EXIT_FAILED;
  if (controls == nullptr) {
    printf("no memory for the controls\n");
  } else if (!WriteControlsFile(options->pszSaveControls, options->szDeviceText, camera, controls, count)) {
    exit_code = CHECK_EXIT_USAGE;
  } else {
    printf("Saved %lu controls to %s\n", static_cast<unsigned long>(count), options->pszSaveControls);
  }
  if (controls != nullptr) LocalFree(controls);
  return exit_code;
}

// The file's text, whole, into a local block (NUL after it). nullptr with the reason.
static char* ReadText(const char* path, DWORD* length, char* problem, DWORD chars) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) {
    snprintf(problem, chars, "%s", strerror(errno));
    return nullptr;
  }
  char* text = static_cast<char*>(LocalAlloc(LMEM_FIXED, CONTROLS_FILE_LIMIT + 1));
  const size_t n = text != nullptr ? fread(text, 1, CONTROLS_FILE_LIMIT + 1, in) : 0;
  const BOOL failed = ferror(in) != 0;
  fclose(in);
  if (text == nullptr || failed || n > CONTROLS_FILE_LIMIT) {
    snprintf(problem, chars, "%s",
             text == nullptr ? "no memory to read it"
             : failed        ? "cannot read it"
                             : "too long");
    if (text != nullptr) LocalFree(text);
    return nullptr;
  }
  text[n] = 0;
  *length = static_cast<DWORD>(n);
  return text;
}

// The file's controls; FALSE after one line on standard error naming the file and the problem.
static BOOL ReadControlsFile(const char* path, SavedControl* controls, DWORD* count) {
  char problem[CONTROLS_PROBLEM_CHARS];
  DWORD length = 0;
  char* text = ReadText(path, &length, problem, sizeof problem);
  BOOL read = text != nullptr &&
              ParseControlsText(text, length, controls, CONTROLS_MAX, count, problem, sizeof problem);
  if (text != nullptr) LocalFree(text);
  if (!read) fprintf(stderr, "ocularo-check: --load-controls %s: %s\n", path, problem);
  return read;
}

static BOOL Listed(const FeatureList* list, DWORD id) {
  for (DWORD i = 0; i < list->nCount; ++i) {
    if (list->entries[i].dwFeature == id) return TRUE;
  }
  return FALSE;
}

// Sets one control and reads it back, and says how it went. A set refused as access denied is
// LOAD_TRY_AGAIN (nothing said) while again is TRUE.
static DWORD LoadControl(CameraDevice* dev, const FeatureList* list, const SavedControl* control,
                         BOOL again) {
  char name[48], error[64];
  FeatureText(control->dwFeature, name, sizeof name);
  const unsigned long id = control->dwFeature;
  const long asked = control->lValue;
  if (!Listed(list, control->dwFeature)) {
    printf("%s (%lu): not on this camera\n", name, id);
    return LOAD_MISSING;
  }
  LONG before = 0;
  const BOOL known = GetFeatureValue(dev, control->dwFeature, &before) == 0;
  LONG status = SetFeatureValue(dev, control->dwFeature, control->lValue);
  if (status == ERROR_ACCESS_DENIED && again) return LOAD_TRY_AGAIN;
  if (status != 0) {
    ErrorText(status, error, sizeof error);
    printf("%s (%lu): setting %ld refused: %s%s\n", name, id, asked, error,
           status == ERROR_ACCESS_DENIED ? " (also once the others were set)" : "");
    return LOAD_REFUSED;
  }
  LONG value = 0;
  status = GetFeatureValue(dev, control->dwFeature, &value);
  if (status != 0) {
    ErrorText(status, error, sizeof error);
    printf("%s (%lu): set %ld, reading it back failed: %s\n", name, id, asked, error);
    return LOAD_NOT_READ;
  }
  const DWORD outcome = value == control->lValue   ? LOAD_AS_ASKED
                        : known && value == before ? LOAD_UNCHANGED
                                                   : LOAD_ROUNDED;
  const char* note = outcome == LOAD_ROUNDED     ? " (rounded by the device)"
                     : outcome == LOAD_UNCHANGED ? " (unchanged)"
                                                 : "";
  printf("%s (%lu): set %ld, reads %ld%s\n", name, id, asked, static_cast<long>(value), note);
  return outcome;
}

// "Loaded 18 controls from FILE: 16 as asked, 1 rounded, 1 refused".
static void PrintLoaded(const char* path, DWORD count, const DWORD outcomes[LOAD_OUTCOMES]) {
  printf("Loaded %lu controls from %s: %lu as asked", static_cast<unsigned long>(count), path,
         static_cast<unsigned long>(outcomes[LOAD_AS_ASKED]));
  for (DWORD k = LOAD_AS_ASKED + 1; k < LOAD_OUTCOMES; ++k) {
    if (outcomes[k] != 0) printf(", %lu %s", static_cast<unsigned long>(outcomes[k]), kLoadWords[k]);
  }
  printf("\n");
}

// The controls in order; those refused as access denied once more after the rest, since a
// control set later (an automatic mode switched off) may be what governs them.
static void LoadInOrder(CameraDevice* dev, const FeatureList* list, const SavedControl* controls, DWORD count,
                        DWORD outcomes[LOAD_OUTCOMES]) {
  BYTE* later = static_cast<BYTE*>(LocalAlloc(LPTR, count + 1));
  for (DWORD i = 0; i < count; ++i) {
    const DWORD outcome = LoadControl(dev, list, &controls[i], later != nullptr);
    if (outcome == LOAD_TRY_AGAIN) {
      later[i] = 1;
    } else {
      ++outcomes[outcome];
    }
  }
  for (DWORD i = 0; later != nullptr && i < count; ++i) {
    if (later[i]) ++outcomes[LoadControl(dev, list, &controls[i], FALSE)];
  }
  if (later != nullptr) LocalFree(later);
}

int LoadControls(const CheckOptions* options) {
  SavedControl* controls = static_cast<SavedControl*>(LocalAlloc(LPTR, CONTROLS_MAX * sizeof(SavedControl)));
  DWORD count = 0;
  if (controls == nullptr || !ReadControlsFile(options->pszLoadControls, controls, &count)) {
    if (controls != nullptr) LocalFree(controls);
    return CHECK_EXIT_USAGE;
  }
  CameraDevice* dev = OpenForControls(options);
  if (dev == nullptr) {
    LocalFree(controls);
    return CHECK_EXIT_NO_CAMERA;
  }
  FeatureList* list = ListForControls(dev);
  DWORD outcomes[LOAD_OUTCOMES] = {};
  if (list != nullptr) {
    LoadInOrder(dev, list, controls, count, outcomes);
    PrintLoaded(options->pszLoadControls, count, outcomes);
    LocalFree(list);
  }
  CloseCamera(dev);
  LocalFree(controls);
  return list != nullptr && outcomes[LOAD_AS_ASKED] == count ? CHECK_EXIT_PASSED : CHECK_EXIT_FAILED;
}
