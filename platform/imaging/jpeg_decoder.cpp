#include "platform/imaging/jpeg_decoder.h"

// libjpeg's header needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jerror.h>
#include <jpeglib.h>
// clang-format on
#include <setjmp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/imaging/com_object.h"

namespace platform {
namespace {

// Limits for camera frames, which are baseline (one scan) as every USB camera sends them.
// A progressive frame with more scans than this is refused: the encoders' own progressions use
// ten or so, and every scan is one more pass over the whole picture, so a damaged frame of a few
// bytes a scan could otherwise keep the decoder busy for seconds.
constexpr int kMaxScans = IMAGE_MAX_SCANS;
// Memory libjpeg may use for whole-image buffers (the coefficients of a progressive frame):
// enough for a progressive frame of the largest bitmap (32 M pixels, 4:2:0), not for more.
constexpr long kMaxDecoderMemory = IMAGE_MAX_DECODER_MEMORY;
// The message codes of a decode given up through DecoderAbortFlag, and of one past kMaxScans
// (past libjpeg's own codes).
constexpr int kAbortedCode = 10000;
constexpr int kTooManyScansCode = 10001;
static_assert(IMAGE_REPORT_TEXT_CHARS >= JMSG_LENGTH_MAX);

struct JpegErrors {
  jpeg_error_mgr pub;  // first: libjpeg sees only this
  jmp_buf jump;
  char first_warning[JMSG_LENGTH_MAX];  // the first warning of the decode, as libjpeg words it
};

// libjpeg's progress hook with what it watches: the scan count and the caller's abort flag.
struct JpegProgress {
  jpeg_progress_mgr pub;  // first: libjpeg sees only this
  const std::atomic<LONG>* abort = nullptr;
};

void OnJpegError(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  longjmp(errors->jump, 1);
}

// Warnings are counted (num_warnings), the first one's text kept for the decode's report, and
// otherwise kept quiet: a damaged frame is not news worth a line per frame.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->num_warnings == 0) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->first_warning);
  }
  ++cinfo->err->num_warnings;
}

void OnJpegOutput(j_common_ptr) {}

// Called once an iMCU row of input or a band of output rows (a few thousand times a second at
// the least, whatever the frame).
void OnJpegProgress(j_common_ptr cinfo) {
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const JpegProgress* progress = reinterpret_cast<const JpegProgress*>(cinfo->progress);
  if (progress->abort != nullptr && progress->abort->load(std::memory_order_relaxed) != 0) {
    cinfo->err->msg_code = kAbortedCode;
    cinfo->err->error_exit(cinfo);
  }
  if (d->progressive_mode && d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = kTooManyScansCode;
    cinfo->err->error_exit(cinfo);
  }
}

HRESULT FromJpegError(const jpeg_error_mgr& errors) {
  if (errors.msg_code == kAbortedCode) return E_ABORT;
  return errors.msg_code == JERR_OUT_OF_MEMORY || errors.msg_code == JERR_NO_BACKING_STORE ? E_OUTOFMEMORY
                                                                                           : E_FAIL;
}

// The text of the error libjpeg just raised (IMAGE_REPORT_TEXT_CHARS of room), and the limit it
// was (libjpeg asks for backing store only once the memory it may use has run out).
DWORD DescribeJpegError(j_common_ptr cinfo, char* text) {
  const int code = cinfo->err->msg_code;
  if (code == kAbortedCode) {
    snprintf(text, IMAGE_REPORT_TEXT_CHARS, "the decode was given up");
  } else if (code == kTooManyScansCode) {
    snprintf(text, IMAGE_REPORT_TEXT_CHARS, "more than %d scans", kMaxScans);
    return ImageLimitScans;
  } else if (code == JERR_NO_BACKING_STORE) {
    snprintf(text, IMAGE_REPORT_TEXT_CHARS, "needs more than %ld MB of decoder memory",
             kMaxDecoderMemory >> 20);
    return ImageLimitMemory;
  } else {
    cinfo->err->format_message(cinfo, text);
  }
  return ImageLimitNone;
}

// libjpeg's decompressor with its error manager and progress hook. Setting one up and tearing it
// down (its memory pools, its modules) is part of every frame's cost, so each thread keeps one
// for its next decoder (TakeSession, GiveBackSession), made like new for every image.
struct JpegSession {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  JpegProgress progress{};
  // libjpeg's own allocator of small objects, and the memory of tables forgotten (ForgetImage),
  // for the next image's.
  void* (*alloc_small)(j_common_ptr, int, size_t) = nullptr;
  void* spare_quant[NUM_QUANT_TBLS] = {};
  int quant_spares = 0;
  void* spare_huff[2 * NUM_HUFF_TBLS] = {};
  int huff_spares = 0;
  std::vector<JSAMPROW> rows;  // where each row of the picture goes
};

// libjpeg makes an image's tables (DQT, DHT, and the standard Huffman tables when it has none)
// in the decompressor's lasting memory, which only its destruction frees: a table of that size
// asked for there takes the memory of one forgotten. Any other request goes to libjpeg.
void* AllocSmall(j_common_ptr cinfo, int pool, size_t bytes) {
  static_assert(sizeof(JQUANT_TBL) != sizeof(JHUFF_TBL));
  JpegSession* session = static_cast<JpegSession*>(cinfo->client_data);
  if (pool == JPOOL_PERMANENT) {
    if (bytes == sizeof(JQUANT_TBL) && session->quant_spares > 0)
      return session->spare_quant[--session->quant_spares];
    if (bytes == sizeof(JHUFF_TBL) && session->huff_spares > 0)
      return session->spare_huff[--session->huff_spares];
  }
  return session->alloc_small(cinfo, pool, bytes);
}

void DestroySession(JpegSession* session) {
  jpeg_destroy_decompress(&session->cinfo);
  delete session;
}

// nullptr when even libjpeg's setup fails (no memory).
JpegSession* NewSession() {
  JpegSession* session = new (std::nothrow) JpegSession;
  if (session == nullptr) return nullptr;
  session->cinfo.err = jpeg_std_error(&session->errors.pub);
  session->errors.pub.error_exit = OnJpegError;
  session->errors.pub.emit_message = OnJpegMessage;
  session->errors.pub.output_message = OnJpegOutput;
  if (setjmp(session->errors.jump) != 0) {
    DestroySession(session);  // safe on a decompressor half made
    return nullptr;
  }
  jpeg_create_decompress(&session->cinfo);
  session->cinfo.client_data = session;
  session->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  session->alloc_small = session->cinfo.mem->alloc_small;
  session->cinfo.mem->alloc_small = AllocSmall;
  session->progress.pub.progress_monitor = OnJpegProgress;
  session->cinfo.progress = &session->progress.pub;
  return session;
}

// Moves a table out of the decompressor into the spares. There is always room: a table is made
// only for an empty slot, and from a spare while there is one.
template <typename Table, size_t kRoom>
void Forget(Table*& table, void* (&spares)[kRoom], int* count) {
  if (table != nullptr && static_cast<size_t>(*count) < kRoom) spares[(*count)++] = table;
  table = nullptr;
}

// The session as a new one is: no image under way, no tables (an image that has none of its own
// must not decode with an earlier one's), no warnings (libjpeg clears them only as it starts
// reading, and a report may be asked for before that), no abort flag.
void ForgetImage(JpegSession* session) {
  jpeg_decompress_struct& cinfo = session->cinfo;
  jpeg_abort_decompress(&cinfo);
  for (JQUANT_TBL*& table : cinfo.quant_tbl_ptrs) Forget(table, session->spare_quant, &session->quant_spares);
  for (JHUFF_TBL*& table : cinfo.dc_huff_tbl_ptrs) Forget(table, session->spare_huff, &session->huff_spares);
  for (JHUFF_TBL*& table : cinfo.ac_huff_tbl_ptrs) Forget(table, session->spare_huff, &session->huff_spares);
  session->errors.pub.num_warnings = 0;
  session->errors.first_warning[0] = 0;
  session->progress.abort = nullptr;
}

// The calling thread's kept session. t_spare_gone is set once it has been destroyed, as the
// thread ends: a decoder released after that destroys its session itself.
thread_local bool t_spare_gone = false;
struct SpareSession {
  JpegSession* session = nullptr;
  ~SpareSession() {
    if (session != nullptr) DestroySession(session);
    t_spare_gone = true;
  }
};
SpareSession& Spare() {
  static thread_local SpareSession spare;
  return spare;
}

JpegSession* TakeSession() {
  if (!t_spare_gone) {
    SpareSession& spare = Spare();
    if (spare.session != nullptr) return std::exchange(spare.session, nullptr);
  }
  return NewSession();
}

void GiveBackSession(JpegSession* session) {
  if (!t_spare_gone) {
    SpareSession& spare = Spare();
    if (spare.session == nullptr) {
      ForgetImage(session);
      spare.session = session;
      return;
    }
  }
  DestroySession(session);
}

class JpegDecoder final : public ComObject<ComInterface<IImageDecoder, IID_IImageDecoder>,
                                           ComInterface<IImageDecodeReport, IID_IImageDecodeReport>> {
 public:
  explicit JpegDecoder(ImageBytes data)
      : owned_(std::move(data)), bytes_(owned_.data()), size_(owned_.size()) {}
  JpegDecoder(IStream* lender, const uint8_t* data, size_t size)
      : lender_(lender), bytes_(data), size_(size) {
    lender_->AddRef();
  }

  // Sets up libjpeg over the data; false when even that fails.
  bool Init() {
    session_ = TakeSession();
    if (session_ == nullptr) return false;
    jpeg_mem_src(&session_->cinfo, bytes_, static_cast<unsigned long>(size_));
    return true;
  }

  HRESULT GetImageInfo(ImageInfo* info) override {
    if (info == nullptr) return E_POINTER;
    HRESULT hr = ReadHeader();
    if (FAILED(hr)) return hr;
    FillInfo(info);
    return S_OK;
  }

  HRESULT BeginDecode(IImageSink* sink, IPropertySetStorage* /*properties*/) override {
    if (sink == nullptr) return E_POINTER;
    if (sink_ != nullptr) return E_UNEXPECTED;  // EndDecode first
    if (used_) Restart();
    HRESULT hr = ReadHeader();
    if (FAILED(hr)) return hr;
    ImageInfo info;
    FillInfo(&info);
    hr = sink->BeginSink(&info, nullptr);
    if (FAILED(hr)) return hr;
    if (info.PixelFormat != PixelFormat24bppRGB) {
      sink->EndSink(E_NOTIMPL);
      return E_NOTIMPL;
    }
    sink->AddRef();
    sink_ = sink;
    status_ = E_PENDING;
    return S_OK;
  }

  // The whole picture in one call, straight into the sink's rows.
  HRESULT Decode() override {
    if (sink_ == nullptr) return E_UNEXPECTED;
    if (status_ != E_PENDING) return status_;
    if (session_->progress.abort != nullptr &&
        session_->progress.abort->load(std::memory_order_relaxed) != 0) {
      snprintf(error_, sizeof error_, "the decode was given up");
      return status_ = E_ABORT;  // given up before it began
    }
    used_ = true;
    const RECT all{0, 0, static_cast<LONG>(session_->cinfo.image_width),
                   static_cast<LONG>(session_->cinfo.image_height)};
    BitmapData rows{};
    HRESULT hr = sink_->GetPixelDataBuffer(&all, PixelFormat24bppRGB, TRUE, &rows);
    if (FAILED(hr)) return status_ = hr;
    if (rows.Scan0 == nullptr || rows.Width < session_->cinfo.image_width ||
        rows.Height < session_->cinfo.image_height ||
        std::abs(static_cast<int64_t>(rows.Stride)) < static_cast<int64_t>(session_->cinfo.image_width) * 3) {
      hr = E_UNEXPECTED;
    } else {
      hr = DecodeRows(static_cast<JSAMPLE*>(rows.Scan0), rows.Stride);
    }
    sink_->ReleasePixelDataBuffer(&rows);
    return status_ = hr;
  }

  HRESULT SetDecoderParam(REFGUID param, UINT length, void* value) override {
    if (param != DecoderAbortFlag) return E_NOTIMPL;
    if (length != sizeof(const std::atomic<LONG>*) || value == nullptr) return E_INVALIDARG;
    session_->progress.abort = *static_cast<const std::atomic<LONG>* const*>(value);
    return S_OK;
  }

  HRESULT GetDecodeReport(ImageDecodeReport* report) override {
    if (report == nullptr) return E_POINTER;
    *report = ImageDecodeReport{};
    report->nWarnings = static_cast<UINT>(std::max(session_->errors.pub.num_warnings, 0L));
    snprintf(report->szWarning, sizeof report->szWarning, "%s",
             report->nWarnings != 0 ? session_->errors.first_warning : "");
    snprintf(report->szError, sizeof report->szError, "%s", error_);
    report->dwLimit = limit_;
    return S_OK;
  }

  HRESULT EndDecode(HRESULT status) override {
    if (sink_ == nullptr) return E_UNEXPECTED;
    HRESULT result = status;
    if (SUCCEEDED(result) && status_ != S_OK) result = FAILED(status_) ? status_ : E_FAIL;
    if (status_ == E_PENDING) {  // given up before the picture was done
      jpeg_abort_decompress(&session_->cinfo);
      used_ = true;
    }
    HRESULT sunk = sink_->EndSink(result);
    if (SUCCEEDED(result) && FAILED(sunk)) result = sunk;
    sink_->Release();
    sink_ = nullptr;
    return result;
  }

 private:
  ~JpegDecoder() override {
    if (sink_ != nullptr) sink_->Release();
    if (session_ != nullptr) GiveBackSession(session_);
    if (lender_ != nullptr) lender_->Release();
  }

  // Back to the start of the data for another decode, with a new report.
  void Restart() {
    jpeg_abort_decompress(&session_->cinfo);
    header_read_ = false;
    used_ = false;
    session_->errors.pub.num_warnings = 0;
    error_[0] = 0;
    limit_ = ImageLimitNone;
    if (setjmp(session_->errors.jump) != 0) {
      header_read_ = true;
      header_status_ = Failed();
      return;
    }
    jpeg_mem_src(&session_->cinfo, bytes_, static_cast<unsigned long>(size_));
  }

  HRESULT ReadHeader() {
    if (header_read_) return header_status_;
    header_read_ = true;
    if (setjmp(session_->errors.jump) != 0) {
      jpeg_abort_decompress(&session_->cinfo);
      return header_status_ = Failed();
    }
    if (jpeg_read_header(&session_->cinfo, TRUE) != JPEG_HEADER_OK) {
      jpeg_abort_decompress(&session_->cinfo);
      return header_status_ = Failed("no picture in the data");
    }
    session_->cinfo.out_color_space = JCS_EXT_BGR;
    session_->cinfo.dct_method = JDCT_ISLOW;
    return header_status_ = S_OK;
  }

  void FillInfo(ImageInfo* info) const {
    *info = ImageInfo{};
    info->RawDataFormat = ImageFormatJPEG;
    info->PixelFormat = PixelFormat24bppRGB;
    info->Width = session_->cinfo.image_width;
    info->Height = session_->cinfo.image_height;
    info->TileWidth = session_->cinfo.image_width;
    info->TileHeight = static_cast<UINT>(std::max(session_->cinfo.max_v_samp_factor, 1)) * DCTSIZE;
    double xdpi = 96, ydpi = 96;
    if (session_->cinfo.saw_JFIF_marker && session_->cinfo.X_density != 0 && session_->cinfo.Y_density != 0) {
      if (session_->cinfo.density_unit == 1) {
        xdpi = session_->cinfo.X_density;
        ydpi = session_->cinfo.Y_density;
      } else if (session_->cinfo.density_unit == 2) {
        xdpi = session_->cinfo.X_density * 2.54;
        ydpi = session_->cinfo.Y_density * 2.54;
      }
    }
    info->Xdpi = xdpi;
    info->Ydpi = ydpi;
  }

  // Decodes every row into scan0, rows stride bytes apart, through row pointers laid out once for
  // the picture. Nothing here may need destroying: an error unwinds straight to the setjmp.
  HRESULT DecodeRows(JSAMPLE* scan0, INT stride) {
    jpeg_decompress_struct& cinfo = session_->cinfo;
    std::vector<JSAMPROW>& rows = session_->rows;
    try {
      rows.resize(cinfo.image_height);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (JDIMENSION y = 0; y < cinfo.image_height; ++y) rows[y] = scan0 + static_cast<ptrdiff_t>(y) * stride;
    if (setjmp(session_->errors.jump) != 0) {
      jpeg_abort_decompress(&cinfo);
      return Failed();
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != 3) {
      jpeg_abort_decompress(&cinfo);
      return Failed("not a picture of three colour components at its stated size");
    }
    // A band at a time: libjpeg looks at the abort flag (the progress hook) once a call.
    constexpr JDIMENSION kBand = 16;
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION count = std::min(kBand, cinfo.output_height - cinfo.output_scanline);
      // No rows come back only when the data runs out, which cannot happen with all of it at hand.
      if (jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, count) == 0) {
        jpeg_abort_decompress(&cinfo);
        return Failed("the rows ran out");
      }
    }
    jpeg_finish_decompress(&cinfo);
    return S_OK;
  }

  // The status of libjpeg's error just raised, its text and limit kept for the report.
  HRESULT Failed() {
    limit_ = DescribeJpegError(reinterpret_cast<j_common_ptr>(&session_->cinfo), error_);
    return FromJpegError(session_->errors.pub);
  }
  // A failure of the decoder's own, with its text.
  HRESULT Failed(const char* why) {
    snprintf(error_, sizeof error_, "%s", why);
    return E_FAIL;
  }

  // The bytes decoded: the decoder's own copy, or a stream's, lent for as long as it holds the
  // stream.
  ImageBytes owned_;
  IStream* lender_ = nullptr;
  const uint8_t* bytes_;
  size_t size_;
  JpegSession* session_ = nullptr;  // this decoder's while it lives
  bool header_read_ = false;
  bool used_ = false;  // a decode ran (or was given up): the next one starts over
  HRESULT header_status_ = E_FAIL;
  char error_[IMAGE_REPORT_TEXT_CHARS] = "";  // the report's: why the latest decode failed
  DWORD limit_ = ImageLimitNone;
  IImageSink* sink_ = nullptr;
  HRESULT status_ = E_UNEXPECTED;
};

}  // namespace

namespace {

HRESULT Started(JpegDecoder* made, IImageDecoder** decoder) {
  if (made == nullptr) return E_OUTOFMEMORY;
  if (!made->Init()) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  *decoder = made;
  return S_OK;
}

}  // namespace

HRESULT CreateJpegDecoder(ImageBytes data, IImageDecoder** decoder) {
  return Started(new (std::nothrow) JpegDecoder(std::move(data)), decoder);
}

HRESULT CreateJpegDecoderOver(IStream* lender, const uint8_t* data, size_t size, IImageDecoder** decoder) {
  return Started(new (std::nothrow) JpegDecoder(lender, data, size), decoder);
}

}  // namespace platform
