/*
 * Asks the camera for the size of its feature list, then reads the list into a block of its own,
 * checking the size before and the count after.
 */
#include "check/feature_list.h"

#include "platform/kernel.h"

LONG ReadFeatureList(CameraDevice* dev, FeatureList** list, DWORD* size, const char** step) {
  *list = nullptr;
  *size = 0;
  *step = "the size query";
  LONG status = GetFeatureList(dev, nullptr, size);
  if (status != 0) return status;
  *step = "the list";
  // 36 bytes pass as 4 + 2 * 16; 30 do not.
  if (*size < FEATURE_LIST_SIZE(0) || (*size - FEATURE_LIST_SIZE(0)) % sizeof(FeatureEntry) != 0) {
    return FEATURE_LIST_ODD;
  }
  *step = "reading the list";
  FeatureList* read =
      static_cast<FeatureList*>(LocalAlloc(LPTR, *size < sizeof(FeatureList) ? sizeof(FeatureList) : *size));
  if (read == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  status = GetFeatureList(dev, read, size);
  // A count of 3 in 36 bytes is refused, as three entries need 52.
  if (status == 0 && FEATURE_LIST_SIZE(read->nCount) != *size) {
    *step = "the list";
    status = FEATURE_LIST_TORN;
  }
  if (status != 0) {
    LocalFree(read);
    return status;
  }
  *list = read;
  return 0;
}
