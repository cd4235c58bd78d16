#pragma once
// Requests as the program sends them to a camera driver, as bytes in the kit's wire records, and
// a stream driven as the stream worker drives it: what the tests of every driver share.

#include <cstdint>
#include <vector>

#include "drivers/kit/wire.h"
#include "platform/driver.h"
#include "tests/support/jpeg_fixtures.h"

namespace kit_test {

using testsupport::Bytes;

// Request records as bytes.
Bytes FormatRequest(uint32_t selector);
Bytes StartRequest(uint32_t selector, uint32_t interval);
Bytes FrameRequest(uint32_t flags, uint32_t timeout_ms, uint32_t buffer);
Bytes SetRequest(uint32_t id, int32_t value);
Bytes U32(uint32_t v);

// One request; returns the error number and sets *returned.
DWORD Call(platform::StreamDriver& cam, DWORD code, const Bytes& in, void* out, DWORD out_size,
           DWORD* returned = nullptr);

struct Lent {
  DWORD error = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  Bytes bytes;                    // a copy of the frame
  DWORD returned = 0;             // the reply's bytes-returned
  kit::wire::FrameFacts facts{};  // with NextWithFacts, what the longer reply told (zero: nothing)
};

// Drives a stream as the stream worker does: start, then next-frame requests handing back
// the previous buffer.
class Stream {
 public:
  explicit Stream(platform::StreamDriver& cam) : cam_(cam) {}
  DWORD Start(uint32_t selector, uint32_t interval);
  Lent Next(uint32_t timeout_ms = 10000);
  // The same with room for the longer reply.
  Lent NextWithFacts(uint32_t timeout_ms = 10000);
  DWORD Stop();
  uint32_t held() const { return held_; }

 private:
  Lent Take(uint32_t timeout_ms, DWORD room);

  platform::StreamDriver& cam_;
  uint32_t held_ = 0;
  bool first_ = true;
};

int32_t GetFeature(platform::StreamDriver& cam, uint32_t id, DWORD* error = nullptr);
DWORD SetFeature(platform::StreamDriver& cam, uint32_t id, int32_t value);

}  // namespace kit_test
