#include "tests/pipeline/camera_frames.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

namespace testframes {

Picture Scene(int width, int height, int block_x, int block_y) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      px[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      px[2] = static_cast<uint8_t>(((x / 16) % 2) ? 200 : 40);
      const int bw = width / 4, bh = height / 4;
      if (x >= block_x && x < block_x + bw && y >= block_y && y < block_y + bh) {
        px[0] = 250;
        px[1] = 250;
        px[2] = 250;
      }
    }
  }
  return p;
}

Picture Flat(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < p.bgr.size(); i += 3) {
    p.bgr[i] = blue;
    p.bgr[i + 1] = green;
    p.bgr[i + 2] = red;
  }
  return p;
}

namespace {

struct Errors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

}  // namespace

Bytes CameraFrame(const Picture& picture, const FrameOptions& options) {
  jpeg_compress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 1;
  cinfo.comp_info[1].h_samp_factor = 1;
  cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = 1;
  cinfo.comp_info[2].v_samp_factor = 1;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  // The camera sends no Huffman tables: mark the typical ones as sent already.
  for (int i = 0; i < 2; ++i) {
    cinfo.dc_huff_tbl_ptrs[i]->sent_table = TRUE;
    cinfo.ac_huff_tbl_ptrs[i]->sent_table = TRUE;
  }
  Bytes app0(static_cast<size_t>(options.first_segment_length - 2), 0);
  memcpy(app0.data(), "AVI1", 4);
  jpeg_write_marker(&cinfo, JPEG_APP0, app0.data(), static_cast<unsigned int>(app0.size()));
  std::vector<JSAMPROW> rows(static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) rows[y] = const_cast<JSAMPROW>(picture.at(0, y));
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, &rows[cinfo.next_scanline], cinfo.image_height - cinfo.next_scanline);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes frame(out, out + size);
  free(out);
  return frame;
}

Picture ReferenceDecode(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  Errors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.emit_message = OnMessage;
  Picture p;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  p.width = static_cast<int>(cinfo.output_width);
  p.height = static_cast<int>(cinfo.output_height);
  p.bgr.resize(static_cast<size_t>(p.width) * p.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = p.at(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

size_t ScanDataStart(const Bytes& jpeg) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return 0;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

}  // namespace testframes
