// The next-frame reply as the kit writes it for every driver: the reply alone, or the longer reply
// with what the driver knows of the frame after it, byte for byte.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/kit/wire.h"

namespace {

namespace w = kit::wire;
using Bytes = std::vector<uint8_t>;

const w::FrameReply kReply = {16, 0, 0x12345678u, 23277};
const w::FrameFacts kFacts = {w::kFactSequence | w::kFactTimestamp | w::kFactFlags, 0x01020304u,
                              0x0000004A817C8001ull,  // 320 s and a nanosecond
                              w::kFrameTimeMonotonic | w::kFrameTimeStartOfExposure | w::kFrameKeyframe, 0};

const Bytes kReplyBytes = {
    0x10, 0x00, 0x00, 0x00,  // 16
    0x00, 0x00, 0x00, 0x00,  // reserved
    0x78, 0x56, 0x34, 0x12,  // the buffer's address
    0xED, 0x5A, 0x00, 0x00,  // 23277 bytes
};
const Bytes kFactBytes = {
    0x07, 0x00, 0x00, 0x00,                          // sequence, timestamp and flags are valid
    0x04, 0x03, 0x02, 0x01,                          // sequence
    0x01, 0x80, 0x7C, 0x81, 0x4A, 0x00, 0x00, 0x00,  // timestamp, nanoseconds
    0x02, 0x05, 0x00, 0x00,                          // keyframe, monotonic, start of exposure
    0x00, 0x00, 0x00, 0x00,                          // reserved
};

TEST(WireFrameFacts, TheLongerReplyIsTheReplyThenTheFacts) {
  ASSERT_EQ(w::kFrameReplyWithFacts, kReplyBytes.size() + kFactBytes.size());
  Bytes out(w::kFrameReplyWithFacts + 8, 0xEE);
  EXPECT_EQ(w::StoreFrameReply(kReply, &kFacts, out.data(), out.size()), w::kFrameReplyWithFacts);
  Bytes golden = kReplyBytes;
  golden.insert(golden.end(), kFactBytes.begin(), kFactBytes.end());
  golden.insert(golden.end(), 8, 0xEE);  // room past the reply is left as it was
  EXPECT_EQ(out, golden);
}

TEST(WireFrameFacts, TheReplyAloneWithoutRoomOrFacts) {
  struct Case {
    const w::FrameFacts* facts;
    size_t room;
    const char* why;
  };
  const Case cases[] = {
      {&kFacts, w::kFrameReplyWithFacts - 1, "room for less than the longer reply"},
      {&kFacts, sizeof(w::FrameReply), "room for the reply"},
      {nullptr, w::kFrameReplyWithFacts, "a driver without facts"},
  };
  for (const Case& c : cases) {
    Bytes out(c.room, 0xEE);
    EXPECT_EQ(w::StoreFrameReply(kReply, c.facts, out.data(), out.size()), kReplyBytes.size()) << c.why;
    Bytes golden = kReplyBytes;
    golden.resize(c.room, 0xEE);
    EXPECT_EQ(out, golden) << c.why;
  }
}

}  // namespace
