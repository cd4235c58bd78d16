// Features: the list parses; for each feature, its current value lies in its range ("value"),
// sets inside the range read back what was set ("set"), a value outside the range is refused
// and leaves the feature as it was ("out of range"); at the end every feature is set back to its
// first value ("features restored").
//
// The verdicts are those a correct V4L2 driver earns. A set refused inside the range is no FAIL
// by itself: the values the device takes are looked for (each value of a small range, a sample
// of a large one), and a range with gaps, such as a menu with items missing, is a WARN naming
// the values refused. A set refused as access denied (an inactive control, one that another
// control governs) or as busy is a WARN, the feature left as it was. A driver that answers the
// longer feature list says more: its menu items are the values tried, its step places the
// middle value, a control it marks inactive or automatic whose value does not follow a set is a
// WARN, a write-only or disabled one is not read and a read-only one not set. A FAIL stays for
// what is wrong whatever the device: a value outside the range taken, a refused set that
// changed the value, a read-back that neither matches nor comes nearer, a get that fails.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "check/feature_list.h"
#include "platform/kernel.h"

#define SET_VALUES FEATURE_MENU_VALUES  // the most values one set check tries
#define PROBE_EVERY 16u                 // a range of at most this many values is tried value by value
#define PROBE_SAMPLE 17u                // a larger one at this many, spread from its minimum to its maximum
#define NAMED_VALUES 8u                 // values a reason lists before "..."
#define RESTORE_PASSES 3u               // a feature that another governs is set back once that one is back

// What the checks of one feature know of it.
struct FeatureFacts {
  const FeatureEntry* pEntry;
  BOOL fDetails;  // the driver answered the longer list
  FeatureDetails details;
};

// What the checks leave for setting the feature back.
struct FeatureState {
  LONG lOriginal;
  BOOL fKnown;      // its first value could be read
  BOOL fAutomatic;  // the device sets it itself: what it reads afterwards is its own
};

// A verdict in the making: the worst outcome so far with its reasons.
struct Verdict {
  DWORD dwOutcome;
  char szReason[CHECK_REASON_CHARS];
};

// One set with a read before and after it.
struct SetOutcome {
  LONG lStatus;          // the set's
  LONG lReadStatus;      // the first read that failed, 0 when none did
  const char* pszRead;   // which read that was
  LONG lBefore, lAfter;  // what the reads gave
};

// The first set refused for a reason other than access.
struct Refusal {
  BOOL fRefused;
  LONG lValue;
  LONG lError;
};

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

static DWORD Rank(DWORD outcome) { return outcome == CHECK_FAIL ? 2 : outcome == CHECK_WARN ? 1 : 0; }

// Raises the verdict to outcome with this reason; a second reason of the same outcome is added.
static void Note(Verdict* v, DWORD outcome, const char* format, ...) __attribute__((format(printf, 3, 4)));
static void Note(Verdict* v, DWORD outcome, const char* format, ...) {
  if (Rank(outcome) < Rank(v->dwOutcome)) return;
  if (Rank(outcome) > Rank(v->dwOutcome)) v->szReason[0] = 0;
  v->dwOutcome = outcome;
  size_t used = strlen(v->szReason);
  if (used > 0 && used + 2 < sizeof v->szReason) {
    memcpy(v->szReason + used, "; ", 3);
    used += 2;
  }
  va_list args;
  va_start(args, format);
  vsnprintf(v->szReason + used, sizeof v->szReason - used, format, args);
  va_end(args);
}

static BOOL Flagged(const FeatureFacts* f, DWORD flag) {
  return f->fDetails && (f->details.dwFlags & flag) != 0;
}

// The value at or below value on the feature's step grid, when the driver tells its step.
static LONG GridValue(const FeatureFacts* f, long long value) {
  const long long step = f->fDetails && f->details.lStep > 1 ? f->details.lStep : 1;
  return static_cast<LONG>(f->pEntry->lMin + (value - f->pEntry->lMin) / step * step);
}

// "1, 3, 5" (at most NAMED_VALUES of them, then "...").
static void ValueList(const LONG* values, DWORD count, char* text, DWORD chars) {
  text[0] = 0;
  size_t used = 0;
  for (DWORD i = 0; i < count && used + 1 < chars; ++i) {
    if (i == NAMED_VALUES) {
      snprintf(text + used, chars - used, ", ...");
      return;
    }
    used += snprintf(text + used, chars - used, "%s%ld", i == 0 ? "" : ", ", static_cast<long>(values[i]));
  }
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

// Reads the value, sets it and reads it again.
static void TrySet(CheckRun* run, DWORD id, LONG value, SetOutcome* o) {
  memset(o, 0, sizeof *o);
  o->lReadStatus = GetFeatureValue(run->pCamera, id, &o->lBefore);
  o->pszRead = "reading it before a set of";
  if (o->lReadStatus != 0) return;
  o->lStatus = SetFeatureValue(run->pCamera, id, value);
  o->lReadStatus = GetFeatureValue(run->pCamera, id, &o->lAfter);
  o->pszRead = "reading back a set of";
}

// A refused set of a feature: its reason for access denied or busy.
static void DeniedReason(const FeatureFacts* f, LONG status, Verdict* v) {
  char error[64];
  ErrorText(status, error, sizeof error);
  if (status == ERROR_ACCESS_DENIED && Flagged(f, FEATURE_DETAIL_INACTIVE)) {
    Note(v, CHECK_WARN, "inactive: the device refuses sets (%s)", error);
  } else if (status == ERROR_ACCESS_DENIED) {
    Note(v, CHECK_WARN, "the device refuses sets (%s): inactive, or governed by another control", error);
  } else if (Flagged(f, FEATURE_DETAIL_GRABBED)) {
    Note(v, CHECK_WARN, "held by a stream: the device refuses sets (%s)", error);
  } else {
    Note(v, CHECK_WARN, "the device refuses sets (%s): busy, or held by a stream", error);
  }
}

// A read-back that is not what was set. TRUE when the set check goes no further: a FAIL, or a
// value the device sets itself (more sets would tell nothing new).
static BOOL JudgeReadBack(const FeatureFacts* f, LONG asked, const SetOutcome* o, Verdict* v) {
  const long long missed = llabs(static_cast<long long>(o->lAfter) - asked);
  const long long moved = llabs(static_cast<long long>(o->lBefore) - asked);
  const long asked_l = static_cast<long>(asked), after = static_cast<long>(o->lAfter);
  if (missed < moved && o->lAfter >= f->pEntry->lMin && o->lAfter <= f->pEntry->lMax) {
    Note(v, CHECK_WARN, "set %ld, read back %ld (rounded by the device)", asked_l, after);
    return FALSE;
  }
  if (Flagged(f, FEATURE_DETAIL_AUTOMATIC)) {
    Note(v, CHECK_WARN, "automatic: the device sets the value itself (set %ld, read back %ld)", asked_l,
         after);
  } else if (Flagged(f, FEATURE_DETAIL_INACTIVE)) {
    Note(v, CHECK_WARN, "inactive: the device keeps its own value (set %ld, read back %ld)", asked_l, after);
  } else {
    Note(v, CHECK_FAIL, "set %ld, read back %ld", asked_l, after);
  }
  return TRUE;
}

// Judges one set. TRUE when the set check goes no further: a FAIL, or sets refused as access
// denied or busy (the feature is left as it is).
static BOOL JudgeSet(const FeatureFacts* f, LONG asked, const SetOutcome* o, Verdict* v, Refusal* first) {
  char error[64];
  if (o->lReadStatus != 0) {
    ErrorText(o->lReadStatus, error, sizeof error);
    Note(v, CHECK_FAIL, "%s %ld failed: %s", o->pszRead, static_cast<long>(asked), error);
    return TRUE;
  }
  if (o->lStatus == 0) return o->lAfter != asked && JudgeReadBack(f, asked, o, v);
  if (o->lAfter != o->lBefore) {
    Note(v, CHECK_FAIL, "a refused set of %ld changed the value from %ld to %ld", static_cast<long>(asked),
         static_cast<long>(o->lBefore), static_cast<long>(o->lAfter));
    return TRUE;
  }
  if (o->lStatus == ERROR_ACCESS_DENIED || o->lStatus == ERROR_BUSY) {
    DeniedReason(f, o->lStatus, v);
    return TRUE;
  }
  if (!first->fRefused) *first = Refusal{TRUE, asked, o->lStatus};
  return FALSE;
}

// The values a set check tries: the menu's items when the driver tells them, else the minimum,
// the maximum and a middle value (on the step's grid when the driver tells the step).
static DWORD ValuesToTry(const FeatureFacts* f, LONG* values) {
  const FeatureEntry* e = f->pEntry;
  DWORD n = 0;
  for (DWORD i = 0; i < FEATURE_MENU_VALUES && Flagged(f, FEATURE_DETAIL_MENU); ++i) {
    const long long value = static_cast<long long>(e->lMin) + i;
    if (value <= e->lMax && MenuHasValue(&f->details, e->lMin, static_cast<LONG>(value)))
      values[n++] = static_cast<LONG>(value);
  }
  if (n > 0) return n;
  values[0] = e->lMin;
  values[1] = e->lMax;
  values[2] = GridValue(f, e->lMin + (static_cast<long long>(e->lMax) - e->lMin) / 2);
  return 3;
}

// The values a look for gaps tries: each of a small range (*each; on the step's grid when the
// driver tells the step), else PROBE_SAMPLE spread evenly from the minimum to the maximum; and
// the value refused first.
static DWORD ProbeValues(const FeatureFacts* f, LONG refused, LONG* values, BOOL* each) {
  const FeatureEntry* e = f->pEntry;
  const long long span = static_cast<long long>(e->lMax) - e->lMin;
  const long long step = f->fDetails && f->details.lStep > 1 ? f->details.lStep : 1;
  DWORD n = 0;
  *each = span / step + 1 <= PROBE_EVERY;
  if (*each) {
    for (long long k = 0; k <= span / step; ++k) values[n++] = static_cast<LONG>(e->lMin + k * step);
  } else {
    for (DWORD k = 0; k < PROBE_SAMPLE; ++k) {
      const LONG value = GridValue(f, e->lMin + span * k / (PROBE_SAMPLE - 1));
      if (n == 0 || values[n - 1] != value) values[n++] = value;
    }
  }
  BOOL listed = FALSE;
  for (DWORD i = 0; i < n; ++i) listed = listed || values[i] == refused;
  if (!listed) values[n++] = refused;
  return n;
}

// A set refused inside the range: which values does the device take?
static void ProbeRange(CheckRun* run, const FeatureFacts* f, const Refusal* first, Verdict* v) {
  LONG values[PROBE_SAMPLE + 1], taken[PROBE_SAMPLE + 1], refused[PROBE_SAMPLE + 1];
  BOOL each = FALSE;
  const DWORD n = ProbeValues(f, first->lValue, values, &each);
  DWORD n_taken = 0, n_refused = 0;
  LONG error_number = first->lError;
  for (DWORD i = 0; i < n; ++i) {
    SetOutcome o;
    TrySet(run, f->pEntry->dwFeature, values[i], &o);
    if (o.lReadStatus != 0 || (o.lStatus != 0 && o.lAfter != o.lBefore)) {
      Refusal ignored = {};
      JudgeSet(f, values[i], &o, v, &ignored);  // a FAIL
      return;
    }
    if (o.lStatus == 0) {
      taken[n_taken++] = values[i];
    } else {
      if (n_refused == 0) error_number = o.lStatus;
      refused[n_refused++] = values[i];
    }
  }
  char taken_text[96], refused_text[96], error[64];
  ValueList(taken, n_taken, taken_text, sizeof taken_text);
  ValueList(refused, n_refused, refused_text, sizeof refused_text);
  ErrorText(error_number, error, sizeof error);
  const long min = static_cast<long>(f->pEntry->lMin), max = static_cast<long>(f->pEntry->lMax);
  if (n_taken == 0) {
    Note(v, CHECK_FAIL, "no value of %ld to %ld is taken: the device refuses %s (%s)", min, max, refused_text,
         error);
  } else if (n_refused == 0) {
    Note(v, CHECK_WARN, "a set of %ld was refused (%s), then taken", static_cast<long>(first->lValue), error);
  } else if (each) {
    Note(v, CHECK_WARN, "the device takes %s of %ld to %ld and refuses %s (%s)", taken_text, min, max,
         refused_text, error);
  } else {
    Note(v, CHECK_WARN, "the device takes %lu of %lu values tried from %ld to %ld and refuses %s (%s)",
         static_cast<unsigned long>(n_taken), static_cast<unsigned long>(n), min, max, refused_text, error);
  }
}

static void CheckSets(CheckRun* run, const FeatureFacts* f) {
  if (Flagged(f, FEATURE_DETAIL_READ_ONLY))
    return FeatureCheck(run, f->pEntry, "set", CHECK_NOT_SUPPORTED, "read-only: the device takes no sets");
  LONG values[SET_VALUES];
  const DWORD n = ValuesToTry(f, values);
  Verdict v = {CHECK_OK, ""};
  Refusal first = {};
  BOOL ended = FALSE;
  for (DWORD i = 0; i < n && !ended; ++i) {
    SetOutcome o;
    TrySet(run, f->pEntry->dwFeature, values[i], &o);
    ended = JudgeSet(f, values[i], &o, &v, &first);
  }
  if (!ended && first.fRefused && Flagged(f, FEATURE_DETAIL_MENU)) {
    char error[64];
    ErrorText(first.lError, error, sizeof error);
    Note(&v, CHECK_FAIL, "%ld is one of the menu's items, but a set of it failed: %s",
         static_cast<long>(first.lValue), error);
  } else if (!ended && first.fRefused) {
    ProbeRange(run, f, &first, &v);
  }
  FeatureCheck(run, f->pEntry, "set", v.dwOutcome, v.szReason);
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

// The checks of entry i, with what the driver says of it now.
static void CheckFeature(CheckRun* run, const FeatureList* list, DWORD i, FeatureState* state) {
  FeatureFacts f = {&list->entries[i], FALSE, {}};
  f.fDetails = ReadFeatureDetails(run->pCamera, list, i, &f.details);
  state->fAutomatic = Flagged(&f, FEATURE_DETAIL_AUTOMATIC);
  if (Flagged(&f, FEATURE_DETAIL_DISABLED))
    return FeatureCheck(run, f.pEntry, "value", CHECK_NOT_SUPPORTED, "disabled: the device marks it so");
  if (Flagged(&f, FEATURE_DETAIL_WRITE_ONLY))
    return FeatureCheck(run, f.pEntry, "value", CHECK_NOT_SUPPORTED, "write-only: the device gives no value");
  state->fKnown = CheckValue(run, f.pEntry, &state->lOriginal);
  if (!state->fKnown) return;
  CheckSets(run, &f);
  CheckOutOfRange(run, f.pEntry);
}

// Sets one feature back. TRUE when it reads its first value again, or is automatic (whatever it
// reads is the device's own); otherwise FALSE with the reason.
static BOOL SetBack(CheckRun* run, DWORD id, const FeatureState* state, char* reason, DWORD chars) {
  LONG now = 0;
  LONG status = GetFeatureValue(run->pCamera, id, &now);
  if (status == 0 && now != state->lOriginal) {
    status = SetFeatureValue(run->pCamera, id, state->lOriginal);
    if (status == 0) status = GetFeatureValue(run->pCamera, id, &now);
  }
  if (state->fAutomatic || (status == 0 && now == state->lOriginal)) return TRUE;
  char feature[48];
  FeatureText(id, feature, sizeof feature);
  const long original = static_cast<long>(state->lOriginal);
  if (status != 0) {
    char error[64];
    ErrorText(status, error, sizeof error);
    snprintf(reason, chars, "%s: setting back %ld failed: %s", feature, original, error);
  } else {
    snprintf(reason, chars, "%s: set back to %ld, reads %ld", feature, original, static_cast<long>(now));
  }
  return FALSE;
}

// Sets every feature whose first value was read back to it. A feature that another governs
// (exposure under auto exposure) may refuse until that one is back: what is left is tried again.
static void Restore(CheckRun* run, const FeatureList* list, FeatureState* states) {
  char reason[CHECK_REASON_CHARS] = "";
  for (DWORD pass = 0; pass < RESTORE_PASSES; ++pass) {
    DWORD left = 0;
    reason[0] = 0;
    for (DWORD i = 0; i < list->nCount; ++i) {
      if (!states[i].fKnown) continue;
      char why[CHECK_REASON_CHARS];
      if (SetBack(run, list->entries[i].dwFeature, &states[i], why, sizeof why)) {
        states[i].fKnown = FALSE;  // back
      } else if (left++ == 0) {
        memcpy(reason, why, sizeof why);
      }
    }
    if (left == 0) break;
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
  if (outcome == CHECK_FAIL || list->nCount == 0) {
    LocalFree(list);
    return;
  }
  FeatureState* states = static_cast<FeatureState*>(LocalAlloc(LPTR, list->nCount * sizeof(FeatureState)));
  for (DWORD i = 0; states != nullptr && i < list->nCount; ++i) {
    const FeatureEntry* e = &list->entries[i];
    if (e->dwFlags & FEATURE_FLAG_ERROR) {
      char error[64];
      ErrorText(e->lMin, error, sizeof error);
      snprintf(reason, sizeof reason, "the entry is in error: %s", error);
      FeatureCheck(run, e, "value", CHECK_WARN, reason);
      continue;
    }
    CheckFeature(run, list, i, &states[i]);
  }
  if (states != nullptr) {
    Restore(run, list, states);
    LocalFree(states);
  }
  LocalFree(list);
}
