// Decode + draw: DecodeFrame and DrawBitmap against plain libjpeg-turbo (tjDecompress2 of the
// untouched frame to BGR, then one copy of the result), at every size of the camera.

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/pipeline_bench.h"
#include "pipeline/frame_decode.h"
#include "platform/imaging/surface.h"

namespace pipeline_bench {

namespace {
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

}  // namespace

void RegisterDecodeBenchmarks() {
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
}

void PrintDecodeSummary(const Results& results) {
  for (const Size& s : kEverySize) {
    const std::string n = SizeName(s);
    const std::string bare = "libjpeg_turbo_decode_copy/" + n + "/";
    const double aligned = results.Time(bare + BareLoop::kOutputNames[BareLoop::kAligned]);
    const double offset = results.Time(bare + BareLoop::kOutputNames[BareLoop::kOffset]);
    const double best = aligned > 0 && offset > 0 ? std::min(aligned, offset) : std::max(aligned, offset);
    std::printf(
        "%-10s decode+draw / the faster bare loop, in random order in one loop: %.3f  [<= 1.05]"
        "   in blocks of 16: %.3f   in separate runs: %.3f\n",
        n.c_str(), results.Counter("decode_draw_against_turbo/" + n, "ratio"),
        results.Counter("decode_draw_against_turbo_blocks16/" + n, "ratio"),
        best > 0 ? results.Time("decode_draw/" + n) / best : 0);
  }
}

}  // namespace pipeline_bench
