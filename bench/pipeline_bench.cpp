/*
 * Supplies the benchmark groups with input and collects their figures. Frames are rendered on
 * first request and then served from a cache, so a repeated request costs only a lookup. Failures
 * set one process-wide flag as well as the run's own error. The reporter's runs go through
 * Results::Add first; the summary then asks for counters, median times and ratios by benchmark
 * name.
 */
#include "bench/pipeline_bench.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "camera/camera.h"
#include "drivers/simcam/simcam.h"
#include "pipeline/imaging_factory.h"
#include "platform/com.h"

namespace pipeline_bench {

namespace {

// The default camera, or for a size it does not offer one offering that size alone.
simcam::SimCam& Camera(const Size& s) {
  static std::shared_ptr<simcam::SimCam> default_camera = simcam::MakeDefaultSimCam();
  static std::map<std::string, std::shared_ptr<simcam::SimCam>> cameras;
  if (s.frame_index != 0) return *default_camera;
  // The reference is to the map's own slot, so the camera made below is kept for later calls with
  // the same size name.
  std::shared_ptr<simcam::SimCam>& camera = cameras[SizeName(s)];
  if (!camera) {
    const std::string profile = "{\"formats\": [{\"width\": " + std::to_string(s.width) +
                                ", \"height\": " + std::to_string(s.height) + ", \"intervals\": [" +
                                std::to_string(kFastest) + "]}]}";
    std::string error;
    camera = simcam::MakeSimCamFromJson(profile, &error);
    if (!camera) {
      std::fprintf(stderr, "no camera of %s: %s\n", SizeName(s).c_str(), error.c_str());
      std::exit(1);
    }
  }
  return *camera;
}

std::atomic<bool> g_failed{false};

// Takes a copy because it sorts. An even count averages the middle two: 4, 1, 3, 2 gives (2 + 3) /
// 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

std::string SizeName(const Size& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.junk_bytes > 0 ? "+junk" : "");
}

// The returned reference stays valid as more frames are cached, since std::map never moves its
// elements.
const std::vector<uint8_t>& Frame(const Size& s, uint64_t n) {
  static std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>> frames;
  auto key = std::make_pair(SizeName(s), n);
  auto it = frames.find(key);
  if (it == frames.end()) {
    // A frame index of 0 becomes 1, the single size in the profile built for that camera.
    std::vector<uint8_t> frame =
        Camera(s).RenderFrame(MakeFormatSelector(1, s.frame_index != 0 ? s.frame_index : 1), kFastest, n);
    // The generator restarts from the same value for each frame, so the junk is identical between
    // runs. The top byte is taken because the low bits of such a generator repeat quickly.
    uint32_t junk = 0x2545F491u;
    for (size_t i = 0; i < s.junk_bytes; ++i) {
      junk = junk * 1664525u + 1013904223u;
      frame.push_back(static_cast<uint8_t>(junk >> 24));
    }
    it = frames.emplace(key, std::move(frame)).first;
  }
  return it->second;
}

void Fail(benchmark::State& state, const char* why) {
  g_failed = true;
  state.SkipWithError(why);
}

bool AnyFailed() { return g_failed; }

void UseImagingLibrary() {
  static bool done = [] {
    platform::RegisterImagingLibrary();
    return InitImaging(u"JPEG") == S_OK;
  }();
  if (!done) std::fprintf(stderr, "no imaging library\n");
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The engine is shared by reference, so each shuffle carries on from the last; repeating a run
// needs the same sequence of shuffles as well as the seed.
std::mt19937& Shuffler() {
  static std::mt19937 engine = [] {
    const char* given = std::getenv("OCULARO_BENCH_SEED");
    const unsigned seed = given != nullptr && *given != '\0'
                              ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                              : std::random_device{}();
    std::printf("contenders in random order, seed %u (OCULARO_BENCH_SEED)\n", seed);
    return std::mt19937(seed);
  }();
  return engine;
}

void Results::Add(const benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  if (run.error_occurred) return;
  // With --benchmark_report_aggregates_only only the aggregates come: take the medians.
  const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
  // Other aggregates, such as the mean, are dropped. The run name carries no aggregate suffix, so
  // medians and single runs share one key.
  if (run.run_type == Run::RT_Iteration || median) {
    (median ? medians_ : times_)[run.run_name.str()].push_back(run.GetAdjustedRealTime());
    counters_[run.run_name.str()] = run.counters;  // the median comes after the runs it sums up
  }
}

double Results::Counter(const std::string& name, const char* counter) const {
  auto it = counters_.find(name);
  if (it == counters_.end()) return 0;
  auto c = it->second.find(counter);
  return c == it->second.end() ? 0 : static_cast<double>(c->second);
}

double Results::Time(const std::string& name) const {
  auto m = medians_.find(name);
  if (m != medians_.end()) return Median(m->second);
  auto t = times_.find(name);
  return t == times_.end() ? 0 : Median(t->second);
}

// With times of 3 and 2 the ratio is 1.5; a missing b gives 0 rather than a division by zero.
double Results::Ratio(const std::string& a, const std::string& b) const {
  const double below = Time(b);
  return below == 0 ? 0 : Time(a) / below;
}

}  // namespace pipeline_bench
