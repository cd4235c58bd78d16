/*
 * Plays a recording back as camera frames by copying its stored bytes, with no drawing or
 * encoding. NewReplaySource loads the file, fits the profile to the recording's size and moves the
 * recording into the source. The makers only borrow that recording, so the source must outlive
 * each maker it hands out.
 */
#include "drivers/simcam/replay_source.h"

#include "drivers/simcam/mjpeg.h"

namespace simcam {
namespace {

class ReplayMaker : public FrameMaker {
 public:
  explicit ReplayMaker(const Recording& recording) : recording_(recording) {}

  void Make(const FrameJob& job, std::vector<uint8_t>* out) override {
    // The scene number wraps round: with 90 recorded frames, scene 95 copies frame 5.
    const size_t i = job.scene % recording_.frames.size();
    out->assign(recording_.Frame(i), recording_.Frame(i) + recording_.frames[i].length);
  }

 private:
  const Recording& recording_;
};

class ReplaySource : public FrameSource {
 public:
  explicit ReplaySource(Recording recording) : recording_(std::move(recording)) {}

  std::unique_ptr<FrameMaker> NewMaker() const override { return std::make_unique<ReplayMaker>(recording_); }

  bool Moving(uint64_t, double) const override { return false; }

  // Room for twice the largest recorded frame.
  size_t BufferCapacity() const override {
    size_t capacity = kFrameHeadroom;
    for (const ByteRange& frame : recording_.frames)
      capacity = std::max(capacity, frame.length * 2 + kFrameHeadroom);
    return capacity;
  }

 private:
  Recording recording_;
};

}  // namespace

std::unique_ptr<FrameSource> NewReplaySource(Profile* profile, std::string* error) {
  Recording recording;
  if (!LoadRecording(profile->replay, &recording, error)) return nullptr;
  FormatDef f;
  f.frame_index = 1;
  f.width = recording.width;
  f.height = recording.height;
  f.intervals = {333333};
  profile->formats = {f};
  profile->stills = {{recording.width, recording.height, {}}};
  // The move comes last because the format and the still above read the recording's size.
  return std::make_unique<ReplaySource>(std::move(recording));
}

}  // namespace simcam
