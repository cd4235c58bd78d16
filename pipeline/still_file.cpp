#include "pipeline/still_file.h"

#include "pipeline/jpeg_prefix.h"
#include "platform/kernel.h"

// One write of the file; FALSE, with the status in *status, when it failed or fell short.
static BOOL WriteAll(HANDLE file, const BYTE* bytes, DWORD count, LONG* status) {
  DWORD written = 0;
  if (WriteFile(file, bytes, count, &written, nullptr) && written == count) return TRUE;
  DWORD error = GetLastError();
  *status = static_cast<LONG>(error != 0 ? error : ERROR_WRITE_FAULT);
  return FALSE;
}

LONG WriteStillFile(LPCWSTR file_name, const BYTE* frame, DWORD length) {
  // A still that ends inside its own first segment cannot be completed: no file is made.
  if (frame == nullptr || length < 6 || length < SpliceOffset(frame)) return BAD_FRAME;
  DWORD start = SpliceOffset(frame);

  HANDLE file = CreateFileW(file_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());

  LONG status = 0;
  BOOL written = WriteAll(file, JpegPrefix, JPEG_HEAD_SIZE, &status) &&
                 WriteAll(file, JpegPrefix + JPEG_HEAD_SIZE, JPEG_HUFFMAN_SIZE, &status) &&
                 WriteAll(file, frame + start, length - start, &status);
  CloseHandle(file);
  // A file cut short (a full disk) is no picture: it goes, and the write's error is the answer.
  if (!written) DeleteFileW(file_name);
  return status;
}
