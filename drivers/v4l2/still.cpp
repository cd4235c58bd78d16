// Stills: one whole frame at a Motion-JPEG size, from the running stream when it runs at that
// size, else with the stream paused around it.

#include <linux/videodev2.h>

#include <cstring>

#include "drivers/v4l2/capture.h"
#include "drivers/v4l2/errors.h"

namespace v4l2 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStillLimit = std::chrono::seconds(5);

void Copy(const BufferSet& set, const v4l2_buffer& b, std::vector<uint8_t>* bytes) {
  // Limits the copy to the mapped length, whatever size the driver reports in bytesused.
  const size_t n = std::min<size_t>(b.bytesused, set.length(b.index));
  bytes->assign(set.data(b.index), set.data(b.index) + n);
}

}  // namespace

DWORD Capture::StillFromStreamLocked(Lock& lock, std::vector<uint8_t>* bytes) {
  v4l2_buffer b{};
  if (DWORD status = TakeFrameLocked(lock, generation_, Clock::now() + kStillLimit, false, &b)) return status;
  // The copy must come before the buffer is queued again, because the driver may then overwrite
  // it.
  Copy(*set_, b, bytes);
  // A failed requeue ends the stream, but the still is already copied and counts as a success.
  if (int error = set_->Queue(b.index)) EndLocked(PlatformError(error));
  return 0;
}

DWORD Capture::StillAloneLocked(Lock& lock, const Setup& setup, std::vector<uint8_t>* bytes) {
  const bool pause = streaming_ && ended_ == 0;
  if (pause) {
    // Set before the stream is torn down, so that a thread waiting in Still sees a pause and holds
    // back until it is cleared.
    paused_ = true;
    TearDownLocked();
  }
  DWORD status = ConfigureLocked(setup);
  if (status == 0) {
    v4l2_buffer b{};
    status = TakeFrameLocked(lock, generation_, Clock::now() + kStillLimit, true, &b);
    if (status == 0) Copy(*set_, b, bytes);
    // Runs whether or not a frame arrived, so the still's setup is gone before the stream's own is
    // restored.
    TearDownLocked();
  }
  if (pause) {
    paused_ = false;
    // Failing to resume ends the stream without changing the still's own result.
    if (DWORD resumed = ConfigureLocked(stream_)) EndLocked(resumed);
    cv_.notify_all();
  }
  return status;
}

DWORD Capture::Still(uint32_t frame_index, std::vector<uint8_t>* bytes) {
  Lock lock(mu_);
  // Lets one still run at a time; the flag, not the mutex alone, keeps others out if the lock is
  // released during a wait.
  cv_.wait(lock, [this] { return !paused_ && !still_busy_; });
  SettleLocked();
  if (DWORD status = AttachedLocked()) return status;
  if (formats_.empty() || formats_[0].type != kMjpegType || frame_index == 0 ||
      frame_index > formats_[0].sizes.size())
    return ERROR_INVALID_PARAMETER;
  const FrameSize& size = formats_[0].sizes[frame_index - 1];
  const Setup setup{formats_[0].fourcc, size.width, size.height, 0xFFFFFFFFu};
  still_busy_ = true;
  // The interval is not compared: a stream at the same format and size can supply the still at
  // whatever rate it runs.
  const bool same = streaming_ && ended_ == 0 && stream_.fourcc == setup.fourcc &&
                    stream_.width == setup.width && stream_.height == setup.height;
  const DWORD status = same ? StillFromStreamLocked(lock, bytes) : StillAloneLocked(lock, setup, bytes);
  still_busy_ = false;
  cv_.notify_all();
  SettleLocked();
  return status;
}

}  // namespace v4l2
