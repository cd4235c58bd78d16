#pragma once
// A recorded Motion-JPEG stream as a frame source: frame n of a stream is frame n of the
// recording, looping, whatever size, interval or feature values were asked for.

#include <memory>
#include <string>

#include "../internal.h"  // stops program code
#include "drivers/simcam/frame_source.h"
#include "drivers/simcam/profile.h"

namespace simcam {

// Reads the recording profile->replay names. Its frame size becomes the profile's only format
// (frame index 1, 30 frames a second) and its only still: a still is the current frame.
// nullptr with one line naming the file when it cannot be read (see LoadRecording).
std::unique_ptr<FrameSource> NewReplaySource(Profile* profile, std::string* error);

}  // namespace simcam
