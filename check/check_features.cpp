// Features: the list parses; for each feature, its current value lies in its range ("value"), a
// set of the minimum, the maximum and a middle value reads back what was set, or a value the
// device rounded to, as a WARN ("set"), a value outside the range is refused and leaves the
// feature as it was ("out of range"); at the end every feature is set back to its first value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/feature_list.h"
#include "check/names.h"
#include "platform/kernel.h"

// Exercises the camera's feature controls and turns what the driver does into report lines.
// CheckFeatures drives the run: ReadList fetches the list, ListProblem judges it as a whole, and a
// list that fails ends the area before any feature is written. Each sound entry then passes
// through CheckValue, CheckSets and CheckOutOfRange in that order, because the first of these
// saves the value that the other two go on to disturb. Restore runs once after the last entry,
// working from the saved values and the flags that say which of them were really read.
static void FeatureCheck(CheckRun* run, const FeatureEntry* entry, const char* what, DWORD outcome,
                         const char* reason) {
  char feature[48], name[CHECK_NAME_CHARS];
  FeatureText(entry->dwFeature, feature, sizeof feature);
  snprintf(name, sizeof name, "feature %s %s", feature, what);
  // The reason travels as an argument of "%s" and not as the format itself, so a percent sign
  // inside it is printed as it stands.
  ReportCheck(run->pReport, AREA_FEATURES, name, outcome, "%s", reason);
}

// Builds the sentence from the operation, the value asked for and the worded status; with what "a
// set of" and value 12 it begins "a set of 12 failed:".
static void Failed(char* reason, DWORD chars, const char* what, LONG value, LONG status) {
  char error[64];
  ErrorText(status, error, sizeof error);
  snprintf(reason, chars, "%s %ld failed: %s", what, static_cast<long>(value), error);
}

// Reads the list; nullptr after a report.
static FeatureList* ReadList(CheckRun* run) {
  FeatureList* list = nullptr;
  DWORD size = 0;
  const char* step = nullptr;
  const LONG status = ReadFeatureList(run->pCamera, &list, &size, &step);
  if (status == 0) return list;
  char error[64];
  ErrorText(status, error, sizeof error);
  // A camera that does not offer the list gets its own outcome here, so it is kept apart from the
  // failures below.
  if (status == ERROR_NOT_SUPPORTED) {
    ReportCheck(run->pReport, AREA_FEATURES, "feature list", CHECK_NOT_SUPPORTED, "%s: %s", step, error);
  } else if (status == FEATURE_LIST_ODD) {
    // Whole lists are 4, 20, 36, 52 bytes and so on; 30 bytes, for example, would end in the
    // middle of the second entry.
    ReportCheck(run->pReport, AREA_FEATURES, "feature list", CHECK_FAIL,
                "a list of %lu bytes is not 4 + 16 per entry", static_cast<unsigned long>(size));
  } else if (status == FEATURE_LIST_TORN) {
    ReportCheck(run->pReport, AREA_FEATURES, "feature list", CHECK_FAIL,
                "the list of %lu bytes does not hold the count of entries it gives",
                static_cast<unsigned long>(size));
  } else {
    ReportCheck(run->pReport, AREA_FEATURES, "feature list", CHECK_FAIL, "%s failed: %s", step, error);
  }
  return nullptr;
}

// The first problem with the entries, or FALSE.
static BOOL ListProblem(const FeatureList* list, char* reason, DWORD chars, DWORD* outcome) {
  char feature[48];
  for (DWORD i = 0; i < list->nCount; ++i) {
    const FeatureEntry* e = &list->entries[i];
    FeatureText(e->dwFeature, feature, sizeof feature);
    for (DWORD j = 0; j < i; ++j) {
      // Two entries with one id would spoil the restore: the second would save the value left
      // behind by the sets made for the first. That is why a duplicate fails the list before
      // anything is set.
      if (list->entries[j].dwFeature == e->dwFeature) {
        snprintf(reason, chars, "feature id %lu is listed twice", static_cast<unsigned long>(e->dwFeature));
        *outcome = CHECK_FAIL;
        return TRUE;
      }
    }
    // An entry in error is exempt because its lMin holds an error number and not a bound.
    if (!(e->dwFlags & FEATURE_FLAG_ERROR) && e->lMin > e->lMax) {
      snprintf(reason, chars, "%s: minimum %ld above maximum %ld", feature, static_cast<long>(e->lMin),
               static_cast<long>(e->lMax));
      *outcome = CHECK_FAIL;
      return TRUE;
    }
  }
  // A second pass, so that a nameless id, which is only a warning, cannot hide a duplicate or a
  // reversed range further down the list.
  for (DWORD i = 0; i < list->nCount; ++i) {
    if (list->entries[i].dwFeature >= FEATURE_NAME_COUNT) {
      snprintf(reason, chars, "feature id %lu has no name in the program's table",
               static_cast<unsigned long>(list->entries[i].dwFeature));
      *outcome = CHECK_WARN;
      return TRUE;
    }
  }
  return FALSE;
}

// Returns whether the value could be read, not whether it was good. With a range of 0 to 100 and a
// current value of 120 the check fails, yet the result is TRUE: 120 is still the value to put
// back, and the set checks still run.
static BOOL CheckValue(CheckRun* run, const FeatureEntry* e, LONG* value) {
  char reason[CHECK_REASON_CHARS];
  LONG status = GetFeatureValue(run->pCamera, e->dwFeature, value);
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    snprintf(reason, sizeof reason, "reading it failed: %s", error);
    FeatureCheck(run, e, "value", CHECK_FAIL, reason);
    return FALSE;
  }
  if (*value < e->lMin || *value > e->lMax) {
    snprintf(reason, sizeof reason, "the current value %ld lies outside %ld to %ld",
             static_cast<long>(*value), static_cast<long>(e->lMin), static_cast<long>(e->lMax));
    FeatureCheck(run, e, "value", CHECK_FAIL, reason);
    return TRUE;
  }
  FeatureCheck(run, e, "value", CHECK_OK, "");
  return TRUE;
}

// Sets one value and reads it back: OK, WARN when it came nearer (rounded), FAIL otherwise.
static DWORD SetAndRead(CheckRun* run, const FeatureEntry* e, LONG asked, char* reason, DWORD chars) {
  LONG before = 0, after = 0;
  // The value before the set is needed later to tell a rounded set from an ignored one.
  LONG status = GetFeatureValue(run->pCamera, e->dwFeature, &before);
  if (status == 0) status = SetFeatureValue(run->pCamera, e->dwFeature, asked);
  if (status != 0) {
    Failed(reason, chars, "a set of", asked, status);
    return CHECK_FAIL;
  }
  status = GetFeatureValue(run->pCamera, e->dwFeature, &after);
  if (status != 0) {
    Failed(reason, chars, "reading back a set of", asked, status);
    return CHECK_FAIL;
  }
  if (after == asked) return CHECK_OK;
  // Widened to 64 bits because the distance between two LONG values can exceed a LONG.
  const long long missed = llabs(static_cast<long long>(after) - asked);
  const long long moved = llabs(static_cast<long long>(before) - asked);
  // Rounding means the value ended strictly nearer to the one asked for, and within the range.
  // From 10, a set of 255 that reads 250 misses by 5 where it stood 245 away, so it is a warning.
  // If the set was ignored, both distances are 245 and it fails. If the feature already held the
  // value asked for, moved is 0 and any drift fails.
  const BOOL rounded = missed < moved && after >= e->lMin && after <= e->lMax;
  snprintf(reason, chars, "set %ld, read back %ld%s", static_cast<long>(asked), static_cast<long>(after),
           rounded ? " (rounded by the device)" : "");
  return rounded ? CHECK_WARN : CHECK_FAIL;
}

static void CheckSets(CheckRun* run, const FeatureEntry* e) {
  // The span is taken in 64 bits, since the full LONG range would overflow 32. For -10 to 15 it is
  // 25, half of it is 12, and the middle is 2.
  const LONG middle = static_cast<LONG>(e->lMin + (static_cast<long long>(e->lMax) - e->lMin) / 2);
  const LONG values[] = {e->lMin, e->lMax, middle};
  char reason[CHECK_REASON_CHARS] = "", first_warning[CHECK_REASON_CHARS] = "";
  for (LONG value : values) {
    DWORD outcome = SetAndRead(run, e, value, reason, sizeof reason);
    // A failure outranks an earlier warning and skips the remaining values; the feature stays as
    // it is until Restore.
    if (outcome == CHECK_FAIL) return FeatureCheck(run, e, "set", CHECK_FAIL, reason);
    // The next call may overwrite reason, so the first warning is copied out and later ones are
    // dropped.
    if (outcome == CHECK_WARN && first_warning[0] == 0) memcpy(first_warning, reason, sizeof reason);
  }
  FeatureCheck(run, e, "set", first_warning[0] != 0 ? CHECK_WARN : CHECK_OK, first_warning);
}

static void CheckOutOfRange(CheckRun* run, const FeatureEntry* e) {
  char reason[CHECK_REASON_CHARS];
  // Computed in 64 bits so that one below the lowest LONG, or one above the highest, does not wrap
  // round into a valid value. A range of 0 to 255 gives -1 and 256.
  const long long outside[] = {static_cast<long long>(e->lMin) - 1, static_cast<long long>(e->lMax) + 1};
  DWORD tried = 0;
  for (long long value : outside) {
    if (value < INT32_MIN || value > INT32_MAX) continue;  // no such LONG
    ++tried;
    LONG before = 0, after = 0;
    GetFeatureValue(run->pCamera, e->dwFeature, &before);
    const LONG status = SetFeatureValue(run->pCamera, e->dwFeature, static_cast<LONG>(value));
    GetFeatureValue(run->pCamera, e->dwFeature, &after);
    if (status == 0) {
      snprintf(reason, sizeof reason, "a set of %lld (outside %ld to %ld) was accepted", value,
               static_cast<long>(e->lMin), static_cast<long>(e->lMax));
      return FeatureCheck(run, e, "out of range", CHECK_FAIL, reason);
    }
    // Refusing is not enough: the value read just before the attempt must still be there after it.
    if (after != before) {
      snprintf(reason, sizeof reason, "a refused set of %lld changed the value from %ld to %ld", value,
               static_cast<long>(before), static_cast<long>(after));
      return FeatureCheck(run, e, "out of range", CHECK_FAIL, reason);
    }
  }
  // Nothing was tried only when the range reaches both ends of LONG, so there was no outside value
  // to refuse.
  FeatureCheck(run, e, "out of range", tried == 0 ? CHECK_NOT_SUPPORTED : CHECK_OK,
               tried == 0 ? "the range covers every value" : "");
}

// Sets every feature that could be read back, and reads otherwise now, to its first value.
static void Restore(CheckRun* run, const FeatureList* list, const LONG* original, const BOOL* known) {
  char reason[CHECK_REASON_CHARS] = "", feature[48];
  for (DWORD i = 0; i < list->nCount && reason[0] == 0; ++i) {
    // Entries in error and features that could not be read have no saved value; their slot in
    // original is no reading to write back.
    if (!known[i]) continue;
    const DWORD id = list->entries[i].dwFeature;
    LONG now = 0;
    LONG status = GetFeatureValue(run->pCamera, id, &now);
    if (status == 0 && now != original[i]) {
      status = SetFeatureValue(run->pCamera, id, original[i]);
      // Reading again puts the device's own answer in now, so a set that is accepted but not
      // carried out is caught by the comparison below.
      if (status == 0) status = GetFeatureValue(run->pCamera, id, &now);
    }
    FeatureText(id, feature, sizeof feature);
    if (status != 0) {
      char error[64];
      ErrorText(status, error, sizeof error);
      snprintf(reason, sizeof reason, "%s: setting back %ld failed: %s", feature,
               static_cast<long>(original[i]), error);
    } else if (now != original[i]) {
      snprintf(reason, sizeof reason, "%s: set back to %ld, reads %ld", feature,
               static_cast<long>(original[i]), static_cast<long>(now));
    }
  }
  ReportCheck(run->pReport, AREA_FEATURES, "features restored", reason[0] == 0 ? CHECK_OK : CHECK_FAIL, "%s",
              reason);
}

void CheckFeatures(CheckRun* run) {
  FeatureList* list = ReadList(run);
  if (list == nullptr) return;
  char reason[CHECK_REASON_CHARS] = "";
  DWORD outcome = CHECK_OK;
  ListProblem(list, reason, sizeof reason, &outcome);
  ReportCheck(run->pReport, AREA_FEATURES, "feature list", outcome, "%s", reason);
  // A warning, such as an id without a name, lets the run go on; such features are tested like the
  // others.
  if (outcome == CHECK_FAIL || list->nCount == 0) {
    LocalFree(list);
    return;
  }
  LONG* original = static_cast<LONG*>(LocalAlloc(LPTR, list->nCount * sizeof(LONG)));
  // Zero-filled, so known starts out FALSE for each entry and stays so for those the loop skips.
  BOOL* known = static_cast<BOOL*>(LocalAlloc(LPTR, list->nCount * sizeof(BOOL)));
  // If either allocation failed the loop does not start, so no feature is changed without a place
  // to keep its first value.
  for (DWORD i = 0; original != nullptr && known != nullptr && i < list->nCount; ++i) {
    const FeatureEntry* e = &list->entries[i];
    if (e->dwFlags & FEATURE_FLAG_ERROR) {
      char error[64];
      ErrorText(e->lMin, error, sizeof error);
      snprintf(reason, sizeof reason, "the entry is in error: %s", error);
      FeatureCheck(run, e, "value", CHECK_WARN, reason);
      continue;
    }
    // Must come before the two set checks, as this reading is what Restore writes back.
    known[i] = CheckValue(run, e, &original[i]);
    if (!known[i]) continue;
    CheckSets(run, e);
    CheckOutOfRange(run, e);
  }
  if (original != nullptr && known != nullptr) Restore(run, list, original, known);
  if (original != nullptr) LocalFree(original);
  if (known != nullptr) LocalFree(known);
  LocalFree(list);
}
