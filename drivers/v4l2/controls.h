#pragma once
// The camera's features as V4L2 controls: the table from feature ids (the indices of the
// program's feature names) to control ids, the feature list read from VIDIOC_QUERYCTRL, and
// getting and setting a feature with VIDIOC_G_CTRL and VIDIOC_S_CTRL.
//
// V4L2 has one control for each feature of the table except Scanning Mode, Exposure Time
// (Rel), Roll (Abs and Rel), White Balance Component-Auto (uvcvideo folds it into the white
// balance's auto), Digital Multiplier and its Limit, and the two analog video features. Pan
// and tilt are two V4L2 controls: PanTilt (Abs) is the pan, PanTilt (Rel) the pan speed; White
// Balance Component is the blue balance. Controls with no feature id (tilt, red balance, and
// the rest) are left out of the list.

#include <cstdint>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/kit/wire.h"
#include "drivers/v4l2/node.h"
#include "platform/types.h"

namespace v4l2 {

struct FeatureControl {
  uint32_t feature;
  uint32_t control;
};
extern const FeatureControl kFeatureControls[26];

constexpr uint32_t kNoFeature = 0xFFFFFFFFu;
// The control of a feature id, 0 when V4L2 has none.
uint32_t ControlOfFeature(uint32_t feature);
// The feature id of a control, kNoFeature when the table has none.
uint32_t FeatureOfControl(uint32_t control);

struct FeatureListing {
  std::vector<kit::wire::FeatureEntry> entries;    // in the device's order
  std::vector<kit::wire::FeatureDetails> details;  // one per entry (menu items: ReadMenus)
  std::vector<std::string> unnamed;                // names of the controls left out
};

// The device's controls that have a feature id: integer, boolean and menu controls that are
// not disabled, with their ranges (a menu's range is its item indices; items the device lacks
// are refused when set). Inactive controls are listed with their ranges: setting one gives
// the device's answer. Each entry's details are what VIDIOC_QUERYCTRL says now: its flags
// (inactive, volatile as automatic, read-only, write-only, grabbed) and its step; a menu is
// marked as one, its items not yet read.
FeatureListing ListFeatures(Node& node);
// Reads the items of the listing's menus (VIDIOC_QUERYMENU of each index up to the first 64
// values; an index the device lacks is no item) into their details.
void ReadMenus(Node& node, FeatureListing* listing);

// VIDIOC_G_CTRL of the feature's control: 0, ERROR_INVALID_PARAMETER for a feature V4L2 has no
// control for, or the device's errno as an error number.
DWORD GetFeature(Node& node, uint32_t feature, int32_t* value);
// VIDIOC_QUERYCTRL (a value outside the device's range: ERROR_INVALID_PARAMETER), then
// VIDIOC_S_CTRL. A value less than one step from the current value of a stepped integer control
// (read with VIDIOC_G_CTRL), either way, is set as the value one step from it that way: the
// device would round it back, and a slider's arrow key would never move the control.
DWORD SetFeature(Node& node, uint32_t feature, int32_t value);

}  // namespace v4l2
