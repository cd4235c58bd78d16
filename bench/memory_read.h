#pragma once
// The motion detector's yardstick: reading two frames' rows from memory, as fast as the processor
// reads, and nothing else.

#include <cstddef>
#include <cstdint>

namespace memread {

// Writes [data, data + bytes) back and evicts it from every cache level.
void Evict(const void* data, size_t bytes);

// Reads row_bytes bytes of each of height rows of both frames, in step (rows stride bytes apart),
// 32 bytes a load where the processor has AVX2; returns the bytes ORed together, so that no read
// can be left out.
uint8_t ReadBoth(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, size_t row_bytes,
                 int height);

}  // namespace memread
