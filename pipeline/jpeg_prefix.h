#pragma once
// Completing a camera's Motion-JPEG frame into a JFIF file image.
//
// A camera frame carries no Huffman tables of its own. JpegPrefix, a JFIF head and one DHT
// segment holding the four typical tables of the JPEG standard, takes the place of its
// start-of-image marker and of its first marker segment when that is an APPn segment (the
// camera's "AVI1"); a first segment of any other kind (a DQT, say) is part of the picture and
// stays, right after the head.

#include "platform/types.h"

#define JPEG_PREFIX_SIZE 440u
#define JPEG_HEAD_SIZE 20u  // SOI and the JFIF APP0 segment
#define JPEG_HUFFMAN_SIZE (JPEG_PREFIX_SIZE - JPEG_HEAD_SIZE)

// Bytes 0-19: SOI and a JFIF 1.01 APP0 segment (no density, no thumbnail). Bytes 20-439: one DHT
// segment (length 418) with the DC luminance, DC chrominance, AC luminance and AC chrominance
// tables, in that order.
extern const BYTE JpegPrefix[JPEG_PREFIX_SIZE];

// The end of a frame's first marker segment: 4 + its big-endian length at bytes 4 and 5 (the
// length counts its own two bytes). The frame must have at least 6 bytes.
DWORD FirstSegmentEnd(const BYTE* frame);

// Where the frame goes on after JpegPrefix in its completion, which is 440 + length - SpliceOffset
// bytes: FirstSegmentEnd when the first segment is an APPn segment (FF E0 to FF EF), which is
// dropped; otherwise 2, so that the first segment is kept. The frame must have at least 6 bytes.
DWORD SpliceOffset(const BYTE* frame);

// Status of a frame that cannot be completed: fewer than 6 bytes, or fewer than its dropped
// first segment claims. DecodeFrame also gives it for a dropped first segment that ends past
// byte 100.
#define BAD_FRAME (-2)
