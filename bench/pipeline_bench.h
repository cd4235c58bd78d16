#pragma once
// What the pipeline's benchmarks share: the frame sizes and their frames from the simulated
// camera, the contenders' random order, how a contender fails, and the results the summary reads.
// Each group (decode + draw, motion, the stream worker) registers its benchmarks and prints its
// summary lines from a file of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace pipeline_bench {

struct Size {
  int width;
  int height;
  WORD frame_index;     // in the simulated camera's default profile; 0: a camera of that size alone
  size_t junk_bytes{};  // stale buffer after the end-of-image marker, as some webcams send
};
// Every size of the camera, a 1280x720 frame with 305 KB of junk after it as a real webcam sent
// one, and 3840x2160 (from a camera of that size), for decode + draw; the larger three for the rest.
inline constexpr Size kEverySize[] = {{160, 120, 1},          {176, 144, 2},   {320, 240, 3},
                                      {352, 288, 4},          {640, 480, 5},   {1280, 720, 6},
                                      {1280, 720, 6, 305000}, {1920, 1080, 7}, {3840, 2160, 0}};
inline constexpr Size kSizes[] = {{640, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};
inline constexpr DWORD kFastest = 333333;  // 30 frames a second, the fastest every size offers

std::string SizeName(const Size& s);

// Frame number n of a stream at that size (the scene moves from about frame 90 on).
const std::vector<uint8_t>& Frame(const Size& s, uint64_t n);

// A contender failed: the run's figures mean nothing, and the process exits non-zero.
void Fail(benchmark::State& state, const char* why);
bool AnyFailed();

void UseImagingLibrary();

double Milliseconds(std::chrono::steady_clock::time_point since);

// The order of the contenders: a fresh random order each iteration, from a seed printed at the
// start (OCULARO_BENCH_SEED repeats a run), so that none always runs straight after another.
std::mt19937& Shuffler();

// The runs' figures by benchmark name, as the summary reads them.
class Results {
 public:
  // A counter of the run (the median's, else the last run's); 0 when there is none.
  double Counter(const std::string& name, const char* counter) const;
  // Whether the run reported counters at all.
  bool Has(const std::string& name) const { return counters_.count(name) != 0; }
  // The median of a benchmark's times, and the ratio of two such medians (0 without both).
  double Time(const std::string& name) const;
  double Ratio(const std::string& a, const std::string& b) const;
  void Add(const benchmark::BenchmarkReporter::Run& run);

 private:
  std::map<std::string, std::vector<double>> times_;         // every run
  std::map<std::string, std::vector<double>> medians_;       // the median aggregates
  std::map<std::string, benchmark::UserCounters> counters_;  // the median's, else the last run's
};

// Each group's benchmarks, and its lines of the summary.
void RegisterDecodeBenchmarks();
void PrintDecodeSummary(const Results& results);
void RegisterMotionBenchmarks();
void PrintMotionSummary(const Results& results, const Size& s);
void RegisterWorkerBenchmarks();
void PrintWorkerSummary(const Results& results, const Size& s);

}  // namespace pipeline_bench
