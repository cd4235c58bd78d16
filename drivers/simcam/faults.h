#pragma once
// Frame faults a profile can inject: what a misbehaving camera sends instead of a good frame.

#include <cstddef>
#include <cstdint>

#include "drivers/simcam/profile.h"

namespace simcam {

// Reshapes the frame of len bytes in buf (capacity bytes of room) as the fault says and
// returns its new length. frame is the frame's number since the stream started; jpeg tells a
// Motion-JPEG frame from an uncompressed one.
size_t ApplyFrameFault(const FrameFault& fault, uint64_t frame, bool jpeg, uint8_t* buf, size_t len,
                       size_t capacity);

// Where the entropy-coded data of the first scan starts, or 0 when the frame has no SOS.
size_t ScanStart(const uint8_t* frame, size_t len);

}  // namespace simcam
