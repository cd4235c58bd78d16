#pragma once
// The generated scene as a frame source: pictures rendered from the scene (scene.h) at the
// job's size and feature values, encoded as a webcam sends them (encoder.h).

#include <memory>

#include "../internal.h"  // stops program code
#include "drivers/simcam/frame_source.h"
#include "drivers/simcam/profile.h"

namespace simcam {

std::unique_ptr<FrameSource> NewSceneSource(const Profile& profile);

}  // namespace simcam
