/*
 * Runs the check program as a separate process and hands a test what came of it: the exit code,
 * the text it wrote and, when asked for, its JSON report. RunCheck forks, sets the environment in
 * the child only, sends both outputs to files and reads them after the child has ended.
 * RunCheckOnTerminal gives the child a pseudo-terminal instead and reads it while the child runs.
 * TextChecks then splits the printed check lines into name, result and reason. File names come
 * from TempPath and a shared run counter, so runs do not overwrite each other.
 */
#include "tests/check/check_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"

namespace checktest {
namespace {

std::string ReadAll(const std::string& path) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Must run in the child, after the fork, so that the test program's own environment stays as it
// was. A null value removes the variable. The settings come after the camera, so one of them can
// replace it.
void Apply(const char* camera, const std::vector<Setting>& settings) {
  if (camera != nullptr) {
    setenv("OCULARO_CAMERA", camera, 1);
  } else {
    unsetenv("OCULARO_CAMERA");
  }
  for (const Setting& s : settings) {
    if (s.value != nullptr) {
      setenv(s.name.c_str(), s.value, 1);
    } else {
      unsetenv(s.name.c_str());
    }
  }
}

[[noreturn]] void Exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = OCULARO_CHECK_EXE;
  argv.push_back(program.data());
  // execv wants writable char pointers, so the strings are copied, all of them before the first
  // pointer is taken.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only if execv fails. _exit skips the exit handlers and buffers inherited from the test
  // program.
  _exit(127);
}

int ExitCode(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the process at most seconds, then kills it (*killed).
int ExitCodeWithin(pid_t pid, unsigned seconds, bool* killed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  *killed = true;
  // Collects the killed process, which would otherwise stay as a zombie.
  ExitCode(pid);
  return -1;
}

std::vector<std::string> WithJson(std::vector<std::string> args, bool json, const std::string& path) {
  if (json) {
    args.push_back("--json");
    args.push_back(path);
  }
  return args;
}

void ReadJson(bool json, const std::string& path, Ran* ran) {
  if (!json) return;
  const std::string text = ReadAll(path);
  // With false as the last argument, malformed text gives a discarded value and throws nothing.
  if (!text.empty()) ran->json = nlohmann::json::parse(text, nullptr, false);
}

int g_runs = 0;

}  // namespace

std::string TempPath(const std::string& name) {
  static const testsupport::TempFolder folder;  // goes with all in it when the test program ends
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "check";
  // Parameterized tests have slashes in their names, which would be read as folders.
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  return folder.Path(unique + "_" + name);
}

std::string SimProfile(const std::string& json) {
  const std::string path = TempPath("profile" + std::to_string(++g_runs) + ".json");
  EXPECT_TRUE(testsupport::WriteBytes(path, testsupport::Bytes(json.begin(), json.end()))) << path;
  return "sim:" + path;
}

Ran RunCheck(const char* camera, const std::vector<std::string>& args, bool json,
             const std::vector<Setting>& settings, unsigned kill_after_s) {
  const std::string stem = TempPath("run" + std::to_string(++g_runs));
  const std::string out = stem + ".out", err = stem + ".err", report = stem + ".json";
  unlink(report.c_str());
  const std::vector<std::string> all = WithJson(args, json, report);
  pid_t pid = fork();
  if (pid == 0) {
    Apply(camera, settings);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    Exec(all);
  }
  Ran ran;
  // 0 means wait without a limit.
  ran.exit_code = kill_after_s == 0 ? ExitCode(pid) : ExitCodeWithin(pid, kill_after_s, &ran.killed);
  ran.out = ReadAll(out);
  ran.err = ReadAll(err);
  ReadJson(json, report, &ran);
  return ran;
}

Ran RunCheckOnTerminal(const char* camera, const std::vector<std::string>& args) {
  Ran ran;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return ran;
  const std::string terminal = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    Apply(camera, {});
    // In a session of its own, the child can take the terminal it opens next as its controlling
    // terminal.
    setsid();
    int t = open(terminal.c_str(), O_RDWR);
    if (t < 0) _exit(126);
    dup2(t, 1);
    dup2(t, 2);
    close(master);
    Exec(args);
  }
  char buffer[4096];
  // Read to the end before waiting for the exit: a child with more output than the terminal holds
  // would block, and the wait would never finish.
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      ran.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the process has closed the terminal
    }
  }
  close(master);
  ran.exit_code = ExitCode(pid);
  return ran;
}

std::vector<TextCheck> TextChecks(const std::string& out) {
  // Group 1 is the name, 2 the whole result, 3 the reason of a FAIL and 4 that of a WARN. "\tcheck
  // still: FAIL (rc 5)" becomes still, fail, rc 5.
  static const std::regex kLine(R"(^\tcheck (.+?): (OK|FAIL \((.*)\)|WARN \((.*)\)|not supported)$)");
  std::vector<TextCheck> checks;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("\tcheck ", 0) != 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      // A malformed check line fails the test but does not stop the reading.
      ADD_FAILURE() << "not a check line: " << line;
      continue;
    }
    const std::string word = m[2].str();
    TextCheck check{m[1].str(), "", ""};
    if (word == "OK") {
      check.result = "ok";
    } else if (word == "not supported") {
      check.result = "not_supported";
    } else if (word.rfind("FAIL", 0) == 0) {
      check = {m[1].str(), "fail", m[3].str()};
    } else {
      check = {m[1].str(), "warn", m[4].str()};
    }
    checks.push_back(check);
  }
  return checks;
}

}  // namespace checktest
