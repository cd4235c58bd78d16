// What damaged frames cost the stream worker: a 209-byte baseline frame that declares
// 16384x4096, and a 7.6 KB progressive 8192x8192 frame of 499 scans, each sent over and over by
// a camera that offers 640x480 only; and a progressive 4096x4096 frame of 60 scans from a camera
// that offers that size (a frame the worker does decode, as long as it takes). For each: the
// time the worker spends on a frame (between its next-frame requests), the resident memory it
// reaches above what the process held before the stream, and how long StopStream takes when it
// arrives 50 ms into a frame.
//
//   build/bench/ocularo_damaged [frames]     (frames per measurement, 3 by default)

#include "tests/support/damaged_frames.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/stream.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

long StatusKiB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long value = 0;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, field, n) == 0) value = strtol(line + n, nullptr, 10);
  }
  fclose(f);
  return value;
}

// Starts the peak resident size (VmHWM) again from the current one.
void ResetPeak() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  fputs("5", f);
  fclose(f);
}

// A camera of one format that sends the same frame every time, from a buffer below 4 GiB.
class OneFrameCamera : public platform::StreamDriver {
 public:
  OneFrameCamera(const std::vector<uint8_t>& frame, DWORD width, DWORD height)
      : size_(frame.size()), width_(width), height_(height) {
    void* p = mmap(nullptr, kBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    buffer_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (buffer_ != nullptr) memcpy(buffer_, frame.data(), frame.size());
  }
  ~OneFrameCamera() override {
    if (buffer_ != nullptr) munmap(buffer_, kBuffer);
  }
  bool ok() const { return buffer_ != nullptr; }

  DWORD Open() override { return 0; }
  void Close() override {}
  DWORD IoControl(DWORD code, const void*, DWORD, void* out, DWORD out_size, DWORD* returned) override {
    if (code == CAMREQ_VIDEO_FORMAT && out_size >= sizeof(FrameFormat)) {
      FrameFormat f{};
      f.wFormatType = FRAME_FORMAT_MJPEG;
      f.wFormatIndex = 1;
      f.wFrameIndex = 1;
      f.dwWidth = width_;
      f.dwHeight = height_;
      f.dwMaxFrameSize = kBuffer;  // the largest frame it sends
      f.nIntervals = 1;
      f.dwIntervals[0] = 333333;
      memcpy(out, &f, sizeof f);
      *returned = sizeof f;
      return 0;
    }
    if (code == CAMREQ_START_STREAM || code == CAMREQ_STOP_STREAM) return 0;
    if (code == CAMREQ_NEXT_FRAME && out_size >= sizeof(FrameReply)) {
      FrameReply reply{sizeof reply, 0, static_cast<DWORD>(reinterpret_cast<uintptr_t>(buffer_)),
                       static_cast<DWORD>(size_)};
      memcpy(out, &reply, sizeof reply);
      *returned = sizeof reply;
      std::lock_guard<std::mutex> lock(mutex_);
      lent_.push_back(Clock::now());
      changed_.notify_all();
      return 0;
    }
    return ERROR_NOT_SUPPORTED;
  }

  // Waits until n frames have been lent (false after 60 s); *at gets the time of the last.
  bool WaitLent(size_t n, Clock::time_point* at = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool done = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return lent_.size() >= n; });
    if (done && at != nullptr) *at = lent_[n - 1];
    return done;
  }

 private:
  static constexpr DWORD kBuffer = 64 * 1024;
  uint8_t* buffer_ = nullptr;
  size_t size_;
  DWORD width_, height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> lent_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Measure(const char* name, const std::vector<uint8_t>& frame, DWORD width, DWORD height, size_t frames) {
  auto camera = std::make_shared<OneFrameCamera>(frame, width, height);
  if (!camera->ok()) {
    fprintf(stderr, "no frame buffer below 4 GiB\n");
    return;
  }
  platform::RegisterDevice(u"CAM1:", camera);
  CameraDevice* dev = OpenCamera(u"CAM1:");
  FrameFormat format[1];
  DWORD count = 1;
  GetVideoFormats(dev, format, &count);  // what the camera offers, as the program reads it
  HDC dc = platform::CreateSurfaceDC(660, 520);
  const long before = StatusKiB("VmRSS:");
  ResetPeak();

  StartStream(dev, dc, RECT{5, 5, 0, 0}, 1, 1, STREAM_INTERVAL_NONE);
  Clock::time_point first, last;
  const bool went = camera->WaitLent(1, &first) && camera->WaitLent(1 + frames, &last);
  const long peak = StatusKiB("VmHWM:");
  // A stop that arrives 50 ms into the next frame.
  Clock::time_point lent;
  camera->WaitLent(2 + frames, &lent);
  std::this_thread::sleep_until(lent + std::chrono::milliseconds(50));
  const Clock::time_point stop = Clock::now();
  StopStream(dev);
  const double stop_ms = Ms(Clock::now() - stop);

  printf("%-34s %6zu bytes  ", name, frame.size());
  if (went) {
    printf("%10.3f ms a frame  ", Ms(last - first) / static_cast<double>(frames));
  } else {
    printf("%19s  ", "(no frames)");
  }
  printf("peak +%7.1f MB  stop %8.2f ms\n", static_cast<double>(peak - before) / 1024.0, stop_ms);

  CloseCamera(dev);
  platform::UnregisterDevice(u"CAM1:");
  platform::DeleteSurfaceDC(dc);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const size_t frames = argc > 1 ? strtoul(argv[1], nullptr, 10) : 3;
  platform::RegisterImagingLibrary();
  Measure("baseline 16384x4096 (offers 640x480)", damagedframes::HugeBaselineFrame(), 640, 480, frames);
  Measure("progressive 8192x8192 x499 (640x480)", damagedframes::ManyScanProgressiveFrame(), 640, 480,
          frames);
  Measure("progressive 4096x4096 x60 (4096x4096)", damagedframes::ManyScanProgressiveFrame(4096, 4096, 60),
          4096, 4096, frames);
  return 0;
}
