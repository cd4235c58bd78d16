#pragma once
// The camera's requests and replies in a few words, for the platform's ioctl trace
// (StreamDriver::DescribeRequest and DescribeReply): the fields that matter, decoded from the
// records in wire.h. Short or odd records are said to be so rather than read past.

#include <cstdint>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "platform/types.h"

namespace kit::wire {

// A feature's range as a driver knows it, for the trace's "value 128 of 0..255".
struct FeatureRange {
  uint32_t id = 0;
  int32_t min = 0;
  int32_t max = 0;
};

// The input of a request: "feature 18 Brightness, value 140 of 0..255", "format 1, frame 3,
// interval 333333 (30.00 fps)", "flags 10, timeout 10000 ms, hand back 0x40003000". Empty for a
// request without input and for an unknown code. features gives the ranges shown (may be empty).
std::string DescribeRequest(DWORD code, const void* in, DWORD in_size,
                            const std::vector<FeatureRange>& features);

// The reply of a request that succeeded, from the returned bytes at out (nullptr when the request
// had no output space): "buffer 0x40004000, frame 23456 bytes" (the longer next-frame reply
// goes on with what it tells of the frame: ", sequence 7, timestamp 320.000000001 s, flags 0x502
// (keyframe, monotonic clock, start of exposure)"), "value 128 of 0..255", "MJPEG 640x480, format
// 1 frame 3, 5 intervals 333333 400000 500000 666666 2000000". Empty when the reply holds nothing
// more than its length.
std::string DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out, DWORD returned,
                          const std::vector<FeatureRange>& features);

// The camera's name for a feature id ("Brightness"), "" for an id it has no name for.
const char* FeatureName(uint32_t id);

}  // namespace kit::wire
