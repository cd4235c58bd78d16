// One run of the live benchmark (bench/live_bench): starts a player, times from its start until
// its first frame is on the X screen, then measures the CPU it takes (and, when asked, another
// process's, such as the X server's) while it plays, and stops it.
//
//   ocularo_live_probe [options] FIRST_FRAME.jpg -- PLAYER [ARG ...]
//
//   --at X,Y        where the picture's top-left corner is on the screen; its top may also be
//                   anywhere up to --below pixels further down (a menu bar)      default 0,0
//   --below N                                                                   default 0
//   --settle S      seconds of playing before the CPU is measured                default 2
//   --seconds S     seconds over which the CPU is measured (0: none)             default 10
//   --watch PID     also measure this process's CPU over the same time
//   --timeout S     seconds to wait for the first frame                          default 10
//
// Prints one line: first_frame_ms=... cpu_percent=... watched_cpu_percent=... rss_mb=... (-1 for a
// figure it could not take; rss_mb is the player's resident memory at the end of the measurement).
// Exits 1, with the player's exit status on standard error, when the player ends before its first
// frame is shown or before the measurement is over. The first frame counts as shown when a textured patch of
// the screen matches the same patch of FIRST_FRAME.jpg, within a small difference (players convert colours a
// little differently). CPU is user plus system time from /proc over the wall time, in % of one core.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  int x = 0, y = 0, below = 0;
  double settle = 2, seconds = 10, timeout = 10;
  pid_t watch = 0;
  std::string frame;
  char** player = nullptr;
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SleepSeconds(double s) {
  timespec t{static_cast<time_t>(s), static_cast<long>((s - std::floor(s)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a.rfind("--", 0) != 0) {
      o->frame = a;
      continue;
    }
    if (value == nullptr) return false;
    ++i;
    if (a == "--at") {
      if (std::sscanf(value, "%d,%d", &o->x, &o->y) != 2) return false;
    } else if (a == "--below") {
      o->below = std::atoi(value);
    } else if (a == "--settle") {
      o->settle = std::atof(value);
    } else if (a == "--seconds") {
      o->seconds = std::atof(value);
    } else if (a == "--watch") {
      o->watch = static_cast<pid_t>(std::atoi(value));
    } else if (a == "--timeout") {
      o->timeout = std::atof(value);
    } else {
      return false;
    }
  }
  if (i + 1 >= argc || o->frame.empty()) return false;
  o->player = argv + i + 1;
  return true;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool Decode(const std::string& path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  tjhandle tj = tjInitDecompress();
  int sampling = 0, colours = 0;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &picture->width, &picture->height, &sampling,
                                &colours) == 0;
  if (ok) {
    picture->rgb.resize(static_cast<size_t>(picture->width) * picture->height * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), picture->rgb.data(), picture->width, 0, picture->height,
                       TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

constexpr int kPatch = 16;

// The most textured kPatch-square of the picture's top-left 600 x 400 pixels, on a coarse grid: it
// cannot match a blank screen, and a player's window shows it however small it starts (Ocularo's
// starts at its default size and is given the size asked for when it is first shown).
void PickPatch(const Picture& p, int* px, int* py) {
  double best = -1;
  for (int y = kPatch; y + 2 * kPatch < std::min(p.height, 400); y += 2 * kPatch) {
    for (int x = kPatch; x + 2 * kPatch < std::min(p.width, 600); x += 2 * kPatch) {
      double sum = 0, squares = 0;
      for (int dy = 0; dy < kPatch; ++dy)
        for (int dx = 0; dx < kPatch; ++dx) {
          const double v = p.At(x + dx, y + dy)[1];
          sum += v;
          squares += v * v;
        }
      const double n = kPatch * kPatch, variance = squares / n - (sum / n) * (sum / n);
      if (variance > best) {
        best = variance;
        *px = x;
        *py = y;
      }
    }
  }
}

// True when the patch at (px, py) of the picture is on the screen with the picture's top-left at
// (x, y + d) for some d in [0, below].
bool PatchShown(Display* display, const Picture& p, int px, int py, int x, int y, int below) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x + px, y + py, kPatch,
                            static_cast<unsigned>(kPatch + below), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool shown = false;
  for (int d = 0; d <= below && !shown; ++d) {
    long difference = 0;
    for (int dy = 0; dy < kPatch; ++dy)
      for (int dx = 0; dx < kPatch; ++dx) {
        const unsigned long pixel = XGetPixel(image, dx, d + dy);
        const unsigned char* want = p.At(px + dx, py + dy);
        difference += std::labs(static_cast<long>((pixel >> 16) & 0xFF) - want[0]) +
                      std::labs(static_cast<long>((pixel >> 8) & 0xFF) - want[1]) +
                      std::labs(static_cast<long>(pixel & 0xFF) - want[2]);
      }
    shown = difference < 6L * 3 * kPatch * kPatch;  // under 6 a channel on average
  }
  XDestroyImage(image);
  return shown;
}

// User plus system CPU seconds of a process so far; negative when it cannot be read.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; fields >> field; ++n) {  // field 3 is the state
    if (n == 14) utime = std::stoull(field);
    if (n == 15) {
      stime = std::stoull(field);
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return -1;
}

// Resident memory of a process in MiB (VmRSS); negative when it cannot be read.
double ResidentMegabytes(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// True once the child has ended (its status in *status).
bool Ended(pid_t child, int* status) { return waitpid(child, status, WNOHANG) == child; }

void Stop(pid_t child) {
  kill(child, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    SleepSeconds(0.01);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: %s [--at X,Y] [--below N] [--settle S] [--seconds S] [--watch PID] [--timeout S] "
                 "FIRST_FRAME.jpg -- PLAYER [ARG ...]\n",
                 argv[0]);
    return 2;
  }
  Picture picture;
  if (!Decode(o.frame, &picture)) {
    std::fprintf(stderr, "live probe: cannot decode %s\n", o.frame.c_str());
    return 1;
  }
  int px = 0, py = 0;
  PickPatch(picture, &px, &py);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "live probe: no X display\n");
    return 1;
  }

  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(o.player[0], o.player);
    std::fprintf(stderr, "live probe: cannot start %s\n", o.player[0]);
    _exit(127);
  }
  double first_frame_ms = -1;
  int status = 0;
  bool ended = false;
  while (Now() - start < o.timeout && !(ended = Ended(child, &status))) {
    if (PatchShown(display, picture, px, py, o.x, o.y, o.below)) {
      first_frame_ms = (Now() - start) * 1e3;
      break;
    }
    SleepSeconds(0.0005);
  }

  double cpu_percent = -1, watched_percent = -1, rss_mb = -1;
  if (first_frame_ms >= 0 && o.seconds > 0) {
    SleepSeconds(o.settle);
    const double cpu0 = CpuSeconds(child), watched0 = o.watch ? CpuSeconds(o.watch) : -1, wall0 = Now();
    SleepSeconds(o.seconds);
    const double cpu1 = CpuSeconds(child), watched1 = o.watch ? CpuSeconds(o.watch) : -1,
                 wall = Now() - wall0;
    if (cpu0 >= 0 && cpu1 >= 0) cpu_percent = 100 * (cpu1 - cpu0) / wall;
    if (watched0 >= 0 && watched1 >= 0) watched_percent = 100 * (watched1 - watched0) / wall;
    rss_mb = ResidentMegabytes(child);
    ended = Ended(child, &status);
  }
  if (ended) {
    std::fprintf(stderr, "live probe: %s ended (%s %d) %s\n", o.player[0],
                 WIFEXITED(status) ? "exit code" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                 first_frame_ms >= 0 ? "while it was measured" : "before its first frame was shown");
  } else {
    Stop(child);
  }
  XCloseDisplay(display);
  std::printf("first_frame_ms=%.1f cpu_percent=%.1f watched_cpu_percent=%.1f rss_mb=%.1f\n", first_frame_ms,
              cpu_percent, watched_percent, rss_mb);
  return first_frame_ms >= 0 && !ended ? 0 : 1;
}
