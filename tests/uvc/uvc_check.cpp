// Checks the V4L2 camera against the kernel's own uvcvideo (the uvc-vm kit's camera), through
// the program's camera interface and decode path: open, the format list, features set and
// read back, 30 frames streamed and decoded, stills, stop and start again, a camera held by
// another program. Prints one line per check and the summary line the kit reads.
//
//   ocularo_uvc_check NODE FRAMEDIR     in the kit's guest: /dev/video0 /run/frames
//   ocularo_uvc_check --make-frames DIR [LAYOUT]
//                                       the frames to feed the kit's camera (FRAMES=DIR), in the
//                                       webcam layout unless LAYOUT names another (uvc_frames.h)
//   ocularo_uvc_check --describe FILE...
//                                       one line a JPEG file: its markers, scan and ending
//   ocularo_uvc_check --intervals NODE [SIZES]
//                                       the V4L2 camera on any capture device (vivid has no
//                                       Motion-JPEG): for every interval of the first SIZES
//                                       frame sizes of format 1 (3 by default), a stream started
//                                       by the driver at it, and what VIDIOC_G_PARM then reports
//                                       on a handle of its own (must be the fraction the device
//                                       listed); beside it, for reference, what the device makes
//                                       of that interval sent truncated (333333/10000000)

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "drivers/v4l2/camera.h"
#include "drivers/v4l2/formats.h"
#include "entry/install.h"
#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "platform/imaging.h"
#include "platform/kernel.h"
#include "tests/uvc/uvc_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Raised in Check and nowhere else. Both run modes print them in the summary line and turn
// g_failed into the exit code, so a failure reported without Check would not count.
int g_passed = 0;
int g_failed = 0;

// The attribute has the compiler match the arguments from the third on against the format string,
// which is why callers cast DWORD and LONG values to the types their conversions name.
void Check(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failed check is printed and counted but does not stop the run, so the code after it has to
// cope with whatever state the failure left.
void Check(bool ok, const char* format, ...) {
  std::printf("%s ", ok ? "PASS" : "FAIL");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  // The conditional yields one of the two counters as an lvalue, so the increment lands on the
  // counter itself.
  ++(ok ? g_passed : g_failed);
}

// Frames sit at the index their file name carries, counting from 0, and that position is what the
// order checks compare.
struct Fed {
  std::vector<Bytes> large;  // 640x480
  std::vector<Bytes> small;  // 160x120
};

// Position of the fed frame equal to these n bytes, or -1. Comparing lengths first keeps memcmp
// within both buffers and makes a frame with lost or extra tail bytes a mismatch. Were two fed
// frames identical, the lower index would be returned.
int FedIndex(const std::vector<Bytes>& fed, const uint8_t* p, uint32_t n) {
  for (size_t i = 0; i < fed.size(); ++i) {
    if (fed[i].size() == n && std::memcmp(fed[i].data(), p, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The stream requests as the stream worker sends them.
class Stream {
 public:
  // Borrows the handle and has no destructor that stops the stream, so the caller pairs Start with
  // Stop itself.
  explicit Stream(HANDLE driver) : driver_(driver) {}
  DWORD Start(DWORD frame_index, DWORD interval) {
    StreamStartRequest r{28, 0, MakeFormatSelector(1, frame_index), interval, 5, 512, 0};
    // The previous run's reply is forgotten before sending, so the first request of a new stream
    // does not carry a buffer address from the old one.
    first_ = true;
    reply_ = FrameReply{16, 0, 0, 0};
    return Send(CAMREQ_START_STREAM, &r, sizeof r, nullptr, 0);
  }
  // The next frame: its bytes and length in *frame.
  DWORD Next(const uint8_t** frame, uint32_t* length) {
    // The first request sends 8 and a zero buffer; later ones send 10 and the buffer address from
    // the previous reply. Hence reply_ has to survive between calls.
    FrameRequest r{16, first_ ? 8u : 10u, 10000, first_ ? 0u : reply_.dwFrameBuffer};
    DWORD status = Send(CAMREQ_NEXT_FRAME, &r, sizeof r, &reply_, sizeof reply_);
    if (status != 0) return status;
    // Cleared after a success, so a failed first request goes out as a first request again if the
    // caller retries.
    first_ = false;
    *frame = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(reply_.dwFrameBuffer));
    *length = reply_.dwFrameSize;
    return 0;
  }
  DWORD Stop() { return Send(CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0); }

 private:
  // Turns DeviceIoControl's true or false into a status: 0 for success, otherwise the last error,
  // read at once before another call can replace it.
  DWORD Send(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) {
    DWORD returned = 0;
    return DeviceIoControl(driver_, code, in, in_size, out, out_size, &returned, nullptr) ? 0
                                                                                          : GetLastError();
  }
  HANDLE driver_;
  bool first_ = true;
  FrameReply reply_{16, 0, 0, 0};
};

// Decodes a frame as the program does; its size, or 0x0 when it does not decode.
void Decoded(const uint8_t* frame, uint32_t length, LONG* width, LONG* height) {
  IBitmapImage* bitmap = nullptr;
  FrameInfo info{};
  *width = *height = 0;
  // Both tests are needed: a negative result means failure, and a missing bitmap counts as one
  // too. The size then stays 0x0, which matches no expected frame size.
  if (DecodeFrame(frame, length, &bitmap, &info) >= 0 && bitmap != nullptr) {
    *width = info.lWidth;
    *height = info.lHeight;
  }
  // Released outside the success branch, so a bitmap handed back along with a failing result is
  // let go too.
  if (bitmap != nullptr) bitmap->Release();
}

// How a stretch of a stream is checked.
enum Pace {
  kDecoded,  // every frame decoded through the program's decode path (slow in the guest: the
             // device drops frames meanwhile)
  kKeptUp,   // frames only compared, fast enough to take every one: they come in feed order
};

// Streams count frames; every one must be a fed frame, byte for byte; a stream just started
// begins with fed frame 0.
void StreamFrames(Stream& s, const std::vector<Bytes>& fed, int count, LONG w, LONG h, const char* label,
                  bool started, Pace pace = kDecoded, double* seconds = nullptr) {
  int exact = 0, decoded = 0, padded = 0, in_order = 0, dropped = 0, first_index = -1, last = -1;
  DWORD status = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point first;
  // Declared outside the loop because the checks below measure against the frames that did arrive:
  // a stream that breaks off after 12 of 30 fails the count check, while exactness is judged on
  // those 12.
  int got = 0;
  for (; got < count; ++got) {
    const uint8_t* frame = nullptr;
    uint32_t length = 0;
    if ((status = s.Next(&frame, &length)) != 0) break;
    // Timing starts once the first frame is in, which keeps the stream's start-up delay out of the
    // mean interval.
    if (got == 0) first = Clock::now();
    const int index = FedIndex(fed, frame, length);
    exact += index >= 0;
    if (got == 0) first_index = index;
    // Order and drops are judged between two neighbouring frames that were both recognised. With
    // six fed frames, 5 followed by 0 is in order, as (5 + 1) % 6 is 0. For 1 followed by 4 the
    // drop count grows by (4 - 1 - 1 + 6) % 6 = 2; adding n keeps the remainder from going
    // negative at the wrap.
    if (index >= 0 && last >= 0) {
      const int n = static_cast<int>(fed.size());
      in_order += index == (last + 1) % n;
      dropped += (index - last - 1 + n) % n;
    }
    // Set even for an unknown frame: the -1 then keeps the next frame from being compared across
    // the gap.
    last = index;
    // A recognised frame counts when its last byte is not the D9 of an EOI marker. In the webcam
    // layout that is fed frame 3, which carries 37 zero bytes after its EOI.
    padded += index >= 0 && frame[length - 1] != 0xD9;
    if (pace == kDecoded) {
      LONG dw = 0, dh = 0;
      Decoded(frame, length, &dw, &dh);
      decoded += dw == w && dh == h;
    }
  }
  // Mean gap between frames: 20 frames span 19 gaps, hence the division by got - 1. With fewer
  // than two frames *seconds keeps the value it had.
  if (seconds != nullptr && got > 1)
    *seconds = std::chrono::duration<double>(Clock::now() - first).count() / (got - 1);
  Check(status == 0 && got == count, "[%s] %d/%d frames (status %u, first after %.0f ms)", label, got, count,
        static_cast<unsigned>(status), std::chrono::duration<double, std::milli>(first - start).count());
  Check(exact == got, "[%s] every frame byte for byte a fed frame, length exact (%d/%d)", label, exact, got);
  if (started) Check(first_index == 0, "[%s] the first frame is fed frame 0 (got %d)", label, first_index);
  if (pace == kKeptUp) {
    // A run of 20 frames has 19 neighbouring pairs, and a single drop or unknown frame makes
    // in_order fall short of that.
    Check(in_order == got - 1, "[%s] every frame, in feed order (%d/%d)", label, in_order, got - 1);
  } else {
    // Drops are printed but not held against the stream here. A frame that decodes to another size
    // fails just like one that does not decode.
    Check(decoded == got,
          "[%s] every frame decoded by the program's decode path at %ldx%ld (%d/%d; %d dropped "
          "by the device meanwhile)",
          label, static_cast<long>(w), static_cast<long>(h), decoded, got, dropped);
  }
  // MakeFrames writes six frames a size, so a short run may end before the padded one: three
  // frames from the start can be 0, 1 and 2.
  if (count >= 6) Check(padded > 0, "[%s] the frame with bytes after EOI came whole (%d)", label, padded);
}

// The gadget's value of a control (unit, selector), as it records every SET_CUR.
bool DeviceValue(int unit, int selector, int32_t want) {
  // Polls for 100 rounds of 20 ms, about two seconds, which leaves room for a value recorded late.
  // The file is opened anew each round to see lines added since.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in("/run/gadget.ctl");
    int u = 0, s = 0, v = 0;
    bool seen = false;
    int32_t value = 0;
    while (in >> u >> s >> v) {
      // Later lines overwrite earlier ones, so the last recorded value of this control decides; an
      // older match followed by another value does not pass.
      if (u == unit && s == selector) {
        seen = true;
        value = v;
      }
    }
    if (seen && value == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void CheckFormats(CameraDevice* dev) {
  // count goes in as the array's capacity and comes back as the number of formats. Zeroed entries
  // make a missing format fail the comparisons below.
  FrameFormat formats[15] = {};
  DWORD count = 15;
  GetVideoFormats(dev, formats, &count);
  Check(count == 2, "two Motion-JPEG frame sizes (got %u)", static_cast<unsigned>(count));
  // Intervals are in 100 ns units with the remainder cut off: 1/30 s is 333333.3 and becomes
  // 333333, 2/30 s becomes 666666.
  Check(formats[0].wFormatType == 7 && formats[0].dwWidth == 640 && formats[0].dwHeight == 480 &&
            formats[0].nIntervals == 2 && formats[0].dwIntervals[0] == 333333 &&
            formats[0].dwIntervals[1] == 666666,
        "640x480, type 7, intervals 333333 666666 (got %ux%u type %u, %u: %u %u)",
        static_cast<unsigned>(formats[0].dwWidth), static_cast<unsigned>(formats[0].dwHeight),
        formats[0].wFormatType, static_cast<unsigned>(formats[0].nIntervals),
        static_cast<unsigned>(formats[0].dwIntervals[0]), static_cast<unsigned>(formats[0].dwIntervals[1]));
  // The third step is expected as 3 * 333333 = 999999, not the 1000000 that 1/10 s would give on
  // its own.
  Check(formats[1].dwWidth == 160 && formats[1].nIntervals == 3 && formats[1].dwIntervals[0] == 333333 &&
            formats[1].dwIntervals[1] == 666666 && formats[1].dwIntervals[2] == 999999,
        "160x120 stepwise 1/30..1/10 s step 1/30 as 333333 666666 999999 (got %u: %u %u %u)",
        static_cast<unsigned>(formats[1].nIntervals), static_cast<unsigned>(formats[1].dwIntervals[0]),
        static_cast<unsigned>(formats[1].dwIntervals[1]), static_cast<unsigned>(formats[1].dwIntervals[2]));
  FrameFormat yuyv{};
  LONG status = GetVideoFormat(dev, 2, 1, &yuyv);
  Check(status == 0 && yuyv.wFormatType == 5 && yuyv.dwWidth == 160 && yuyv.nIntervals == 2,
        "format 2 is YUYV 160x120, type 5 (status %ld, type %u)", static_cast<long>(status),
        yuyv.wFormatType);
  FrameFormat stills[15] = {};
  DWORD nstills = 15;
  status = GetStillFormats(dev, stills, &nstills);
  Check(status == 0 && nstills == 2 && stills[0].dwWidth == 640 && stills[1].dwWidth == 160,
        "still sizes 640x480 and 160x120 (got %u)", static_cast<unsigned>(nstills));
}

void CheckFeatures(CameraDevice* dev) {
  DWORD size = 0;
  // A null list asks for the size alone; the second call then fills the buffer. Seven features
  // make 4 + 16 * 7 = 116 bytes.
  LONG status = GetFeatureList(dev, nullptr, &size);
  Check(status == 0 && size == 4 + 16 * 7, "feature list of seven (size %u)", static_cast<unsigned>(size));
  std::vector<uint8_t> block(size + 16);
  auto* list = reinterpret_cast<FeatureList*>(block.data());
  GetFeatureList(dev, list, &size);
  const DWORD want[7] = {18, 19, 21, 27, 28, 2, 4};
  // Order counts as well as membership. The count is tested first, so the loop compares no entries
  // when the list is not seven long.
  bool ids = list->nCount == 7;
  for (DWORD i = 0; ids && i < 7; ++i) ids = list->entries[i].dwFeature == want[i];
  Check(ids, "brightness, contrast, saturation, gain, power line frequency, auto exposure, exposure");
  Check(list->entries[0].lMin == -64 && list->entries[0].lMax == 64 && list->entries[6].lMin == 3 &&
            list->entries[6].lMax == 2047,
        "ranges from the device (brightness %ld..%ld, exposure %ld..%ld)",
        static_cast<long>(list->entries[0].lMin), static_cast<long>(list->entries[0].lMax),
        static_cast<long>(list->entries[6].lMin), static_cast<long>(list->entries[6].lMax));

  // Has to run before the table below, whose auto exposure row switches to manual and makes this
  // same control writable.
  const LONG inactive = SetFeatureValue(dev, 4, 400);
  Check(inactive == ERROR_ACCESS_DENIED,
        "exposure set while inactive (auto exposure not manual): %ld (5, EACCES)",
        static_cast<long>(inactive));
  // status is what the set call should return and reads what the control should hold afterwards,
  // so a refused set is also shown to have left the old value alone.
  struct Case {
    DWORD feature;
    LONG set, status, reads;
    const char* why;
  };
  // Rows build on each other, so their order matters: a refusal (87) expects the value already in
  // place, and manual auto exposure has to precede the exposure row. Gain holds 12 when 13 is set,
  // so it goes up to 16; 15, one below 16, then goes down to 12. Rounding to the nearest multiple
  // of 4 would give 12 and 16 instead.
  const Case cases[] = {
      {18, -20, 0, -20, "negative brightness"},
      {18, 1000, 87, -20, "above the range: refused"},
      {18, 64, 0, 64, "the top of the range"},
      {21, 60, 0, 60, "saturation in range"},
      {21, -5, 87, 60, "negative on an unsigned control: refused"},
      {27, 10, 0, 12, "off the step: rounded"},
      {27, 13, 0, 16, "one above, less than a step: a step up"},
      {27, 15, 0, 12, "one below, less than a step: a step down"},
      {28, 2, 0, 2, "power line 60 Hz"},
      {28, 3, 87, 2, "past the menu"},
      {2, 0, 87, 3, "a missing menu item"},
      {2, 1, 0, 1, "auto exposure manual"},
      {4, 500, 0, 500, "exposure, active now"},
  };
  for (const Case& c : cases) {
    status = SetFeatureValue(dev, c.feature, c.set);
    LONG value = 0;
    LONG got = GetFeatureValue(dev, c.feature, &value);
    Check(status == c.status && got == 0 && value == c.reads,
          "set %u to %ld (%s): status %ld, reads back %ld", static_cast<unsigned>(c.feature),
          static_cast<long>(c.set), c.why, static_cast<long>(status), static_cast<long>(value));
  }
  // 64 is the last brightness the table sets. The read-back above comes through the driver, while
  // this looks at the gadget's own record.
  Check(DeviceValue(2, 2, 64), "brightness 64 reached the device");
}

void CheckStreams(CameraDevice* dev, const std::string& node, const Fed& fed) {
  Stream s(dev->hDriver);
  DWORD status = s.Start(1, 333333);
  Check(status == 0, "start 640x480 at 333333 (status %u)", static_cast<unsigned>(status));
  StreamFrames(s, fed.large, 30, 640, 480, "640x480", true);

  BYTE* still = nullptr;
  DWORD still_size = 0;
  // Frame size 2 is not the size being streamed. The run after this still has to begin with fed
  // frame 0, as a newly started stream does.
  status = GetStillImage(dev, 1, 2, &still, &still_size);
  LONG w = 0, h = 0;
  if (status == 0) Decoded(still, still_size, &w, &h);
  // The status is tested first, so the still is not compared after a failed call.
  Check(status == 0 && FedIndex(fed.small, still, still_size) >= 0 && w == 160,
        "a 160x120 still while streaming 640x480: a fed frame, decoded %ldx%ld (status %u)",
        static_cast<long>(w), static_cast<long>(h), static_cast<unsigned>(status));
  LocalFree(still);
  // Cleared so that, should the second call fail and leave the pointer alone, the later LocalFree
  // does not release the first buffer twice.
  still = nullptr;
  StreamFrames(s, fed.large, 5, 640, 480, "640x480 after the still", true);
  status = GetStillImage(dev, 1, 1, &still, &still_size);
  Check(status == 0 && FedIndex(fed.large, still, still_size) >= 0,
        "a 640x480 still from the stream (status %u)", static_cast<unsigned>(status));
  LocalFree(still);
  // The second still had the streaming size, so no restart is expected and this run may open on
  // any fed frame.
  StreamFrames(s, fed.large, 3, 640, 480, "640x480 after the second still", false);
  Check(s.Stop() == 0, "stop");

  Check(s.Start(1, 333333) == 0, "start again: 640x480 at 333333");
  double interval = 0;
  StreamFrames(s, fed.large, 20, 640, 480, "640x480 kept up", true, kKeptUp, &interval);
  // The bounds allow 23.3 to 50 ms, which takes in some jitter but rejects half the rate (66.7 ms)
  // and double the rate (16.7 ms).
  Check(interval > 0.0333 * 0.7 && interval < 0.0333 * 1.5, "[640x480] a frame every %.1f ms (33.3)",
        interval * 1e3);
  Check(s.Stop() == 0, "stop");

  Check(s.Start(2, 666666) == 0, "start again: 160x120 at 666666");
  StreamFrames(s, fed.small, 10, 160, 120, "160x120", true, kKeptUp, &interval);
  // Here the bounds are 46.7 to 100 ms, so a stream still running at the earlier 33.3 ms would
  // fail.
  Check(interval > 0.0667 * 0.7 && interval < 0.0667 * 1.5, "[160x120] a frame every %.1f ms (66.7)",
        interval * 1e3);
  Check(s.Stop() == 0, "stop");
  // With no interval chosen no particular rate can be expected, so the frames are checked and the
  // pace is not.
  Check(s.Start(1, STREAM_INTERVAL_NONE) == 0, "start again: 640x480, no interval chosen");
  StreamFrames(s, fed.large, 6, 640, 480, "640x480 again", true);

  // A second camera object on the same node plays the other program. It is opened before the Stop
  // below because the check is about a running stream.
  v4l2::Camera other(v4l2::KernelDevices(), node, nullptr);
  status = other.Open();
  Check(status == ERROR_BUSY, "another program opening the camera while it streams: %u (170)",
        static_cast<unsigned>(status));
  if (status == 0) other.Close();
  Check(s.Stop() == 0, "stop");
}

void CheckHeld(CameraDevice* dev, const std::string& node, const Fed& fed) {
  const int fd = ::open(node.c_str(), O_RDWR);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ::ioctl(fd, VIDIOC_G_FMT, &f);
  // Setting the format, even to the one just read, is what makes uvcvideo treat this handle as the
  // owner; opening alone does not. held is checked along with the start, so a busy answer does not
  // pass if the grab itself failed.
  const int held = ::ioctl(fd, VIDIOC_S_FMT, &f);
  Stream s(dev->hDriver);
  DWORD status = s.Start(1, 333333);
  Check(held == 0 && status == ERROR_BUSY, "start while another program holds the device: %u (170)",
        static_cast<unsigned>(status));
  ::close(fd);
  // Depends on the close just above, which gives up the ownership taken by the format call.
  Check(s.Start(1, 333333) == 0, "start once it let go");
  StreamFrames(s, fed.large, 3, 640, 480, "640x480 once free", true);
  Check(s.Stop() == 0, "stop");
}

// One start, three frames and a stop, with the trace (also in the platform's, when
// OCULARO_TRACE lists v4l2).
void Transcript(const std::string& node, const Fed& fed) {
  // Declared outside the block because the sink lambda refers to it. The camera is gone before the
  // lines are printed, so anything traced while closing is included.
  std::vector<std::string> lines;
  const v4l2::TraceSink platform_trace = v4l2::DefaultTrace();
  {
    v4l2::Camera traced(v4l2::KernelDevices(), node, [&](const std::string& l) {
      lines.push_back(l);
      if (platform_trace) platform_trace(l);
    });
    if (traced.Open() != 0) return;
    StreamStartRequest r{28, 0, MakeFormatSelector(1, 1), 333333, 5, 512, 0};
    DWORD returned = 0;
    traced.IoControl(CAMREQ_START_STREAM, &r, sizeof r, nullptr, 0, &returned);
    FrameReply reply{16, 0, 0, 0};
    int exact = 0;
    for (int i = 0; i < 3; ++i) {
      // Same first and later values as Stream::Next, built by hand because Stream needs a driver
      // handle and this code calls the camera object directly.
      FrameRequest q{16, i == 0 ? 8u : 10u, 10000, i == 0 ? 0u : reply.dwFrameBuffer};
      // Leaving early keeps exact below 3, which fails the check; the stop and close below still
      // run.
      if (traced.IoControl(CAMREQ_NEXT_FRAME, &q, sizeof q, &reply, sizeof reply, &returned) != 0) break;
      exact += FedIndex(fed.large, reinterpret_cast<const uint8_t*>(uintptr_t{reply.dwFrameBuffer}),
                        reply.dwFrameSize) >= 0;
    }
    traced.IoControl(CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned);
    traced.Close();
    Check(exact == 3, "traced stream: three fed frames");
  }
  std::printf("-- trace of one start, three frames and a stop\n");
  for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
}

// ---- --intervals: the interval a start asks for, as the device reads it back ------------

std::string FractionText(const v4l2_fract& f) {
  return std::to_string(f.numerator) + "/" + std::to_string(f.denominator);
}

// Cross-multiplies, so 1/30 equals 2/60 (1 * 60 and 2 * 30) without rounding. The products need 64
// bits: 333333 * 10000000 is far beyond 32. A zero denominator marks a failed query, and two
// failed queries must not count as equal.
bool SameFraction(const v4l2_fract& a, const v4l2_fract& b) {
  return a.denominator != 0 && b.denominator != 0 &&
         uint64_t{a.numerator} * b.denominator == uint64_t{b.numerator} * a.denominator;
}

// What the device streams at, on a handle of our own: its interval (VIDIOC_G_PARM) and its
// pixel format (VIDIOC_G_FMT).
v4l2_fract DeviceInterval(const std::string& node, uint32_t* fourcc) {
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
  // 0/0 stands for no answer, which SameFraction rejects.
  if (fd < 0 || ::ioctl(fd, VIDIOC_G_PARM, &p) != 0) p.parm.capture.timeperframe = {0, 0};
  *fourcc = fd >= 0 && ::ioctl(fd, VIDIOC_G_FMT, &f) == 0 ? f.fmt.pix.pixelformat : 0;
  if (fd >= 0) ::close(fd);
  return p.parm.capture.timeperframe;
}

// What the device makes of an interval sent as a fraction of 10^7 (the truncated 100-ns value), at
// that format and size, on a handle of our own with no stream.
v4l2_fract TruncatedAnswer(const std::string& node, uint32_t fourcc, uint32_t width, uint32_t height,
                           uint32_t interval) {
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  p.parm.capture.timeperframe = {interval, 10000000};
  // The format goes first because the device picks the interval from those of its current format
  // and size. VIDIOC_S_PARM writes the choice back into p, and that is the answer returned.
  if (fd < 0 || ::ioctl(fd, VIDIOC_S_FMT, &f) != 0 || ::ioctl(fd, VIDIOC_S_PARM, &p) != 0)
    p.parm.capture.timeperframe = {0, 0};
  if (fd >= 0) ::close(fd);
  return p.parm.capture.timeperframe;
}

// The fraction the device lists an interval of a size as (ENUM_FRAMEINTERVALS, discrete only).
bool ListedFraction(const std::string& node, uint32_t fourcc, uint32_t width, uint32_t height,
                    uint32_t interval, v4l2_fract* listed) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
  bool found = false;
  // The cap of 64 ends the loop even if a device keeps on listing; a failed open skips it.
  for (uint32_t i = 0; fd >= 0 && i < 64 && !found; ++i) {
    v4l2_frmivalenum v{};
    v.index = i;
    v.pixel_format = fourcc;
    v.width = width;
    v.height = height;
    if (::ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &v) != 0 || v.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    // Listed fractions go through the driver's own conversion, so 1/30 is found when 333333 is
    // asked for.
    if (v4l2::IntervalOf(v.discrete) == interval) {
      *listed = v.discrete;
      found = true;
    }
  }
  if (fd >= 0) ::close(fd);
  return found;
}

int RunIntervals(const std::string& node, unsigned most_sizes) {
  v4l2::Camera camera(v4l2::KernelDevices(), node, nullptr);
  const DWORD opened = camera.Open();
  Check(opened == 0, "the V4L2 camera opens %s (status %u)", node.c_str(), static_cast<unsigned>(opened));
  // Sizes count from 1. A format request that fails, as one past the last size should, ends the
  // loop before most_sizes is reached.
  for (uint16_t frame = 1; opened == 0 && frame <= most_sizes; ++frame) {
    FormatRequest q{sizeof q, MakeFormatSelector(1, frame)};
    FrameFormat r{};
    DWORD returned = 0;
    if (camera.IoControl(CAMREQ_VIDEO_FORMAT, &q, sizeof q, &r, sizeof r, &returned) != 0) break;
    for (DWORD i = 0; i < r.nIntervals && i < 10; ++i) {
      const uint32_t interval = r.dwIntervals[i];
      StreamStartRequest start{28, 0, MakeFormatSelector(1, frame), interval, 5, 512, 0};
      const DWORD started =
          camera.IoControl(CAMREQ_START_STREAM, &start, sizeof start, nullptr, 0, &returned);
      uint32_t fourcc = 0;
      // Read between start and stop, so it shows the rate in force while streaming. The fourcc
      // fetched here is what the two lookups below work with.
      const v4l2_fract streams = DeviceInterval(node, &fourcc);
      camera.IoControl(CAMREQ_STOP_STREAM, nullptr, 0, nullptr, 0, &returned);
      v4l2_fract listed{0, 0};
      const bool known = ListedFraction(node, fourcc, r.dwWidth, r.dwHeight, interval, &listed);
      // Comes after the stop, since V4L2 drivers refuse a format change while streaming.
      const v4l2_fract truncated = TruncatedAnswer(node, fourcc, r.dwWidth, r.dwHeight, interval);
      // The truncated answer is printed for comparison and does not affect the result.
      Check(started == 0 && known && SameFraction(streams, listed),
            "[%ux%u] interval %u (listed %s): the device streams %s (status %u); sent as %u/10000000 it "
            "would take %s",
            static_cast<unsigned>(r.dwWidth), static_cast<unsigned>(r.dwHeight), interval,
            known ? FractionText(listed).c_str() : "not listed", FractionText(streams).c_str(),
            static_cast<unsigned>(started), interval, FractionText(truncated).c_str());
    }
  }
  if (opened == 0) camera.Close();
  std::printf("uvctest: %d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

int Run(const std::string& node, const std::string& frames) {
  Fed fed{uvccheck::ReadFrames(frames, 640, 480), uvccheck::ReadFrames(frames, 160, 120)};
  Check(!fed.large.empty() && !fed.small.empty(), "fed frames in %s (%zu + %zu)", frames.c_str(),
        fed.large.size(), fed.small.size());
  std::string error, note;
  CameraDevice* dev = nullptr;
  // Up to 200 tries 100 ms apart, so about 20 seconds before giving up.
  for (int tries = 0; tries < 200 && dev == nullptr; ++tries) {  // the node appears once uvcvideo binds
    if (InstallCameraFromSetting(("v4l2:" + node).c_str(), &error, nullptr, &note))
      dev = OpenCamera(u"CAM1:");
    if (dev == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("  %s\n", note.c_str());
  // Without a device the run goes straight to the summary with this failure counted, so the kit
  // still gets its line and the exit code is 1.
  Check(dev != nullptr, "CAM1: opens on %s (last error %u)", node.c_str(),
        static_cast<unsigned>(GetLastError()));
  if (dev != nullptr) {
    platform::RegisterImagingLibrary();
    // Has to come before CheckStreams and CheckHeld, whose runs decode frames.
    Check(InitImaging(u"JPEG") == 0, "the imaging library decodes JPEG");
    CheckFormats(dev);
    CheckFeatures(dev);
    CheckStreams(dev, node, fed);
    CheckHeld(dev, node, fed);
    // Closed before Transcript, which opens the same node through a camera of its own and streams
    // from it.
    CloseCamera(dev);
    Transcript(node, fed);
    ReleaseImaging();
  }
  std::printf("uvctest: %d passed, %d failed\n", g_passed, g_failed);  // the summary line the kit reads
  return g_failed == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: 0 when the chosen mode succeeded, 1 when a check or a file failed, 2 for bad
// arguments.
int main(int argc, char** argv) {
  // Line buffering lets each check appear as it finishes, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--make-frames") == 0) {
    uvccheck::Layout layout = uvccheck::Layout::kAvi1;
    if (argc == 4 && !uvccheck::LayoutFromName(argv[3], &layout)) {
      std::fprintf(stderr,
                   "ocularo_uvc_check: no layout \"%s\" (avi1, jfif, dqt-first, truncated, scan-gap, "
                   "wrong-size)\n",
                   argv[3]);
      return 2;
    }
    std::string error;
    if (uvccheck::MakeFrames(argv[2], layout, &error)) return 0;
    std::fprintf(stderr, "ocularo_uvc_check: %s\n", error.c_str());
    return 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--describe") == 0) {
    int rc = 0;
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "ocularo_uvc_check: cannot read %s\n", argv[i]);
        // An unreadable file sets the exit code, but the remaining files are still described.
        rc = 1;
        continue;
      }
      // The extra parentheses keep this from being parsed as a function declaration.
      const Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::printf("%s: %zu bytes: %s\n", argv[i], jpeg.size(), uvccheck::DescribeLayout(jpeg).c_str());
    }
    return rc;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--intervals") == 0)
    return RunIntervals(argv[2], argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 3u);
  // The option modes have to be tested first: --make-frames DIR also gives an argc of 3 and would
  // otherwise run as NODE FRAMEDIR.
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: ocularo_uvc_check NODE FRAMEDIR | --make-frames DIR [LAYOUT] | --describe FILE... | "
                 "--intervals NODE [SIZES]\n");
    return 2;
  }
  return Run(argv[1], argv[2]);
}
