/*
 * Wraps the imaging library's factory, decoders, bitmaps and sinks so that tests can count, record
 * and disturb the calls that pass through. A factory makes decoders and bitmaps around the real
 * objects and gives them its own Script, which is read at the time of each call, and its own
 * Calls, which they write to. BeginDecode takes the wrapper off the sink again, so pixels go
 * straight from the real decoder into the real bitmap. Injected faults are C++ exceptions, and a
 * shared counter of live objects shows whether the caller released what it was given.
 */
#include "tests/pipeline/fake_imaging.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/com.h"
#include "platform/imaging/com_object.h"
#include "platform/kernel.h"

namespace fakeimaging {

namespace {

// Raised in each fake's constructor and lowered in its destructor, sinks included, so one
// forgotten Release leaves it above zero.
std::atomic<int> g_live{0};

// The exception unwinds out of the COM method into the caller, where a guard has to catch it.
// Steps that fault do so before passing the call on to the real object.
[[noreturn]] void Fault(const char* where) {
  throw std::runtime_error(std::string("imaging fault in ") + where);
}

// Replaces a success, leaves a failure as it is. With own_codes set, S_OK from GetImageInfo
// becomes 0x80, while E_FAIL stays E_FAIL. The codes are positive, so SUCCEEDED still holds for
// them.
HRESULT Code(const Script& script, HRESULT hr, HRESULT own) {
  return SUCCEEDED(hr) && script.own_codes ? own : hr;
}

// A bitmap's sink, an object of its own over the real bitmap's sink: it logs when the last
// reference to it goes. The decoders are handed the real sink, so that reference is the caller's.
class FakeSink final : public platform::ComObject<platform::ComInterface<IImageSink, IID_IImageSink>> {
 public:
  // Takes a reference of its own to both objects. The owner is the FakeBitmap, which therefore
  // outlives its sink even if the caller releases the bitmap first.
  FakeSink(IUnknown* owner, IImageSink* real, std::shared_ptr<Calls> calls)
      : owner_(owner), real_(real), calls_(std::move(calls)) {
    owner_->AddRef();
    real_->AddRef();
    ++g_live;
  }
  // Lent without AddRef: the pointer is good while this sink, or the bitmap behind it, lives.
  IImageSink* real() const { return real_; }

  HRESULT BeginSink(ImageInfo* info, RECT* subarea) override { return real_->BeginSink(info, subarea); }
  HRESULT EndSink(HRESULT status) override { return real_->EndSink(status); }
  HRESULT GetPixelDataBuffer(const RECT* rect, PixelFormat format, BOOL last_pass,
                             BitmapData* data) override {
    return real_->GetPixelDataBuffer(rect, format, last_pass, data);
  }
  HRESULT ReleasePixelDataBuffer(const BitmapData* data) override {
    return real_->ReleasePixelDataBuffer(data);
  }
  HRESULT PushPixelData(const RECT* rect, const BitmapData* data, BOOL last_pass) override {
    return real_->PushPixelData(rect, data, last_pass);
  }

 private:
  // Logs before dropping the references, because releasing the owner may destroy the bitmap too,
  // and this line has to come ahead of whatever follows from that.
  ~FakeSink() override {
    calls_->Log("release sink");
    real_->Release();
    owner_->Release();
    --g_live;
  }

  IUnknown* owner_;
  IImageSink* real_;
  std::shared_ptr<Calls> calls_;
};

// The real sink under a sink the fakes handed out (or the sink itself when it is another).
IImageSink* RealSink(IImageSink* sink) {
  // The cast fails for a sink of another class and for null, and both come back unchanged.
  FakeSink* fake = dynamic_cast<FakeSink*>(sink);
  return fake != nullptr ? fake->real() : sink;
}

// Answers for its interfaces itself, to inject faults into the queries.
class FakeBitmap final : public platform::ComObject<platform::ComInterface<IBitmapImage, IID_IBitmapImage>,
                                                    platform::ComInterface<IImage, IID_IImage>> {
 public:
  // Takes over the caller's reference to the real bitmap, hence no AddRef. The two queries add a
  // reference each, and the destructor gives back all three.
  FakeBitmap(IBitmapImage* real, std::shared_ptr<Script> script, std::shared_ptr<Calls> calls)
      : real_(real), script_(std::move(script)), calls_(std::move(calls)) {
    real_->QueryInterface(IID_IImage, reinterpret_cast<void**>(&image_));
    real_->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink_));
    ++g_live;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // IUnknown and IBitmapImage answer with the same pointer, as COM asks of an object's identity.
    if (iid == IID_IUnknown || iid == IID_IBitmapImage) {
      *object = static_cast<IBitmapImage*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IID_IImage) {
      // Throws before the out pointer is written, so the caller's variable keeps what it held.
      if (script_->throw_at == Step::kQueryImage) Fault("QueryInterface(IImage)");
      *object = static_cast<IImage*>(this);
      AddRef();
      return Code(*script_, S_OK, kCodeQueryImage);
    }
    // Each query makes a new sink object, whose release is logged separately. There is no AddRef
    // here: the reference the new object starts with is the one the caller gets.
    if (iid == IID_IImageSink) {
      if (script_->throw_at == Step::kQuerySink) Fault("QueryInterface(IImageSink)");
      *object = static_cast<IImageSink*>(new FakeSink(static_cast<IBitmapImage*>(this), sink_, calls_));
      return Code(*script_, S_OK, kCodeQuerySink);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT GetSize(SIZE_T* width, SIZE_T* height) override { return real_->GetSize(width, height); }
  HRESULT GetPixelFormatID(PixelFormat* format) override { return real_->GetPixelFormatID(format); }
  HRESULT LockBits(const RECT* rect, UINT flags, PixelFormat format, BitmapData* data) override {
    // Counted and recorded before the scripted failure, so a lock that fails shows up as well.
    // Reserved is read here because the real LockBits may write to the structure.
    ++calls_->lock_bits;
    if (data->Reserved != 0) ++calls_->lock_reserved_not_zero;
    {
      // The block ends the lock before Log is called: Log takes the same mutex, which is not
      // recursive, so holding it any longer would deadlock.
      std::lock_guard<std::mutex> lock(calls_->mutex);
      calls_->locks.push_back({rect != nullptr ? *rect : RECT{-1, -1, -1, -1}, flags, format});
    }
    calls_->Log("lock " + script_->name);
    if (script_->lock_fails) return E_FAIL;
    return real_->LockBits(rect, flags, format, data);
  }
  HRESULT UnlockBits(const BitmapData* data) override {
    ++calls_->unlock_bits;
    calls_->Log("unlock " + script_->name);
    return real_->UnlockBits(data);
  }

  HRESULT GetImageInfo(ImageInfo* info) override { return image_->GetImageInfo(info); }
  HRESULT Draw(HDC dc, const RECT* dst, const RECT* src) override {
    ++calls_->draw;
    if (src != nullptr) ++calls_->draw_with_source;
    if (script_->throw_at == Step::kDraw) Fault("Draw");
    // The predicate gets the real bitmap, not this wrapper, so a test has to compare with the
    // pointer it wrapped. A Draw refused here or by a fault is still in the count.
    if (script_->draw_fails && script_->draw_fails(real_)) return E_FAIL;
    return Code(*script_, image_->Draw(dc, dst, src), kCodeDraw);
  }

 private:
  ~FakeBitmap() {
    sink_->Release();
    image_->Release();
    real_->Release();
    --g_live;
  }

  IBitmapImage* real_;
  IImage* image_ = nullptr;
  IImageSink* sink_ = nullptr;
  std::shared_ptr<Script> script_;
  std::shared_ptr<Calls> calls_;
};

// Stands between the caller and one real decoder. It takes over the reference to the real decoder,
// adds one to the stream, and decides in Decode whether a call faults, stays pending, is held or
// goes through.
class FakeDecoder final
    : public platform::ComObject<platform::ComInterface<IImageDecoder, IID_IImageDecoder>,
                                 platform::ComInterface<IImageDecodeReport, IID_IImageDecodeReport>> {
 public:
  // Keeps a reference to the caller's stream, to tell at its release whether the caller still
  // holds the stream.
  FakeDecoder(IImageDecoder* real, IStream* stream, std::shared_ptr<Script> script,
              std::shared_ptr<Calls> calls)
      : real_(real), stream_(stream), script_(std::move(script)), calls_(std::move(calls)) {
    stream_->AddRef();
    ++g_live;
  }

  HRESULT GetImageInfo(ImageInfo* info) override {
    ++calls_->get_image_info;
    if (script_->throw_at == Step::kGetImageInfo) Fault("GetImageInfo");
    return Code(*script_, real_->GetImageInfo(info), kCodeGetImageInfo);
  }
  // Unwraps the sink so that the real decoder takes no reference to the FakeSink. The "release
  // sink" line then marks the moment the caller lets go, not the decoder. The unwrapped sink is
  // also kept for FillTopRows; a fault here leaves it null.
  HRESULT BeginDecode(IImageSink* sink, IPropertySetStorage* properties) override {
    ++calls_->begin_decode;
    if (properties != nullptr) ++calls_->begin_with_properties;
    if (script_->throw_at == Step::kBeginDecode) Fault("BeginDecode");
    sink_ = RealSink(sink);
    return Code(*script_, real_->BeginDecode(sink_, properties), kCodeBeginDecode);
  }
  HRESULT Decode() override {
    ++calls_->decode;
    // Counts from 1 for this decoder alone. With pending_decodes at 2, calls 1 and 2 answer
    // E_PENDING and call 3 reaches the real decoder. The scripted faults are tested first and so
    // win over pending and held decodes.
    const int call = ++decodes_;
    if (script_->throw_at == Step::kDecodeFirst && call == 1) {
      FillTopRows();
      Fault("Decode");
    }
    if (script_->throw_at == Step::kDecodeLater) {
      if (call == 1) return E_PENDING;
      Fault("Decode");
    }
    if (call <= script_->pending_decodes) return E_PENDING;
    // An abort seen while holding ends the call without asking the real decoder. If the wait runs
    // out, the real decode below goes ahead.
    if (script_->hold_decode && HeldUntilAborted()) {
      ++calls_->aborted_decodes;
      return E_ABORT;
    }
    HRESULT hr = real_->Decode();
    if (hr == E_ABORT) ++calls_->aborted_decodes;
    // Swaps the code for S_OK alone, so another success status from the real decoder reaches the
    // caller unchanged.
    return hr == S_OK ? Code(*script_, hr, kCodeDecode) : hr;
  }
  HRESULT SetDecoderParam(REFGUID param, UINT length, void* value) override {
    ++calls_->set_decoder_param;
    // The value is the address of a pointer to the flag, so the length must be that of a pointer.
    // The flag itself is not copied and has to outlive its use here. The call still goes on to the
    // real decoder, which then watches the same flag.
    if (param == DecoderAbortFlag && length == sizeof abort_ && value != nullptr) {
      abort_ = *static_cast<const std::atomic<LONG>* const*>(value);
    }
    return real_->SetDecoderParam(param, length, value);
  }
  // The real decoder's report, when it keeps one.
  HRESULT GetDecodeReport(ImageDecodeReport* report) override {
    IImageDecodeReport* real = nullptr;
    HRESULT hr = real_->QueryInterface(IID_IImageDecodeReport, reinterpret_cast<void**>(&real));
    // Without a report from the real decoder, the caller gets the failure of the query.
    if (FAILED(hr)) return hr;
    hr = real->GetDecodeReport(report);
    real->Release();
    return hr;
  }
  HRESULT EndDecode(HRESULT status) override {
    ++calls_->end_decode;
    if (script_->throw_at == Step::kEndDecode) Fault("EndDecode");
    // The caller may hand back one of the fakes' own codes, such as 0xC0. The real decoder sees
    // S_OK in its place, while failures pass through. The result gets no code of its own.
    return real_->EndDecode(SUCCEEDED(status) ? S_OK : status);
  }

 private:
  ~FakeDecoder() {
    // The fake's own reference and the caller's: two while the caller still holds the stream.
    const ULONG refs = stream_->AddRef() - 1;
    stream_->Release();
    calls_->Log(refs >= 2 ? "release decoder, stream still held" : "release decoder");
    stream_->Release();
    real_->Release();
    --g_live;
  }

  // Waits for the abort flag, up to kHoldLimitMs. True when it was raised.
  bool HeldUntilAborted() {
    calls_->decode_held = true;
    for (int waited = 0; waited < kHoldLimitMs; waited += 2) {
      if (abort_ != nullptr && abort_->load() != 0) {
        calls_->abort_seen = true;
        return true;
      }
      Sleep(2);
    }
    return false;
  }

  // What a decoder that faults half-way has done: the top rows are filled.
  void FillTopRows() {
    ImageInfo info;
    memset(&info, 0, sizeof info);
    if (FAILED(real_->GetImageInfo(&info)) || sink_ == nullptr) return;
    // Limits the rows to the picture's height: 8 rows of an 80x64 picture give the rectangle {0,
    // 0, 80, 8}.
    const LONG rows = std::min<LONG>(script_->filled_rows, static_cast<LONG>(info.Height));
    const RECT top{0, 0, static_cast<LONG>(info.Width), rows};
    BitmapData data;
    memset(&data, 0, sizeof data);
    if (FAILED(sink_->GetPixelDataBuffer(&top, PixelFormat24bppRGB, TRUE, &data))) return;
    for (LONG y = 0; y < rows; ++y) {
      // Steps by the stride, not by 3 * width, since rows may be padded. The cast keeps the
      // product in pointer width.
      BYTE* row = static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      for (UINT x = 0; x < info.Width; ++x) memcpy(row + 3 * x, kFillColour, 3);
    }
    sink_->ReleasePixelDataBuffer(&data);
  }

  IImageDecoder* real_;
  IStream* stream_;
  IImageSink* sink_ = nullptr;  // the real sink; the real decoder holds the reference
  // Borrowed from the caller; null until SetDecoderParam supplies it.
  const std::atomic<LONG>* abort_ = nullptr;
  int decodes_ = 0;
  std::shared_ptr<Script> script_;
  std::shared_ptr<Calls> calls_;
};

// The entry point for the other fakes. real_ may be null, which stands for having no library.
class FakeFactory final
    : public platform::ComObject<platform::ComInterface<IImagingFactory, IID_IImagingFactory>> {
 public:
  FakeFactory(IImagingFactory* real, std::shared_ptr<Script> script, std::shared_ptr<Calls> calls)
      : real_(real), script_(std::move(script)), calls_(std::move(calls)) {
    ++g_live;
  }

  HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) override {
    if (real_ == nullptr) return E_NOTIMPL;
    return real_->GetInstalledDecoders(count, decoders);
  }
  HRESULT CreateImageDecoder(IStream* stream, DecoderInitFlag flags, IImageDecoder** decoder) override {
    // Counts, keeps the flags and copies the stream before the check for a real factory, so these
    // can be examined even when the answer is E_NOTIMPL. A scripted fault comes before the copy.
    ++calls_->create_decoder;
    calls_->decoder_flags = flags;
    *decoder = nullptr;
    if (script_->throw_at == Step::kCreateImageDecoder) Fault("CreateImageDecoder");
    Record(stream);
    if (real_ == nullptr) return E_NOTIMPL;
    // The reference received here passes to the FakeDecoder, which releases it in its destructor.
    IImageDecoder* made = nullptr;
    HRESULT hr = real_->CreateImageDecoder(stream, flags, &made);
    if (FAILED(hr)) return hr;
    *decoder = new FakeDecoder(made, stream, script_, calls_);
    return Code(*script_, hr, kCodeCreateImageDecoder);
  }
  HRESULT CreateNewBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) override {
    ++calls_->create_bitmap;
    *bitmap = nullptr;
    if (script_->throw_at == Step::kCreateNewBitmap) Fault("CreateNewBitmap");
    if (real_ == nullptr) return E_NOTIMPL;
    // Handed on to the FakeBitmap together with its reference, as with the decoder above.
    IBitmapImage* made = nullptr;
    HRESULT hr = real_->CreateNewBitmap(width, height, format, &made);
    if (FAILED(hr)) return hr;
    *bitmap = new FakeBitmap(made, script_, calls_);
    return Code(*script_, hr, kCodeCreateNewBitmap);
  }

 private:
  // Keeps a copy of everything the stream holds and leaves it at its start again.
  void Record(IStream* stream) {
    ULONGLONG size = 0;
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(stream->GetSize(&size)) && SUCCEEDED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) {
      bytes.resize(static_cast<size_t>(size));
      ULONG read = 0;
      stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
      bytes.resize(read);
      // The real decoder reads from the current position, so without this it would start at the
      // end of the data.
      stream->Seek(0, STREAM_SEEK_SET, nullptr);
    }
    // Taken for the hand-over alone; the stream is read outside the lock.
    std::lock_guard<std::mutex> lock(calls_->mutex);
    calls_->stream = std::move(bytes);
  }

  ~FakeFactory() {
    if (real_ != nullptr) real_->Release();
    --g_live;
  }

  IImagingFactory* real_;
  std::shared_ptr<Script> script_;
  std::shared_ptr<Calls> calls_;
};

}  // namespace

int LiveFakes() { return g_live.load(); }

// Registers the library's classes and initialises COM on this thread first, since CoCreateInstance
// depends on both. The caller owns the reference returned; null means creation failed.
IImagingFactory* RealFactory() {
  platform::RegisterImagingLibrary();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                              reinterpret_cast<void**>(&factory))))
    return nullptr;
  return factory;
}

// The fake takes over the reference from RealFactory. If that gives null, the result acts like a
// factory over no library.
IImagingFactory* NewFactory(std::shared_ptr<Script> script, std::shared_ptr<Calls> calls, bool real) {
  return new FakeFactory(real ? RealFactory() : nullptr, std::move(script), std::move(calls));
}

IImagingFactory* NewFactoryOver(IImagingFactory* real, std::shared_ptr<Script> script,
                                std::shared_ptr<Calls> calls) {
  return new FakeFactory(real, std::move(script), std::move(calls));
}

// Takes over the caller's reference to the real bitmap, so the caller releases the wrapper and not
// the bitmap inside it.
IBitmapImage* WrapBitmap(IBitmapImage* real, std::shared_ptr<Script> script, std::shared_ptr<Calls> calls) {
  return new FakeBitmap(real, std::move(script), std::move(calls));
}

}  // namespace fakeimaging
