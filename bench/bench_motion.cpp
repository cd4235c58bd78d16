// Motion: DetectMotion against the straightforward double-precision walk, and against reading
// both frames from memory (on frames that moved, on the same frame twice, and on synthetic frames
// whose every pixel moves by about the detector's step), at 640x480, 1280x720 and 1920x1080.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/memory_read.h"
#include "bench/motion_reference.h"
#include "bench/pipeline_bench.h"
#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/motion.h"

namespace pipeline_bench {

namespace {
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

}  // namespace

void RegisterMotionBenchmarks() {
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
}

void PrintMotionSummary(const Results& results, const Size& s) {
  const std::string n = SizeName(s);
  std::printf(
      "%-10s DetectMotion / double walk:  %.3f, in turn in one loop: %.3f  [<= 0.25]"
      "   portable walk / double walk: %.3f\n",
      n.c_str(), results.Ratio("detect_motion/" + n, "double_walk_O2/" + n),
      results.Counter("detect_motion_against_double/" + n, "ratio"),
      results.Ratio("portable_walk/" + n, "double_walk_O2/" + n));
  for (PairKind kind : kPairKinds) {
    const std::string name = "detect_motion_against_cold_read" + PairSuffix(kind) + "/" + n;
    std::printf(
        "%-10s DetectMotion / cold read of both frames (%s), in random order in one loop: %.3f  [<= 2]"
        "   AVX2 walk / cold read: %.3f\n",
        n.c_str(), kind == PairKind::kMoved ? "moved" : PairSuffix(kind).c_str() + 1,
        results.Counter(name, "ratio"), results.Counter(name, "avx2_walk_ratio"));
  }
}

}  // namespace pipeline_bench
