#pragma once
// Reading the camera's feature list as the settings dialog does: its size first, then the list;
// the longer list that drivers may answer beside it; and the features' names.

#include <cstddef>

#include "camera/camera.h"
#include "platform/types.h"

#define FEATURE_LIST_TORN (-1)  // the list's size and its count disagree
#define FEATURE_LIST_ODD (-2)   // a size that is not 4 + 16 per entry

// 0 with *list a local block the caller frees (its nCount entries consistent with its size), or
// the failing status with *list nullptr and *step naming what failed ("the size query", "reading
// the list", "the list"); *size is the size the driver gave.
LONG ReadFeatureList(CameraDevice* dev, FeatureList** list, DWORD* size, const char** step);

// The longer feature list: the exerciser's copy of the layout (the driver kit keeps its own,
// and tests/camera/test_wire_agreement.cpp holds the two to one). A caller that offers room for
// more than the list gets, from a driver that knows it, one FeatureDetails per entry after the
// list's own 4 + 16 x count bytes, in the entries' order: what the driver knows of each
// control as it is now. A driver that does not know it answers the list alone. The program's
// records (camera.h) and the settings dialog's requests are not touched by it.
#define FEATURE_DETAIL_INACTIVE 0x01u     // another control governs it now (auto exposure, ...)
#define FEATURE_DETAIL_AUTOMATIC 0x02u    // the device changes the value by itself
#define FEATURE_DETAIL_READ_ONLY 0x04u    // sets are refused
#define FEATURE_DETAIL_WRITE_ONLY 0x08u   // gets are refused
#define FEATURE_DETAIL_DISABLED 0x10u     // neither get nor set works
#define FEATURE_DETAIL_GRABBED 0x20u      // held by a stream: sets refused as busy
#define FEATURE_DETAIL_MENU 0x40u         // dwMenu tells which values exist
#define FEATURE_DETAIL_MENU_LONGER 0x80u  // the menu runs past lMin + 63, which dwMenu cannot tell
#define FEATURE_MENU_VALUES 64u           // menu values dwMenu holds, from lMin on
struct FeatureDetails {
  DWORD dwFeature;  // the entry's feature id again
  DWORD dwFlags;    // FEATURE_DETAIL_...
  LONG lStep;       // the values lie at lMin + k x lStep; 0 when the driver does not say
  DWORD dwMenu[2];  // with FEATURE_DETAIL_MENU: bit i of dwMenu[i / 32] set when lMin + i is an item
};
static_assert(sizeof(FeatureDetails) == 20);
static_assert(offsetof(FeatureDetails, dwFeature) == 0);
static_assert(offsetof(FeatureDetails, dwFlags) == 4);
static_assert(offsetof(FeatureDetails, lStep) == 8);
static_assert(offsetof(FeatureDetails, dwMenu) == 12);
#define FEATURE_DETAILED_LIST_SIZE(count) (FEATURE_LIST_SIZE(count) + 20u * static_cast<DWORD>(count))

// Asks for the longer list of the list read before: TRUE with *details those of entry index as
// the driver knows them now, FALSE when it answers the list alone (or not as the list it gave
// before: another count, another id at that entry).
BOOL ReadFeatureDetails(CameraDevice* dev, const FeatureList* list, DWORD index, FeatureDetails* details);
// Whether value is one of the menu's items that details tell of (for an entry of minimum min).
BOOL MenuHasValue(const FeatureDetails* details, LONG min, LONG value);

// A feature's name as the program shows it, in 8 bits ("id 40" past the table).
void FeatureText(DWORD id, char* text, DWORD chars);
