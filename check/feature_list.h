#pragma once
// Reading the camera's feature list as the settings dialog does: its size first, then the list.

#include "camera/camera.h"
#include "platform/types.h"

#define FEATURE_LIST_TORN (-1)  // the list's size and its count disagree
#define FEATURE_LIST_ODD (-2)   // a size that is not 4 + 16 per entry

// 0 with *list a local block the caller frees (its nCount entries consistent with its size), or
// the failing status with *list nullptr and *step naming what failed ("the size query", "reading
// the list", "the list"); *size is the size the driver gave.
LONG ReadFeatureList(CameraDevice* dev, FeatureList** list, DWORD* size, const char** step);
