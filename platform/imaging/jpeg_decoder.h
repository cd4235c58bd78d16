#pragma once
// The imaging library's JPEG decoder, on libjpeg-turbo.
//
// Decoding is guarded by libjpeg's error manager: every error libjpeg raises unwinds (longjmp)
// to the call that started it and becomes a failure HRESULT. Warnings about damaged data (a
// truncated frame, a corrupt entropy segment) do not stop the decode: libjpeg fills what is
// missing and Decode returns S_OK with that picture, as far as the data went. The decoder's
// IImageDecodeReport counts those warnings and words the first, and the error that ended a
// failed decode. The decoder reads only the bytes it was given.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "../internal.h"  // stops program code
#include "platform/imaging.h"

namespace platform {

// Leaves new elements uninitialised: the stream's bytes are read over them at once.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ImageBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// A decoder over the bytes of one JPEG file image (the caller has checked that they start with
// SOI and another marker). E_OUTOFMEMORY when libjpeg cannot even be set up.
HRESULT CreateJpegDecoder(ImageBytes data, IImageDecoder** decoder);
// The same over size bytes at data that a stream lends (IStreamBytes): the decoder holds a
// reference to the stream while it lives, so the bytes stay where they are.
HRESULT CreateJpegDecoderOver(IStream* lender, const uint8_t* data, size_t size, IImageDecoder** decoder);

}  // namespace platform
