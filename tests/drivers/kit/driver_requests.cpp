/*
 * Turns request values into little-endian byte records and sends them to a camera driver through
 * one call path. Stream adds the order a live stream needs: starting clears its state, a frame
 * taken leaves its address in held_, and the next request hands that address back. Reply checks
 * are non-fatal expectations, so a mismatch is recorded and the frame is still copied.
 */
#include "tests/drivers/kit/driver_requests.h"

#include <gtest/gtest.h>

namespace kit_test {

namespace w = kit::wire;

namespace {

void Put32(Bytes* b, uint32_t v) {
  // Lowest byte first on any machine: 0x00020001 goes out as 01 00 02 00.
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
  // The cast keeps the bit pattern, so -5 travels as FB FF FF FF.
  Put32(&b, static_cast<uint32_t>(value));
  return b;
}

DWORD Call(platform::StreamDriver& cam, DWORD code, const Bytes& in, void* out, DWORD out_size,
           DWORD* returned) {
  // A recognisable preset, so a count the driver never wrote does not pass for a plausible size.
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
  Lent lent = Take(timeout_ms, sizeof(w::FrameReply));
  if (lent.error == 0) {
    EXPECT_EQ(lent.returned, 16u);
  }
  return lent;
}

Lent Stream::NextWithFacts(uint32_t timeout_ms) { return Take(timeout_ms, w::kFrameReplyWithFacts); }

Lent Stream::Take(uint32_t timeout_ms, DWORD room) {
  uint8_t reply[w::kFrameReplyWithFacts] = {16, 0, 0, 0};
  Lent lent;
  DWORD returned = 0;
  // The first request after a start has no buffer to return: flags 8 and address 0. Later ones add
  // bit 2 and carry held_.
  lent.error =
      Call(cam_, w::kNextFrame, FrameRequest(first_ ? 8 : 10, timeout_ms, held_), reply, room, &returned);
  // Leaving here keeps first_ and held_ as they were, so the next request offers the same buffer
  // again.
  if (lent.error != 0) return lent;
  lent.returned = returned;
  EXPECT_TRUE(returned == 16u || returned == w::kFrameReplyWithFacts) << returned;
  if (returned == w::kFrameReplyWithFacts) lent.facts = w::Load<w::FrameFacts>(reply + 16);
  EXPECT_EQ(Get32(reply), 16u);
  EXPECT_EQ(Get32(reply + 4), 0u);
  first_ = false;
  lent.address = Get32(reply + 8);
  lent.length = Get32(reply + 12);
  held_ = lent.address;
  // The 32-bit address is read directly as a pointer in this process. The bytes are copied now
  // because the next request gives the buffer back.
  const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(lent.address));
  lent.bytes.assign(data, data + lent.length);
  return lent;
}

DWORD Stream::Stop() {
  held_ = 0;
  first_ = true;
  return Call(cam_, w::kStopStream, {}, nullptr, 0);
}

int32_t GetFeature(platform::StreamDriver& cam, uint32_t id, DWORD* error) {
  int32_t value = 0;
  DWORD e = Call(cam, w::kGetFeature, U32(id), &value, sizeof value);
  if (error != nullptr) *error = e;
  return value;
}

DWORD SetFeature(platform::StreamDriver& cam, uint32_t id, int32_t value) {
  return Call(cam, w::kSetFeature, SetRequest(id, value), nullptr, 0);
}

}  // namespace kit_test
