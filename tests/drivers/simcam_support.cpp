#include "tests/drivers/simcam_support.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace simcam_test {

namespace w = simcam::wire;

namespace {

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

Bytes U32(uint32_t v) {
  Bytes b;
  Put32(&b, v);
  return b;
}

Bytes FormatRequest(uint32_t selector) {
  Bytes b;
  Put32(&b, 8);
  Put32(&b, selector);
  return b;
}

Bytes StartRequest(uint32_t selector, uint32_t interval) {
  Bytes b;
  for (uint32_t v : {28u, 0u, selector, interval, 5u, 512u, 0u}) Put32(&b, v);
  return b;
}

Bytes FrameRequest(uint32_t flags, uint32_t timeout_ms, uint32_t buffer) {
  Bytes b;
  for (uint32_t v : {16u, flags, timeout_ms, buffer}) Put32(&b, v);
  return b;
}

Bytes SetRequest(uint32_t id, int32_t value) {
  Bytes b;
  Put32(&b, 12);
  Put32(&b, id);
  Put32(&b, static_cast<uint32_t>(value));
  return b;
}

DWORD Call(simcam::SimCam& cam, DWORD code, const Bytes& in, void* out, DWORD out_size, DWORD* returned) {
  DWORD count = 0xDEADBEEF;
  DWORD error = cam.IoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()), out,
                              out_size, &count);
  if (returned != nullptr) *returned = count;
  return error;
}

DWORD Stream::Start(uint32_t selector, uint32_t interval) {
  first_ = true;
  held_ = 0;
  return Call(cam_, w::kStartStream, StartRequest(selector, interval), nullptr, 0);
}

Lent Stream::Next(uint32_t timeout_ms) {
  uint8_t reply[16] = {16, 0, 0, 0};
  Lent lent;
  DWORD returned = 0;
  lent.error = Call(cam_, w::kNextFrame, FrameRequest(first_ ? 8 : 10, timeout_ms, held_), reply,
                    sizeof reply, &returned);
  if (lent.error != 0) return lent;
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(Get32(reply), 16u);
  EXPECT_EQ(Get32(reply + 4), 0u);
  first_ = false;
  lent.address = Get32(reply + 8);
  lent.length = Get32(reply + 12);
  held_ = lent.address;
  const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.address));
  lent.bytes.assign(data, data + lent.length);
  return lent;
}

DWORD Stream::Stop() {
  held_ = 0;
  first_ = true;
  return Call(cam_, w::kStopStream, {}, nullptr, 0);
}

int32_t GetFeature(simcam::SimCam& cam, uint32_t id, DWORD* error) {
  int32_t value = 0;
  DWORD e = Call(cam, w::kGetFeature, U32(id), &value, sizeof value);
  if (error != nullptr) *error = e;
  return value;
}

DWORD SetFeature(simcam::SimCam& cam, uint32_t id, int32_t value) {
  return Call(cam, w::kSetFeature, SetRequest(id, value), nullptr, 0);
}

const Bytes& StandardDht() {
  static const Bytes dht = [] {
    // Table K.3: luminance DC; K.4: chrominance DC; K.5: luminance AC; K.6: chrominance AC.
    const uint8_t dc_luma_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t dc_chroma_bits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    const uint8_t ac_luma_bits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    const uint8_t ac_chroma_bits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    const uint8_t ac_luma[162] = {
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
    const uint8_t ac_chroma[162] = {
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
    Bytes b = {0xFF, 0xC4, 0x01, 0xA2};
    auto table = [&b](uint8_t id, const uint8_t* bits, const uint8_t* values, size_t n) {
      b.push_back(id);
      b.insert(b.end(), bits, bits + 16);
      b.insert(b.end(), values, values + n);
    };
    const uint8_t dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    table(0x00, dc_luma_bits, dc_values, 12);
    table(0x01, dc_chroma_bits, dc_values, 12);
    table(0x10, ac_luma_bits, ac_luma, 162);
    table(0x11, ac_chroma_bits, ac_chroma, 162);
    return b;
  }();
  return dht;
}

Bytes Complete(const Bytes& frame) {
  static const uint8_t jfif[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                   0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes out(jfif, jfif + sizeof jfif);
  const Bytes& dht = StandardDht();
  out.insert(out.end(), dht.begin(), dht.end());
  if (frame.size() < 6) return out;
  const size_t s = 4 + 256 * static_cast<size_t>(frame[4]) + frame[5];
  if (s < frame.size()) out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(s), frame.end());
  return out;
}

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && !e->warned) {
    e->warned = true;
    (*cinfo->err->format_message)(cinfo, e->message);
  }
}

// Plain data only in this frame, for the longjmp.
bool DecodeRaw(const uint8_t* data, size_t size, jpeg_decompress_struct* d, ErrorManager* err, uint8_t** rgb,
               int* width, int* height) {
  if (setjmp(err->jump) != 0) return false;
  jpeg_mem_src(d, data, static_cast<unsigned long>(size));
  jpeg_read_header(d, TRUE);
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  *width = static_cast<int>(d->output_width);
  *height = static_cast<int>(d->output_height);
  *rgb = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(*width) * *height * 3));
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = *rgb + static_cast<size_t>(d->output_scanline) * *width * 3;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

bool Decode(const Bytes& jpeg, Picture* picture, std::string* error) {
  jpeg_decompress_struct d;
  ErrorManager err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  jpeg_create_decompress(&d);
  uint8_t* rgb = nullptr;
  int width = 0, height = 0;
  bool ok = DecodeRaw(jpeg.data(), jpeg.size(), &d, &err, &rgb, &width, &height);
  jpeg_destroy_decompress(&d);
  if (ok && rgb != nullptr) {
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
  }
  std::free(rgb);
  if (ok && err.warned) ok = false;
  if (!ok && error != nullptr) *error = err.message;
  return ok;
}

std::vector<Marker> HeaderMarkers(const Bytes& f) {
  std::vector<Marker> list;
  if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return list;
  list.push_back({0xD8, 0, 0});
  size_t p = 2;
  while (p + 3 < f.size() && f[p] == 0xFF) {
    Marker m{f[p + 1], p, (static_cast<size_t>(f[p + 2]) << 8) | f[p + 3]};
    list.push_back(m);
    if (m.code == 0xDA) break;
    p += 2 + m.length;
  }
  if (f.size() >= 2 && f[f.size() - 2] == 0xFF && f[f.size() - 1] == 0xD9)
    list.push_back({0xD9, f.size() - 2, 0});
  return list;
}

namespace {

struct VectorDest {
  jpeg_destination_mgr pub;
  Bytes* out;
  uint8_t block[4096];
};

void DestInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->pub.next_output_byte = d->block;
  d->pub.free_in_buffer = sizeof d->block;
}

boolean DestEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->insert(d->out->end(), d->block, d->block + sizeof d->block);
  d->pub.next_output_byte = d->block;
  d->pub.free_in_buffer = sizeof d->block;
  return TRUE;
}

void DestTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->insert(d->out->end(), d->block, d->block + (sizeof d->block - d->pub.free_in_buffer));
}

}  // namespace

Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval) {
  Bytes out;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  VectorDest dest;
  dest.pub.init_destination = DestInit;
  dest.pub.empty_output_buffer = DestEmpty;
  dest.pub.term_destination = DestTerm;
  dest.out = &out;
  c.dest = &dest.pub;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.optimize_coding = TRUE;
  c.restart_interval = static_cast<unsigned>(restart_interval);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t h = static_cast<uint32_t>((x * 7 + y * 13 + seed * 101) ^ (x * y + seed));
      row[static_cast<size_t>(x) * 3 + 0] = static_cast<uint8_t>((x * 4 + seed * 40) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>((y * 3 + (h & 31)) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(((x ^ y) * 5 + seed * 70) & 0xFF);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return out;
}

double MeanLuma(const Picture& p) {
  double sum = 0;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  for (size_t i = 0; i < n; ++i) {
    sum += 0.299 * p.rgb[i * 3] + 0.587 * p.rgb[i * 3 + 1] + 0.114 * p.rgb[i * 3 + 2];
  }
  return n == 0 ? 0 : sum / n;
}

double ChangedShare(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  size_t changed = 0;
  for (size_t i = 0; i < n; ++i) {
    double la = 0.299 * a.rgb[i * 3] + 0.587 * a.rgb[i * 3 + 1] + 0.114 * a.rgb[i * 3 + 2];
    double lb = 0.299 * b.rgb[i * 3] + 0.587 * b.rgb[i * 3 + 1] + 0.114 * b.rgb[i * 3 + 2];
    if (la - lb > 18 || lb - la > 18) ++changed;
  }
  return static_cast<double>(changed) / n;
}

std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "simcam";
  for (char& ch : unique) {
    if (ch == '/') ch = '_';
  }
  return ::testing::TempDir() + unique + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace simcam_test
