#include "check/feature_list.h"

#include <cstdio>
#include <cstring>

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

BOOL ReadFeatureDetails(CameraDevice* dev, const FeatureList* list, DWORD index, FeatureDetails* details) {
  if (index >= list->nCount) return FALSE;
  const DWORD size = FEATURE_DETAILED_LIST_SIZE(list->nCount);
  BYTE* reply = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (reply == nullptr) return FALSE;
  DWORD returned = 0, count = 0;
  BOOL read = DeviceIoControl(dev->hDriver, CAMREQ_FEATURE_LIST, nullptr, 0, reply, size, &returned, nullptr);
  memcpy(&count, reply, sizeof count);
  read = read && returned == size && count == list->nCount;
  if (read) {
    memcpy(details, reply + FEATURE_LIST_SIZE(count) + index * sizeof *details, sizeof *details);
    read = details->dwFeature == list->entries[index].dwFeature;
  }
  LocalFree(reply);
  return read;
}

BOOL MenuHasValue(const FeatureDetails* details, LONG min, LONG value) {
  const long long index = static_cast<long long>(value) - min;
  if (!(details->dwFlags & FEATURE_DETAIL_MENU) || index < 0 || index >= FEATURE_MENU_VALUES) return FALSE;
  return (details->dwMenu[index / 32] >> (index % 32)) & 1u;
}

void FeatureText(DWORD id, char* text, DWORD chars) {
  LPCWSTR name = FeatureName(id);
  if (name[0] == 0) {
    snprintf(text, chars, "id %lu", static_cast<unsigned long>(id));
    return;
  }
  DWORD i = 0;
  for (; name[i] != 0 && i + 1 < chars; ++i) text[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  text[i] = 0;
}
