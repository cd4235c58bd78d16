// ocularo-check's command line: the defaults, the options' two forms, gets and sets in order, and
// the mistakes it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/options.h"
#include "tests/check/options_support.h"

namespace {

using check_test::Parse;

// With no arguments at all the parse still passes. A zero size index, width and rate stand for
// "not asked for", and the null file names mean that neither file was named.
TEST(Options, Defaults) {
  CheckOptions o;
  ASSERT_EQ(Parse({}, &o), CHECK_EXIT_PASSED);
  EXPECT_EQ(std::u16string(o.szDevice), u"CAM1:");
  EXPECT_STREQ(o.szDeviceText, "CAM1:");
  EXPECT_EQ(o.nFrames, 30u);
  EXPECT_EQ(o.dwSizeIndex, 0u);
  EXPECT_EQ(o.dwSizeWidth, 0u);
  EXPECT_EQ(o.dRate, 0.0);
  EXPECT_FALSE(o.fStats || o.fList || o.fHelp || o.fVersion);
  EXPECT_EQ(o.pszJson, nullptr);
  EXPECT_EQ(o.pszRecord, nullptr);
  EXPECT_EQ(o.nFeatureCommands, 0u);
}

TEST(Options, ValuesSeparateOrAfterAnEqualsSign) {
  CheckOptions o;
  ASSERT_EQ(Parse({"--device=CAM2:", "--size", "640x480", "--rate=7.5", "--frames", "5", "--stats", "--json",
                   "r.json", "--record=s.mjpeg", "--list"},
                  &o),
            CHECK_EXIT_PASSED);
  EXPECT_EQ(std::u16string(o.szDevice), u"CAM2:");
  EXPECT_EQ(o.dwSizeWidth, 640u);
  EXPECT_EQ(o.dwSizeHeight, 480u);
  // A size given as WIDTHxHEIGHT leaves the index at 0, which is how it is told from a size chosen
  // by number.
  EXPECT_EQ(o.dwSizeIndex, 0u);
  EXPECT_EQ(o.dRate, 7.5);
  EXPECT_EQ(o.nFrames, 5u);
  EXPECT_TRUE(o.fStats);
  EXPECT_TRUE(o.fList);
  EXPECT_STREQ(o.pszJson, "r.json");
  EXPECT_STREQ(o.pszRecord, "s.mjpeg");
  ASSERT_EQ(Parse({"--size=3"}, &o), CHECK_EXIT_PASSED);
  EXPECT_EQ(o.dwSizeIndex, 3u);
}

TEST(Options, GetsAndSetsInOrder) {
  CheckOptions o;
  // In --set=gain=-5 the first equals sign ends the option's name and the next one parts the
  // feature from its value.
  ASSERT_EQ(Parse({"--set", "Focus, Auto=0", "--get", "18", "--set=gain=-5"}, &o), CHECK_EXIT_PASSED);
  ASSERT_EQ(o.nFeatureCommands, 3u);
  // The name runs on into "=0" in the argument, so it is read by its length and not up to a
  // terminator.
  EXPECT_EQ(std::string(o.featureCommands[0].pszFeature, o.featureCommands[0].cchFeature), "Focus, Auto");
  EXPECT_TRUE(o.featureCommands[0].fSet);
  EXPECT_EQ(o.featureCommands[0].lValue, 0);
  EXPECT_EQ(std::string(o.featureCommands[1].pszFeature, o.featureCommands[1].cchFeature), "18");
  EXPECT_FALSE(o.featureCommands[1].fSet);
  EXPECT_EQ(std::string(o.featureCommands[2].pszFeature, o.featureCommands[2].cchFeature), "gain");
  EXPECT_EQ(o.featureCommands[2].lValue, -5);
}

// The refusals cover values out of range (65536 is one past 16 bits, 99999999999 past 32),
// trailing letters, missing or empty values, a device name outside ASCII and a value given to a
// plain switch.
TEST(Options, Mistakes) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"--bogus"},
      {"stray"},
      {"--frames", "1"},
      {"--frames", "100001"},
      {"--frames", "3x"},
      {"--frames"},
      {"--size", "0"},
      {"--size", "x480"},
      {"--size", "640x"},
      {"--size", "65536"},
      {"--rate", "0"},
      {"--rate", "-30"},
      {"--rate", "fast"},
      {"--device", ""},
      {"--device", "K\xC3\xA4M1:"},
      {"--set", "Brightness"},
      {"--set", "=5"},
      {"--set", "Gain=x"},
      {"--set", "Gain=99999999999"},
      {"--get", ""},
      {"--stats=yes"},
  };
  for (const std::vector<std::string>& args : mistakes) {
    CheckOptions o;
    EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(Options, AtMost32GetsAndSets) {
  std::vector<std::string> args;
  // Repeats of one feature are not merged: 32 gets of 18 fill the room, and the 33rd is a usage
  // error.
  for (int i = 0; i < 32; ++i) args.insert(args.end(), {"--get", "18"});
  CheckOptions o;
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_PASSED);
  args.insert(args.end(), {"--get", "18"});
  EXPECT_EQ(Parse(args, &o), CHECK_EXIT_USAGE);
}

}  // namespace
