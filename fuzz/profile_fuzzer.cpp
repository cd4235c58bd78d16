// Fuzz target: arbitrary text as a simulated camera's profile. A profile is either refused
// with one line that names its source, or accepted within the limits PROFILES.md gives.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "drivers/simcam/profile.h"

namespace {

// Passes each input to ParseProfile as fuzz.json in the folder /profiles and tests both outcomes:
// CheckLimits inspects an accepted profile, and a refusal has its message checked. A broken rule
// ends in Fail, whose abort libFuzzer reports as a crash along with the input.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "profile fuzzer: %s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckLimits(const simcam::Profile& p) {
  if (p.quality < 1 || p.quality > 100) Fail("quality out of range", std::to_string(p.quality));
  if (p.buffers < 1 || p.buffers > 16) Fail("buffers out of range", std::to_string(p.buffers));
  if (p.mains_hz != 50 && p.mains_hz != 60) Fail("mains_hz out of range", std::to_string(p.mains_hz));
  // A relative name such as recording.mjpeg must come back as an absolute path; an empty replay
  // passes.
  if (!p.replay.empty() && p.replay[0] != '/') Fail("replay not under the profile's folder", p.replay);
  std::set<std::pair<uint16_t, uint16_t>> selectors;
  for (const simcam::FormatDef& f : p.formats) {
    // insert reports false for a pair already in the set, so two formats may share a frame index
    // if their format indexes differ.
    if (!selectors.insert({f.format_index, f.frame_index}).second) Fail("a frame index given twice", p.name);
    if (f.width < 1 || f.width > 8192 || f.height < 1 || f.height > 8192) Fail("format size", p.name);
    if (f.intervals.size() > 10) Fail("more than ten intervals", p.name);
    if (f.reply_length > 4096) Fail("format reply length", p.name);
  }
  for (const simcam::StillDef& s : p.stills) {
    if (s.width < 1 || s.width > 8192 || s.height < 1 || s.height > 8192) Fail("still size", p.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  simcam::Profile profile;
  std::string error;
  if (simcam::ParseProfile(text, "fuzz.json", "/profiles", &profile, &error)) {
    CheckLimits(profile);
  } else {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (error.rfind("profile fuzz.json: ", 0) != 0) Fail("a refusal without its source", error);
    if (error.find('\n') != std::string::npos) Fail("a refusal of more than one line", error);
  }
  return 0;
}
