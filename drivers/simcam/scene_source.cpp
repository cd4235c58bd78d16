/*
 * Turns a frame job into picture bytes: the job becomes scene parameters, those are rendered into
 * planes, and the planes are encoded as JPEG or packed as YUY2. The source owns a copy of the
 * profile and its makers refer to that copy, so a maker must not outlive the source that made it.
 * Each maker keeps its own planes and last picture.
 */
#include "drivers/simcam/scene_source.h"

#include "drivers/simcam/encoder.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/scene.h"

namespace simcam {
namespace {

// Remembers the last picture, so stretches of stillness cost no encoding.
class SceneMaker : public FrameMaker {
 public:
  explicit SceneMaker(const Profile& profile) : profile_(profile) {}

  void Make(const FrameJob& job, std::vector<uint8_t>* out) override {
    const SceneParams params =
        ComputeScene(profile_, job.values, job.width, job.height, job.scene, job.frame_seconds);
    // The format is compared too, because equal parameters give the same picture but different
    // bytes as JPEG and as YUY2.
    if (have_last_ && last_jpeg_ == job.jpeg && last_params_ == params) {
      *out = last_bytes_;
      return;
    }
    RenderScene(params, &planes_);
    bool ok = true;
    if (job.jpeg) {
      ok = encoder_.Encode(planes_, profile_.quality, profile_.restart_interval, out);
    } else {
      PackYuy2(planes_, out);
    }
    // A failed encode leaves the output empty and drops the remembered picture, so the next job
    // renders afresh.
    have_last_ = ok;
    if (!ok) {
      out->clear();
      return;
    }
    last_jpeg_ = job.jpeg;
    last_params_ = params;
    last_bytes_ = *out;
  }

 private:
  const Profile& profile_;
  JpegEncoder encoder_;
  Planes planes_;
  bool have_last_ = false;
  bool last_jpeg_ = true;
  SceneParams last_params_;
  std::vector<uint8_t> last_bytes_;
};

class SceneSource : public FrameSource {
 public:
  explicit SceneSource(const Profile& profile) : profile_(profile) {}

  std::unique_ptr<FrameMaker> NewMaker() const override { return std::make_unique<SceneMaker>(profile_); }

  bool Moving(uint64_t frame, double frame_seconds) const override {
    return SceneMoving(profile_, frame, frame_seconds);
  }

  size_t BufferCapacity() const override {
    // Formats may be sent at a size other than the listed one, so both sizes count.
    size_t capacity = kFrameHeadroom;
    for (const FormatDef& f : profile_.formats)
      capacity =
          std::max({capacity, FrameCapacity(f.width, f.height), FrameCapacity(SentWidth(f), SentHeight(f))});
    return capacity;
  }

 private:
  Profile profile_;
};

}  // namespace

std::unique_ptr<FrameSource> NewSceneSource(const Profile& profile) {
  return std::make_unique<SceneSource>(profile);
}

}  // namespace simcam
