#pragma once
// What the platform's own memory streams (CreateStreamOnHGlobal over a caller's block) offer the
// platform's own decoders besides IStream: their bytes where they lie, so that a decoder reads a
// frame in place instead of copying it first. Internal: the program sees only IStream.

#include <cstdint>

#include "../internal.h"  // stops program code
#include "platform/com.h"

struct IStreamBytes : IUnknown {
  // The bytes from the stream's position to its end; the position moves to the end, as a read
  // of them all would. They stay as they are while the caller holds a reference to the stream
  // and nobody writes to it. E_NOTIMPL for a stream over memory that grows as it is written.
  virtual HRESULT LendBytes(const uint8_t** data, ULONGLONG* size) = 0;

 protected:
  ~IStreamBytes() = default;
};

extern const IID IID_IStreamBytes;
