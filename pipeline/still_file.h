#pragma once
// Still files: a camera's still, completed with JpegPrefix (pipeline/jpeg_prefix.h), written to
// disk as a JFIF file.

#include "platform/types.h"

// Writes the completed frame (a still) to a file, replacing any file of that name: the JFIF
// head, the Huffman segment and the frame from its SpliceOffset on, in three writes. Returns 0;
// the last error when the file cannot be created; the error of the write that failed (the file,
// cut short, is then deleted); or BAD_FRAME (-2, and no file is created) for a frame shorter
// than 6 bytes or than its dropped first segment.
LONG WriteStillFile(LPCWSTR file_name, const BYTE* frame, DWORD length);
