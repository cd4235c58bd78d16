// Benchmarks of the frame pipeline, each against its yardstick on the same frames:
//   decode + draw        DecodeFrame and DrawBitmap against plain libjpeg-turbo (tjDecompress2
//                        of the untouched frame to BGR, then one copy of the result), at every
//                        size of the camera
//   motion               DetectMotion against the straightforward double-precision walk, and
//                        against reading both frames from memory (on frames that moved, on the
//                        same frame twice, and on synthetic frames whose every pixel moves by
//                        about the detector's step)
//   stream worker        frames a second and the worker's CPU time per frame, from the simulated
//                        camera at its fastest interval
// (motion and worker at 640x480, 1280x720 and 1920x1080). The frames come from the simulated
// camera: camera-shaped Motion-JPEG (APP0 "AVI1", DQT, SOF0 4:2:2, no DHT). A summary of the
// ratios follows the runs.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <turbojpeg.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/memory_read.h"
#include "bench/motion_reference.h"
#include "camera/camera.h"
#include "drivers/simcam/simcam.h"
#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/motion.h"
#include "pipeline/stream.h"
#include "platform/com.h"
#include "platform/driver.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"

namespace {

struct Size {
  int width;
  int height;
  WORD frame_index;     // in the simulated camera's default profile
  size_t junk_bytes{};  // stale buffer after the end-of-image marker, as some webcams send
};
// Every size of the camera, and a 1280x720 frame with 305 KB of junk after it as a real webcam
// sent one, for decode + draw; the larger three for the rest.
const Size kEverySize[] = {{160, 120, 1}, {176, 144, 2},  {320, 240, 3},          {352, 288, 4},
                           {640, 480, 5}, {1280, 720, 6}, {1280, 720, 6, 305000}, {1920, 1080, 7}};
const Size kSizes[] = {{640, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};
const DWORD kFastest = 333333;  // 30 frames a second, the fastest every size offers

std::string SizeName(const Size& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.junk_bytes > 0 ? "+junk" : "");
}

simcam::SimCam& Camera() {
  static std::shared_ptr<simcam::SimCam> camera = simcam::MakeDefaultSimCam();
  return *camera;
}

// Frame number n of a stream at that size (the scene moves from about frame 90 on).
const std::vector<uint8_t>& Frame(const Size& s, uint64_t n) {
  static std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>> frames;
  auto key = std::make_pair(SizeName(s), n);
  auto it = frames.find(key);
  if (it == frames.end()) {
    std::vector<uint8_t> frame = Camera().RenderFrame(MakeFormatSelector(1, s.frame_index), kFastest, n);
    uint32_t junk = 0x2545F491u;
    for (size_t i = 0; i < s.junk_bytes; ++i) {
      junk = junk * 1664525u + 1013904223u;
      frame.push_back(static_cast<uint8_t>(junk >> 24));
    }
    it = frames.emplace(key, std::move(frame)).first;
  }
  return it->second;
}

// A contender failed: the run's figures mean nothing, and the process exits non-zero.
std::atomic<bool> g_failed{false};
void Fail(benchmark::State& state, const char* why) {
  g_failed = true;
  state.SkipWithError(why);
}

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

// ---- decode + draw ------------------------------------------------------------------------------

// What the program does with a frame: decode it into a new bitmap and draw that. False when
// the frame did not decode.
bool DecodeAndDrawOnce(const std::vector<uint8_t>& frame, HDC dc, const RECT& dst) {
  IBitmapImage* bitmap = nullptr;
  FrameInfo info;
  DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info);
  if (bitmap == nullptr) return false;
  DrawBitmap(bitmap, dc, &dst);
  bitmap->Release();
  return true;
}

// The yardstick: libjpeg-turbo's decode of the untouched frame to BGR rows padded to 4 bytes, and
// one copy of the result. Its AVX2 colour converter writes a row that starts on a 32-byte boundary
// past the cache, so the output is either aligned or 16 bytes off one, and the faster of the two
// is the yardstick. Each has buffers of its own, reused from one frame to the next as the
// pipeline reuses its bitmap's and its surface's.
class BareLoop {
 public:
  enum Output { kAligned, kOffset, kOutputs };
  static constexpr const char* kOutputNames[kOutputs] = {"aligned", "offset16"};

  BareLoop(Size size, Output output)
      : s_(size),
        output_(output),
        tj_(tjInitDecompress()),
        stride_((size.width * 3 + 3) & ~3),
        out_(Block()),
        copy_(Block()) {}
  ~BareLoop() { tjDestroy(tj_); }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  bool Once(const std::vector<uint8_t>& frame) {
    uint8_t* rows = out_.get() + (output_ == kAligned ? 0 : 16);
    if (tjDecompress2(tj_, frame.data(), static_cast<unsigned long>(frame.size()), rows, s_.width, stride_,
                      s_.height, TJPF_BGR, 0) != 0)
      return false;
    memcpy(copy_.get(), rows, Bytes());
    benchmark::DoNotOptimize(copy_.get());
    return true;
  }
  const char* Error() const { return tjGetErrorStr2(tj_); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  size_t Bytes() const { return static_cast<size_t>(stride_) * s_.height; }
  std::unique_ptr<uint8_t, Free> Block() const {
    return std::unique_ptr<uint8_t, Free>(
        static_cast<uint8_t*>(aligned_alloc(64, (Bytes() + 64 + 63) / 64 * 64)));
  }

  Size s_;
  Output output_;
  tjhandle tj_;
  int stride_;
  std::unique_ptr<uint8_t, Free> out_, copy_;
};

void DecodeDraw(benchmark::State& state, Size s) {
  UseImagingLibrary();
  const std::vector<uint8_t>& frame = Frame(s, 100);
  HDC dc = platform::CreateSurfaceDC(s.width, s.height);
  const RECT dst{0, 0, s.width, s.height};
  for (auto _ : state) {
    if (!DecodeAndDrawOnce(frame, dc, dst)) {
      Fail(state, "the frame did not decode");
      break;
    }
  }
  platform::DeleteSurfaceDC(dc);
}

void TurboDecode(benchmark::State& state, Size s, BareLoop::Output output) {
  const std::vector<uint8_t>& frame = Frame(s, 100);
  BareLoop bare(s, output);
  for (auto _ : state) {
    if (!bare.Once(frame)) {
      Fail(state, bare.Error());
      break;
    }
  }
}

// The order of the contenders: a fresh random order each iteration, from a seed printed at the
// start (OCULARO_BENCH_SEED repeats a run), so that none always runs straight after another.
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

// Ours and the two bare loops in the same loop, in a random order each iteration, each run
// `block` frames in a row: the ratio is then robust against a machine whose load changes between
// two separate runs, and no contender is flattered by always following another. The ratio is to
// the faster of the two outputs.
void DecodeDrawAgainstTurbo(benchmark::State& state, Size s, int block) {
  UseImagingLibrary();
  const std::vector<uint8_t>& frame = Frame(s, 100);
  HDC dc = platform::CreateSurfaceDC(s.width, s.height);
  const RECT dst{0, 0, s.width, s.height};
  BareLoop aligned(s, BareLoop::kAligned), offset(s, BareLoop::kOffset);
  BareLoop* bare[BareLoop::kOutputs] = {&aligned, &offset};
  enum { kOurs = BareLoop::kOutputs, kContenders };
  double ms[kContenders] = {};
  int order[kContenders] = {BareLoop::kAligned, BareLoop::kOffset, kOurs};
  bool ok = true;
  for (auto _ : state) {
    std::shuffle(std::begin(order), std::end(order), Shuffler());
    for (int who : order) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < block && ok; ++i)
        ok = who == kOurs ? DecodeAndDrawOnce(frame, dc, dst) : bare[who]->Once(frame);
      ms[who] += Milliseconds(t0);
      if (!ok) {
        Fail(state, who == kOurs ? "the frame did not decode" : bare[who]->Error());
        break;
      }
    }
    if (!ok) break;
  }
  const double n = static_cast<double>(state.iterations()) * block;
  const double best = std::min(ms[BareLoop::kAligned], ms[BareLoop::kOffset]);
  state.counters["pipeline_ms"] = ms[kOurs] / n;
  state.counters["turbo_aligned_ms"] = ms[BareLoop::kAligned] / n;
  state.counters["turbo_offset_ms"] = ms[BareLoop::kOffset] / n;
  state.counters["ratio"] = best > 0 ? ms[kOurs] / best : 0;
  platform::DeleteSurfaceDC(dc);
}

// ---- motion -------------------------------------------------------------------------------------

// The pairs of frames the detector is measured on: two frames of the moving scene, decoded, far
// enough apart that pixels changed (the bench's "changed" counter says how many); the same frame
// decoded twice (nothing changed); and two synthetic bitmaps in which every pixel's brightness
// moves by about the step, the detector's worst case. Released when it goes.
enum class PairKind { kMoved, kStill, kAdversarial };
const PairKind kPairKinds[] = {PairKind::kMoved, PairKind::kStill, PairKind::kAdversarial};
constexpr uint64_t kMoved = 130;

// The benchmark's name for the pair: the moved pair's keeps the name it always had.
std::string PairSuffix(PairKind kind) {
  switch (kind) {
    case PairKind::kStill:
      return "_still";
    case PairKind::kAdversarial:
      return "_adversarial";
    default:
      return "";
  }
}

// A pixel pair whose weighted sums (the weights of the brightness formulas times 10^6: blue
// 72169, green 715160, red 212671) lie 18 to 19 million apart, either way: its brightness moves
// by 18 or 19 (17 or 20 for some greys), right at the step of 18.
void OnTheStep(std::mt19937& random, uint8_t* before, uint8_t* now) {
  for (;;) {
    const int step = (random() & 1) ? 19 : -19;
    int moved[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      before[k] = static_cast<uint8_t>(random());
      moved[k] = before[k] + step + static_cast<int>(random() % 7) - 3;
      inside = inside && moved[k] >= 0 && moved[k] <= 255;
    }
    if (!inside) continue;
    const long long apart = 72169LL * (moved[0] - before[0]) + 715160LL * (moved[1] - before[1]) +
                            212671LL * (moved[2] - before[2]);
    if (std::llabs(apart) < 18000000 || std::llabs(apart) > 19000000) continue;
    for (int k = 0; k < 3; ++k) now[k] = static_cast<uint8_t>(moved[k]);
    return;
  }
}

// A new bitmap of the pair's size, its pixels set by fill(x, y, pixel).
template <typename Fill>
IBitmapImage* SyntheticBitmap(const Size& s, Fill fill) {
  IBitmapImage* bitmap = nullptr;
  if (g_pImagingFactory == nullptr ||
      g_pImagingFactory->CreateNewBitmap(s.width, s.height, PixelFormat24bppRGB, &bitmap) != S_OK)
    return nullptr;
  RECT all{0, 0, s.width, s.height};
  BitmapData data{};
  if (bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat24bppRGB, &data) != S_OK) {
    bitmap->Release();
    return nullptr;
  }
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
    for (int x = 0; x < s.width; ++x) fill(x, y, row + 3 * x);
  }
  bitmap->UnlockBits(&data);
  return bitmap;
}

struct Pair {
  Pair(const Size& s, PairKind kind = PairKind::kMoved) : size(s) {
    UseImagingLibrary();
    if (kind == PairKind::kAdversarial) {
      // Both bitmaps from one pass of the same seeded generator: the current frame's pixels first.
      std::mt19937 random(1080);
      std::vector<uint8_t> now(static_cast<size_t>(s.width) * s.height * 3);
      uint8_t* next = now.data();
      previous = SyntheticBitmap(s, [&](int, int, uint8_t* pixel) {
        OnTheStep(random, pixel, next);
        next += 3;
      });
      const uint8_t* from = now.data();
      current = SyntheticBitmap(s, [&](int, int, uint8_t* pixel) {
        memcpy(pixel, from, 3);
        from += 3;
      });
      info = FrameInfo{s.height, s.width, PixelFormat24bppRGB};
      return;
    }
    const uint64_t then = kind == PairKind::kStill ? 100 : kMoved;
    FrameInfo ignored;
    DecodeFrame(Frame(s, 100).data(), static_cast<DWORD>(Frame(s, 100).size()), &previous, &ignored);
    DecodeFrame(Frame(s, then).data(), static_cast<DWORD>(Frame(s, then).size()), &current, &info);
  }
  ~Pair() {
    if (current != nullptr) current->Release();
    if (previous != nullptr) previous->Release();
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  Size size;
  IBitmapImage* current = nullptr;
  IBitmapImage* previous = nullptr;
  FrameInfo info{};
};

// Both frames' pixels, locked for reading while it lives.
struct Locked {
  explicit Locked(const Pair& p) : pair(p) {
    RECT all{0, 0, p.info.lWidth, p.info.lHeight};
    p.current->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &current);
    p.previous->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &previous);
  }
  ~Locked() {
    pair.current->UnlockBits(&current);
    pair.previous->UnlockBits(&previous);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // The changed pixels as the program's walk counts them, and as the double walk does.
  uint64_t Walk(DWORD walk) const {
    return CountChangedPixels(static_cast<const BYTE*>(current.Scan0), current.Stride,
                              static_cast<const BYTE*>(previous.Scan0), previous.Stride, pair.size.width,
                              pair.size.height, walk);
  }
  uint64_t DoubleWalk() const {
    return reference::ChangedPixels(static_cast<const uint8_t*>(current.Scan0), current.Stride,
                                    static_cast<const uint8_t*>(previous.Scan0), previous.Stride,
                                    pair.size.width, pair.size.height);
  }
  // The double walk with its verdict: what the yardstick runs.
  bool DoubleMotion() const {
    return reference::Motion(DoubleWalk(), pair.size.width, pair.size.height, MOTION_SENSITIVITY);
  }
  // Both frames out of every cache, then read back: the other yardstick.
  void Evict() const {
    memread::Evict(current.Scan0, static_cast<size_t>(current.Stride) * current.Height);
    memread::Evict(previous.Scan0, static_cast<size_t>(previous.Stride) * previous.Height);
  }
  uint8_t ReadBoth() const {
    return memread::ReadBoth(static_cast<const uint8_t*>(current.Scan0), current.Stride,
                             static_cast<const uint8_t*>(previous.Scan0), previous.Stride,
                             static_cast<size_t>(pair.size.width) * 3, pair.size.height);
  }

  const Pair& pair;
  BitmapData current{}, previous{};
};

void Motion(benchmark::State& state, Size s) {
  Pair p(s);
  if (p.current == nullptr || p.previous == nullptr) {
    Fail(state, "no frames");
    return;
  }
  // The same answer as the straightforward walk, or the figure means nothing.
  uint64_t expected = 0, counted = 0;
  {
    Locked l(p);
    expected = l.DoubleWalk();
    counted = l.Walk(MOTION_WALK_AUTO);
  }
  if (counted != expected) Fail(state, "the walk disagrees with the formula");
  BOOL motion = FALSE;
  for (auto _ : state) {
    motion = DetectMotion(p.current, p.previous, &p.info, MOTION_SENSITIVITY);
    benchmark::DoNotOptimize(motion);
  }
  state.counters["changed"] = static_cast<double>(expected);
  state.counters["motion"] = motion;
}

void MotionWalk(benchmark::State& state, Size s, DWORD walk) {
  Pair p(s);
  Locked l(p);
  for (auto _ : state) benchmark::DoNotOptimize(l.Walk(walk));
}

void MotionReference(benchmark::State& state, Size s) {
  Pair p(s);
  Locked l(p);
  for (auto _ : state) benchmark::DoNotOptimize(l.DoubleMotion());
}

void MotionAgainstDouble(benchmark::State& state, Size s) {
  Pair p(s);
  Locked l(p);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DetectMotion(p.current, p.previous, &p.info, MOTION_SENSITIVITY));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(l.DoubleMotion());
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["detect_ms"] = ours / n;
  state.counters["double_ms"] = theirs / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// Both frames read from memory, out of every cache (the eviction is not timed).
void ColdRead(benchmark::State& state, Size s) {
  Pair p(s);
  Locked l(p);
  for (auto _ : state) {
    l.Evict();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(l.ReadBoth());
    state.SetIterationTime(Milliseconds(t0) / 1e3);
  }
}

// DetectMotion, the cold read and the AVX2 walk (what a processor without AVX-512 runs; forced
// where the processor has AVX-512) in a random order each iteration, each starting with both
// frames out of every cache.
void MotionAgainstColdRead(benchmark::State& state, Size s, PairKind kind) {
  Pair p(s, kind);
  if (p.current == nullptr || p.previous == nullptr) {
    Fail(state, "no frames");
    return;
  }
  Locked l(p);
  const bool avx2 = MotionWalkAvailable(MOTION_WALK_AVX2);
  // The same count as the straightforward walk on this pair, or the figures mean nothing.
  const uint64_t expected = l.DoubleWalk();
  if (l.Walk(MOTION_WALK_AUTO) != expected || (avx2 && l.Walk(MOTION_WALK_AVX2) != expected)) {
    Fail(state, "the walk disagrees with the formula");
    return;
  }
  enum { kDetect, kRead, kAvx2Walk, kContenders };
  const int contenders = avx2 ? kContenders : kAvx2Walk;
  int order[kContenders] = {kDetect, kRead, kAvx2Walk};
  double ms[kContenders] = {};
  for (auto _ : state) {
    std::shuffle(order, order + contenders, Shuffler());
    for (int i = 0; i < contenders; ++i) {
      l.Evict();
      const auto t0 = std::chrono::steady_clock::now();
      if (order[i] == kDetect)
        benchmark::DoNotOptimize(DetectMotion(p.current, p.previous, &p.info, MOTION_SENSITIVITY));
      else if (order[i] == kRead)
        benchmark::DoNotOptimize(l.ReadBoth());
      else
        benchmark::DoNotOptimize(l.Walk(MOTION_WALK_AVX2));
      ms[order[i]] += Milliseconds(t0);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["changed"] = static_cast<double>(expected);
  state.counters["detect_ms"] = ms[kDetect] / n;
  state.counters["read_ms"] = ms[kRead] / n;
  state.counters["ratio"] = ms[kRead] > 0 ? ms[kDetect] / ms[kRead] : 0;
  state.counters["avx2_walk_ratio"] = ms[kRead] > 0 ? ms[kAvx2Walk] / ms[kRead] : 0;
}

// ---- the stream worker ----------------------------------------------------------------------------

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
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With --benchmark_report_aggregates_only only the aggregates come: take the medians.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) {
        std::vector<double>& times = (median ? medians_ : times_)[r.run_name.str()];
        times.push_back(r.GetAdjustedRealTime());
        counters_[r.run_name.str()] = r.counters;  // the median comes after the runs it sums up
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSummary (times in the run's unit; target in brackets)\n");
    for (const Size& s : kEverySize) {
      const std::string n = SizeName(s);
      const std::string bare = "libjpeg_turbo_decode_copy/" + n + "/";
      const double aligned = Time(bare + BareLoop::kOutputNames[BareLoop::kAligned]);
      const double offset = Time(bare + BareLoop::kOutputNames[BareLoop::kOffset]);
      const double best = aligned > 0 && offset > 0 ? std::min(aligned, offset) : std::max(aligned, offset);
      std::printf(
          "%-10s decode+draw / the faster bare loop, in random order in one loop: %.3f  [<= 1.05]"
          "   in blocks of 16: %.3f   in separate runs: %.3f\n",
          n.c_str(), Counter("decode_draw_against_turbo/" + n, "ratio"),
          Counter("decode_draw_against_turbo_blocks16/" + n, "ratio"),
          best > 0 ? Time("decode_draw/" + n) / best : 0);
    }
    for (const Size& s : kSizes) {
      const std::string n = SizeName(s);
      std::printf(
          "%-10s DetectMotion / double walk:  %.3f, in turn in one loop: %.3f  [<= 0.25]"
          "   portable walk / double walk: %.3f\n",
          n.c_str(), Ratio("detect_motion/" + n, "double_walk_O2/" + n),
          Counter("detect_motion_against_double/" + n, "ratio"),
          Ratio("portable_walk/" + n, "double_walk_O2/" + n));
      for (PairKind kind : kPairKinds) {
        const std::string name = "detect_motion_against_cold_read" + PairSuffix(kind) + "/" + n;
        std::printf(
            "%-10s DetectMotion / cold read of both frames (%s), in random order in one loop: %.3f  [<= 2]"
            "   AVX2 walk / cold read: %.3f\n",
            n.c_str(), kind == PairKind::kMoved ? "moved" : PairSuffix(kind).c_str() + 1,
            Counter(name, "ratio"), Counter(name, "avx2_walk_ratio"));
      }
      for (const char* mode : {"draw", "detect"}) {
        const std::string key = std::string("stream_worker_") + mode + "/" + n + "/iterations:1/manual_time";
        auto it = counters_.find(key);
        if (it == counters_.end()) continue;
        std::printf("%-10s worker (%s): %.1f fps, %.2f ms CPU a frame, busy %.1f %%  [30 fps, < 33 %%]\n",
                    n.c_str(), mode, static_cast<double>(it->second["fps"]),
                    static_cast<double>(it->second["cpu_ms_per_frame"]),
                    static_cast<double>(it->second["busy_percent"]));
      }
    }
  }

 private:
  double Counter(const std::string& name, const char* counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    auto c = it->second.find(counter);
    return c == it->second.end() ? 0 : static_cast<double>(c->second);
  }
  // Of the medians, when --benchmark_repetitions asks for several runs.
  double Ratio(const std::string& a, const std::string& b) const {
    const double below = Time(b);
    return below == 0 ? 0 : Time(a) / below;
  }
  double Time(const std::string& name) const {
    auto m = medians_.find(name);
    if (m != medians_.end()) return Median(m->second);
    auto t = times_.find(name);
    return t == times_.end() ? 0 : Median(t->second);
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times_;         // every run
  std::map<std::string, std::vector<double>> medians_;       // the median aggregates
  std::map<std::string, benchmark::UserCounters> counters_;  // the median's, else the last run's
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);  // text (the motion line) needs fonts
  for (const Size& s : kEverySize) {
    const std::string n = SizeName(s);
    benchmark::RegisterBenchmark(("decode_draw/" + n).c_str(), DecodeDraw, s)->Unit(benchmark::kMillisecond);
    for (int output = 0; output < BareLoop::kOutputs; ++output) {
      benchmark::RegisterBenchmark(
          ("libjpeg_turbo_decode_copy/" + n + "/" + BareLoop::kOutputNames[output]).c_str(), TurboDecode, s,
          static_cast<BareLoop::Output>(output))
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("decode_draw_against_turbo/" + n).c_str(), DecodeDrawAgainstTurbo, s, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode_draw_against_turbo_blocks16/" + n).c_str(), DecodeDrawAgainstTurbo,
                                 s, 16)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Size& s : kSizes) {
    const std::string n = SizeName(s);
    benchmark::RegisterBenchmark(("detect_motion/" + n).c_str(), Motion, s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("double_walk_O2/" + n).c_str(), MotionReference, s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("portable_walk/" + n).c_str(), MotionWalk, s, MOTION_WALK_PORTABLE)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("detect_motion_against_double/" + n).c_str(), MotionAgainstDouble, s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cold_read/" + n).c_str(), ColdRead, s)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (PairKind kind : kPairKinds) {
      benchmark::RegisterBenchmark(("detect_motion_against_cold_read" + PairSuffix(kind) + "/" + n).c_str(),
                                   MotionAgainstColdRead, s, kind)
          ->Unit(benchmark::kMillisecond);
    }
  }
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
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  ReleaseImaging();
  if (g_failed) std::fprintf(stderr, "ocularo_bench: a contender failed; its figures are left out\n");
  return g_failed ? 1 : 0;
}
