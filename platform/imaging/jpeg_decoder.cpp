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
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = OnJpegError;
    errors_.pub.emit_message = OnJpegMessage;
    errors_.pub.output_message = OnJpegOutput;
    if (setjmp(errors_.jump) != 0) {
      if (created_) jpeg_destroy_decompress(&cinfo_);
      created_ = false;
      return false;
    }
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.mem->max_memory_to_use = kMaxDecoderMemory;
    progress_.pub.progress_monitor = OnJpegProgress;
    cinfo_.progress = &progress_.pub;
    jpeg_mem_src(&cinfo_, bytes_, static_cast<unsigned long>(size_));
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
    if (progress_.abort != nullptr && progress_.abort->load(std::memory_order_relaxed) != 0) {
      snprintf(error_, sizeof error_, "the decode was given up");
      return status_ = E_ABORT;  // given up before it began
    }
    used_ = true;
    const RECT all{0, 0, static_cast<LONG>(cinfo_.image_width), static_cast<LONG>(cinfo_.image_height)};
    BitmapData rows{};
    HRESULT hr = sink_->GetPixelDataBuffer(&all, PixelFormat24bppRGB, TRUE, &rows);
    if (FAILED(hr)) return status_ = hr;
    if (rows.Scan0 == nullptr || rows.Width < cinfo_.image_width || rows.Height < cinfo_.image_height ||
        std::abs(static_cast<int64_t>(rows.Stride)) < static_cast<int64_t>(cinfo_.image_width) * 3) {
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
    progress_.abort = *static_cast<const std::atomic<LONG>* const*>(value);
    return S_OK;
  }

  HRESULT GetDecodeReport(ImageDecodeReport* report) override {
    if (report == nullptr) return E_POINTER;
    *report = ImageDecodeReport{};
    report->nWarnings = static_cast<UINT>(std::max(errors_.pub.num_warnings, 0L));
    snprintf(report->szWarning, sizeof report->szWarning, "%s",
             report->nWarnings != 0 ? errors_.first_warning : "");
    snprintf(report->szError, sizeof report->szError, "%s", error_);
    report->dwLimit = limit_;
    return S_OK;
  }

  HRESULT EndDecode(HRESULT status) override {
    if (sink_ == nullptr) return E_UNEXPECTED;
    HRESULT result = status;
    if (SUCCEEDED(result) && status_ != S_OK) result = FAILED(status_) ? status_ : E_FAIL;
    if (status_ == E_PENDING) {  // given up before the picture was done
      jpeg_abort_decompress(&cinfo_);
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
    if (created_) jpeg_destroy_decompress(&cinfo_);
    if (lender_ != nullptr) lender_->Release();
  }

  // Back to the start of the data for another decode, with a new report.
  void Restart() {
    jpeg_abort_decompress(&cinfo_);
    header_read_ = false;
    used_ = false;
    errors_.pub.num_warnings = 0;
    error_[0] = 0;
    limit_ = ImageLimitNone;
    if (setjmp(errors_.jump) != 0) {
      header_read_ = true;
      header_status_ = Failed();
      return;
    }
    jpeg_mem_src(&cinfo_, bytes_, static_cast<unsigned long>(size_));
  }

  HRESULT ReadHeader() {
    if (header_read_) return header_status_;
    header_read_ = true;
    if (setjmp(errors_.jump) != 0) {
      jpeg_abort_decompress(&cinfo_);
      return header_status_ = Failed();
    }
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) {
      jpeg_abort_decompress(&cinfo_);
      return header_status_ = Failed("no picture in the data");
    }
    cinfo_.out_color_space = JCS_EXT_BGR;
    cinfo_.dct_method = JDCT_ISLOW;
    return header_status_ = S_OK;
  }

  void FillInfo(ImageInfo* info) const {
    *info = ImageInfo{};
    info->RawDataFormat = ImageFormatJPEG;
    info->PixelFormat = PixelFormat24bppRGB;
    info->Width = cinfo_.image_width;
    info->Height = cinfo_.image_height;
    info->TileWidth = cinfo_.image_width;
    info->TileHeight = static_cast<UINT>(std::max(cinfo_.max_v_samp_factor, 1)) * DCTSIZE;
    double xdpi = 96, ydpi = 96;
    if (cinfo_.saw_JFIF_marker && cinfo_.X_density != 0 && cinfo_.Y_density != 0) {
      if (cinfo_.density_unit == 1) {
        xdpi = cinfo_.X_density;
        ydpi = cinfo_.Y_density;
      } else if (cinfo_.density_unit == 2) {
        xdpi = cinfo_.X_density * 2.54;
        ydpi = cinfo_.Y_density * 2.54;
      }
    }
    info->Xdpi = xdpi;
    info->Ydpi = ydpi;
  }

  // Decodes every row into scan0, rows stride bytes apart. Nothing here may need
  // destroying: an error unwinds straight to the setjmp.
  HRESULT DecodeRows(JSAMPLE* scan0, INT stride) {
    if (setjmp(errors_.jump) != 0) {
      jpeg_abort_decompress(&cinfo_);
      return Failed();
    }
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
        cinfo_.output_components != 3) {
      jpeg_abort_decompress(&cinfo_);
      return Failed("not a picture of three colour components at its stated size");
    }
    constexpr JDIMENSION kBand = 16;
    JSAMPROW band[kBand];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION first = cinfo_.output_scanline;
      const JDIMENSION count = std::min(kBand, cinfo_.output_height - first);
      for (JDIMENSION i = 0; i < count; ++i) band[i] = scan0 + static_cast<ptrdiff_t>(first + i) * stride;
      if (jpeg_read_scanlines(&cinfo_, band, count) == 0) {  // cannot happen with all data at hand
        jpeg_abort_decompress(&cinfo_);
        return Failed("the rows ran out");
      }
    }
    jpeg_finish_decompress(&cinfo_);
    return S_OK;
  }

  // The status of libjpeg's error just raised, its text and limit kept for the report.
  HRESULT Failed() {
    limit_ = DescribeJpegError(reinterpret_cast<j_common_ptr>(&cinfo_), error_);
    return FromJpegError(errors_.pub);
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
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  JpegProgress progress_{};
  bool created_ = false;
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
