// Replaying a recorded MJPEG stream: frames split properly, sent unchanged and looping.

#include <gtest/gtest.h>

#include <cstring>

#include "drivers/simcam/mjpeg.h"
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

}  // namespace
