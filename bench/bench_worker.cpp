// The stream worker: frames a second and the worker's CPU time per frame, from the simulated
// camera at its fastest interval, at 640x480, 1280x720 and 1920x1080.

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "bench/pipeline_bench.h"
#include "camera/camera.h"
#include "drivers/simcam/simcam.h"
#include "pipeline/stream.h"
#include "platform/driver.h"
#include "platform/imaging/surface.h"

namespace pipeline_bench {

namespace {
double ThreadSeconds(pthread_t thread) {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The worker streams from the simulated camera at 30 frames a second for a few seconds, run on a
// thread of the benchmark's own so its CPU clock can be read.
void Worker(benchmark::State& state, Size s, bool detect) {
  UseImagingLibrary();
  std::shared_ptr<simcam::SimCam> camera = simcam::MakeDefaultSimCam();
  platform::RegisterDevice(u"CAM1:", camera);
  CameraDevice* dev = OpenCamera(u"CAM1:");
  HDC dc = platform::CreateSurfaceDC(s.width + 10, s.height + 30);
  SetMotionFlag(dev, detect);
  for (auto _ : state) {
    StreamParams* params = static_cast<StreamParams*>(LocalAlloc(LPTR, sizeof(StreamParams)));
    params->pDevice = dev;
    params->wFormatIndex = 1;
    params->wFrameIndex = s.frame_index;
    params->dwInterval = kFastest;
    params->rcPlacement = RECT{5, 5, 0, 0};
    params->hdc = dc;
    dev->fStreaming = TRUE;
    std::thread worker([params] { StreamThread(params); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past start-up
    const uint64_t frames0 = camera->counters().frames_lent;
    const double cpu0 = ThreadSeconds(worker.native_handle());
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const uint64_t frames = camera->counters().frames_lent - frames0;
    const double cpu = ThreadSeconds(worker.native_handle()) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    dev->fStreaming = FALSE;
    worker.join();
    state.SetIterationTime(wall);
    state.counters["fps"] = static_cast<double>(frames) / wall;
    state.counters["cpu_ms_per_frame"] = frames ? 1e3 * cpu / static_cast<double>(frames) : 0;
    state.counters["busy_percent"] = 100 * cpu / wall;
  }
  CloseCamera(dev);
  platform::DeleteSurfaceDC(dc);
  platform::UnregisterDevice(u"CAM1:");
}

// Prints the comparisons once all runs are done.

}  // namespace

void RegisterWorkerBenchmarks() {
  for (const Size& s : kSizes) {
    const std::string n = SizeName(s);
    for (bool detect : {false, true}) {
      benchmark::RegisterBenchmark(((detect ? "stream_worker_detect/" : "stream_worker_draw/") + n).c_str(),
                                   Worker, s, detect)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
}

void PrintWorkerSummary(const Results& results, const Size& s) {
  const std::string n = SizeName(s);
  for (const char* mode : {"draw", "detect"}) {
    const std::string key = std::string("stream_worker_") + mode + "/" + n + "/iterations:1/manual_time";
    if (!results.Has(key)) continue;
    std::printf("%-10s worker (%s): %.1f fps, %.2f ms CPU a frame, busy %.1f %%  [30 fps, < 33 %%]\n",
                n.c_str(), mode, results.Counter(key, "fps"), results.Counter(key, "cpu_ms_per_frame"),
                results.Counter(key, "busy_percent"));
  }
}

}  // namespace pipeline_bench
