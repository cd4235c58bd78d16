// The platform's trace: the OCULARO_TRACE setting and its check, the lines' head (time since
// the start, thread name, subject), thread names, and the trace sent to a file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/trace.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The setting's check.

TEST(TraceSetting, AcceptsSubjectsAndAFile) {
  // Null stands for the variable not being set. Blanks around an item are ignored, and so are
  // empty items, as in "ioctl,,msgbox,". The file: prefix counts in any letter case.
  const char* const accepted[] = {nullptr,
                                  "",
                                  "ioctl",
                                  "msg, ioctl",
                                  " all ",
                                  "ioctl,,msgbox,",
                                  "file:/tmp/trace.log",
                                  "FILE:trace.log",
                                  "ioctl,msg,file:/tmp/t.log",
                                  "File:/tmp/t.log,msgbox",
                                  "v4l2,ioctl"};
  for (const char* value : accepted) {
    EXPECT_EQ(platform::TraceSettingError(value), "") << (value ? value : "(unset)");
  }
}

TEST(TraceSetting, RefusesWithOneLineNamingTheVariableTheValueAndTheForms) {
  struct Case {
    const char* value;
    const char* problem;
  };
  // Subjects, unlike the file: prefix, must match in letter case, and only a comma separates
  // items, so "ioctl;msg" is one unknown item. In "msg, FILE: " the first item is fine, but a
  // blank after the colon is no path.
  const Case cases[] = {
      {"ioctls", "unknown item \"ioctls\""},
      {"ioctl,IOCTL", "unknown item \"IOCTL\""},
      {"ioctl;msg", "unknown item \"ioctl;msg\""},
      {"file:", "file: needs a path"},
      {"msg, FILE: ", "file: needs a path"},
      {"1", "unknown item \"1\""},
      {"path:/tmp/t.log", "unknown item \"path:/tmp/t.log\""},
  };
  for (const Case& c : cases) {
    const std::string error = platform::TraceSettingError(c.value);
    // rfind with position 0 can match only at the start, so a result of 0 means the error begins
    // with this text: for the value "1", "OCULARO_TRACE=1: ".
    EXPECT_EQ(error.rfind(std::string("OCULARO_TRACE=") + c.value + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_NE(error.find("ioctl, msg, msgbox, v4l2, all and file:PATH"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// Thread names.

DWORD WINAPI ReadName(LPVOID param) {
  *static_cast<std::string*>(param) = platform::TraceThreadName();
  return 0;
}

TEST(TraceThreads, CreateThreadNamesItsThreadsByTheirId) {
  std::string names[2];
  DWORD ids[2] = {};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    // Each thread writes only its own names[i], and the test reads it after waiting for that
    // thread, so the strings need no lock.
    threads[i] = CreateThread(nullptr, 0, ReadName, &names[i], 0, &ids[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(WaitForSingleObject(threads[i], INFINITE), WAIT_OBJECT_0);
    CloseHandle(threads[i]);
    EXPECT_EQ(names[i], "thread-" + std::to_string(ids[i]));
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST(TraceThreads, TheFirstThreadIsMainOthersAreOtherUntilNamed) {
  std::string before;
  std::string after;
  // A plain std::thread does not go through CreateThread, so it gets no "thread-<id>" name. Both
  // names are copied inside the thread and read only after join.
  std::thread([&] {
    before = platform::TraceThreadName();
    platform::SetTraceThreadName("a-very-long-thread-name");
    after = platform::TraceThreadName();
  }).join();
  EXPECT_EQ(before, "other");
  EXPECT_EQ(after, "a-very-long-thr");  // 15 characters are kept
  // The name belongs to one thread: renaming the other thread left this one's alone.
  EXPECT_STREQ(platform::TraceThreadName(), "main");
}

// ---------------------------------------------------------------------------------------------
// Lines, on standard error and in a file. The setting is read once per process: each case runs
// in a process of its own. Files are made in the test's working folder (the build tree).

std::vector<std::string> ReadLines(const std::string& path) {
  // A file that cannot be opened gives no lines, so the callers' checks of the line count fail
  // before any line is indexed.
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<ms, 3 decimals> <thread> <subject> <text>".
const std::regex kLine(R"(^ *([0-9]+\.[0-9]{3}) (\S+) +(\S+) (.*)$)");

TEST(TraceLineDeathTest, StartsWithTheTimeAndTheThread) {
  // In this style the child process starts the test binary afresh and runs this test from its top
  // up to EXPECT_EXIT. It therefore has not read the setting yet, and the name "ui" set below
  // stays in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // This has to come before the first use of the trace in the child, as a later change of the
    // variable would not be seen.
    setenv("OCULARO_TRACE", "msg", 1);
    platform::SetTraceThreadName("ui");
    platform::WriteTraceLine("msg", "hwnd=0x10004 WM_PAINT wParam=0x0 lParam=0x0");
    // A failed expectation in the child would not reach the parent's results, so the checks are
    // passed back as the exit code.
    std::exit(platform::TraceEnabled("msg") && !platform::TraceEnabled("ioctl") ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "^ +[0-9]+\\.[0-9]{3} ui +msg hwnd=0x10004 WM_PAINT wParam=0x0 lParam=0x0\n$");
}

TEST(TraceFileDeathTest, SendsTheLinesToTheFileInTimeOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = "trace_file_test.log";
  // A file left by an earlier run would spoil the line count. The child runs this line too, but
  // before it writes any trace.
  std::remove(path.c_str());
  auto run = [&path] {
    setenv("OCULARO_TRACE", ("msg,FILE:" + path).c_str(), 1);
    std::thread([] {
      for (int i = 0; i < 50; ++i) platform::WriteTraceLine("msg", "from the other thread");
    }).join();
    for (int i = 0; i < 50; ++i) platform::WriteTraceLine("msg", "from the first thread");
    // Shows that standard error is really captured: the pattern below matches this word alone, so
    // a trace line there would fail it.
    std::fputs("done\n", stderr);
    std::exit(platform::TraceEnabled("msg") && !platform::TraceEnabled("msgbox") ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^done\n$");  // nothing on standard error

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 100u);
  double last = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
    const double ms = std::stod(m[1]);
    // Equal times are allowed, since two lines may fall within the same thousandth of a
    // millisecond.
    EXPECT_GE(ms, last) << lines[i];
    last = ms;
    EXPECT_EQ(m[2], i < 50 ? "other" : "main");
    EXPECT_EQ(m[3], "msg");
    EXPECT_EQ(m[4], i < 50 ? "from the other thread" : "from the first thread");
  }
  std::remove(path.c_str());
}

TEST(TraceFileDeathTest, AFileAloneTracesEverySubject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = "trace_file_alone_test.log";
  std::remove(path.c_str());
  auto run = [&path] {
    // No subject is named here, only the file, and that turns all three subjects asked about below
    // on.
    setenv("OCULARO_TRACE", ("file:" + path).c_str(), 1);
    const bool all =
        platform::TraceEnabled("ioctl") && platform::TraceEnabled("msg") && platform::TraceEnabled("msgbox");
    platform::WriteTraceLine("msgbox", "[Ocularo2] text");
    std::exit(all ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^$");
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  // regex_match must cover the whole line, so nothing may follow the text. The thread is "main"
  // because the child never names it.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"( *[0-9]+\.[0-9]{3} main +msgbox \[Ocularo2\] text)")))
      << lines[0];
  std::remove(path.c_str());
}

TEST(TraceFileDeathTest, AFileThatCannotBeWrittenLeavesTheTraceOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // The folder does not exist, so opening the file fails, and the system's reason for that is
    // part of the message expected below.
    setenv("OCULARO_TRACE", "msg,file:no/such/folder/trace.log", 1);
    platform::WriteTraceLine("msg", "still traced");
    std::exit(platform::TraceEnabled("msg") ? 0 : 1);
  };
  // The pattern spans all of standard error: the notice comes once, ahead of the first trace line,
  // and the line that could not go to the file follows it.
  EXPECT_EXIT(
      run(), ::testing::ExitedWithCode(0),
      "^ocularo: OCULARO_TRACE: cannot write no/such/folder/trace.log \\(No such file or directory\\); "
      "tracing to standard error\n +[0-9]+\\.[0-9]{3} main +msg still traced\n$");
}

}  // namespace
