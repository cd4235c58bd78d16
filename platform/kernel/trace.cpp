/*
 * Decides which trace subjects are on and writes their lines to standard error or a file. The
 * first call that needs the setting parses OCULARO_TRACE into one Setting shared by all threads,
 * so later changes to the variable have no effect. Callers ask TraceEnabled, then pass text to
 * WriteTraceLine, which does not check the subject itself. TraceSettingError applies the same
 * splitting to a value but opens nothing, so checking a setting never truncates a file.
 */
#include "platform/kernel/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace platform {
namespace {

// Taken while the process starts (static initialisation runs before main).
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

constexpr const char* kSubjects[] = {"ioctl", "msg", "msgbox", "v4l2"};
constexpr char kAcceptedForms[] =
    "a comma list of ioctl, msg, msgbox, v4l2, all and file:PATH (or FILE:PATH), such as "
    "ioctl,msg,file:/tmp/trace.log";

// Splits at commas and trims blanks and tabs: " ioctl, ,msg" gives "ioctl" and "msg". The
// terminating zero is handled like a comma, so the last item is stored too.
std::vector<std::string> SplitItems(const char* setting) {
  std::vector<std::string> items;
  if (setting == nullptr) return items;
  std::string item;
  for (const char* p = setting;; ++p) {
    if (*p == ',' || *p == '\0') {
      size_t first = item.find_first_not_of(" \t");
      size_t last = item.find_last_not_of(" \t");
      if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

// The path of a "file:PATH" item (either case of "file"); false for another item.
bool FileItem(const std::string& item, std::string* path) {
  // A bare "file:" is still a file item, with an empty path, which lets TraceSettingError report
  // the missing path.
  if (item.size() < 5 || strncasecmp(item.c_str(), "file:", 5) != 0) return false;
  *path = item.substr(5);
  return true;
}

bool KnownSubject(const std::string& item) {
  if (item == "all") return true;
  for (const char* s : kSubjects) {
    if (item == s) return true;
  }
  return false;
}

struct Setting {
  std::vector<std::string> subjects;
  int fd = STDERR_FILENO;
  std::mutex write_mutex;
};

int OpenTraceFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    std::fprintf(stderr, "ocularo: OCULARO_TRACE: cannot write %s (%s); tracing to standard error\n",
                 path.c_str(), std::strerror(errno));
    return STDERR_FILENO;
  }
  return fd;
}

// When several file items are given, the last one wins. Unknown items are stored as subjects
// without complaint; only TraceSettingError reports them.
Setting* ReadSetting() {
  auto* setting = new Setting;
  std::string path;
  bool to_file = false;
  for (std::string& item : SplitItems(std::getenv("OCULARO_TRACE"))) {
    std::string item_path;
    if (FileItem(item, &item_path)) {
      path = item_path;
      to_file = true;
    } else {
      setting->subjects.push_back(std::move(item));
    }
  }
  if (to_file && setting->subjects.empty()) setting->subjects.push_back("all");
  // With an empty path the descriptor stays standard error, though the line above has already
  // turned on every subject if none was listed.
  if (to_file && !path.empty()) setting->fd = OpenTraceFile(path);
  return setting;
}

// Read once; kept for the life of the process (also while other threads still trace at exit).
Setting& TheSetting() {
  static Setting* const setting = ReadSetting();
  return *setting;
}

// Empty means unnamed, in which case TraceThreadName picks the name.
thread_local char t_thread_name[16] = "";

// Continues after a partial write or an interrupting signal. Any other failure drops the rest
// silently, since tracing has nowhere to report it.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

bool TraceEnabled(const char* subject) {
  if (subject == nullptr) return false;
  for (const std::string& s : TheSetting().subjects) {
    if (s == "all" || s == subject) return true;
  }
  return false;
}

void WriteTraceLine(const char* subject, std::string_view text) noexcept {
  Setting& setting = TheSetting();
  // Stamped under the lock, so that the lines stand in the order of their times.
  std::lock_guard<std::mutex> lock(setting.write_mutex);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart).count();
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%10.3f %-8s %s ", ms, TraceThreadName(), subject);
  try {
    // snprintf returns the length it wanted, not what it stored: a head needing 80 characters is
    // cut to 63, and the clamp keeps the string from reading past the buffer. A negative result
    // gives an empty head.
    std::string line(head, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof head) - 1)));
    line.append(text);
    line += '\n';
    WriteAll(setting.fd, line.data(), line.size());
  } catch (const std::bad_alloc&) {
    // No room for the line: it is left out.
  }
}

void SetTraceThreadName(const char* name) {
  std::snprintf(t_thread_name, sizeof t_thread_name, "%s", name != nullptr ? name : "");
}

const char* TraceThreadName() {
  if (t_thread_name[0] != '\0') return t_thread_name;
  // On Linux the process's first thread has a thread id equal to the process id.
  return ::syscall(SYS_gettid) == ::getpid() ? "main" : "other";
}

const char* TraceSettingForms() { return kAcceptedForms; }

std::string TraceSettingError(const char* value) {
  for (const std::string& item : SplitItems(value)) {
    std::string path;
    const bool file = FileItem(item, &path);
    // A file item passes if it has a path, any other if its name is known, matched with case. The
    // first item that fails decides the message.
    if (file ? !path.empty() : KnownSubject(item)) continue;
    const std::string problem = file ? "file: needs a path" : "unknown item \"" + item + "\"";
    return RefusedSettingLine("OCULARO_TRACE", value, problem, kAcceptedForms);
  }
  return std::string();
}

}  // namespace platform
