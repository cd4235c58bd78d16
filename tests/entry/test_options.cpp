// The process's own options, read before anything starts.

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "entry/install.h"
#include "entry/options.h"
#include "platform/environment.h"

namespace {

// What HandleProcessOptions answered, and what it printed on each stream.
struct Answer {
  // No value means that the program goes on to start; a value is the code to exit with at once.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// Closing comes first: only a flush or close of a memory stream brings the buffer pointer and size
// up to date, which is why both are passed by address. The buffer then belongs to the caller and
// is released with free.
std::string Drain(FILE* f, char** buffer, size_t* size) {
  std::fclose(f);
  std::string text(*buffer, *size);
  std::free(*buffer);
  return text;
}

// Takes a copy of the arguments because argv points into its strings. The program name has to be
// inserted before those pointers are collected, as a later insertion could move the strings.
Answer Handle(std::vector<std::string> args) {
  args.insert(args.begin(), "ocularo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer, as main's does, but argc does not count it.
  argv.push_back(nullptr);
  char *out_buffer = nullptr, *err_buffer = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_buffer, &out_size);
  FILE* err = open_memstream(&err_buffer, &err_size);
  Answer answer;
  answer.exit_code = HandleProcessOptions(static_cast<int>(args.size()), argv.data(), out, err);
  answer.out = Drain(out, &out_buffer, &out_size);
  answer.err = Drain(err, &err_buffer, &err_size);
  return answer;
}

struct OptionCase {
  std::vector<std::string> args;
  std::optional<int> exit_code;
  enum Printed { kNothing, kUsage, kVersion, kRefusal } printed;
  std::string refused;  // the option the refusal names
};

// GoogleTest finds this by its name and argument type, and shows a failing case as the command
// line it stands for.
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << "ocularo";
  for (const std::string& arg : c.args) *os << ' ' << arg;
}

class ProcessOptions : public ::testing::TestWithParam<OptionCase> {};

// Both streams are compared in each branch, so text printed on the wrong one fails as well.
TEST_P(ProcessOptions, AnswerRefuseOrLeaveToTheProgram) {
  const OptionCase& c = GetParam();
  const Answer a = Handle(c.args);
  EXPECT_EQ(a.exit_code, c.exit_code);
  switch (c.printed) {
    case OptionCase::kNothing:
      EXPECT_EQ(a.out, "");
      EXPECT_EQ(a.err, "");
      break;
    case OptionCase::kUsage:
      EXPECT_EQ(a.out, UsageText());
      EXPECT_EQ(a.err, "");
      break;
    case OptionCase::kVersion:
      EXPECT_EQ(a.out, "ocularo " OCULARO_VERSION "\n");
      EXPECT_EQ(a.err, "");
      break;
    case OptionCase::kRefusal:
      EXPECT_EQ(a.out, "");
      EXPECT_EQ(a.err, "ocularo: unknown option \"" + c.refused + "\" (ocularo --help lists the options)\n");
      break;
  }
}

// Arguments are judged from left to right and the first deciding one wins: "--version -x" prints
// the version with code 0, while "-x --help" is refused with code 2. A lone "-", a negative number
// and what follows "--" are left to the program. Options must match whole and in case, hence the
// refusals of "--helpme" and "--Version".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProcessOptions,
    ::testing::Values(OptionCase{{}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"3"}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"-1"}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"abc"}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"-"}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"--", "2"}, std::nullopt, OptionCase::kNothing, ""},
                      OptionCase{{"--help"}, 0, OptionCase::kUsage, ""},
                      OptionCase{{"3", "--version"}, 0, OptionCase::kVersion, ""},
                      OptionCase{{"--version", "-x"}, 0, OptionCase::kVersion, ""},
                      OptionCase{{"-x", "--help"}, 2, OptionCase::kRefusal, "-x"},
                      OptionCase{{"-h"}, 2, OptionCase::kRefusal, "-h"},
                      OptionCase{{"2", "--helpme"}, 2, OptionCase::kRefusal, "--helpme"},
                      OptionCase{{"-platform", "offscreen"}, 2, OptionCase::kRefusal, "-platform"},
                      OptionCase{{"--Version"}, 2, OptionCase::kRefusal, "--Version"}));

// Continuation lines joined again: what the usage text says of each setting, unwrapped.
std::string Unwrapped(std::string text) {
  // Twenty spaces is the column where the descriptions begin: two of indent, then the name padded
  // to 18, as in "  OCULARO_TRACE     ".
  const std::string continuation = "\n" + std::string(20, ' ');
  // Each replacement removes one line break and adds none, so the search ends even though it
  // restarts from the beginning.
  for (size_t at; (at = text.find(continuation)) != std::string::npos;)
    text.replace(at, continuation.size(), " ");
  return text;
}

TEST(Usage, NamesTheArgumentEverySettingWithItsFormsAndTheExitCodes) {
  const std::string usage = UsageText();
  const std::string flat = Unwrapped(usage);
  EXPECT_NE(flat.find("Usage: ocularo [FRAME-SIZE]\n"), std::string::npos);
  // The forms are taken from the code's own text, so a form added there but left out of the usage
  // text fails here.
  EXPECT_NE(flat.find(std::string("  OCULARO_CAMERA    ") + kCameraSettingForms + "\n"), std::string::npos);
  EXPECT_NE(flat.find(std::string("  OCULARO_DECODERS  ") + platform::DecoderSettingForms() + "\n"),
            std::string::npos);
  EXPECT_NE(flat.find(std::string("  OCULARO_TRACE     ") + platform::TraceSettingForms() + "\n"),
            std::string::npos);
  // The spaces on both sides keep a code from matching inside a longer number, such as 2 within
  // 20.
  for (const char* code : {" 0 ", " 2 ", " 16 "}) EXPECT_NE(flat.find(code), std::string::npos) << code;
  size_t start = 0;
  // Measures the text as printed, not the unwrapped copy. end - start leaves out the line break,
  // so a line may hold 94 bytes before it. After the last break start is one past it, which equals
  // the size only if nothing follows.
  for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 94u) << usage.substr(start, end - start);
  }
  EXPECT_EQ(start, usage.size()) << "the text ends with a line break";
}

}  // namespace
