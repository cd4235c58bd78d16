/*
 * Keeps the recording file in run->pRecord from OpenRecording until RecordFrames or CloseRecording
 * closes it and sets the pointer to null.
 */
#include "check/record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

BOOL OpenRecording(CheckRun* run, const char* path) {
  run->pszRecordPath = path;
  run->pRecord = fopen(path, "wb");
  if (run->pRecord == nullptr) {
    fprintf(stderr, "ocularo-check: --record %s: %s\n", path, strerror(errno));
    return FALSE;
  }
  return TRUE;
}

void RecordFrames(CheckRun* run, BYTE* const* frames, const DWORD* lengths, DWORD count) {
  BOOL written = TRUE;
  for (DWORD i = 0; i < count && written; ++i) {
    written = fwrite(frames[i], 1, lengths[i], run->pRecord) == lengths[i];
  }
  // Buffered bytes may reach the disk only now, so a failure to close counts as a failed write.
  if (fclose(run->pRecord) != 0) written = FALSE;
  run->pRecord = nullptr;
  run->nRecorded = count;
  if (!written) {
    fprintf(stderr, "ocularo-check: --record %s: %s\n", run->pszRecordPath, strerror(errno));
    run->fRecordFailed = TRUE;
  }
}

void CloseRecording(CheckRun* run) {
  // Null when RecordFrames has already closed the file, or none was opened.
  if (run->pRecord == nullptr) return;
  fclose(run->pRecord);
  run->pRecord = nullptr;
}
