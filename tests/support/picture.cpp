/*
 * Fills test pictures pixel by pixel from fixed formulas, so equal arguments give equal bytes. The
 * drawing functions start from Blank, which sets the size, byte order and zeroed rows, and then
 * write each pixel's three bytes.
 */
#include "tests/support/picture.h"

namespace testsupport {

namespace {

// v * 255 / (n - 1): 0 at the first pixel, 255 at the last.
uint8_t Ramp(int v, int n) { return static_cast<uint8_t>(v * 255 / (n > 1 ? n - 1 : 1)); }

}  // namespace

Picture Blank(int width, int height, PixelOrder order) {
  Picture p;
  p.width = width;
  p.height = height;
  p.order = order;
  p.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  return p;
}

Picture Scene(int width, int height, int block_x, int block_y) {
  Picture p = Blank(width, height, PixelOrder::kBgr);
  const int bw = width / 4, bh = height / 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.at(x, y);
      // Tested for each pixel, so a block reaching past an edge is simply cut off. A width or
      // height below 4 makes bw or bh 0, and no block appears.
      const bool in_block = x >= block_x && x < block_x + bw && y >= block_y && y < block_y + bh;
      px[0] = in_block ? 250 : Ramp(x, width);
      px[1] = in_block ? 250 : Ramp(y, height);
      // Red bars 16 pixels wide: 40 for x 0 to 15, 200 for 16 to 31.
      px[2] = in_block ? 250 : ((x / 16) % 2 ? 200 : 40);
    }
  }
  return p;
}

Picture Flat(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  Picture p = Blank(width, height, PixelOrder::kBgr);
  for (size_t i = 0; i < p.pixels.size(); i += 3) {
    p.pixels[i] = blue;
    p.pixels[i + 1] = green;
    p.pixels[i + 2] = red;
  }
  return p;
}

Picture Pattern(int width, int height) {
  Picture p = Blank(width, height, PixelOrder::kRgb);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.at(x, y);
      const bool check = ((x / 8) + (y / 8)) % 2 == 0;
      px[0] = Ramp(x, width);
      px[1] = Ramp(y, height);
      px[2] = check ? 40 : 210;
      // Written last so that it covers the gradients and squares.
      if (x == width / 2) px[0] = px[1] = px[2] = 0;  // a sharp line
    }
  }
  return p;
}

}  // namespace testsupport
