/*
 * Compresses planar YCbCr pictures to JPEG in memory with libjpeg, and packs the same planes as
 * uncompressed YUY2. JpegEncoder keeps one State with the compressor and an output buffer that is
 * reused from frame to frame. Encode calls State::Run, during which libjpeg fills the buffer
 * through the destination callbacks, and then copies the result out. Errors inside libjpeg jump
 * back into Run and come out as false.
 */
#include "drivers/simcam/encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace simcam {
namespace {

// The content of the webcam's APP0 segment: "AVI1", then the fields its firmware fills in.
constexpr uint8_t kAvi1[31] = {'A', 'V', 'I', '1', 0x00, 0x01, 0x01, 0x01, 0x00, 0x78, 0x00, 0x78};

constexpr size_t kFirstCapacity = 64 * 1024;

}  // namespace

const std::vector<uint8_t>& Avi1Segment() {
  static const std::vector<uint8_t> segment = [] {
    std::vector<uint8_t> s(4 + sizeof kAvi1);
    s[0] = 0xFF;
    s[1] = 0xE0;
    s[2] = 0x00;
    // The length counts its own two bytes but not the marker: 31 + 2 = 33, so the high byte stays
    // 0 and the whole segment is 35 bytes.
    s[3] = static_cast<uint8_t>(sizeof kAvi1 + 2);
    std::memcpy(s.data() + 4, kAvi1, sizeof kAvi1);
    return s;
  }();
  return segment;
}

// libjpeg holds pointers to error, dest and the State itself, so a State must stay at one address
// for its whole life.
struct JpegEncoder::State {
  struct ErrorManager {
    // Must stay the first member: ErrorExit casts the pointer to pub back to the whole
    // ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  };

  jpeg_compress_struct cinfo;
  ErrorManager error;
  jpeg_destination_mgr dest;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
  size_t length = 0;

  // libjpeg requires that this does not return; its default handler would end the process.
  static void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(e->jump, 1);
  }
  static void OutputMessage(j_common_ptr) {}

  static State* Of(j_compress_ptr cinfo) { return static_cast<State*>(cinfo->client_data); }

  // Runs at the start of each frame and rewinds to the beginning of the buffer, keeping whatever
  // size earlier frames grew it to.
  static void InitDestination(j_compress_ptr cinfo) {
    State* s = Of(cinfo);
    if (s->buffer == nullptr) {
      s->buffer = static_cast<uint8_t*>(std::malloc(kFirstCapacity));
      if (s->buffer == nullptr) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
      s->capacity = kFirstCapacity;
    }
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = s->capacity;
  }

  // Called when the buffer is completely full, so all of capacity is valid data. From 65536 bytes
  // it grows to 131072 and writing goes on at offset 65536. If realloc fails, the old block still
  // belongs to buffer and the destructor frees it.
  static boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    State* s = Of(cinfo);
    size_t grown = s->capacity * 2;
    auto* bigger = static_cast<uint8_t*>(std::realloc(s->buffer, grown));
    if (bigger == nullptr) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    s->buffer = bigger;
    s->dest.next_output_byte = bigger + s->capacity;
    s->dest.free_in_buffer = grown - s->capacity;
    s->capacity = grown;
    return TRUE;
  }

  static void TermDestination(j_compress_ptr cinfo) {
    State* s = Of(cinfo);
    s->length = s->capacity - s->dest.free_in_buffer;
  }

  State() {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = ErrorExit;
    error.pub.output_message = OutputMessage;
    jpeg_create_compress(&cinfo);
    cinfo.client_data = this;
    dest.init_destination = InitDestination;
    dest.empty_output_buffer = EmptyOutputBuffer;
    dest.term_destination = TermDestination;
    cinfo.dest = &dest;
  }

  ~State() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }

  // Only plain data lives in this frame: libjpeg's errors jump back to the setjmp.
  bool Run(const Planes* planes, int quality, uint32_t restart_interval) {
    jpeg_compress_struct* c = &cinfo;
    // Reached a second time, with a nonzero value, after a libjpeg error. The abort resets the
    // compressor so that the next frame can use it.
    if (setjmp(error.jump) != 0) {
      jpeg_abort_compress(c);
      return false;
    }
    c->image_width = planes->width;
    c->image_height = planes->height;
    c->input_components = 3;
    c->in_color_space = JCS_YCbCr;
    // Needs in_color_space set first, and overwrites the other parameters, so the settings of our
    // own must follow it.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    // The planes are already subsampled, so libjpeg's color conversion and downsampling are
    // skipped.
    c->raw_data_in = TRUE;
    c->optimize_coding = FALSE;  // the standard tables, so the receiver's own tables fit
    c->dct_method = JDCT_IFAST;
    c->restart_interval = restart_interval;
    // 4:2:2: chroma has half the width and the full height. One row of blocks is therefore 8 lines
    // in all three planes, which is what the write loop passes at a time.
    c->comp_info[0].h_samp_factor = 2;
    c->comp_info[0].v_samp_factor = 1;
    for (int i = 1; i < 3; ++i) {
      c->comp_info[i].h_samp_factor = 1;
      c->comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(c, FALSE);
    // The quantization tables go out with every frame; the Huffman tables never do.
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
      // The flags are set after the start and before the first data because libjpeg writes the
      // tables with the first rows; a table marked as sent is left out.
      if (c->quant_tbl_ptrs[i] != nullptr) c->quant_tbl_ptrs[i]->sent_table = FALSE;
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
      if (c->dc_huff_tbl_ptrs[i] != nullptr) c->dc_huff_tbl_ptrs[i]->sent_table = TRUE;
      if (c->ac_huff_tbl_ptrs[i] != nullptr) c->ac_huff_tbl_ptrs[i]->sent_table = TRUE;
    }
    jpeg_write_marker(c, JPEG_APP0, kAvi1, sizeof kAvi1);
    JSAMPROW rows[3][DCTSIZE];
    JSAMPARRAY planes_in[3] = {rows[0], rows[1], rows[2]};
    const size_t ys = planes->padded_width, cs = planes->chroma_stride();
    // padded_height must be a multiple of 8, or the last row pointers would run past the planes.
    for (uint32_t y = 0; y < planes->padded_height; y += DCTSIZE) {
      for (int i = 0; i < DCTSIZE; ++i) {
        rows[0][i] = const_cast<JSAMPLE*>(planes->y.data() + (y + i) * ys);
        rows[1][i] = const_cast<JSAMPLE*>(planes->cb.data() + (y + i) * cs);
        rows[2][i] = const_cast<JSAMPLE*>(planes->cr.data() + (y + i) * cs);
      }
      jpeg_write_raw_data(c, planes_in, DCTSIZE);
    }
    jpeg_finish_compress(c);
    return true;
  }
};

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}

JpegEncoder::~JpegEncoder() = default;

// On failure out keeps its old content; on success it gets its own copy, independent of the reused
// buffer.
bool JpegEncoder::Encode(const Planes& planes, int quality, uint32_t restart_interval,
                         std::vector<uint8_t>* out) {
  if (!state_->Run(&planes, quality, restart_interval)) return false;
  out->assign(state_->buffer, state_->buffer + state_->length);
  return true;
}

// Each pixel gives its Y and one chroma byte, Cb for even x and Cr for odd: pixels 0 and 1 become
// Y0 Cb0 Y1 Cr0. Rows are read at the padded strides but written at the true width, so the padding
// is dropped.
void PackYuy2(const Planes& planes, std::vector<uint8_t>* out) {
  const uint32_t w = planes.width, h = planes.height;
  out->resize(static_cast<size_t>(w) * h * 2);
  uint8_t* o = out->data();
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* ry = planes.y.data() + static_cast<size_t>(y) * planes.padded_width;
    const uint8_t* rb = planes.cb.data() + static_cast<size_t>(y) * planes.chroma_stride();
    const uint8_t* rr = planes.cr.data() + static_cast<size_t>(y) * planes.chroma_stride();
    for (uint32_t x = 0; x < w; ++x) {
      *o++ = ry[x];
      *o++ = (x & 1) == 0 ? rb[x / 2] : rr[x / 2];
    }
  }
}

}  // namespace simcam
