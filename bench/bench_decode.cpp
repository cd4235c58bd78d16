// Decode + draw: DecodeFrame and DrawBitmap against plain libjpeg-turbo (tjDecompress2 of the
// untouched frame to BGR, then one copy of the result), at every size of the camera; and, for
// information, against the same loop on libjpeg's own API.

// libjpeg's header needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on
#include <setjmp.h>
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
//
// The decode is TurboJPEG's (tjDecompress2), or the same on libjpeg's own API with one
// decompressor kept throughout, as tjDecompress2 keeps its own. libturbojpeg carries a copy of
// libjpeg-turbo's code apart from libjpeg's, which the imaging library runs: in one loop with
// TurboJPEG, the processor's branch predictors, trained on the one copy's run over the frame,
// start cold on the other's, and the contender alone on its copy pays for it. Against libjpeg's
// own API all run the same code, and the ratio is what the platform adds to the decode.
class BareLoop {
 public:
  enum Output { kAligned, kOffset, kOutputs };
  static constexpr const char* kOutputNames[kOutputs] = {"aligned", "offset16"};
  enum Api { kTurboJpeg, kLibjpeg };

  BareLoop(Size size, Output output, Api api = kTurboJpeg)
      : s_(size),
        output_(output),
        api_(api),
        tj_(api == kTurboJpeg ? tjInitDecompress() : nullptr),
        stride_((size.width * 3 + 3) & ~3),
        out_(Block()),
        copy_(Block()) {
    if (api_ == kLibjpeg) {
      cinfo_.err = jpeg_std_error(&errors_.pub);
      errors_.pub.error_exit = OnError;
      jpeg_create_decompress(&cinfo_);
    }
  }
  ~BareLoop() {
    if (tj_ != nullptr) tjDestroy(tj_);
    if (api_ == kLibjpeg) jpeg_destroy_decompress(&cinfo_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  bool Once(const std::vector<uint8_t>& frame) {
    uint8_t* rows = out_.get() + (output_ == kAligned ? 0 : 16);
    if (!(api_ == kTurboJpeg ? Turbo(frame, rows) : Libjpeg(frame, rows))) return false;
    memcpy(copy_.get(), rows, Bytes());
    benchmark::DoNotOptimize(copy_.get());
    return true;
  }
  const char* Error() const { return api_ == kTurboJpeg ? tjGetErrorStr2(tj_) : error_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  struct Errors {
    jpeg_error_mgr pub;  // first: libjpeg sees only this
    jmp_buf jump;
  };
  static void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }

  size_t Bytes() const { return static_cast<size_t>(stride_) * s_.height; }
  std::unique_ptr<uint8_t, Free> Block() const {
    return std::unique_ptr<uint8_t, Free>(
        static_cast<uint8_t*>(aligned_alloc(64, (Bytes() + 64 + 63) / 64 * 64)));
  }

  bool Turbo(const std::vector<uint8_t>& frame, uint8_t* rows) {
    return tjDecompress2(tj_, frame.data(), static_cast<unsigned long>(frame.size()), rows, s_.width, stride_,
                         s_.height, TJPF_BGR, 0) == 0;
  }
  // As tjDecompress2 decodes: the header, BGR with the integer DCT, every row in one call.
  bool Libjpeg(const std::vector<uint8_t>& frame, uint8_t* rows) {
    row_pointers_.resize(static_cast<size_t>(s_.height));
    for (size_t y = 0; y < row_pointers_.size(); ++y)
      row_pointers_[y] = rows + y * static_cast<size_t>(stride_);
    if (setjmp(errors_.jump) != 0) {
      cinfo_.err->format_message(reinterpret_cast<j_common_ptr>(&cinfo_), error_);
      jpeg_abort_decompress(&cinfo_);
      return false;
    }
    jpeg_mem_src(&cinfo_, frame.data(), static_cast<unsigned long>(frame.size()));
    jpeg_read_header(&cinfo_, TRUE);
    cinfo_.out_color_space = JCS_EXT_BGR;
    cinfo_.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo_);
    while (cinfo_.output_scanline < cinfo_.output_height) {
      jpeg_read_scanlines(&cinfo_, row_pointers_.data() + cinfo_.output_scanline,
                          cinfo_.output_height - cinfo_.output_scanline);
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  Size s_;
  Output output_;
  Api api_;
  tjhandle tj_;
  jpeg_decompress_struct cinfo_{};
  Errors errors_{};
  char error_[JMSG_LENGTH_MAX] = "";
  std::vector<JSAMPROW> row_pointers_;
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
void DecodeDrawAgainst(benchmark::State& state, Size s, int block, BareLoop::Api api) {
  UseImagingLibrary();
  const std::vector<uint8_t>& frame = Frame(s, 100);
  HDC dc = platform::CreateSurfaceDC(s.width, s.height);
  const RECT dst{0, 0, s.width, s.height};
  BareLoop aligned(s, BareLoop::kAligned, api), offset(s, BareLoop::kOffset, api);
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
  const std::string yardstick = api == BareLoop::kTurboJpeg ? "turbo" : "libjpeg";
  state.counters["pipeline_ms"] = ms[kOurs] / n;
  state.counters[yardstick + "_aligned_ms"] = ms[BareLoop::kAligned] / n;
  state.counters[yardstick + "_offset_ms"] = ms[BareLoop::kOffset] / n;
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
    benchmark::RegisterBenchmark(("decode_draw_against_turbo/" + n).c_str(), DecodeDrawAgainst, s, 1,
                                 BareLoop::kTurboJpeg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode_draw_against_turbo_blocks16/" + n).c_str(), DecodeDrawAgainst, s,
                                 16, BareLoop::kTurboJpeg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode_draw_against_libjpeg/" + n).c_str(), DecodeDrawAgainst, s, 1,
                                 BareLoop::kLibjpeg)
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
        "   in blocks of 16: %.3f   in separate runs: %.3f   against libjpeg's own API: %.3f\n",
        n.c_str(), results.Counter("decode_draw_against_turbo/" + n, "ratio"),
        results.Counter("decode_draw_against_turbo_blocks16/" + n, "ratio"),
        best > 0 ? results.Time("decode_draw/" + n) / best : 0,
        results.Counter("decode_draw_against_libjpeg/" + n, "ratio"));
  }
}

}  // namespace pipeline_bench
