// Benchmarks of the frame pipeline, each against its yardstick on the same frames:
//   decode + draw        DecodeFrame and DrawBitmap against plain libjpeg-turbo, at every size of
//                        the camera (bench_decode.cpp)
//   motion               DetectMotion against the straightforward double-precision walk and
//                        against reading both frames from memory (bench_motion.cpp)
//   stream worker        frames a second and the worker's CPU time per frame (bench_worker.cpp)
// (motion and worker at 640x480, 1280x720 and 1920x1080). The frames come from the simulated
// camera: camera-shaped Motion-JPEG (APP0 "AVI1", DQT, SOF0 4:2:2, no DHT). A summary of the
// ratios follows the runs.

#include <stdlib.h>

#include <QGuiApplication>
#include <cstdio>

#include "bench/pipeline_bench.h"
#include "pipeline/imaging_factory.h"

namespace {

// Prints the comparisons once all runs are done.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) results_.Add(r);
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    using namespace pipeline_bench;
    ConsoleReporter::Finalize();
    std::printf("\nSummary (times in the run's unit; target in brackets)\n");
    PrintDecodeSummary(results_);
    for (const Size& s : kSizes) {
      PrintMotionSummary(results_, s);
      PrintWorkerSummary(results_, s);
    }
  }

 private:
  pipeline_bench::Results results_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);  // text (the motion line) needs fonts
  pipeline_bench::RegisterDecodeBenchmarks();
  pipeline_bench::RegisterMotionBenchmarks();
  pipeline_bench::RegisterWorkerBenchmarks();
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  ReleaseImaging();
  const bool failed = pipeline_bench::AnyFailed();
  if (failed) std::fprintf(stderr, "ocularo_bench: a contender failed; its figures are left out\n");
  return failed ? 1 : 0;
}
