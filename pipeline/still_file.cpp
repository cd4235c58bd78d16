#include "pipeline/still_file.h"

#include "pipeline/jpeg_prefix.h"
#include "platform/kernel.h"

LONG WriteStillFile(LPCWSTR file_name, const BYTE* frame, DWORD length) {
  // A still that ends inside its own first segment cannot be completed: no file is made.
  if (frame == nullptr || length < 6 || length < FirstSegmentEnd(frame)) return BAD_FRAME;
  DWORD start = FirstSegmentEnd(frame);

  HANDLE file = CreateFileW(file_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());

  DWORD written = 0;
  WriteFile(file, JpegPrefix, JPEG_HEAD_SIZE, &written, nullptr);
  WriteFile(file, JpegPrefix + JPEG_HEAD_SIZE, JPEG_HUFFMAN_SIZE, &written, nullptr);
  WriteFile(file, frame + start, length - start, &written, nullptr);
  CloseHandle(file);
  return 0;
}
