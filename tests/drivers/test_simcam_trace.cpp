// The simulated camera in the platform's ioctl trace: what it says about each request's input
// and reply, and the lines of a session (a start, frames, a feature set, a still) as
// OCULARO_TRACE=ioctl,file:PATH writes them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "drivers/simcam/simcam.h"
#include "drivers/simcam/wire.h"
#include "drivers/simcam/wire_describe.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "tests/drivers/simcam_support.h"

namespace {

namespace w = simcam::wire;
using simcam_test::Bytes;

// The features the descriptions may look up: id, flags, minimum, maximum, default. Brightness
// supplies the -64..64 seen in the expected texts; Saturation (21) is left out on purpose of the
// cases below, which show it with a name but no range.
const std::vector<simcam::FeatureDef> kFeatures = {{18, 0, -64, 64, 0}, {26, 1, 50, 0, 0}};

// Appends the record's bytes as they lie in memory, so it suits plain structs. The record must not
// point into *b, since the insert may move the vector's storage.
void Put(Bytes* b, const void* record, size_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  b->insert(b->end(), p, p + size);
}

// ---------------------------------------------------------------------------------------------
// Descriptions, record by record.

TEST(SimCamDescribe, Requests) {
  struct Case {
    DWORD code;
    Bytes in;
    std::string text;
  };
  // Names come from the fixed table and ranges from kFeatures. Input of the wrong length is
  // described by its length alone, a size field is mentioned only when it is wrong, and ordinary
  // or unknown requests give an empty text. The rate is 10000000 / interval, so 333333 gives 30.00
  // fps.
  const Case cases[] = {
      {w::kGetFeature, simcam_test::U32(18), "feature 18 Brightness"},
      {w::kGetFeature, simcam_test::U32(99), "feature 99"},
      {w::kGetFeature, {1, 0}, "2 bytes, 4 expected"},
      {w::kSetFeature, simcam_test::SetRequest(18, -5), "feature 18 Brightness, value -5 of -64..64"},
      {w::kSetFeature, simcam_test::SetRequest(21, 7), "feature 21 Saturation, value 7"},
      {w::kVideoFormat, simcam_test::FormatRequest(w::Selector(1, 3)), "format 1, frame 3"},
      {w::kStillImage, simcam_test::FormatRequest(w::Selector(2, 1)), "format 2, frame 1"},
      {w::kVideoFormat, {9, 0, 0, 0, 1, 0, 3, 0}, "format 1, frame 3, size field 9"},
      {w::kStartStream, simcam_test::StartRequest(w::Selector(1, 5), 333333),
       "format 1, frame 5, interval 333333 (30.00 fps)"},
      {w::kStartStream, simcam_test::StartRequest(w::Selector(1, 2), w::kAnyInterval),
       "format 1, frame 2, interval any"},
      {w::kNextFrame, simcam_test::FrameRequest(8, 10000, 0), "flags 8, timeout 10000 ms, hand back none"},
      {w::kNextFrame, simcam_test::FrameRequest(10, INFINITE, 0x40003000u),
       "flags 10, no timeout, hand back 0x40003000"},
      {w::kNextFrame, simcam_test::U32(16), "4 bytes, 16 expected"},
      {w::kStillFormats, simcam_test::U32(1), ""},
      {w::kStillFormats, simcam_test::U32(0), "value 0"},
      {w::kFeatureList, {}, ""},
      {w::kStopStream, {}, ""},
      {0x0023040Cu, simcam_test::U32(1), ""},
  };
  for (const Case& c : cases) {
    // Empty input is passed as a null pointer with length 0, as a request without input would be.
    EXPECT_EQ(w::DescribeRequest(c.code, c.in.empty() ? nullptr : c.in.data(),
                                 static_cast<DWORD>(c.in.size()), kFeatures),
              c.text)
        << w::RequestName(c.code);
  }
}

TEST(SimCamDescribe, Replies) {
  // The count and two 16-byte entries make 4 + 32 = 36 bytes. The case with 20 bytes covers the
  // count and one entry, so the text must say that one of two is in the reply.
  Bytes list = simcam_test::U32(2);
  const w::FeatureEntry entries[] = {{18, 0, -64, 64}, {26, w::kFeatureInError, 50, 0}};
  Put(&list, entries, sizeof entries);
  w::FrameFormat format{68, 7, 1, 3, 0, 640, 480, 0, 2, {333333, 666666}};
  w::FrameFormat other = format;
  // A type other than 7 has no name and is shown as a number. With a count of 0 no intervals are
  // listed, although the copied slots still hold values.
  other.wFormatType = 4;
  other.nIntervals = 0;
  Bytes formats;
  Put(&formats, &format, sizeof format);
  Put(&formats, &other, sizeof other);
  const w::FrameReply frame{16, 0, 0x40004000u, 23456};
  const int32_t value = -3;
  // The reply to a get holds just the value. The id from the request's input is what lets the
  // description find the range -64..64.
  const Bytes id = simcam_test::U32(18);

  struct Case {
    DWORD code;
    const void* out;
    DWORD returned;
    std::string text;
  };
  // A null output with a returned count is a size query, which is spelled out for a still but
  // gives an empty text for the feature list. Still formats are described by whole records: 100
  // bytes hold one of 68, and the rest is ignored.
  const Case cases[] = {
      {w::kFeatureList, nullptr, 36, ""},
      {w::kFeatureList, list.data(), 36,
       "2 features: 18 Brightness -64..64, 26 Backlight Compensation error 50"},
      {w::kFeatureList, list.data(), 20, "2 features (1 in the reply): 18 Brightness -64..64"},
      {w::kGetFeature, &value, 4, "value -3 of -64..64"},
      {w::kGetFeature, &value, 2, "2 bytes, 4 expected"},
      {w::kVideoFormat, &format, 68, "MJPEG 640x480, format 1 frame 3, 2 intervals 333333 666666"},
      {w::kVideoFormat, &other, 68, "type 4 640x480, format 1 frame 3, 0 intervals"},
      {w::kVideoFormat, &format, 64, "64 bytes, 68 expected"},
      {w::kNextFrame, &frame, 16, "buffer 0x40004000, frame 23456 bytes"},
      {w::kStillFormats, formats.data(), 136, "2 still sizes: 640x480, 640x480"},
      {w::kStillFormats, formats.data(), 100, "1 still size: 640x480"},
      {w::kStillImage, nullptr, 45678, "size query: a still of 45678 bytes"},
      {w::kStillImage, list.data(), 36, "still 36 bytes"},
      {w::kSetFeature, nullptr, 0, ""},
      {w::kStartStream, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w::DescribeReply(c.code, id.data(), 4, c.out, c.returned, kFeatures), c.text)
        << w::RequestName(c.code);
  }
}

TEST(SimCamDescribe, FeatureNamesAreTheCamerasControlNames) {
  EXPECT_STREQ(w::FeatureName(0), "Unsupported");
  EXPECT_STREQ(w::FeatureName(18), "Brightness");
  EXPECT_STREQ(w::FeatureName(35), "Analog Video Lock Status");
  // The table ends at 35. An id beyond it gives an empty string, not null, so the result can be
  // used as text without a check.
  EXPECT_STREQ(w::FeatureName(36), "");
}

// ---------------------------------------------------------------------------------------------
// A traced session against the default camera, through DeviceIoControl. The trace setting is
// read once per process: the session runs in a process of its own and leaves its trace in a
// file in the test's working folder.

constexpr char kTraceFile[] = "simcam_trace_test.log";
constexpr uint32_t kFrameSelector = w::Selector(1, 5);  // 640x480

// Gives the returned byte count, or 0 on failure. A failed request and one without output look
// alike here; the trace is where the test tells them apart. The const_cast is there because
// DeviceIoControl takes a non-const input pointer.
DWORD Request(HANDLE camera, DWORD code, const Bytes& in, void* out, DWORD out_size) {
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(camera, code, in.empty() ? nullptr : const_cast<uint8_t*>(in.data()),
                            static_cast<DWORD>(in.size()), out, out_size, &returned, nullptr);
  return ok ? returned : 0;
}

// The stream worker's part: a start, three frames (each handing the last buffer back), a stop.
DWORD WINAPI StreamThreeFrames(LPVOID camera) {
  Request(camera, w::kStartStream, simcam_test::StartRequest(kFrameSelector, 333333), nullptr, 0);
  // The buffer address starts at 0, so the first request hands back none. Each reply then
  // overwrites it with the address that the next request returns.
  w::FrameReply reply{16, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // The request's bytes are built from the old reply before the call writes the new one into the
    // same record.
    Request(camera, w::kNextFrame, simcam_test::FrameRequest(i == 0 ? 8 : 10, 10000, reply.dwBuffer), &reply,
            sizeof reply);
  }
  Request(camera, w::kStopStream, {}, nullptr, 0);
  return 0;
}

void RunTracedSession() {
  // Must come before any traced call, because the setting is read once per process.
  setenv("OCULARO_TRACE", (std::string("ioctl,file:") + kTraceFile).c_str(), 1);
  platform::RegisterDevice(u"CAM1:", simcam::MakeDefaultSimCam());
  HANDLE camera = CreateFileW(u"CAM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  w::FrameFormat format{};
  Request(camera, w::kVideoFormat, simcam_test::FormatRequest(kFrameSelector), &format, sizeof format);
  HANDLE worker = CreateThread(nullptr, 0, StreamThreeFrames, camera, 0, nullptr);
  // Waiting here puts all the worker's lines before the main thread's next ones, so the trace has
  // a fixed order to compare with.
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  Request(camera, w::kSetFeature, simcam_test::SetRequest(18, 20), nullptr, 0);
  // Outside -64..64, to get a failed request into the trace.
  Request(camera, w::kSetFeature, simcam_test::SetRequest(18, 1000), nullptr, 0);
  const Bytes still = simcam_test::FormatRequest(w::Selector(1, 1));
  // The size query's result sets the length of the buffer for the fetch that follows.
  std::vector<uint8_t> image(Request(camera, w::kStillImage, still, nullptr, 0));
  Request(camera, w::kStillImage, still, image.data(), static_cast<DWORD>(image.size()));
  CloseHandle(camera);
  platform::ClearDevices();
  // EXPECT_EXIT needs the statement to end the process; returning from it would fail the test.
  std::exit(0);
}

struct Line {
  double ms;
  std::string thread;
  std::string text;  // after "ioctl "
};

// Splits each trace line into time, thread and text. The duration at the end is matched but
// dropped, as it varies between runs. A line of another shape fails the test and is left out of
// the result.
std::vector<Line> ReadTrace() {
  std::vector<Line> lines;
  std::ifstream in(kTraceFile);
  const std::regex head(R"(^ *([0-9]+\.[0-9]{3}) (\S+) +ioctl (.*) [0-9]+\.[0-9]{3} ms$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, head)) << text;
    if (!m.empty()) lines.push_back({std::stod(m[1]), m[2], m[3]});
  }
  return lines;
}

TEST(SimCamTraceDeathTest, ASessionReadsAsWhatWasAskedAndWhatCameBack) {
  // In this style the child process runs the test binary afresh, so the trace setting has not yet
  // been read when RunTracedSession sets it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::remove(kTraceFile);
  // The pattern asks for an empty standard error: the trace must go to the file and nowhere else.
  EXPECT_EXIT(RunTracedSession(), ::testing::ExitedWithCode(0), "^$");
  const std::vector<Line> lines = ReadTrace();
  // One format query, five lines from the worker (start, three frames, stop), two feature sets and
  // two stills. An ASSERT, because the loop below indexes expected by line number.
  ASSERT_EQ(lines.size(), 10u);

  // Each line: the thread that sent it and the request, input, result and reply.
  const char* const worker = R"(thread-[0-9]+)";
  const char* const address = "0x[0-9a-f]{8}";
  // Thread and text patterns, in trace order. Where a size appears more than once in a line, \1
  // demands the same number each time, for example the room given, the bytes returned and the
  // still's length.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main", R"(CAMREQ_VIDEO_FORMAT in 8 out 68 \[format 1, frame 5\] -> OK returned 68 )"
               R"(\[MJPEG 640x480, format 1 frame 5, 4 intervals 333333 500000 666666 1000000\])"},
      {worker,
       R"(CAMREQ_START_STREAM in 28 out 0 \[format 1, frame 5, interval 333333 \(30\.00 fps\)\] -> OK returned 0)"},
      {worker,
       std::string(R"(CAMREQ_NEXT_FRAME in 16 out 16 \[flags 8, timeout 10000 ms, hand back none\] )") +
           R"(-> OK returned 16 \[buffer )" + address + R"(, frame [0-9]+ bytes\])"},
      {worker, std::string(R"(CAMREQ_NEXT_FRAME in 16 out 16 \[flags 10, timeout 10000 ms, hand back )") +
                   address + R"(\] -> OK returned 16 \[buffer )" + address + R"(, frame [0-9]+ bytes\])"},
      {worker, std::string(R"(CAMREQ_NEXT_FRAME in 16 out 16 \[flags 10, timeout 10000 ms, hand back )") +
                   address + R"(\] -> OK returned 16 \[buffer )" + address + R"(, frame [0-9]+ bytes\])"},
      {worker, R"(CAMREQ_STOP_STREAM in 0 out 0 -> OK returned 0)"},
      {"main",
       R"(CAMREQ_SET_FEATURE in 12 out 0 \[feature 18 Brightness, value 20 of -64\.\.64\] -> OK returned 0)"},
      {"main", R"(CAMREQ_SET_FEATURE in 12 out 0 \[feature 18 Brightness, value 1000 of -64\.\.64\] )"
               R"(-> error 87 ERROR_INVALID_PARAMETER returned 0)"},
      {"main", R"(CAMREQ_STILL_IMAGE in 8 out 0 \[format 1, frame 1\] -> OK returned ([0-9]+) )"
               R"(\[size query: a still of \1 bytes\])"},
      {"main",
       R"(CAMREQ_STILL_IMAGE in 8 out ([0-9]+) \[format 1, frame 1\] -> OK returned \1 \[still \1 bytes\])"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].thread, std::regex(expected[i].first))) << lines[i].thread;
    EXPECT_TRUE(std::regex_match(lines[i].text, std::regex(expected[i].second))) << lines[i].text;
    if (i > 0) {
      // Equal times are allowed, since the trace keeps three decimals and two quick requests can
      // share one.
      EXPECT_GE(lines[i].ms, lines[i - 1].ms);
    }
  }
  // One worker; each frame request hands back the buffer the one before it lent.
  EXPECT_EQ(lines[1].thread, lines[5].thread);
  // Group 1 is the address handed back and group 2 the one lent by the reply.
  const std::regex lent(R"(.*hand back (\S+)\] .*\[buffer (\S+), .*)");
  std::smatch previous;
  std::smatch next;
  for (size_t i = 2; i + 1 < 5; ++i) {
    ASSERT_TRUE(std::regex_match(lines[i].text, previous, lent));
    ASSERT_TRUE(std::regex_match(lines[i + 1].text, next, lent));
    EXPECT_EQ(next[1], previous[2]);
  }
  std::remove(kTraceFile);
}

}  // namespace
