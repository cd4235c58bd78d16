/*
 * Makes JPEG test data with libjpeg and by direct work on the bytes, and reads such data back.
 * Encode and ReferenceDecode each set up a libjpeg object with an ErrorManager and pass it to
 * EncodeRaw or DecodeRaw; a fatal libjpeg error leaves those by longjmp, and the caller then
 * destroys the object as it does after success. CameraFrame is Encode with preset options, and
 * DqtFirstCameraFrame rewrites its result. The table arrays feed StandardDht, which the completion
 * functions place in front of frame data. HeaderMarkers steps through the segments by their length
 * fields, and ScanDataStart searches its list.
 */
#include "tests/support/jpeg_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// clang-format off
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

namespace testsupport {

// ---- the typical Huffman tables (Annex K) ------------------------------------------------------

const uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

const Bytes& StandardDht() {
  static const Bytes dht = [] {
    // The length 0x01A2 is 418: 2 for the field itself, 4 x 17 for the ids and counts, and 12 + 12
    // + 162 + 162 values. It is written by hand, so it must change with the tables.
    Bytes b = {0xFF, 0xC4, 0x01, 0xA2};
    // A table carries no length of its own: a reader adds up the 16 counts to know how many values
    // follow. The counts must therefore sum to n, or the tables after this one are read from the
    // wrong place.
    auto table = [&b](uint8_t id, const uint8_t* bits, const uint8_t* values, size_t n) {
      b.push_back(id);
      b.insert(b.end(), bits, bits + 16);
      b.insert(b.end(), values, values + n);
    };
    table(0x00, kDcLuminanceBits, kDcValues, sizeof kDcValues);
    table(0x01, kDcChrominanceBits, kDcValues, sizeof kDcValues);
    table(0x10, kAcLuminanceBits, kAcLuminanceValues, sizeof kAcLuminanceValues);
    table(0x11, kAcChrominanceBits, kAcChrominanceValues, sizeof kAcChrominanceValues);
    return b;
  }();
  return dht;
}

// ---- the program's completion of a camera frame -------------------------------------------------

const Bytes& CompletionHead() {
  static const Bytes head = [] {
    // SOI and an APP0 segment of 2 + 16 bytes make 20 bytes; with the 420 of the DHT segment the
    // head comes to 440.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
               0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes& dht = StandardDht();
    b.insert(b.end(), dht.begin(), dht.end());
    return b;
  }();
  return head;
}

size_t SpliceOffset(const Bytes& frame) {
  if (frame.size() < 6) return 0;
  const bool app_segment = frame[2] == 0xFF && frame[3] >= 0xE0 && frame[3] <= 0xEF;
  // The length field counts its own two bytes but not SOI or the marker, hence the 4. An APP0 of
  // length 16 gives 4 + 0 + 16 = 20. The result can lie past the end of the frame, which Complete
  // checks before it copies.
  return app_segment ? 4 + 256 * static_cast<size_t>(frame[4]) + frame[5] : 2;
}

Bytes WithStandardTables(const Bytes& jpeg) {
  Bytes out = {0xFF, 0xD8};
  out.insert(out.end(), StandardDht().begin(), StandardDht().end());
  // The first two bytes are replaced without a look at them; input of two bytes or fewer gives
  // just SOI and the tables.
  if (jpeg.size() > 2) out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes Complete(const Bytes& frame) {
  Bytes out = CompletionHead();
  const size_t s = SpliceOffset(frame);
  if (s != 0 && s < frame.size())
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(s), frame.end());
  return out;
}

// ---- encoding ------------------------------------------------------------------------------

namespace {

struct ErrorManager {
  // Must stay the first member: libjpeg hands the handlers a pointer to this part, and they cast
  // it to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return, so this one jumps to the setjmp in EncodeRaw or DecodeRaw, with the message saved first.
void ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Negative levels are warnings of corrupt data, the others trace output. Only the first
  // warning's text is kept, though a later fatal error overwrites it in ErrorExit.
  if (level < 0 && !e->warned) {
    e->warned = true;
    (*cinfo->err->format_message)(cinfo, e->message);
  }
}

// JCS_EXT_BGR is an extension of libjpeg-turbo; with it neither order needs its bytes swapped by
// hand.
J_COLOR_SPACE ColorSpace(PixelOrder order) { return order == PixelOrder::kRgb ? JCS_RGB : JCS_EXT_BGR; }

// Has to run after jpeg_set_defaults, which fills in comp_info itself. The chroma components stay
// at 1x1 and luma gets the larger factors: 2x2 for 4:2:0, 2x1 for 4:2:2. Gray has one component,
// so it returns before the loop over the chroma entries.
void SetSampling(jpeg_compress_struct* c, Sampling sampling) {
  if (sampling == Sampling::kGray) {
    jpeg_set_colorspace(c, JCS_GRAYSCALE);
    return;
  }
  const int h = sampling == Sampling::k444 ? 1 : 2;
  const int v = sampling == Sampling::k420 ? 2 : 1;
  c->comp_info[0].h_samp_factor = h;
  c->comp_info[0].v_samp_factor = v;
  for (int i = 1; i < 3; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
}

// Plain data only in this frame, for the longjmp. *out and *size are libjpeg's buffer.
bool EncodeRaw(const Picture& picture, const EncodeOptions& o, jpeg_compress_struct* c, ErrorManager* err,
               unsigned char** out, unsigned long* size) {
  // Gives 0 on the direct call and 1 when ErrorExit jumps back here.
  if (setjmp(err->jump) != 0) return false;
  jpeg_mem_dest(c, out, size);
  c->image_width = static_cast<JDIMENSION>(picture.width);
  c->image_height = static_cast<JDIMENSION>(picture.height);
  c->input_components = 3;
  c->in_color_space = ColorSpace(picture.order);
  // Reads in_color_space, so that is set before it, and resets the other parameters, so the
  // options come after it.
  jpeg_set_defaults(c);
  // TRUE holds the quantization values to 255, so each table takes 64 one-byte entries in its DQT
  // segment.
  jpeg_set_quality(c, o.quality, TRUE);
  SetSampling(c, o.sampling);
  c->arith_code = o.arithmetic ? TRUE : FALSE;
  c->optimize_coding = o.optimize_coding ? TRUE : FALSE;
  c->restart_interval = static_cast<unsigned>(o.restart_interval);
  // Comes after SetSampling because jpeg_set_colorspace, used for gray, sets this flag too.
  c->write_JFIF_header = o.jfif_header ? TRUE : FALSE;
  if (!o.jfif_header) c->write_Adobe_marker = FALSE;
  c->dct_method = JDCT_ISLOW;
  if (o.progressive) jpeg_simple_progression(c);
  jpeg_start_compress(c, TRUE);
  // This must stand between jpeg_start_compress, which marks every table as unsent, and the first
  // scanline, when libjpeg writes the frame and scan headers with the tables still unsent.
  if (!o.huffman_tables) {  // mark the typical tables as sent already
    for (int i = 0; i < 2; ++i) {
      if (c->dc_huff_tbl_ptrs[i] != nullptr) c->dc_huff_tbl_ptrs[i]->sent_table = TRUE;
      if (c->ac_huff_tbl_ptrs[i] != nullptr) c->ac_huff_tbl_ptrs[i]->sent_table = TRUE;
    }
  }
  if (o.avi1_length > 0) {
    // The length field counts itself, so length 16 means 14 bytes of data: the four letters and
    // ten zeros. The largest length, 65535, just fills the array. The segment directly follows SOI
    // only if jfif_header is off, since jpeg_start_compress has already written a JFIF segment
    // otherwise.
    unsigned char app0[65533] = {'A', 'V', 'I', '1'};
    jpeg_write_marker(c, JPEG_APP0, app0, static_cast<unsigned int>(o.avi1_length - 2));
  }
  const size_t stride = static_cast<size_t>(picture.width) * 3;
  while (c->next_scanline < c->image_height) {
    // libjpeg's row type is not const, but compression only reads the row.
    JSAMPROW row =
        const_cast<JSAMPLE*>(picture.pixels.data() + static_cast<size_t>(c->next_scanline) * stride);
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

// Plain data only in this frame, for the longjmp.
bool DecodeRaw(const Bytes& jpeg, PixelOrder order, jpeg_decompress_struct* d, ErrorManager* err,
               Picture* picture) {
  if (setjmp(err->jump) != 0) return false;
  // libjpeg reads straight from this memory, so the data must outlive the decode.
  jpeg_mem_src(d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(d, TRUE);
  // jpeg_read_header chooses a default output colour space and jpeg_start_decompress acts on it,
  // so the change belongs between them.
  d->out_color_space = ColorSpace(order);
  d->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(d);
  picture->order = order;
  picture->width = static_cast<int>(d->output_width);
  picture->height = static_cast<int>(d->output_height);
  const size_t stride = static_cast<size_t>(picture->width) * 3;
  // The vector belongs to the caller's frame, so its destructor still runs when a later error
  // jumps out of this function.
  picture->pixels.assign(stride * static_cast<size_t>(picture->height), 0);
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = picture->pixels.data() + static_cast<size_t>(d->output_scanline) * stride;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

Bytes Encode(const Picture& picture, const EncodeOptions& options) {
  jpeg_compress_struct c{};
  ErrorManager err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = EncodeRaw(picture, options, &c, &err, &out, &size);
  jpeg_destroy_compress(&c);
  Bytes jpeg;
  if (ok) jpeg.assign(out, out + size);
  // jpeg_mem_dest was given a null pointer, so libjpeg allocated the output with malloc.
  // jpeg_destroy_compress does not release it.
  std::free(out);
  return jpeg;
}

Bytes CameraFrame(const Picture& picture, int quality, int first_segment_length) {
  EncodeOptions o;
  o.quality = quality;
  o.sampling = Sampling::k422;
  o.jfif_header = false;
  o.avi1_length = first_segment_length;
  o.huffman_tables = false;
  return Encode(picture, o);
}

Bytes DqtFirstCameraFrame(const Picture& picture, int quality) {
  // Length 0 leaves out APP0, so the DQT segments begin at offset 2, right after SOI.
  const Bytes frame = CameraFrame(picture, quality, 0);
  // libjpeg writes a DQT segment a table: the tables of all go into one.
  std::vector<std::pair<size_t, size_t>> tables;  // where each segment's tables lie
  size_t at = 2, bytes = 0;
  while (at + 4 <= frame.size() && frame[at] == 0xFF && frame[at + 1] == 0xDB) {
    const size_t length = 256u * frame[at + 2] + frame[at + 3];
    // Skips the marker and length field and keeps the table bytes. With two tables of 65 bytes (an
    // id and 64 entries), each segment's length is 67, bytes ends at 130 and the merged length
    // field becomes 132.
    tables.emplace_back(at + 4, length - 2);
    bytes += length - 2;
    at += 2 + length;
  }
  // Put together by index: GCC 12 sees out-of-bounds writes in vector inserts here that are not.
  Bytes out(6 + bytes + (frame.size() - at));
  out[0] = 0xFF;
  out[1] = 0xD8;
  out[2] = 0xFF;
  out[3] = 0xDB;
  out[4] = static_cast<uint8_t>((bytes + 2) >> 8);
  out[5] = static_cast<uint8_t>(bytes + 2);
  size_t to = 6;
  for (const auto& [from, n] : tables) {
    std::memcpy(&out[to], &frame[from], n);
    to += n;
  }
  std::memcpy(&out[to], &frame[at], frame.size() - at);
  return out;
}

// ---- decoding ------------------------------------------------------------------------------

bool ReferenceDecode(const Bytes& jpeg, PixelOrder order, Picture* picture, std::string* complaint) {
  jpeg_decompress_struct d{};
  ErrorManager err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  jpeg_create_decompress(&d);
  Picture decoded;
  bool ok = DecodeRaw(jpeg, order, &d, &err, &decoded);
  jpeg_destroy_decompress(&d);
  // Decoding goes into a local picture first, so refused data leaves the caller's picture as it
  // was. A warning alone turns the result false only after the picture has been handed over.
  if (ok) *picture = std::move(decoded);
  if (err.warned) ok = false;
  if (!ok && complaint != nullptr) *complaint = err.message;
  return ok;
}

// ---- the header ----------------------------------------------------------------------------

std::vector<Marker> HeaderMarkers(const Bytes& f) {
  std::vector<Marker> list;
  // Data that does not begin with SOI gives an empty list.
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return list;
  list.push_back({0xD8, 0, 0});
  size_t p = 2;
  while (p + 3 < f.size() && f[p] == 0xFF) {
    Marker m{f[p + 1], p, (static_cast<size_t>(f[p + 2]) << 8) | f[p + 3]};
    list.push_back(m);
    // Entropy-coded data follows SOS and has no length fields to step by.
    if (m.code == 0xDA) break;
    // The length field does not count the two marker bytes. A length that leads past the end just
    // ends the loop.
    p += 2 + m.length;
  }
  // Looks at the last two bytes only, so a frame with padding after its EOI gets no EOI entry.
  if (f.size() >= 2 && f[f.size() - 2] == 0xFF && f[f.size() - 1] == 0xD9)
    list.push_back({0xD9, f.size() - 2, 0});
  return list;
}

size_t ScanDataStart(const Bytes& jpeg) {
  for (const Marker& m : HeaderMarkers(jpeg)) {
    // Adds the marker's two bytes to the segment length. 0 cannot be a real result, as SOI takes
    // the first two bytes.
    if (m.code == 0xDA) return m.offset + 2 + m.length;
  }
  return 0;
}

}  // namespace testsupport
