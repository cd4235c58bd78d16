/*
 * Looks an error number up in a constant table, from the top down, and returns the name as a
 * string literal, which stays valid and must not be freed. A number outside the table gives
 * nullptr, so the caller needs its own text for that case.
 */
#include "platform/kernel/error_names.h"

namespace platform {
namespace {

struct Named {
  DWORD error;
  const char* name;
};

// #number takes the argument as spelled, before macro expansion, so number and name come from one
// word and cannot drift apart.
#define NAMED(number) \
  { number, #number }

constexpr Named kErrors[] = {
    NAMED(ERROR_SUCCESS),
    NAMED(ERROR_INVALID_FUNCTION),
    NAMED(ERROR_FILE_NOT_FOUND),
    NAMED(ERROR_PATH_NOT_FOUND),
    NAMED(ERROR_TOO_MANY_OPEN_FILES),
    NAMED(ERROR_ACCESS_DENIED),
    NAMED(ERROR_INVALID_HANDLE),
    NAMED(ERROR_NOT_ENOUGH_MEMORY),
    NAMED(ERROR_OUTOFMEMORY),
    NAMED(ERROR_NOT_READY),
    NAMED(ERROR_WRITE_FAULT),
    NAMED(ERROR_READ_FAULT),
    NAMED(ERROR_GEN_FAILURE),
    NAMED(ERROR_SHARING_VIOLATION),
    NAMED(ERROR_HANDLE_EOF),
    NAMED(ERROR_NOT_SUPPORTED),
    NAMED(ERROR_DEV_NOT_EXIST),
    NAMED(ERROR_FILE_EXISTS),
    NAMED(ERROR_INVALID_PARAMETER),
    NAMED(ERROR_BROKEN_PIPE),
    NAMED(ERROR_DISK_FULL),
    NAMED(ERROR_INSUFFICIENT_BUFFER),
    NAMED(ERROR_INVALID_NAME),
    NAMED(ERROR_BUSY),
    NAMED(ERROR_ALREADY_EXISTS),
    NAMED(ERROR_FILENAME_EXCED_RANGE),
    NAMED(ERROR_MORE_DATA),
    NAMED(WAIT_TIMEOUT),
    NAMED(ERROR_OPERATION_ABORTED),
    NAMED(ERROR_DEVICE_NOT_CONNECTED),
};

#undef NAMED

}  // namespace

const char* ErrorName(DWORD error) {
  for (const Named& e : kErrors) {
    if (e.error == error) return e.name;
  }
  return nullptr;
}

}  // namespace platform
