/*
 * Makes test pictures in BGR, codes them as camera-like JPEG frames through jpegfix, and decodes
 * or measures such frames for comparison.
 */
#include "tests/pipeline/camera_frames.h"

#include <utility>

#include "tests/support/jpeg_fixtures.h"

namespace testframes {

Picture Scene(int width, int height, int block_x, int block_y) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.at(x, y);
      // Dividing by width - 1 makes the last column exactly 255; a width of 1 divides by 1 instead
      // of 0.
      px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      px[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // Bars 16 pixels wide: columns 0 to 15 get 40, 16 to 31 get 200.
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

Bytes CameraFrame(const Picture& picture, const FrameOptions& options) {
  return jpegfix::Encode(picture.bgr.data(), picture.width, picture.height, jpegfix::PixelOrder::kBgr,
                         jpegfix::CameraFrameOptions(options.quality, options.first_segment_length));
}

Picture ReferenceDecode(const Bytes& jpeg) {
  jpegfix::Picture decoded;
  if (!jpegfix::Decode(jpeg, jpegfix::PixelOrder::kBgr, &decoded)) return {};
  Picture p;
  p.width = decoded.width;
  p.height = decoded.height;
  p.bgr = std::move(decoded.pixels);
  return p;
}

size_t ScanDataStart(const Bytes& jpeg) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    // Segments must follow one another without a gap; anything else gives 0.
    if (jpeg[i] != 0xFF) return 0;
    const uint8_t marker = jpeg[i + 1];
    // Big-endian, and it counts its own two bytes but not the marker's. A first segment at offset
    // 2 with length 16 thus puts the next marker at 2 + 2 + 16 = 20.
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

}  // namespace testframes
