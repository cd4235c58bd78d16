/*
 * Makes synthetic JPEGs with libjpeg and decodes JPEG data in two ways, with libjpeg itself as the
 * reference and through the imaging factory, so that tests can compare the pixels. Encode
 * compresses the picture that Pattern draws. ReferenceDecode and BitmapPixels both give tightly
 * packed BGR rows, top row first, so their vectors compare directly. A libjpeg error jumps back to
 * the setjmp of the function that was running, which then returns an empty vector.
 */
#include "test_imaging_jpeg.h"

// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on
#include <setjmp.h>

#include <cstring>

#include "platform/kernel.h"

namespace testjpeg {

namespace {

// pub has to stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and OnError casts
// that pointer back to Errors to reach jump.
struct Errors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default handler ends the process. The jump
// makes setjmp return 1 instead.
void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

}  // namespace

std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Checks of 8 pixels, the size of a JPEG block: at y 0, x 0 to 7 gives blue 40 and x 8 to 15
      // gives 210.
      const bool check = ((x / 8) + (y / 8)) % 2 == 0;
      // The ramp reaches exactly 255 in the last column: for width 64, x 31 gives 125 and x 63
      // gives 255. A width of 1 divides by 1 instead of 0.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>(check ? 40 : 210);
      if (x == width / 2) p[0] = p[1] = p[2] = 0;  // a sharp line
    }
  }
  return rgb;
}

std::vector<uint8_t> Encode(const Options& o) {
  const std::vector<uint8_t> rgb = Pattern(o.width, o.height);
  jpeg_compress_struct cinfo{};
  Errors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // Set before jpeg_create_compress because that call can fail too. The zeroed cinfo lets
  // jpeg_destroy_compress run even when nothing was allocated yet.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(o.width);
  cinfo.image_height = static_cast<JDIMENSION>(o.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs the input colour space set above and overwrites the other settings, so quality, sampling
  // and arith_code have to follow it. Chroma factors start at 1x1, which is why the cases below
  // change component 0 only.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  switch (o.sampling) {
    case Sampling::k444:
      cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
      break;
    case Sampling::k422:
      cinfo.comp_info[0].h_samp_factor = 2;
      cinfo.comp_info[0].v_samp_factor = 1;
      break;
    case Sampling::k420:
      cinfo.comp_info[0].h_samp_factor = 2;
      cinfo.comp_info[0].v_samp_factor = 2;
      break;
    case Sampling::kGray:
      jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
      break;
  }
  cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
  // The scan script depends on the number of components, so it comes after the switch, where kGray
  // reduces them to one.
  if (o.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(&rgb[static_cast<size_t>(cinfo.next_scanline) * o.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest leaves the buffer to the caller, and its address and size are final only after
  // jpeg_finish_compress.
  std::vector<uint8_t> jpeg(out, out + out_size);
  free(out);
  return jpeg;
}

std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height) {
  jpeg_decompress_struct cinfo{};
  Errors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnError;
  errors.pub.emit_message = OnMessage;
  std::vector<uint8_t> bgr;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between jpeg_read_header, which sets a default, and jpeg_start_decompress, which
  // uses the value.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  const size_t row = static_cast<size_t>(cinfo.output_width) * 3;
  bgr.resize(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = &bgr[row * cinfo.output_scanline];
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return bgr;
}

// On success the caller owns one reference to result.bitmap and has to release it; on failure the
// bitmap is null.
Decoded DecodeThroughLibrary(IImagingFactory* factory, const std::vector<uint8_t>& jpeg,
                             size_t trailing_zeros) {
  Decoded result;
  // LPTR zero-fills the block, so the bytes after the copied JPEG are the trailing zeros: 100
  // bytes with 64 zeros make a block of 164.
  HLOCAL block = LocalAlloc(LPTR, jpeg.size() + trailing_zeros);
  if (block == nullptr) return result;
  if (!jpeg.empty()) std::memcpy(block, jpeg.data(), jpeg.size());
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it on its last release. Only when no stream
  // was made is it freed here.
  result.hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(result.hr)) {
    LocalFree(block);
    return result;
  }
  IImageDecoder* decoder = nullptr;
  IImageSink* sink = nullptr;
  result.hr = factory->CreateImageDecoder(stream, DecoderInitFlagBuiltIn1st, &decoder);
  ImageInfo info{};
  if (SUCCEEDED(result.hr)) result.hr = decoder->GetImageInfo(&info);
  if (SUCCEEDED(result.hr))
    result.hr = factory->CreateNewBitmap(info.Width, info.Height, info.PixelFormat, &result.bitmap);
  if (SUCCEEDED(result.hr))
    result.hr = result.bitmap->QueryInterface(IID_IImageSink, reinterpret_cast<void**>(&sink));
  if (SUCCEEDED(result.hr)) result.hr = decoder->BeginDecode(sink, nullptr);
  if (SUCCEEDED(result.hr)) {
    HRESULT status = decoder->Decode();
    // E_PENDING asks for another call. The limit of 1000 repeats keeps a stuck decoder from
    // hanging the test; EndDecode then receives E_PENDING.
    for (int i = 0; status == E_PENDING && i < 1000; ++i) status = decoder->Decode();
    result.hr = decoder->EndDecode(status);
  }
  if (sink != nullptr) sink->Release();
  if (decoder != nullptr) decoder->Release();
  stream->Release();
  if (FAILED(result.hr) && result.bitmap != nullptr) {
    result.bitmap->Release();
    result.bitmap = nullptr;
  }
  if (result.bitmap != nullptr) {
    result.width = info.Width;
    result.height = info.Height;
  }
  return result;
}

// Copies row by row because Stride may include padding; the signed offset also allows a negative
// Stride. An empty result means that the size or the lock failed.
std::vector<uint8_t> BitmapPixels(IBitmapImage* bitmap) {
  SIZE_T width = 0, height = 0;
  if (FAILED(bitmap->GetSize(&width, &height))) return {};
  const RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  BitmapData data{};
  if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data) != S_OK) return {};
  std::vector<uint8_t> bgr(width * height * 3);
  for (SIZE_T y = 0; y < height; ++y)
    std::memcpy(&bgr[y * width * 3],
                static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride, width * 3);
  bitmap->UnlockBits(&data);
  return bgr;
}

}  // namespace testjpeg
