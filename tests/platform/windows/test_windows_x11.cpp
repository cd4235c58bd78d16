// Dialogs and message boxes as window managers see them, on an X server of each test's own
// (Xvfb; a missing one fails the test): the hints they carry with no window manager, what a
// window manager that reads them offers (icewm), and what comes of iconifying them where one
// offers it all the same (openbox). The windows are those of ocularo_x11_probe (x11_probe.cpp),
// read with xprop and driven with xdotool as a user's window manager would. And a window's
// picture on the screen (read with xwd and ImageMagick) while its user-interface thread waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// A process of the test's, with its standard input and output on pipes when asked; ended (and
// waited for) when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool piped) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (piped && pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&files, in[0], 0);
      posix_spawn_file_actions_adddup2(&files, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    std::vector<char*> envp;
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    spawned_ = posix_spawnp(&pid_, args[0], &files, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&files);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Child() { End(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool spawned() const { return spawned_; }
  bool Running() {
    if (!spawned_ || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }

  // A line to its standard input.
  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line of its output; false when none comes in time.
  bool ReadLine(std::string* line) {
    const auto until = Clock::now() + kPatience;
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{output_, POLLIN, 0};
      if (output_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Closes its input (a probe ends then) and waits; what it exited with, -1 when it had to be
  // killed.
  int End() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (!spawned_) return -1;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      status_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
    return (status_ >= 0 && WIFEXITED(status_)) ? WEXITSTATUS(status_) : -1;
  }

  void Terminate() {
    if (Running()) kill(pid_, SIGTERM);
  }

  // Stops it where it is (SIGSTOP) or lets it go on (SIGCONT).
  void Pause(bool paused) {
    if (Running()) kill(pid_, paused ? SIGSTOP : SIGCONT);
  }

 private:
  pid_t pid_ = 0;
  bool spawned_ = false;
  bool exited_ = false;
  int status_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// A command's standard output, run on the test's display.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char chunk[512];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  pclose(pipe);
  return out;
}

std::string Xprop(const std::string& window, const std::string& property) {
  return Output("xprop -id " + window + " " + property);
}

// The values of a property as xprop lists them after " = ", one by one.
std::vector<std::string> Values(const std::string& xprop_line) {
  std::vector<std::string> values;
  const size_t at = xprop_line.find(" = ");
  if (at == std::string::npos) return values;
  std::stringstream list(xprop_line.substr(at + 3));
  std::string value;
  while (std::getline(list, value, ',')) {
    const size_t first = value.find_first_not_of(" \n");
    const size_t last = value.find_last_not_of(" \n");
    if (first != std::string::npos) values.push_back(value.substr(first, last - first + 1));
  }
  return values;
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
  for (const std::string& v : values) {
    if (v == value) return true;
  }
  return false;
}

// "Normal", "Iconic", or "" before a window manager has set it.
std::string WmState(const std::string& window) {
  const std::string out = Xprop(window, "WM_STATE");
  const std::string key = "window state: ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return "";
  return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

// The colour of a point of the screen, as "RRGGBB".
std::string ScreenPixel(int x, int y) {
  std::string hex = Output("xwd -root -silent | convert xwd:- -depth 8 -format '%[hex:u.p{" +
                           std::to_string(x) + "," + std::to_string(y) + "}]' info:");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  return hex;
}

bool Eventually(const std::function<bool()>& pred) {
  const auto until = Clock::now() + kPatience;
  while (!pred()) {
    if (Clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// _MOTIF_WM_HINTS: flags, functions, decorations (the bits of each).
constexpr unsigned long kMwmFlagFunctions = 1;
constexpr unsigned long kMwmFlagDecorations = 2;
constexpr unsigned long kMwmAll = 1;
constexpr unsigned long kMwmFunctionMinimize = 8;
constexpr unsigned long kMwmFunctionMaximize = 16;
constexpr unsigned long kMwmFunctionClose = 32;
constexpr unsigned long kMwmDecorationMinimize = 32;
constexpr unsigned long kMwmDecorationMaximize = 64;

struct MotifHints {
  unsigned long flags = 0;
  unsigned long functions = 0;
  unsigned long decorations = 0;
};

MotifHints MotifHintsOf(const std::string& window) {
  const std::vector<std::string> values = Values(Xprop(window, "_MOTIF_WM_HINTS"));
  MotifHints hints;
  if (values.size() < 3) return hints;
  hints.flags = std::stoul(values[0], nullptr, 0);
  hints.functions = std::stoul(values[1], nullptr, 0);
  hints.decorations = std::stoul(values[2], nullptr, 0);
  return hints;
}

// An X server of the test's own with, when named, a window manager on it, and the probe's
// windows there: window_["owner"], window_["dialog"], window_["box"].
class X11Test : public ::testing::Test {
 protected:
  void StartWith(const std::string& window_manager) {
    StartServer(window_manager);
    StartProbe({});
    while (window_.size() < 3) {
      std::string line;
      ASSERT_TRUE(probe_->ReadLine(&line)) << "the probe did not show its windows";
      const size_t space = line.find(' ');
      if (line.compare(space + 1, 2, "0x") == 0) window_[line.substr(0, space)] = line.substr(space + 1);
    }
    if (!window_manager.empty()) {
      for (const auto& [name, id] : window_) {
        ASSERT_TRUE(Eventually([&id = id] { return WmState(id) == "Normal"; })) << name << " not managed";
      }
    }
  }

  // The X server, and the window manager when one is named.
  void StartServer(const std::string& window_manager) {
    int display_pipe[2];
    ASSERT_EQ(pipe2(display_pipe, 0), 0);
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, false);
    close(display_pipe[1]);
    ASSERT_TRUE(server_->spawned()) << "Xvfb is needed (scripts/install-deps installs it)";
    std::string number;
    pollfd p{display_pipe[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
    close(display_pipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);  // for xprop and xdotool

    if (!window_manager.empty()) {
      // Its settings, cache and session files go to a folder of the test's.
      const std::string home = home_.path();
      manager_ = std::make_unique<Child>(std::vector<std::string>{window_manager},
                                         std::map<std::string, std::string>{{"DISPLAY", display_},
                                                                            {"HOME", home},
                                                                            {"XDG_CONFIG_HOME", home},
                                                                            {"XDG_CACHE_HOME", home},
                                                                            {"XDG_DATA_HOME", home}},
                                         false);
      ASSERT_TRUE(manager_->spawned()) << window_manager << " is needed (scripts/install-deps installs it)";
      ASSERT_TRUE(Eventually([] {
        return Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
      })) << window_manager
          << " did not start";
    }
  }

  void StartProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {OCULARO_X11_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // No session bus: Qt's desktop services on it are not what is looked at, and a bus started
    // for the probe would outlive it.
    probe_ = std::make_unique<Child>(
        argv,
        std::map<std::string, std::string>{
            {"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
        true);
    ASSERT_TRUE(probe_->spawned());
  }

  void TearDown() override {
    if (probe_) {
      EXPECT_EQ(probe_->End(), 0) << "the probe's exit";
    }
    for (Child* c : {manager_.get(), server_.get()}) {
      if (c) c->Terminate();
    }
    probe_.reset();
    manager_.reset();
    server_.reset();
  }

  // Waits for the probe to say this.
  bool ProbeSays(const std::string& expected) {
    std::string line;
    while (probe_->ReadLine(&line)) {
      if (line == expected) return true;
    }
    return false;
  }

  testsupport::TempFolder home_;
  std::string display_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> manager_;
  std::unique_ptr<Child> probe_;
  std::map<std::string, std::string> window_;
};

// With no window manager, the hints a dialog and a message box carry: the dialog type, and
// Motif hints whose functions and decorations name no iconify and no maximize (the owner, a
// plain window, has both).
TEST_F(X11Test, DialogsAndMessageBoxesAskForNoIconifyAndNoMaximize) {
  StartWith("");
  for (const char* name : {"dialog", "box"}) {
    SCOPED_TRACE(name);
    const std::string id = window_[name];
    const std::vector<std::string> types = Values(Xprop(id, "_NET_WM_WINDOW_TYPE"));
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], "_NET_WM_WINDOW_TYPE_DIALOG");
    const MotifHints hints = MotifHintsOf(id);
    EXPECT_EQ(hints.flags & (kMwmFlagFunctions | kMwmFlagDecorations),
              kMwmFlagFunctions | kMwmFlagDecorations);
    EXPECT_EQ(hints.functions & (kMwmAll | kMwmFunctionMinimize | kMwmFunctionMaximize), 0u);
    EXPECT_NE(hints.functions & kMwmFunctionClose, 0u);
    EXPECT_EQ(hints.decorations & (kMwmAll | kMwmDecorationMinimize | kMwmDecorationMaximize), 0u);
  }
  const MotifHints owner = MotifHintsOf(window_["owner"]);
  EXPECT_NE(owner.functions & kMwmFunctionMinimize, 0u);
  EXPECT_NE(owner.functions & kMwmFunctionMaximize, 0u);
  EXPECT_EQ(Values(Xprop(window_["owner"], "_NET_WM_WINDOW_TYPE")).at(0), "_NET_WM_WINDOW_TYPE_NORMAL");
}

// A window manager that reads the hints (icewm) allows a dialog and a message box neither
// iconifying nor maximizing, and the owner both.
TEST_F(X11Test, AWindowManagerThatReadsTheHintsAllowsNeither) {
  StartWith("icewm");
  const std::vector<std::string> refused = {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                            "_NET_WM_ACTION_MAXIMIZE_VERT"};
  for (const char* name : {"dialog", "box"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> allowed = Values(Xprop(window_[name], "_NET_WM_ALLOWED_ACTIONS"));
    EXPECT_TRUE(Has(allowed, "_NET_WM_ACTION_CLOSE"));
    for (const std::string& action : refused) EXPECT_FALSE(Has(allowed, action)) << action;
  }
  const std::vector<std::string> owner = Values(Xprop(window_["owner"], "_NET_WM_ALLOWED_ACTIONS"));
  for (const std::string& action : refused) EXPECT_TRUE(Has(owner, action)) << action;
}

// openbox offers iconify to any window, and iconifies the owner with its dialog. A dialog or a
// message box that the user iconifies comes back at once, and its owner with it.
class IconifiedX11Test : public X11Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(IconifiedX11Test, WhereAWindowManagerIconifiesItAllTheSameItComesBack) {
  StartWith("openbox");
  const std::string name = GetParam();
  const std::string id = window_[name];
  Output("xdotool windowactivate --sync " + id);
  Output("xdotool windowminimize " + id);
  EXPECT_TRUE(ProbeSays(name + " iconified"));
  EXPECT_TRUE(ProbeSays(name + " restored"));
  for (const std::string& shown : {name, std::string("owner")}) {
    EXPECT_TRUE(Eventually([&] { return WmState(window_[shown]) == "Normal"; }))
        << shown << " stays iconified";
  }
}

// On X11 a window's surface keeps its pixels in the client area's own backing store, so what is
// drawn is on the screen with no copy of the surface made; and what another thread draws reaches
// the screen while the user-interface thread waits in a driver request (each colour the probe
// paints then is seen on the screen before it paints the next).
TEST_F(X11Test, AWindowShowsWhatIsDrawnFromItsOwnStoreWhileItsUserInterfaceThreadWaits) {
  StartServer("");
  StartProbe({"--present"});
  std::string line;
  ASSERT_TRUE(probe_->ReadLine(&line)) << "the probe did not show its window";
  EXPECT_EQ(line, "surface in its window's store");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probe_->ReadLine(&line)) << "the probe painted nothing more";
    unsigned rgb = 0;
    int x = 0;
    int y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "shows %x at %d,%d", &rgb, &x, &y), 3) << line;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%06X", rgb);
    EXPECT_TRUE(Eventually([&] { return ScreenPixel(x, y) == expected; }))
        << line << ": the screen shows " << ScreenPixel(x, y);
    ASSERT_TRUE(probe_->WriteLine("seen"));
  }
  ASSERT_TRUE(probe_->ReadLine(&line));
  EXPECT_EQ(line, "request answered");
}

// Showing what was drawn in a surface kept in the window's store sends it to the X server and
// waits for nothing from it: the user-interface thread shows each picture while the server is
// stopped, and the screen has it once the server goes on.
TEST_F(X11Test, AWindowShowsItsStoreWithoutWaitingForTheServer) {
  StartServer("");
  StartProbe({"--flush"});
  std::string line;
  ASSERT_TRUE(probe_->ReadLine(&line)) << "the probe did not show its window";
  ASSERT_EQ(line, "surface in its window's store");
  for (int i = 0; i < 3; ++i) {
    server_->Pause(true);
    ASSERT_TRUE(probe_->WriteLine("paint"));
    const bool presented = probe_->ReadLine(&line);
    server_->Pause(false);
    ASSERT_TRUE(presented) << "the user-interface thread waited for the stopped server";
    unsigned rgb = 0;
    int x = 0;
    int y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "presented %x at %d,%d", &rgb, &x, &y), 3) << line;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%06X", rgb);
    EXPECT_TRUE(Eventually([&] { return ScreenPixel(x, y) == expected; }))
        << line << ": the screen shows " << ScreenPixel(x, y);
  }
}

INSTANTIATE_TEST_SUITE_P(Openbox, IconifiedX11Test, ::testing::Values("dialog", "box"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "dialog" ? "Dialog" : "MessageBox";
                         });

}  // namespace
