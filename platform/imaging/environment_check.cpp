#include "platform/environment.h"
// The platform's own settings, checked before a process starts anything: the imaging library's
// decoders and the kernel's trace.

#include <cstdlib>

#include "platform/imaging/decoders.h"
#include "platform/kernel/trace.h"

bool platform::CheckPlatformSettings(std::string* error) {
  if (!CheckDecoderSetting(std::getenv("OCULARO_DECODERS"), error)) return false;
  const std::string trace = TraceSettingError(std::getenv("OCULARO_TRACE"));
  if (trace.empty()) return true;
  if (error != nullptr) *error = trace;
  return false;
}
