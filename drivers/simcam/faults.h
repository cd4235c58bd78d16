#pragma once
// Frame faults a profile can inject: what a misbehaving camera sends instead of a good frame.

#include <cstddef>
#include <cstdint>

#include "../internal.h"  // stops program code
#include "drivers/simcam/profile.h"

namespace simcam {

// Reshapes the frame of len bytes in buf (capacity bytes of room) as the fault says and
// returns its new length. frame is the frame's number since the stream started; jpeg tells a
// Motion-JPEG frame from an uncompressed one.
size_t ApplyFrameFault(const FrameFault& fault, uint64_t frame, bool jpeg, uint8_t* buf, size_t len,
                       size_t capacity);

// Where the entropy-coded data of the first scan starts, or 0 when the frame has no SOS.
size_t ScanStart(const uint8_t* frame, size_t len);

// The value a feature takes when a value in its range is set over current: that value, unless
// the profile makes the feature ignore sets or round it to min + k * step (the nearest such value
// not above max). A stepped feature set to a value less than one step from current, either way,
// moves to the next such value that way instead of rounding back, as the V4L2 camera moves a
// stepped control: a slider moved by one line moves the feature by one step.
int32_t ValueAfterSet(const FeatureDef& feature, int32_t current, int32_t asked);

// The size the pictures of a format, or a still, are made at: the one reported, unless the
// profile makes the camera send another.
inline uint32_t SentWidth(const FormatDef& f) { return f.sent_width.value_or(f.width); }
inline uint32_t SentHeight(const FormatDef& f) { return f.sent_height.value_or(f.height); }
inline uint32_t SentWidth(const StillDef& s) { return s.sent_width.value_or(s.width); }
inline uint32_t SentHeight(const StillDef& s) { return s.sent_height.value_or(s.height); }

}  // namespace simcam
