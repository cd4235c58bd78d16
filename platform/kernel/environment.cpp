#include "platform/environment.h"

#include "platform/diagnostics.h"

namespace platform {

std::string RefusedSettingLine(const char* name, const char* value, const std::string& problem,
                               const char* forms) {
  return Printable(std::string(name) + "=" + (value == nullptr ? "" : value) + ": " + problem +
                   "; expected " + forms);
}

}  // namespace platform
