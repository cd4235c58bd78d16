#pragma once
// Completing a camera's Motion-JPEG frame into a JFIF file image.
//
// A camera frame carries no Huffman tables of its own. Its start-of-image marker and its first
// marker segment (whatever that segment is) are dropped and JpegPrefix takes their place: a
// JFIF head and one DHT segment holding the four typical tables of the JPEG standard.

#include "platform/types.h"

#define JPEG_PREFIX_SIZE 440u
#define JPEG_HEAD_SIZE 20u  // SOI and the JFIF APP0 segment
#define JPEG_HUFFMAN_SIZE (JPEG_PREFIX_SIZE - JPEG_HEAD_SIZE)

// Bytes 0-19: SOI and a JFIF 1.01 APP0 segment (no density, no thumbnail). Bytes 20-439: one DHT
// segment (length 418) with the DC luminance, DC chrominance, AC luminance and AC chrominance
// tables, in that order.
extern const BYTE JpegPrefix[JPEG_PREFIX_SIZE];

// The end of a frame's first marker segment: 4 + its big-endian length at bytes 4 and 5 (the
// length counts its own two bytes). The completed JPEG is JpegPrefix followed by the frame from
// this offset on: 440 + length - FirstSegmentEnd bytes. The frame must have at least 6 bytes.
DWORD FirstSegmentEnd(const BYTE* frame);

// Status of a frame too short to be completed: fewer than 6 bytes, or fewer than its first
// segment claims.
#define FRAME_TOO_SHORT (-2)

// Writes the completed frame (a still) to a file, replacing any file of that name: the JFIF
// head, the Huffman segment and the frame's bytes after its first segment, in three writes
// whose results are not checked. Returns 0, the last error when the file cannot be created, or
// FRAME_TOO_SHORT (-2, and no file is created) for a frame shorter than 6 bytes or than its
// first segment.
LONG WriteStillFile(LPCWSTR file_name, const BYTE* frame, DWORD length);
