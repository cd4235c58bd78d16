#include "platform/kernel/trace.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> ParseTrace(const char* setting) {
  std::vector<std::string> subjects;
  if (setting == nullptr) return subjects;
  std::string item;
  for (const char* p = setting;; ++p) {
    if (*p == ',' || *p == '\0') {
      size_t first = item.find_first_not_of(" \t");
      size_t last = item.find_last_not_of(" \t");
      if (first != std::string::npos) subjects.push_back(item.substr(first, last - first + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return subjects;
}

}  // namespace

bool TraceEnabled(const char* what) {
  // Read once; kept for the life of the process (also while other threads still trace at exit).
  static const std::vector<std::string>* const subjects =
      new std::vector<std::string>(ParseTrace(std::getenv("OCULARO_TRACE")));
  if (what == nullptr) return false;
  for (const std::string& s : *subjects) {
    if (s == "all" || s == what) return true;
  }
  return false;
}

}  // namespace platform
