// Replaying a recorded MJPEG stream: frames split properly, sent unchanged and looping, at the
// pace they were recorded at (their timing file) or at a rate asked for.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "drivers/simcam/mjpeg.h"
#include "drivers/simcam/replay_source.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;

struct Recording {
  std::vector<Bytes> frames;
  Bytes stream;
};

// Three frames of 96 x 64 back to back, one with restart markers, with junk before the first
// and between the second and third (a stale buffer after EOI).
Recording MakeRecording() {
  Recording r;
  r.frames = {EncodeTestJpeg(96, 64, 1), EncodeTestJpeg(96, 64, 2, 2), EncodeTestJpeg(96, 64, 3)};
  const Bytes junk = {0x00, 0x12, 0xFF, 0x00, 0xFF, 0xD9, 0x55};
  r.stream = junk;
  r.stream.insert(r.stream.end(), r.frames[0].begin(), r.frames[0].end());
  r.stream.insert(r.stream.end(), r.frames[1].begin(), r.frames[1].end());
  r.stream.insert(r.stream.end(), junk.begin(), junk.end());
  r.stream.insert(r.stream.end(), r.frames[2].begin(), r.frames[2].end());
  return r;
}

size_t CountRestarts(const Bytes& f) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i) n += f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7;
  return n;
}

TEST(Mjpeg, SplitsOnMarkersNotOnBytePatterns) {
  Recording r = MakeRecording();
  ASSERT_GT(CountRestarts(r.frames[1]), 0u) << "the second frame has restart markers";
  std::vector<simcam::ByteRange> ranges = simcam::SplitMjpeg(r.stream.data(), r.stream.size());
  ASSERT_EQ(ranges.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(
        Bytes(r.stream.begin() + ranges[i].offset, r.stream.begin() + ranges[i].offset + ranges[i].length),
        r.frames[i]);
  }
}

TEST(Mjpeg, AFrameCutOffIsDropped) {
  Recording r = MakeRecording();
  Bytes cut(r.stream.begin(), r.stream.end() - 10);
  EXPECT_EQ(simcam::SplitMjpeg(cut.data(), cut.size()).size(), 2u);
  // A frame that stops where a new one begins.
  Bytes broken(r.frames[0].begin(), r.frames[0].begin() + r.frames[0].size() / 2);
  broken.insert(broken.end(), r.frames[1].begin(), r.frames[1].end());
  std::vector<simcam::ByteRange> ranges = simcam::SplitMjpeg(broken.data(), broken.size());
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].length, r.frames[1].size());
  EXPECT_TRUE(simcam::SplitMjpeg(nullptr, 0).empty());
}

// Stuffed FFs, restart markers and fill bytes at every place in the entropy-coded data (the scan
// takes it sixteen bytes at a time) do not end the frame; the EOI after them does, and a stream
// whose last byte is an FF in the middle of the data has no frame.
TEST(Mjpeg, EntropyDataEndsAtTheFirstRealMarkerWhereverItLies) {
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  const Bytes patterns[] = {{0xFF, 0x00}, {0xFF, 0xD5}, {0xFF, 0xFF, 0x00}, {0xFF, 0xD7, 0xFF, 0x00}};
  for (const Bytes& pattern : patterns) {
    for (size_t before = 0; before < 40; ++before) {
      Bytes frame = head;
      for (size_t i = 0; i < before; ++i) frame.push_back(static_cast<uint8_t>(0x11 + i));
      frame.insert(frame.end(), pattern.begin(), pattern.end());
      frame.insert(frame.end(), {0x22, 0x33, 0xFF, 0xFF, 0xD9});  // fill before the EOI
      Bytes stream = frame;
      stream.insert(stream.end(), {0x44, 0x55});
      const std::vector<simcam::ByteRange> ranges = simcam::SplitMjpeg(stream.data(), stream.size());
      ASSERT_EQ(ranges.size(), 1u) << before;
      EXPECT_EQ(ranges[0].offset, 0u);
      EXPECT_EQ(ranges[0].length, frame.size()) << before;
      Bytes cut(frame.begin(), frame.end() - 3);  // ends ..., 0x33, 0xFF
      EXPECT_TRUE(simcam::SplitMjpeg(cut.data(), cut.size()).empty()) << before;
    }
  }
}

TEST(Mjpeg, FrameSizeComesFromTheStartOfFrame) {
  uint32_t width = 0, height = 0;
  Bytes f = EncodeTestJpeg(123, 45, 0);
  ASSERT_TRUE(simcam::JpegFrameSize(f.data(), f.size(), &width, &height));
  EXPECT_EQ(width, 123u);
  EXPECT_EQ(height, 45u);
  Bytes nothing = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_FALSE(simcam::JpegFrameSize(nothing.data(), nothing.size(), &width, &height));
}

TEST(Replay, StreamsTheRecordedFramesUnchangedAndLoops) {
  Recording r = MakeRecording();
  const std::string path = TempPath("three.mjpeg");
  WriteBytes(path, r.stream);
  std::string error;
  auto cam = simcam::MakeReplayCam(path, &error);
  ASSERT_TRUE(cam) << error;

  uint8_t record[68];
  ASSERT_EQ(Call(*cam, w::kVideoFormat, FormatRequest(w::Selector(1, 1)), record, sizeof record), 0u);
  uint32_t width = 0, height = 0;
  std::memcpy(&width, record + 12, 4);
  std::memcpy(&height, record + 16, 4);
  EXPECT_EQ(record[4], 7);
  EXPECT_EQ(width, 96u);
  EXPECT_EQ(height, 64u);
  EXPECT_EQ(Call(*cam, w::kVideoFormat, FormatRequest(w::Selector(1, 2)), record, sizeof record),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  Stream s(*cam);
  ASSERT_EQ(s.Start(w::Selector(1, 1), w::kAnyInterval), 0u);
  for (size_t i = 0; i < 7; ++i) {
    Lent f = s.Next();
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(f.bytes, r.frames[i % 3]) << i;
  }
  // A still is the current frame (the seventh is the first again).
  DWORD size = 0;
  ASSERT_EQ(Call(*cam, w::kStillImage, FormatRequest(w::Selector(1, 1)), nullptr, 0, &size), 0u);
  Bytes still(size);
  ASSERT_EQ(Call(*cam, w::kStillImage, FormatRequest(w::Selector(1, 1)), still.data(), size), 0u);
  EXPECT_EQ(still, r.frames[0]);
}

TEST(Replay, AProfileCanReplayARecordingBesideIt) {
  Recording r = MakeRecording();
  WriteBytes(TempPath("rec.mjpeg"), r.stream);
  const std::string profile = TempPath("replay.json");
  std::string leaf = TempPath("rec.mjpeg");
  leaf = leaf.substr(leaf.find_last_of('/') + 1);
  const std::string text =
      R"({"replay": ")" + leaf + R"(", "frame_faults": [{"kind": "empty", "frames": [1]}]})";
  WriteBytes(profile, Bytes(text.begin(), text.end()));
  std::string error;
  auto cam = simcam::MakeSimCamFromFile(profile, &error);
  ASSERT_TRUE(cam) << error;
  Stream s(*cam);
  ASSERT_EQ(s.Start(w::Selector(1, 1), w::kAnyInterval), 0u);
  EXPECT_EQ(s.Next().bytes, r.frames[0]);
  EXPECT_EQ(s.Next().bytes[0], 0);
  EXPECT_EQ(s.Next().bytes, r.frames[2]);
}

TEST(Replay, AFileWithoutFramesIsRefused) {
  const std::string path = TempPath("empty.mjpeg");
  WriteBytes(path, {1, 2, 3, 0xFF, 0xD8, 0xFF});
  std::string error;
  EXPECT_EQ(simcam::MakeReplayCam(path, &error), nullptr);
  EXPECT_EQ(error, "replay " + path + ": no JPEG frames found");
  EXPECT_EQ(simcam::MakeReplayCam("/nonexistent/x.mjpeg", &error), nullptr);
  EXPECT_EQ(error.rfind("replay /nonexistent/x.mjpeg: cannot read: ", 0), 0u) << error;
}

// A stream of every kind of stretch the scan meets: junk before the first frame, frames with
// restart markers, a frame cut off by a new one, a long stretch of junk with no SOI, a frame whose
// APP1 segment carries a whole JPEG (a thumbnail), and a frame cut off by the end of the file.
Bytes MakeAwkwardStream() {
  Recording r = MakeRecording();
  Bytes stream = r.stream;
  const Bytes cut = EncodeTestJpeg(96, 64, 4);
  stream.insert(stream.end(), cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2));
  stream.insert(stream.end(), r.frames[0].begin(), r.frames[0].end());
  stream.insert(stream.end(), 3000, 0x00);
  const Bytes thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
  Bytes with_thumbnail = EncodeTestJpeg(96, 64, 5);
  Bytes app1 = {0xFF, 0xE1, 0x00, static_cast<uint8_t>(2 + thumbnail.size())};
  app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
  with_thumbnail.insert(with_thumbnail.begin() + 2, app1.begin(), app1.end());
  stream.insert(stream.end(), with_thumbnail.begin(), with_thumbnail.end());
  stream.insert(stream.end(), cut.begin(), cut.end() - 1);
  return stream;
}

// The frames are found reading a window of the file at a time, exactly where a scan of the whole
// file finds them, however small the window is against the frames and the junk.
TEST(Replay, FramesAreFoundAsInTheWholeFileWhateverTheWindow) {
  const Bytes stream = MakeAwkwardStream();
  const std::string path = TempPath("awkward.mjpeg");
  WriteBytes(path, stream);
  const std::vector<simcam::ByteRange> whole = simcam::SplitMjpeg(stream.data(), stream.size());
  ASSERT_EQ(whole.size(), 5u) << "the three, the one after the cut, the one with the thumbnail";
  std::string problem;
  std::unique_ptr<simcam::OpenFile> file = simcam::OpenFile::Open(path, &problem);
  ASSERT_TRUE(file) << problem;
  for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{64}, size_t{700}, size_t{2500}, size_t{5000},
                        stream.size() - 1, size_t{1} << 20}) {
    std::vector<simcam::ByteRange> found;
    ASSERT_TRUE(simcam::FindFrames(*file, window, &found, &problem)) << problem;
    ASSERT_EQ(found.size(), whole.size()) << window;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(found[i].offset, whole[i].offset) << window << " " << i;
      EXPECT_EQ(found[i].length, whole[i].length) << window << " " << i;
    }
  }
}

// The recording is read as it plays, from the file opened when the camera was made: frames cut
// off it on disk since are sent empty, the others as recorded; a file put in its place or removed
// changes nothing; and once the file is whole again where it was, every frame plays.
TEST(Replay, AFrameCutOffTheFileWhileItPlaysIsSentEmpty) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    void (*change)(const std::string& path, const Recording& r);
    bool third_sent;
  } cases[] = {
      {"cut short",
       [](const std::string& path, const Recording& r) { fs::resize_file(path, r.stream.size() - 1); },
       false},
      {"replaced",
       [](const std::string& path, const Recording&) {
         WriteBytes(path + ".new", EncodeTestJpeg(96, 64, 9));
         fs::rename(path + ".new", path);
       },
       true},
      {"removed", [](const std::string& path, const Recording&) { fs::remove(path); }, true},
  };
  const Recording r = MakeRecording();
  for (const auto& c : cases) {
    const std::string path = TempPath(std::string(c.name) + ".mjpeg");
    WriteBytes(path, r.stream);
    std::string error;
    auto cam = simcam::MakeReplayCam(path, &error);
    ASSERT_TRUE(cam) << error;
    Stream s(*cam);
    ASSERT_EQ(s.Start(w::Selector(1, 1), w::kAnyInterval), 0u);
    ASSERT_EQ(s.NextWithFacts().bytes, r.frames[0]) << c.name;
    c.change(path, r);
    // Frames are made one ahead: the next one may have been made before the change.
    ASSERT_EQ(s.NextWithFacts().error, 0u);
    for (bool whole_again : {false, true}) {
      bool saw_third = false, saw_other = false;
      for (int k = 0; k < 30 && !(saw_third && saw_other); ++k) {
        const Lent f = s.NextWithFacts();
        ASSERT_EQ(f.error, 0u) << c.name;
        const size_t i = f.facts.dwSequence % r.frames.size();
        (i == 2 ? saw_third : saw_other) = true;
        const bool sent = i != 2 || c.third_sent || whole_again;
        EXPECT_EQ(f.bytes, sent ? r.frames[i] : Bytes()) << c.name << ", frame " << f.facts.dwSequence;
      }
      EXPECT_TRUE(saw_third && saw_other) << c.name;
      if (!whole_again) {
        if (!c.third_sent) WriteBytes(path, r.stream);  // in place: the file the camera has open
        ASSERT_EQ(s.NextWithFacts().error, 0u);
      }
    }
    EXPECT_EQ(s.Stop(), 0u);
  }
}

struct NameCase {
  const char* name;
  const char* path;  // nullptr: refused
  double fps;
};

TEST(ReplayName, ARateIsANumberAfterTheLastAt) {
  const NameCase cases[] = {
      {"clip.mjpeg", "clip.mjpeg", 0},
      {"clip.mjpeg@30", "clip.mjpeg", 30},
      {"clip.mjpeg@29.97", "clip.mjpeg", 29.97},
      {"a@2.mjpeg", "a@2.mjpeg", 0},
      {"a@30@", "a@30", 0},
      {"clip.mjpeg@", "clip.mjpeg", 0},
      {"/x/user@host/clip", "/x/user@host/clip", 0},
      {"clip@1000", "clip", 1000},
      {"clip@0", nullptr, 0},
      {"clip@1001", nullptr, 0},
      {"clip@1.2.3", nullptr, 0},
      {"@30", nullptr, 0},
  };
  for (const NameCase& c : cases) {
    simcam::ReplayName parsed;
    std::string problem;
    const bool ok = simcam::ParseReplayName(c.name, &parsed, &problem);
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    if (!ok) {
      EXPECT_FALSE(problem.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(parsed.path, c.path) << c.name;
    EXPECT_DOUBLE_EQ(parsed.fps, c.fps) << c.name;
  }
}

// Four frames recorded with a jittered capture clock, the third cut short (it has no EOI, so its
// markers alone would lose it), and their timing file.
struct TimedRecording {
  std::vector<Bytes> frames;
  std::string path;
};

TimedRecording WriteTimedRecording(const std::string& name, const std::vector<long long>& capture_us) {
  TimedRecording r;
  r.path = TempPath(name);
  Bytes stream;
  std::string timing = "frame,bytes,sequence,capture_us,arrival_us\n";
  for (size_t i = 0; i < capture_us.size(); ++i) {
    Bytes f = EncodeTestJpeg(96, 64, static_cast<int>(i) + 1);
    if (i == 2) f.resize(f.size() / 2);
    stream.insert(stream.end(), f.begin(), f.end());
    timing += std::to_string(i) + "," + std::to_string(f.size()) + "," + std::to_string(40 + i) + "," +
              std::to_string(capture_us[i]) + "," + std::to_string(capture_us[i] + 700) + "\n";
    r.frames.push_back(std::move(f));
  }
  WriteBytes(r.path, stream);
  WriteBytes(simcam::TimingFilePath(r.path), Bytes(timing.begin(), timing.end()));
  return r;
}

std::unique_ptr<simcam::FrameSource> ReplaySourceOf(const std::string& name, simcam::Profile* profile) {
  *profile = simcam::DefaultProfile();
  profile->replay = name;
  std::string error;
  std::unique_ptr<simcam::FrameSource> source = simcam::NewReplaySource(profile, &error);
  EXPECT_TRUE(source) << error;
  return source;
}

// Gaps of 33, 32 and 35 ms: the median, 33 ms, is the interval it offers and the gap after the
// last frame before the recording starts again.
TEST(Replay, ATimedRecordingIsPacedByItsCaptureTimestamps) {
  const TimedRecording r = WriteTimedRecording("timed.mjpeg", {1000, 34000, 66000, 101000});
  simcam::Profile profile;
  auto source = ReplaySourceOf(r.path, &profile);
  ASSERT_TRUE(source);
  ASSERT_EQ(profile.formats.size(), 1u);
  EXPECT_EQ(profile.formats[0].intervals, std::vector<uint32_t>{330000});
  const int64_t expected[] = {0, 330000, 650000, 1000000, 1330000, 1660000, 1980000, 2330000, 2660000};
  for (uint64_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(source->FrameTime(n, 330000), expected[n]) << n;
    EXPECT_EQ(source->LastFrameDue(expected[n], 330000), n) << n;
    if (n > 0) {
      EXPECT_EQ(source->LastFrameDue(expected[n] - 1, 330000), n - 1) << n;
    }
  }
}

// The camera paces by that schedule: each frame's capture timestamp in the longer reply is the
// start's and the schedule's time of its frame number, whatever the reader's own timing.
TEST(Replay, TheCameraLendsEachFrameWhenTheRecordingSaysAndAsItWasRecorded) {
  const TimedRecording r = WriteTimedRecording("paced.mjpeg", {500, 20500, 25500, 85500});
  std::string error;
  auto cam = simcam::MakeReplayCam(r.path, &error);
  ASSERT_TRUE(cam) << error;
  simcam::Profile profile;
  auto schedule = ReplaySourceOf(r.path, &profile);
  ASSERT_TRUE(schedule);
  ASSERT_EQ(Call(*cam, w::kStartStream, StartRequest(w::Selector(1, 1), w::kAnyInterval), nullptr, 0), 0u);
  uint8_t reply[w::kFrameReplyWithFacts];
  uint32_t held = 0;
  w::FrameFacts first{};
  for (int k = 0; k < 6; ++k) {
    DWORD returned = 0;
    ASSERT_EQ(
        Call(*cam, w::kNextFrame, FrameRequest(k == 0 ? 8 : 10, 10000, held), reply, sizeof reply, &returned),
        0u);
    ASSERT_EQ(returned, w::kFrameReplyWithFacts);
    const auto lent = w::Load<w::FrameReply>(reply);
    const auto facts = w::Load<w::FrameFacts>(reply + sizeof(w::FrameReply));
    held = lent.dwBuffer;
    if (k == 0) first = facts;
    const uint64_t n = facts.dwSequence;
    const Bytes& recorded = r.frames[n % r.frames.size()];
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.dwBuffer)),
                    reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.dwBuffer)) + lent.dwLength),
              recorded)
        << "frame " << n;
    EXPECT_EQ(static_cast<int64_t>(facts.qwTimestamp - first.qwTimestamp),
              (schedule->FrameTime(n, 0) - schedule->FrameTime(first.dwSequence, 0)) * 100)
        << "frame " << n;
  }
  EXPECT_EQ(Call(*cam, w::kStopStream, {}, nullptr, 0), 0u);
}

TEST(Replay, ARateAskedForOrNoTimingPacesEveryFrameAlike) {
  const TimedRecording timed = WriteTimedRecording("fixed.mjpeg", {0, 10000, 50000});
  Recording untimed = MakeRecording();
  const std::string plain = TempPath("plain.mjpeg");
  WriteBytes(plain, untimed.stream);
  const struct {
    std::string name;
    uint32_t interval;
  } cases[] = {{timed.path + "@20", 500000},
               {timed.path + "@29.97", 333667},
               {plain, 333333},
               {plain + "@10", 1000000}};
  for (const auto& c : cases) {
    simcam::Profile profile;
    auto source = ReplaySourceOf(c.name, &profile);
    ASSERT_TRUE(source) << c.name;
    EXPECT_EQ(profile.formats[0].intervals, std::vector<uint32_t>{c.interval}) << c.name;
    for (uint64_t n : {0ull, 1ull, 2ull, 7ull}) {
      EXPECT_EQ(source->FrameTime(n, c.interval), static_cast<int64_t>(n * c.interval)) << c.name << " " << n;
    }
  }
}

// A timing file that does not fit its recording is refused in one line naming both; an unreadable
// one too. Without one, a recording plays as before.
TEST(Replay, ATimingFileThatDoesNotFitIsRefused) {
  const TimedRecording r = WriteTimedRecording("fit.mjpeg", {0, 33000, 66000, 99000});
  const std::string timing = simcam::TimingFilePath(r.path);
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {"frame,bytes,capture_us\n0,10,5\n",
       "line 1: expected the header frame,bytes,sequence,capture_us,arrival_us"},
      {"frame,bytes,sequence,capture_us,arrival_us\n1,10,,,5\n", "line 2: frame: expected 0"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0,0,,,5\n", "line 2: bytes: expected a number from 1"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0,10,x,,5\n",
       "line 2: sequence: expected a number or nothing"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0,10,,1.5,5\n",
       "line 2: capture_us: expected a number or nothing"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0,10,,,\n", "line 2: arrival_us: expected a number"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0,10,,,5,6\n", "line 2: expected 5 fields"},
      {"frame,bytes,sequence,capture_us,arrival_us\n0," + std::to_string(r.frames[0].size()) + ",,,0\n1," +
           std::to_string(r.frames[1].size()) + ",,,1\n",
       "does not fit it: it tells of 2 frames, which do not fill the"},
  };
  for (const auto& c : cases) {
    WriteBytes(timing, Bytes(c.text.begin(), c.text.end()));
    std::string error;
    EXPECT_EQ(simcam::MakeReplayCam(r.path, &error), nullptr) << c.text;
    EXPECT_EQ(error.rfind("replay " + r.path + ": " + timing, 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(simcam::MakeReplayCam(r.path + "@0", &error), nullptr);
  EXPECT_EQ(error, "replay " + r.path + "@0: bad rate \"0\" (frames a second, above 0 and at most 1000)");
}

// A profile's "replay" takes the same forms, relative to the profile's folder.
TEST(Replay, AProfileNamesTheRateAsTheSettingDoes) {
  const TimedRecording r = WriteTimedRecording("beside.mjpeg", {0, 25000, 50000});
  const std::string leaf = r.path.substr(r.path.find_last_of('/') + 1);
  const struct {
    std::string replay;
    uint32_t interval;
  } cases[] = {{leaf, 250000}, {leaf + "@8", 1250000}};
  for (const auto& c : cases) {
    const std::string profile = TempPath("rate.json"), text = R"({"replay": ")" + c.replay + R"("})";
    WriteBytes(profile, Bytes(text.begin(), text.end()));
    std::string error;
    auto cam = simcam::MakeSimCamFromFile(profile, &error);
    ASSERT_TRUE(cam) << error;
    ASSERT_EQ(cam->profile().formats.size(), 1u);
    EXPECT_EQ(cam->profile().formats[0].intervals, std::vector<uint32_t>{c.interval}) << c.replay;
  }
}

}  // namespace
