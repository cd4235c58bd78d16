#include "drivers/simcam/replay_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "drivers/simcam/mjpeg.h"
#include "drivers/simcam/read_file.h"
#include "platform/diagnostics.h"

namespace simcam {
namespace {

constexpr uint32_t kUntimedInterval = 333333;  // 30 frames a second
constexpr double kMaxFps = 1000;
constexpr char kTimingHeader[] = "frame,bytes,sequence,capture_us,arrival_us";
constexpr size_t kScanWindow = 1 << 20;  // bytes read at a time to find the frames

// A recording's frames played at the times they were recorded at, looping.
class RecordedPace {
 public:
  // times: each frame's time in 100-ns units, from any origin (a time before the one of the
  // frame before counts as that one's).
  explicit RecordedPace(const std::vector<int64_t>& times) {
    offsets_.reserve(times.size());
    for (int64_t t : times)
      offsets_.push_back(std::max<int64_t>(t - times[0], offsets_.empty() ? 0 : offsets_.back()));
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < offsets_.size(); ++i) {
      if (offsets_[i] > offsets_[i - 1]) gaps.push_back(offsets_[i] - offsets_[i - 1]);
    }
    if (!gaps.empty()) {
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      median_ = static_cast<uint32_t>(std::clamp<int64_t>(gaps[gaps.size() / 2], 1, 0xFFFFFFFEll));
    }
    span_ = offsets_.back() + median_;
  }

  // The median of the gaps between frames (those that came apart): the interval it streams at.
  uint32_t median() const { return median_; }

  int64_t Time(uint64_t n) const {
    return static_cast<int64_t>(n / offsets_.size()) * span_ + offsets_[n % offsets_.size()];
  }

  uint64_t LastDue(int64_t ticks) const {
    if (ticks <= 0) return 0;
    const uint64_t loops = static_cast<uint64_t>(ticks / span_);
    const int64_t within = ticks % span_;
    const size_t i =
        static_cast<size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), within) - offsets_.begin());
    return loops * offsets_.size() + (i - 1);
  }

 private:
  std::vector<int64_t> offsets_;  // from the first frame, never decreasing
  uint32_t median_ = kUntimedInterval;
  int64_t span_ = 0;  // one loop: the last frame's offset and one more median gap
};

// The recording: its file, kept open, and where each frame lies in it.
struct ReplayFile {
  std::shared_ptr<const OpenFile> file;
  std::vector<ByteRange> frames;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads each frame from the file when it is made; a frame that cannot be read (the file was cut
// short or failed since it was opened) is made empty, as a picture that cannot be made is.
class ReplayMaker : public FrameMaker {
 public:
  explicit ReplayMaker(const ReplayFile& recording) : recording_(recording) {}

  void Make(const FrameJob& job, std::vector<uint8_t>* out) override {
    const ByteRange& frame = recording_.frames[job.scene % recording_.frames.size()];
    out->resize(frame.length);
    if (!recording_.file->ReadAt(frame.offset, frame.length, out->data())) out->clear();
  }

 private:
  const ReplayFile& recording_;
};

class ReplaySource : public FrameSource {
 public:
  ReplaySource(ReplayFile recording, std::optional<RecordedPace> pace)
      : recording_(std::move(recording)), pace_(std::move(pace)) {}

  std::unique_ptr<FrameMaker> NewMaker() const override { return std::make_unique<ReplayMaker>(recording_); }

  bool Moving(uint64_t, double) const override { return false; }

  // Room for twice the largest recorded frame.
  size_t BufferCapacity() const override {
    size_t capacity = kFrameHeadroom;
    for (const ByteRange& frame : recording_.frames)
      capacity = std::max(capacity, frame.length * 2 + kFrameHeadroom);
    return capacity;
  }

  int64_t FrameTime(uint64_t n, uint32_t interval) const override {
    return pace_ ? pace_->Time(n) : FrameSource::FrameTime(n, interval);
  }

  uint64_t LastFrameDue(int64_t ticks, uint32_t interval) const override {
    return pace_ ? pace_->LastDue(ticks) : FrameSource::LastFrameDue(ticks, interval);
  }

 private:
  ReplayFile recording_;
  std::optional<RecordedPace> pace_;
};

// A whole decimal number in [lo, hi], and nothing else.
bool ReadNumber(std::string_view text, int64_t lo, int64_t hi, int64_t* value) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && at == end && *value >= lo && *value <= hi;
}

// One line of the timing file.
struct TimingLine {
  size_t bytes = 0;
  bool captured = false;  // capture_us is given
  int64_t capture_us = 0;
  int64_t arrival_us = 0;
};

// The fields of line number (from 1) of frame into *line; false with *problem.
bool ReadTimingLine(std::string_view text, size_t frame, TimingLine* line, std::string* problem) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t comma = text.find(',', at);
    fields.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  constexpr int64_t kMax = INT64_MAX / 16, kMin = -kMax;
  int64_t number = 0, bytes = 0, sequence = 0;
  if (fields.size() != 5) {
    *problem = "expected 5 fields";
  } else if (!ReadNumber(fields[0], 0, kMax, &number) || static_cast<size_t>(number) != frame) {
    *problem = "frame: expected " + std::to_string(frame);
  } else if (!ReadNumber(fields[1], 1, UINT32_MAX, &bytes)) {
    *problem = "bytes: expected a number from 1";
  } else if (!fields[2].empty() && !ReadNumber(fields[2], 0, kMax, &sequence)) {
    *problem = "sequence: expected a number or nothing";
  } else if (!fields[3].empty() && !ReadNumber(fields[3], kMin, kMax, &line->capture_us)) {
    *problem = "capture_us: expected a number or nothing";
  } else if (!ReadNumber(fields[4], kMin, kMax, &line->arrival_us)) {
    *problem = "arrival_us: expected a number";
  } else {
    line->bytes = static_cast<size_t>(bytes);
    line->captured = !fields[3].empty();
    return true;
  }
  return false;
}

// The lines of a timing file (its header, then a line a frame; "\r\n" taken as "\n").
bool ParseTiming(const std::vector<uint8_t>& bytes, std::vector<TimingLine>* lines, std::string* problem) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    ++number;
    std::string what;
    if (number == 1) {
      if (line != kTimingHeader) what = std::string("expected the header ") + kTimingHeader;
    } else if (!ReadTimingLine(line, number - 2, &lines->emplace_back(), &what)) {
      lines->pop_back();
    }
    if (!what.empty()) {
      *problem = "line " + std::to_string(number) + ": " + what;
      return false;
    }
  }
  if (number == 0) *problem = "empty";
  return number != 0;
}

// The frames where the timing says they lie; false with *problem when it does not fit the file.
bool FramesFromTiming(const std::vector<TimingLine>& lines, size_t size, std::vector<ByteRange>* frames,
                      std::string* problem) {
  size_t at = 0;
  for (const TimingLine& line : lines) {
    if (line.bytes > size - at) break;
    frames->push_back({at, line.bytes});
    at += line.bytes;
  }
  if (frames->size() == lines.size() && at == size && !lines.empty()) return true;
  *problem = "it tells of " + std::to_string(lines.size()) + " frames, which do not fill the " +
             std::to_string(size) + " bytes of the recording exactly";
  return false;
}

// The frame size of frame i; false when it has none or cannot be read.
bool FrameSizeAt(const ReplayFile& r, size_t i, uint32_t* width, uint32_t* height) {
  std::vector<uint8_t> frame(r.frames[i].length);
  return r.file->ReadAt(r.frames[i].offset, frame.size(), frame.data()) &&
         JpegFrameSize(frame.data(), frame.size(), width, height) && *width != 0 && *height != 0;
}

// The frame size from the first frame that has one.
bool FrameSizeOf(const ReplayFile& r, uint32_t* width, uint32_t* height) {
  for (size_t i = 0; i < r.frames.size(); ++i) {
    if (FrameSizeAt(r, i, width, height)) return true;
  }
  return false;
}

// Each frame's time in 100-ns units: its capture timestamp when every frame has one, else its
// arrival.
std::vector<int64_t> FrameTimes(const std::vector<TimingLine>& lines) {
  const bool captured =
      std::all_of(lines.begin(), lines.end(), [](const TimingLine& l) { return l.captured; });
  std::vector<int64_t> times;
  for (const TimingLine& line : lines) times.push_back((captured ? line.capture_us : line.arrival_us) * 10);
  return times;
}

// A recording with its timing file: the frames where the timing says, and their times.
bool LoadTimedRecording(const std::string& path, const std::vector<uint8_t>& timing, ReplayFile* recording,
                        std::vector<int64_t>* times, std::string* problem) {
  std::vector<TimingLine> lines;
  std::string why;
  if (!ParseTiming(timing, &lines, &why)) {
    *problem = TimingFilePath(path) + ": " + why;
    return false;
  }
  ReplayFile r;
  r.file = OpenFile::Open(path, problem);
  if (r.file == nullptr) return false;
  if (!FramesFromTiming(lines, r.file->size(), &r.frames, &why)) {
    *problem = TimingFilePath(path) + " does not fit it: " + why;
    return false;
  }
  if (!FrameSizeOf(r, &r.width, &r.height)) {
    *problem = "no frame has a frame size (SOF)";
    return false;
  }
  *recording = std::move(r);
  *times = FrameTimes(lines);
  return true;
}

// A recording without timing: the frames its markers show, the size from the first. False
// with one line naming the file.
bool LoadUntimedRecording(const std::string& path, ReplayFile* recording, std::string* error) {
  const std::string prefix = "replay " + platform::Printable(path) + ": ";
  std::string problem;
  ReplayFile r;
  r.file = OpenFile::Open(path, &problem);
  if (r.file == nullptr || !FindFrames(*r.file, kScanWindow, &r.frames, &problem)) {
    *error = prefix + problem;
    return false;
  }
  if (r.frames.empty()) {
    *error = prefix + "no JPEG frames found";
    return false;
  }
  if (!FrameSizeAt(r, 0, &r.width, &r.height)) {
    *error = prefix + "the first frame has no frame size (SOF)";
    return false;
  }
  *recording = std::move(r);
  return true;
}

// The recording, with its pace when it has timing and no rate is asked for. false with *error.
bool LoadReplay(const ReplayName& name, ReplayFile* recording, std::optional<RecordedPace>* pace,
                std::string* error) {
  std::vector<uint8_t> timing;
  std::string problem;
  bool missing = false;
  if (!ReadWholeFile(TimingFilePath(name.path), &timing, &problem, &missing)) {
    if (!missing) {
      *error = "replay " + platform::Printable(name.path) + ": " +
               platform::Printable(TimingFilePath(name.path)) + ": " + problem;
      return false;
    }
    return LoadUntimedRecording(name.path, recording, error);
  }
  std::vector<int64_t> times;
  if (!LoadTimedRecording(name.path, timing, recording, &times, &problem)) {
    *error = "replay " + platform::Printable(name.path) + ": " + platform::Printable(problem);
    return false;
  }
  if (name.fps == 0) pace->emplace(times);
  return true;
}

// Where a scan of the whole file would stand after bytes with no whole frame in them: at their
// first SOI, or at their last byte (an SOI may begin there) when they have none.
size_t FirstStartOfImage(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8) return i;
  }
  return bytes.size() - 1;
}

}  // namespace

bool ParseReplayName(const std::string& name, ReplayName* parsed, std::string* problem) {
  parsed->path = name;
  parsed->fps = 0;
  const size_t at = name.rfind('@');
  if (at == std::string::npos) return true;
  const std::string rate = name.substr(at + 1);
  if (rate.find_first_not_of("0123456789.") != std::string::npos) return true;  // part of the name
  parsed->path = name.substr(0, at);
  if (parsed->path.empty()) {
    *problem = "no file named";
    return false;
  }
  if (rate.empty()) return true;
  char* end = nullptr;
  const double fps = std::strtod(rate.c_str(), &end);
  if (*end != 0 || !(fps > 0) || fps > kMaxFps) {
    *problem = "bad rate \"" + rate + "\" (frames a second, above 0 and at most 1000)";
    return false;
  }
  parsed->fps = fps;
  return true;
}

std::string TimingFilePath(const std::string& recording) { return recording + ".csv"; }

bool FindFrames(const OpenFile& file, size_t window, std::vector<ByteRange>* frames, std::string* problem) {
  window = std::max<size_t>(window, 2);
  std::vector<uint8_t> bytes;
  size_t start = 0, length = window;
  while (start < file.size()) {
    bytes.resize(std::min(length, file.size() - start));
    if (!file.ReadAt(start, bytes.size(), bytes.data(), problem)) return false;
    const std::vector<ByteRange> found = SplitMjpeg(bytes.data(), bytes.size());
    for (const ByteRange& f : found) frames->push_back({start + f.offset, f.length});
    if (start + bytes.size() == file.size()) break;
    if (!found.empty()) {
      // The scan of the whole file goes on where the last frame ended.
      start += found.back().offset + found.back().length;
      length = window;
    } else if (const size_t soi = FirstStartOfImage(bytes); soi + 1 < bytes.size()) {
      // A frame begun and not ended here: from its SOI, twice as far.
      start += soi;
      length *= 2;
    } else {
      start += soi;  // junk
    }
  }
  return true;
}

std::unique_ptr<FrameSource> NewReplaySource(Profile* profile, std::string* error) {
  ReplayName name;
  std::string problem;
  if (!ParseReplayName(profile->replay, &name, &problem)) {
    *error = "replay " + platform::Printable(profile->replay) + ": " + problem;
    return nullptr;
  }
  ReplayFile recording;
  std::optional<RecordedPace> pace;
  if (!LoadReplay(name, &recording, &pace, error)) return nullptr;
  FormatDef f;
  f.frame_index = 1;
  f.width = recording.width;
  f.height = recording.height;
  const double ticks = name.fps > 0 ? std::min(std::round(1e7 / name.fps), 4294967294.0) : kUntimedInterval;
  f.intervals = {pace ? pace->median() : static_cast<uint32_t>(ticks)};
  profile->formats = {f};
  profile->stills = {{recording.width, recording.height, {}}};
  return std::make_unique<ReplaySource>(std::move(recording), std::move(pace));
}

}  // namespace simcam
