// The platform's settings: the one line that refuses a value, and which values OCULARO_DECODERS
// takes (OCULARO_TRACE's are tested with the trace).

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/imaging/decoders.h"

namespace {

TEST(Settings, TheRefusalNamesTheVariableTheValueTheProblemAndTheForms) {
  EXPECT_EQ(platform::RefusedSettingLine("OCULARO_X", "a b", "unknown item \"b\"", "one or two"),
            "OCULARO_X=a b: unknown item \"b\"; expected one or two");
  // Control characters become \x and two hex digits, in the value and in the problem alike:
  // newline is \x0a and tab is \x09. That keeps the refusal on one line, while spaces and quotes
  // pass unchanged.
  EXPECT_EQ(platform::RefusedSettingLine("OCULARO_X", "a\nb\t", "unknown item \"a\nb\"", "a"),
            "OCULARO_X=a\\x0ab\\x09: unknown item \"a\\x0ab\"; expected a");
  EXPECT_EQ(
      platform::DecoderSettingForms(),
      std::string("a comma list of JPEG, BMP, GIF, PNG, TIFF or ICO (any case); empty: none; unset: JPEG"));
}

struct DecoderCase {
  const char* value;    // nullptr: unset
  const char* unknown;  // the name refused; nullptr: the value is taken
};

// GoogleTest calls this to show the parameter in its output. The unset case needs its own text
// because a null char pointer must not be streamed.
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << (c.value ? c.value : "(unset)"); }

class DecoderSetting : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderSetting, KnownNamesOnly) {
  const DecoderCase& c = GetParam();
  // Filled beforehand to show that an accepted value leaves the caller's string alone.
  std::string error = "untouched";
  EXPECT_EQ(platform::CheckDecoderSetting(c.value, &error), c.unknown == nullptr);
  if (c.unknown == nullptr) {
    EXPECT_EQ(error, "untouched");
  } else {
    // The unset case is an accepted one, so c.value is not null here.
    EXPECT_EQ(error, platform::RefusedSettingLine("OCULARO_DECODERS", c.value,
                                                  std::string("unknown decoder \"") + c.unknown + "\"",
                                                  platform::DecoderSettingForms()));
  }
}

// Spaces around names, empty items and letter case do not matter, so a lone comma is accepted.
// Names must match whole: JPEG2000 is refused although it begins with JPEG, and is reported
// without its spaces. A semicolon does not separate, so JPEG;PNG is one unknown name.
INSTANTIATE_TEST_SUITE_P(Values, DecoderSetting,
                         ::testing::Values(DecoderCase{nullptr, nullptr}, DecoderCase{"", nullptr},
                                           DecoderCase{"JPEG", nullptr}, DecoderCase{"jpeg", nullptr},
                                           DecoderCase{" png , ,BMP,gif,tiff,ICO", nullptr},
                                           DecoderCase{",", nullptr}, DecoderCase{"WEBP", "WEBP"},
                                           DecoderCase{"JPEG, JPEG2000 ,PNG", "JPEG2000"},
                                           DecoderCase{"JPEG;PNG", "JPEG;PNG"}, DecoderCase{"JPG", "JPG"}));

}  // namespace
