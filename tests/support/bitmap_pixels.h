#pragma once
// What an imaging library bitmap holds, read as the program would: through LockBits.

#include "platform/imaging.h"
#include "tests/support/picture.h"

namespace testsupport {

// The bitmap's pixels as rows of width * 3 bytes, blue-green-red (24-bit RGB, as the library
// lays it out); empty when the bitmap cannot be read.
Bytes BitmapPixels(IBitmapImage* bitmap);

}  // namespace testsupport
