#pragma once
// A recorded Motion-JPEG stream as a frame source: frame n of a stream is frame n of the
// recording, looping, whatever size, interval or feature values were asked for.
//
// A recording is FILE, the frames back to back, and, when it was recorded with its timing (as
// ocularo-check --record writes it), FILE.csv beside it: one line a frame, in the order of the
// frames, under a header line
//
//   frame,bytes,sequence,capture_us,arrival_us
//   0,14909,0,1204,1342
//   1,14911,1,34537,34601
//
// frame counts from 0; bytes is the frame's length in FILE (the frames lie back to back, so the
// lengths also say where each one starts: a frame the camera sent damaged, empty or with junk
// after its end plays as it was recorded); sequence is the driver's sequence number and
// capture_us its capture timestamp (the monotonic clock, microseconds after the stream's start
// request), each empty when the driver gave none; arrival_us is when the recorder had the frame,
// on the same clock and scale. A recording with timing plays at its own pace: frame n at the
// time its capture timestamp says, relative to the first frame (the arrival times when any
// capture timestamp is missing), looping after one more median gap. Without FILE.csv the frames
// are found by their markers (SOI to EOI) and play at 30 frames a second.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/simcam/frame_source.h"
#include "drivers/simcam/mjpeg.h"
#include "drivers/simcam/profile.h"
#include "drivers/simcam/read_file.h"

namespace simcam {

// A recording's name as "replay:NAME" and a profile's "replay" give it: FILE plays at the
// pace it was recorded at; FILE@FPS at FPS frames a second (a number above 0, at most 1000:
// "clip.mjpeg@30", "clip.mjpeg@29.97"). Only an @ followed by nothing but a number, or by
// nothing, at the end of the name is read so ("clip@2.mjpeg" is a file name; "a@30@" is the file
// a@30 at its pace). False with *problem for a rate out of range.
struct ReplayName {
  std::string path;
  double fps = 0;  // 0: the recorded pace
};
bool ParseReplayName(const std::string& name, ReplayName* parsed, std::string* problem);

// Where a recording's timing is kept: FILE.csv.
std::string TimingFilePath(const std::string& recording);

// Where the frames of a recording without timing lie: what SplitMjpeg finds in the whole file,
// found reading it window bytes at a time (more while a frame begun in a window has not ended in
// it). False with *problem when the file cannot be read.
bool FindFrames(const OpenFile& file, size_t window, std::vector<ByteRange>* frames, std::string* problem);

// Opens the recording profile->replay names and finds its frames; each is read from the file,
// kept open, when it is sent (one that cannot be read then, the file having been cut short or
// failing, is sent empty). Its frame size becomes the profile's only format (frame index 1) and
// its only still: a still is the current frame. The format's one interval is the recording's
// median gap when it plays at its pace, the rate's interval at FILE@FPS, and 333333 (30 frames a
// second) for a recording without timing. nullptr with one line naming the file when it cannot
// be read ("replay /x.mjpeg: no JPEG frames found", "replay /x.mjpeg: /x.mjpeg.csv line 3:
// frame 1 has 14909 bytes, ...").
std::unique_ptr<FrameSource> NewReplaySource(Profile* profile, std::string* error);

}  // namespace simcam
