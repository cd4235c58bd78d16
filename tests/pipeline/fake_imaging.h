#pragma once
// A fake imaging library for the frame-decoding tests: a factory, decoders and bitmaps that
// pass every call on to the real library but count the calls and record their arguments, can
// answer with a success code of their own (so a test sees which step's status was recorded
// last), can keep the decoder pending for a while or hold it until the caller gives it up, and
// can throw from any step the way a faulting library would. A bitmap's sink is an object of its
// own, so that the log shows when the caller lets it go. A decoder's report is the real one's.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/imaging.h"

namespace fakeimaging {

enum class Step {
  kNone,
  kCreateImageDecoder,
  kGetImageInfo,
  kCreateNewBitmap,
  kQuerySink,
  kBeginDecode,
  kDecodeFirst,  // the first Decode call (after filling the top rows)
  kDecodeLater,  // the second Decode call (the first answers E_PENDING)
  kEndDecode,
  kQueryImage,
  kDraw,
};

// The success codes the fakes answer with when Script::own_codes is set.
constexpr HRESULT kCodeCreateImageDecoder = 0x70;
constexpr HRESULT kCodeGetImageInfo = 0x80;
constexpr HRESULT kCodeCreateNewBitmap = 0x90;
constexpr HRESULT kCodeQuerySink = 0xA0;
constexpr HRESULT kCodeBeginDecode = 0xB0;
constexpr HRESULT kCodeDecode = 0xC0;
constexpr HRESULT kCodeQueryImage = 0xD0;
constexpr HRESULT kCodeDraw = 0xE0;

// What the fakes do. Shared by a factory and everything it hands out.
struct Script {
  Step throw_at = Step::kNone;
  bool own_codes = false;       // answer successes with the codes above instead of S_OK
  int pending_decodes = 0;      // Decode answers E_PENDING this many times first
  int filled_rows = 8;          // rows a faulting first Decode fills with kFillColour first
  bool lock_fails = false;      // LockBits answers E_FAIL
  std::string name = "bitmap";  // bitmaps' name in the call log
  // Draw answers E_FAIL, drawing nothing, for a bitmap (the real one) this holds true for.
  std::function<bool(IBitmapImage* real)> draw_fails;
  // Decode waits until the abort flag the caller gave (SetDecoderParam) is raised, then answers
  // E_ABORT; after kHoldLimitMs without it, it gives up waiting and decodes.
  bool hold_decode = false;
};
constexpr int kHoldLimitMs = 20000;
constexpr uint8_t kFillColour[3] = {11, 22, 33};

struct Calls {
  std::atomic<int> create_decoder{0};
  std::atomic<int> get_image_info{0};
  std::atomic<int> create_bitmap{0};
  std::atomic<int> begin_decode{0};
  std::atomic<int> decode{0};
  std::atomic<int> end_decode{0};
  std::atomic<int> set_decoder_param{0};
  std::atomic<DWORD> decoder_flags{0xFFFFFFFFu};  // the flags of the last CreateImageDecoder
  std::atomic<int> begin_with_properties{0};      // BeginDecode calls given a property set
  std::atomic<int> draw_with_source{0};           // Draw calls given a source rectangle
  std::atomic<bool> decode_held{false};           // a held Decode is waiting
  std::atomic<bool> abort_seen{false};            // a held Decode saw the abort flag raised
  std::atomic<int> aborted_decodes{0};            // Decode calls that answered E_ABORT
  std::atomic<int> draw{0};
  std::atomic<int> lock_bits{0};
  std::atomic<int> unlock_bits{0};
  std::atomic<int> lock_reserved_not_zero{0};  // LockBits called with BitmapData::Reserved != 0
  std::mutex mutex;
  struct Lock {
    RECT rect;  // {-1, -1, -1, -1} for none
    UINT flags;
    PixelFormat format;
  };
  std::vector<Lock> locks;  // the arguments of every LockBits call
  // "lock <name>", "unlock <name>"; "release sink" and "release decoder" as the caller lets
  // them go, the latter with ", stream still held" while the caller still holds its stream.
  std::vector<std::string> log;
  std::vector<uint8_t> stream;  // what the last stream handed to CreateImageDecoder held
  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
  }
};

// Fake objects alive now (factories, decoders, bitmaps): 0 once everything is released.
int LiveFakes();

// A factory over the real imaging library (platform::RegisterImagingLibrary), or over none:
// then every call that would need the library fails with E_NOTIMPL after counting.
IImagingFactory* NewFactory(std::shared_ptr<Script> script, std::shared_ptr<Calls> calls, bool real = true);

// The same over a factory of the caller's (the fake takes over the caller's reference).
IImagingFactory* NewFactoryOver(IImagingFactory* real, std::shared_ptr<Script> script,
                                std::shared_ptr<Calls> calls);

// A real bitmap of the given size wrapped in a fake (for the motion tests' lock faults).
IBitmapImage* WrapBitmap(IBitmapImage* real, std::shared_ptr<Script> script, std::shared_ptr<Calls> calls);

// The real library's factory.
IImagingFactory* RealFactory();

}  // namespace fakeimaging
