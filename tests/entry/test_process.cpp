// The ocularo program as a user starts it from a shell: what it answers and refuses before
// any window opens, and its exit codes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// POSIX has the program declare this variable itself.
extern char** environ;

namespace {

struct Outcome {
  // Stays -1 if the program could not be started or was ended by a signal; a real exit code lies
  // between 0 and 255, so the two cannot be confused.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text, not as an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with these arguments, in this test's environment changed as given
// (std::nullopt: the variable removed). Standard input is /dev/null.
Outcome Start(const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Each inherited variable named in changes is dropped here, whether it is to be replaced or
    // removed, so no name appears twice. The whole name is compared: a change to DISPLAY drops
    // "DISPLAY=:0" but keeps "WAYLAND_DISPLAY=wayland-0".
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<std::string> argv_text = {OCULARO_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text and env, so both must be complete by now: adding a string
  // later could move the others and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The process id keeps test processes running side by side off each other's files. Runs within
  // one process share the names, which works because each run is waited for and its files removed
  // before the next.
  const std::string base = ::testing::TempDir() + "ocularo_process_" + std::to_string(getpid());
  const std::string out_path = base + ".out", err_path = base + ".err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files instead of pipes, so the program cannot block on a full pipe while this
  // test sits in waitpid.
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome run;
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so strerror below is given the
  // result itself. It does not search PATH: argv[0] has to be a usable path.
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  // EXPECT_EQ does not stop the function. Going on with pid still 0 would make waitpid wait for
  // any child of the process group.
  if (spawned != 0) return run;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  // Read only after waitpid, when the program has ended and its output is complete.
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

// No window system anywhere: what a shell on a server or in a container has.
const std::map<std::string, std::optional<std::string>> kNoDisplay = {
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};

TEST(Process, HelpAndVersionNeedNoDisplay) {
  const Outcome help = Start({"--help"}, kNoDisplay);
  EXPECT_EQ(help.exit_code, 0);
  // Only the first line is compared here; the version output further down must match in full.
  EXPECT_EQ(help.out.rfind("Usage: ocularo [FRAME-SIZE]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  const Outcome version = Start({"--version"}, kNoDisplay);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "ocularo " OCULARO_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::string line;  // the one line on standard error
};

// Shows a failing case by its name instead of a dump of its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Nothing starts: exit code 2, one line on standard error, nothing on standard output.
TEST_P(Refused, WithOneLineAndExitCodeTwo) {
  const RefusalCase& c = GetParam();
  const Outcome run = Start(c.args, c.env);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  // Comparing the whole text, line break included, also catches a second message or a warning from
  // a library.
  EXPECT_EQ(run.err, c.line + "\n");
}

// Qt's offscreen platform stands in for a display, so the line expected is the one about the
// setting and not the one about a missing display.
std::map<std::string, std::optional<std::string>> Offscreen(const std::string& name,
                                                            const std::string& value) {
  return {{"QT_QPA_PLATFORM", "offscreen"}, {name, value}};
}

// The "option" case runs with no display and still expects the option's message, so options must
// be checked before the display. In "decoders" and "trace" the first item is valid, and the
// message must name the second. The case names become part of the test names, where GoogleTest
// takes only letters, digits and underscores, hence "no_display".
INSTANTIATE_TEST_SUITE_P(
    Starts, Refused,
    ::testing::Values(
        RefusalCase{"option",
                    {"-x"},
                    kNoDisplay,
                    "ocularo: unknown option \"-x\" (ocularo --help lists the options)"},
        RefusalCase{"camera",
                    {},
                    Offscreen("OCULARO_CAMERA", "webcam"),
                    "OCULARO_CAMERA=webcam: unknown value; expected sim, sim:FILE, replay:FILE, v4l2, "
                    "v4l2:/dev/videoN, "
                    "/dev/videoN or none; unset: the first V4L2 camera offering Motion-JPEG, else sim"},
        RefusalCase{
            "decoders",
            {"2"},
            Offscreen("OCULARO_DECODERS", "JPEG,WEBP"),
            "OCULARO_DECODERS=JPEG,WEBP: unknown decoder \"WEBP\"; expected a comma list of JPEG, BMP, "
            "GIF, PNG, TIFF or ICO (any case); empty: none; unset: JPEG"},
        RefusalCase{
            "trace",
            {},
            Offscreen("OCULARO_TRACE", "ioctl,messages"),
            "OCULARO_TRACE=ioctl,messages: unknown item \"messages\"; expected a comma list of ioctl, "
            "msg, msgbox, v4l2, all and file:PATH (or FILE:PATH), such as ioctl,msg,file:/tmp/trace.log"},
        RefusalCase{
            "no_display",
            {"3"},
            kNoDisplay,
            "ocularo: no display: DISPLAY and WAYLAND_DISPLAY are unset (to run without one: xvfb-run "
            "-a ocularo, or QT_QPA_PLATFORM=offscreen ocularo)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

}  // namespace
