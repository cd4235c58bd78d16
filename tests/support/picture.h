#pragma once
// Pictures for tests: 3 bytes a pixel, in rows of width * 3 bytes, red-green-blue or
// blue-green-red; and the test pictures made of them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

enum class PixelOrder { kRgb, kBgr };  // the order of the 3 bytes of a pixel

struct Picture {
  int width = 0;
  int height = 0;
  PixelOrder order = PixelOrder::kBgr;
  Bytes pixels;  // rows of width * 3 bytes

  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Width x height pixels of zeros.
Picture Blank(int width, int height, PixelOrder order);
// Blue-green-red: gradients, bars, and a light block a quarter of the size at (block_x,
// block_y): something to see and to move.
Picture Scene(int width, int height, int block_x = 0, int block_y = 0);
// Blue-green-red: one colour all over.
Picture Flat(int width, int height, uint8_t blue, uint8_t green, uint8_t red);
// Red-green-blue: gradients, a checkerboard of 8-pixel squares and a black line down the
// middle, edges for a decoder to get wrong.
Picture Pattern(int width, int height);

}  // namespace testsupport
