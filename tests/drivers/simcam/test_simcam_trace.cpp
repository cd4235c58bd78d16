// The simulated camera in the platform's ioctl trace: the lines of a session (a start, frames, a feature set,
// a still) as OCULARO_TRACE=ioctl,file:PATH writes them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/simcam/simcam.h"
#include "platform/driver.h"
#include "platform/kernel.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

namespace w = kit::wire;
using simcam_test::Bytes;

// ---------------------------------------------------------------------------------------------
// A traced session against the default camera, through DeviceIoControl. The trace setting is
// read once per process: the session runs in a process of its own and leaves its trace in a
// file in the test's working folder.

constexpr char kTraceFile[] = "simcam_trace_test.log";
constexpr uint32_t kFrameSelector = w::Selector(1, 5);  // 640x480

// Gives the number of bytes returned, or 0 on failure, so a caller cannot tell a failure from a
// success without a reply; the trace is where results are checked. Empty input is passed as a null
// pointer with size 0, which the trace shows as "in 0". The const_cast is there because
// DeviceIoControl takes its input as a non-const pointer.
DWORD Request(HANDLE camera, DWORD code, const Bytes& in, void* out, DWORD out_size) {
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(camera, code, in.empty() ? nullptr : const_cast<uint8_t*>(in.data()),
                            static_cast<DWORD>(in.size()), out, out_size, &returned, nullptr);
  return ok ? returned : 0;
}

// The stream worker's part: a start, three frames (each handing the last buffer back), a stop.
DWORD WINAPI StreamThreeFrames(LPVOID camera) {
  Request(camera, w::kStartStream, simcam_test::StartRequest(kFrameSelector, 333333), nullptr, 0);
  // The reply carries the buffer address from one round to the next. It starts at 0, so the first
  // request hands back none; later ones read dwBuffer into the request before the call overwrites
  // it. The third buffer is left for the stop to take back.
  w::FrameReply reply{16, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    Request(camera, w::kNextFrame, simcam_test::FrameRequest(i == 0 ? 8 : 10, 10000, reply.dwBuffer), &reply,
            sizeof reply);
  }
  Request(camera, w::kStopStream, {}, nullptr, 0);
  return 0;
}

// Its requests make the ten lines the test expects, in this order: the format, a start, three
// frames, a stop, two feature sets, and the size query and fetch of a still.
void RunTracedSession() {
  // Must come before any platform call, since the setting is read once and a later change would
  // have no effect.
  setenv("OCULARO_TRACE", (std::string("ioctl,file:") + kTraceFile).c_str(), 1);
  platform::RegisterDevice(u"CAM1:", simcam::MakeDefaultSimCam());
  HANDLE camera = CreateFileW(u"CAM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  w::FrameFormat format{};
  Request(camera, w::kVideoFormat, simcam_test::FormatRequest(kFrameSelector), &format, sizeof format);
  HANDLE worker = CreateThread(nullptr, 0, StreamThreeFrames, camera, 0, nullptr);
  // Waiting here keeps the worker's lines ahead of the main thread's remaining ones; without it
  // the order in the trace could vary.
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  Request(camera, w::kSetFeature, simcam_test::SetRequest(18, 20), nullptr, 0);
  // 1000 lies outside the range of -64 to 64, which puts a failed request into the trace as well.
  Request(camera, w::kSetFeature, simcam_test::SetRequest(18, 1000), nullptr, 0);
  const Bytes still = simcam_test::FormatRequest(w::Selector(1, 1));
  std::vector<uint8_t> image(Request(camera, w::kStillImage, still, nullptr, 0));
  Request(camera, w::kStillImage, still, image.data(), static_cast<DWORD>(image.size()));
  CloseHandle(camera);
  platform::ClearDevices();
  // The death test needs the process to end: returning from this function would count as a
  // failure.
  std::exit(0);
}

struct Line {
  double ms;
  std::string thread;
  std::string text;  // after "ioctl "
};

// Splits each line into its time, thread and text, and drops the duration at the end. The text
// group is greedy but has to leave the last " N.NNN ms" for the tail of the pattern. A line that
// does not match is reported and left out, so the caller's count falls short too; a file that
// cannot be opened gives an empty list.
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
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, so the trace setting has not been read there yet. The child also repeats the
  // remove below, before it writes anything.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::remove(kTraceFile);
  EXPECT_EXIT(RunTracedSession(), ::testing::ExitedWithCode(0), "^$");
  const std::vector<Line> lines = ReadTrace();
  ASSERT_EQ(lines.size(), 10u);

  // Each line: the thread that sent it and the request, input, result and reply.
  const char* const worker = R"(thread-[0-9]+)";
  const char* const address = "0x[0-9a-f]{8}";
  // Thread pattern and text pattern for each line, in the order sent. Addresses and sizes vary, so
  // they are matched by shape; where a size stands twice in a still's line, \1 demands the same
  // number. The rate follows from the interval: 10000000 / 333333 prints as 30.00.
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
      EXPECT_GE(lines[i].ms, lines[i - 1].ms);
    }
  }
  // One worker; each frame request hands back the buffer the one before it lent.
  EXPECT_EQ(lines[1].thread, lines[5].thread);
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
