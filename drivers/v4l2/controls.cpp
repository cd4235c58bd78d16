#include "drivers/v4l2/controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

#include "drivers/v4l2/errors.h"
#include "drivers/v4l2/trace.h"

namespace v4l2 {

// Both lookups take the first match, so a feature or a control must appear in one row only. The
// size is repeated in the header and has to change with the rows.
const FeatureControl kFeatureControls[26] = {
    {2, V4L2_CID_EXPOSURE_AUTO},
    {3, V4L2_CID_EXPOSURE_AUTO_PRIORITY},
    {4, V4L2_CID_EXPOSURE_ABSOLUTE},
    {6, V4L2_CID_FOCUS_ABSOLUTE},
    {7, V4L2_CID_FOCUS_RELATIVE},
    {8, V4L2_CID_IRIS_ABSOLUTE},
    {9, V4L2_CID_IRIS_RELATIVE},
    {10, V4L2_CID_ZOOM_ABSOLUTE},
    {11, V4L2_CID_ZOOM_CONTINUOUS},
    {12, V4L2_CID_PAN_ABSOLUTE},
    {13, V4L2_CID_PAN_SPEED},
    {16, V4L2_CID_FOCUS_AUTO},
    {17, V4L2_CID_PRIVACY},
    {18, V4L2_CID_BRIGHTNESS},
    {19, V4L2_CID_CONTRAST},
    {20, V4L2_CID_HUE},
    {21, V4L2_CID_SATURATION},
    {22, V4L2_CID_SHARPNESS},
    {23, V4L2_CID_GAMMA},
    {24, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {25, V4L2_CID_BLUE_BALANCE},
    {26, V4L2_CID_BACKLIGHT_COMPENSATION},
    {27, V4L2_CID_GAIN},
    {28, V4L2_CID_POWER_LINE_FREQUENCY},
    {29, V4L2_CID_HUE_AUTO},
    {30, V4L2_CID_AUTO_WHITE_BALANCE},
};

namespace {

// A control walk ends here even if a device keeps answering.
constexpr int kMostControls = 1024;

// Values of these types fit the 32-bit field of v4l2_control; a button has no value and a string
// does not fit.
bool HasValue(uint32_t type) {
  return type == V4L2_CTRL_TYPE_INTEGER || type == V4L2_CTRL_TYPE_BOOLEAN || type == V4L2_CTRL_TYPE_MENU ||
         type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

bool IsMenu(uint32_t type) { return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU; }

// The control's flags as the longer feature list words them.
uint32_t DetailFlags(const v4l2_queryctrl& q) {
  struct Flag {
    uint32_t v4l2, detail;
  };
  constexpr Flag kFlags[] = {
      {V4L2_CTRL_FLAG_INACTIVE, kit::wire::kDetailInactive},
      {V4L2_CTRL_FLAG_VOLATILE, kit::wire::kDetailAutomatic},
      {V4L2_CTRL_FLAG_READ_ONLY, kit::wire::kDetailReadOnly},
      {V4L2_CTRL_FLAG_WRITE_ONLY, kit::wire::kDetailWriteOnly},
      {V4L2_CTRL_FLAG_DISABLED, kit::wire::kDetailDisabled},
      {V4L2_CTRL_FLAG_GRABBED, kit::wire::kDetailGrabbed},
  };
  uint32_t flags = IsMenu(q.type) ? kit::wire::kDetailMenu : 0;
  for (const Flag& f : kFlags) {
    if (q.flags & f.v4l2) flags |= f.detail;
  }
  return flags;
}

void Add(const v4l2_queryctrl& q, FeatureListing* listing) {
  if (q.type == V4L2_CTRL_TYPE_CTRL_CLASS || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return;
  const uint32_t feature = FeatureOfControl(q.id);
  if (feature == kNoFeature || !HasValue(q.type)) {
    listing->unnamed.push_back(FieldText(q.name, sizeof q.name));
    return;
  }
  listing->entries.push_back({feature, 0, q.minimum, q.maximum});
  listing->details.push_back({feature, DetailFlags(q), q.step, {0, 0}});
}

// What to ask a stepped integer control for when value is set: a value less than one step from
// the current one, either way, would be rounded back to it by the device (a slider moved by one
// line would never move), so the value one step from the current one that way, within the range;
// any other value as it is. The current value is read when the step is more than 1.
int32_t StepAway(Node& node, const v4l2_queryctrl& q, int32_t value) {
  if (q.type != V4L2_CTRL_TYPE_INTEGER || q.step <= 1) return value;
  v4l2_control now{};
  now.id = q.id;
  if (node.Ioctl(VIDIOC_G_CTRL, &now) != 0) return value;
  const int64_t gap = static_cast<int64_t>(value) - now.value;
  if (gap == 0 || gap >= q.step || -gap >= q.step) return value;
  const int64_t next = static_cast<int64_t>(now.value) + (gap > 0 ? q.step : -q.step);
  return static_cast<int32_t>(std::clamp<int64_t>(next, q.minimum, q.maximum));
}

}  // namespace

uint32_t ControlOfFeature(uint32_t feature) {
  for (const FeatureControl& fc : kFeatureControls) {
    if (fc.feature == feature) return fc.control;
  }
  return 0;
}

uint32_t FeatureOfControl(uint32_t control) {
  for (const FeatureControl& fc : kFeatureControls) {
    if (fc.control == control) return fc.feature;
  }
  return kNoFeature;
}

FeatureListing ListFeatures(Node& node) {
  FeatureListing listing;
  uint32_t id = 0;
  int walked = 0;
  for (; walked < kMostControls; ++walked) {
    v4l2_queryctrl q{};
    // With this flag the driver answers with the first control whose id is above the given one.
    // After brightness, 0x980900, the next query asks for what follows 0x980900, until an error
    // ends the walk.
    q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (node.Ioctl(VIDIOC_QUERYCTRL, &q) != 0) break;
    if (q.id <= id) break;  // a device that does not move on
    id = q.id;
    Add(q, &listing);
  }
  // The counter is 0 only if the first query failed or did not advance. A device that is gone is
  // not asked for the table's controls one by one.
  if (walked > 0 || node.gone()) return listing;
  // A driver that cannot walk its controls: ask for each control of the table.
  for (const FeatureControl& fc : kFeatureControls) {
    v4l2_queryctrl q{};
    q.id = fc.control;
    if (node.Ioctl(VIDIOC_QUERYCTRL, &q) == 0 && q.id == fc.control) Add(q, &listing);
  }
  return listing;
}

void ReadMenus(Node& node, FeatureListing* listing) {
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    const kit::wire::FeatureEntry& e = listing->entries[i];
    kit::wire::FeatureDetails& d = listing->details[i];
    if (!(d.dwFlags & kit::wire::kDetailMenu)) continue;
    const int64_t span = static_cast<int64_t>(e.lMax) - e.lMin;
    if (span >= kit::wire::kMenuValues) d.dwFlags |= kit::wire::kDetailMenuLonger;
    for (int64_t k = 0; k <= span && k < kit::wire::kMenuValues; ++k) {
      v4l2_querymenu m{};
      m.id = ControlOfFeature(e.dwFeature);
      m.index = static_cast<uint32_t>(e.lMin + k);
      if (node.Ioctl(VIDIOC_QUERYMENU, &m) == 0) kit::wire::AddMenuValue(&d, static_cast<uint32_t>(k));
      if (node.gone()) return;
    }
  }
}

DWORD GetFeature(Node& node, uint32_t feature, int32_t* value) {
  v4l2_control c{};
  c.id = ControlOfFeature(feature);
  if (c.id == 0) return ERROR_INVALID_PARAMETER;
  if (int error = node.Ioctl(VIDIOC_G_CTRL, &c)) return PlatformError(error);
  *value = c.value;
  return 0;
}

DWORD SetFeature(Node& node, uint32_t feature, int32_t value) {
  v4l2_control c{};
  c.id = ControlOfFeature(feature);
  if (c.id == 0) return ERROR_INVALID_PARAMETER;
  // The device clamps what lies outside the range it reports; the feature interface refuses it,
  // so a set the device would change beyond its rounding never reaches it.
  v4l2_queryctrl q{};
  q.id = c.id;
  const bool queried = node.Ioctl(VIDIOC_QUERYCTRL, &q) == 0;
  if (queried && (value < q.minimum || value > q.maximum)) {
    return ERROR_INVALID_PARAMETER;
  }
  c.value = queried ? StepAway(node, q, value) : value;
  // What the device made of the value (clamped, rounded to its step) is read back by the
  // caller's own get, as the feature interface does it.
  if (int error = node.Ioctl(VIDIOC_S_CTRL, &c)) return PlatformError(error);
  return 0;
}

}  // namespace v4l2
