#pragma once
// Where the simulated camera's pictures come from: the generated scene (scene_source.h) or a
// recorded stream played back (replay_source.h). The camera asks its source for the picture of
// a frame number and does the rest (pacing, buffers, faults) the same way for both.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../internal.h"  // stops program code

namespace simcam {

// What one picture shows.
struct FrameJob {
  uint32_t width = 0;
  uint32_t height = 0;
  bool jpeg = true;                 // Motion-JPEG; false: uncompressed YUY2
  std::vector<int32_t> values;      // the feature values, parallel to the profile's features
  uint64_t scene = 0;               // the picture's frame number
  double frame_seconds = 1.0 / 30;  // time between two frames
};

// Makes pictures on one thread. It may keep what it made last, so that a stretch of identical
// pictures costs no work.
class FrameMaker {
 public:
  virtual ~FrameMaker() = default;
  // The picture's bytes; empty when it cannot be made.
  virtual void Make(const FrameJob& job, std::vector<uint8_t>* out) = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // A maker for one thread; the source outlives it.
  virtual std::unique_ptr<FrameMaker> NewMaker() const = 0;
  // True when the picture moves at that frame number.
  virtual bool Moving(uint64_t frame, double frame_seconds) const = 0;
  // Bytes a frame buffer needs for the largest frame the source sends.
  virtual size_t BufferCapacity() const = 0;
  // When frame n of a stream at interval is due, in 100-ns units after the start, and the last
  // frame due at a time after the start: frame n at n x interval, unless the source keeps a pace
  // of its own (a recording played as it was recorded).
  virtual int64_t FrameTime(uint64_t n, uint32_t interval) const {
    return static_cast<int64_t>(n * interval);
  }
  virtual uint64_t LastFrameDue(int64_t ticks, uint32_t interval) const {
    return static_cast<uint64_t>(ticks) / interval;
  }
};

// Room every frame buffer has beyond the frame it is sized for.
constexpr size_t kFrameHeadroom = 64 * 1024;

// Largest frame a size can send: an uncompressed picture's worth, and room to spare.
inline size_t FrameCapacity(uint32_t width, uint32_t height) {
  return static_cast<size_t>(width) * height * 2 + kFrameHeadroom;
}

}  // namespace simcam
