/*
 * Builds a camera profile from JSON text, starting from a built-in default that the text overrides
 * key by key. ParseProfile parses the text, reads the top-level values itself and hands each list
 * to its own Read function; all of them share one Reader, which checks types and ranges and holds
 * the first error. Each check returns false on failure and the callers pass that straight up, so
 * reading stops at the first problem. The caller's profile is assigned only after everything has
 * passed. Matches, used once a profile is in force, tells whether a fault applies to a frame
 * number.
 */
#include "drivers/simcam/profile.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "drivers/kit/wire.h"
#include "platform/diagnostics.h"

namespace simcam {

namespace wire = kit::wire;

namespace {

// Whether a fault given frames and every hits frame (neither: every frame).
bool Hits(const std::vector<uint64_t>& frames, uint64_t every, uint64_t frame) {
  // A fault with an empty frames list and no every hits each frame, so "frames": [] in a profile
  // means the same as leaving the key out.
  if (frames.empty() && every == 0) return true;
  // Frame numbers start at 0 and every counts from 1: every 30 hits frames 29, 59 and 89. The
  // frames list adds to these, so a frame is hit when either rule names it.
  if (every != 0 && (frame + 1) % every == 0) return true;
  return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

}  // namespace

bool FrameFault::Matches(uint64_t frame) const { return Hits(frames, every, frame); }
bool FactFault::Matches(uint64_t frame) const { return Hits(frames, every, frame); }

// The camera described when a profile says nothing else. ParseProfile starts from this value, so a
// change here also changes each profile that leaves the matching key out.
Profile DefaultProfile() {
  Profile p;
  // Times between frames in 100-ns units: 333333 is about 30 frames a second, 2000000 is 5.
  const std::vector<uint32_t> all = {333333, 400000, 500000, 666666, 1000000, 2000000};
  struct Size {
    uint32_t w, h;
    std::vector<uint32_t> intervals;
  };
  const Size sizes[] = {
      {160, 120, all},
      {176, 144, all},
      {320, 240, all},
      {352, 288, {333333, 400000, 500000, 666666, 1000000}},
      {640, 480, {333333, 500000, 666666, 1000000}},
      {1280, 720, {333333, 666666, 1000000}},
      {1920, 1080, {333333, 666666}},
  };
  uint16_t index = 1;
  for (const Size& s : sizes) {
    FormatDef f;
    // Indexes run from 1 in table order, so a size inserted in the middle renumbers those after
    // it.
    f.frame_index = index++;
    f.width = s.w;
    f.height = s.h;
    f.intervals = s.intervals;
    p.formats.push_back(f);
  }
  p.stills = {{640, 480, {}}, {1280, 720, {}}, {1920, 1080, {}}, {320, 240, {}}};
  // The rows fill FeatureDef by position, so they depend on the order of its members.
  p.features = {
      {kAutoExposureMode, 0, 1, 8, 1},
      {kExposureTime, 0, 1, 5000, 200},
      {kFocus, 0, 0, 250, 30},
      {kZoom, 0, 100, 400, 100},
      {kPanTilt, 0, -36000, 36000, 0},
      {kFocusAuto, 0, 0, 1, 1},
      {kPrivacy, 0, 0, 1, 0},
      {kBrightness, 0, -64, 64, 0},
      {kContrast, 0, 0, 95, 32},
      {kHue, 0, -2000, 2000, 0},
      {kSaturation, 0, 0, 100, 64},
      {kSharpness, 0, 1, 7, 3},
      {kGamma, 0, 100, 300, 100},
      {kWhiteBalanceTemp, 0, 2800, 6500, 4600},
      {kBacklightCompensation, 0, 0, 2, 1},
      {kGain, 0, 0, 255, 0},
      {kPowerLineFrequency, 0, 0, 2, 1},
      {kWhiteBalanceTempAuto, 0, 0, 1, 0},
  };
  return p;
}

namespace {

// Text from the file goes into the one-line error made printable (platform/diagnostics.h).
using platform::Printable;

using nlohmann::json;

// Reads one profile, remembering the first problem only.
class Reader {
 public:
  // error may be null: the checks then still return false, but no text is written. When it is set,
  // it must outlive the reader, which keeps the pointer.
  Reader(std::string source, std::string* error) : source_(std::move(source)), error_(error) {}

  bool ok() const { return ok_; }

  // Builds the place named in an error, such as "formats[0].width"; at the top level the path is
  // empty and the key stands alone, as in "quality".
  static std::string Join(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
  }

  // The line carries strings of the file (and its name) as they are: it is made printable as a
  // whole, once.
  bool Fail(const std::string& path, const std::string& what) {
    // Later failures leave the text alone, so the message names the first problem found. The
    // result is false each time, which lets a caller report and leave with one return statement. A
    // bad width in the first format reads "profile cam.json: formats[0].width: expected a number"
    // when the source is cam.json.
    if (ok_ && error_ != nullptr)
      *error_ = Printable("profile " + source_ + ": " + (path.empty() ? "" : path + ": ") + what);
    ok_ = false;
    return false;
  }

  bool Object(const json& j, const std::string& path) {
    if (!j.is_object()) return Fail(path, "expected an object");
    return true;
  }

  bool Array(const json& j, const std::string& path) {
    if (!j.is_array()) return Fail(path, "expected an array");
    return true;
  }

  // Every key of the object must be one of the known ones.
  bool Keys(const json& j, const std::string& path, std::initializer_list<const char*> known) {
    // Object must have accepted j first, because it.key() throws on the elements of an array.
    // Refusing unknown keys turns a misspelt name into an error instead of a silently kept
    // default. A new key therefore has to be added to the caller's list as well as read.
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool found = false;
      for (const char* k : known) found = found || it.key() == k;
      if (!found) return Fail(path, "unknown key \"" + it.key() + "\"");
    }
    return true;
  }

  // A whole number in [lo, hi].
  bool Number(const json& j, const std::string& path, int64_t lo, int64_t hi, int64_t* out) {
    if (!j.is_number()) return Fail(path, "expected a number");
    // A number written with a fraction or an exponent is held as floating point, so 30.0 is
    // refused even though its value is whole.
    if (!j.is_number_integer()) return Fail(path, "expected a whole number");
    int64_t v = 0;
    // The JSON library holds non-negative integers as unsigned. One above the int64_t maximum
    // would turn negative in the cast and could then slip into a range that allows negative
    // values, so it is reported as out of range before the cast.
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Range(path, lo, hi);
      v = static_cast<int64_t>(u);
    } else {
      v = j.get<int64_t>();
    }
    if (v < lo || v > hi) return Range(path, lo, hi);
    *out = v;
    return true;
  }

  // Reads a number into *out and leaves *out alone when an optional key is absent, so whatever the
  // caller put there beforehand is the default. The cast to T is unchecked: lo and hi must lie
  // within T's range.
  template <typename T>
  bool Field(const json& obj, const char* key, const std::string& path, int64_t lo, int64_t hi, T* out,
             bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (required) return Fail(path, "missing \"" + std::string(key) + "\"");
      return true;
    }
    int64_t v = 0;
    if (!Number(*it, Join(path, key), lo, hi, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }

  // Like Field for a key that may be absent, but the absence stays visible: a given 0 sets the
  // optional to 0, while a missing key leaves it as it was.
  template <typename T>
  bool Optional(const json& obj, const char* key, const std::string& path, int64_t lo, int64_t hi,
                std::optional<T>* out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    int64_t v = 0;
    if (!Number(*it, Join(path, key), lo, hi, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }

  // An absent key counts as success and keeps the old value. Only true and false are accepted, so
  // 0 and 1 are errors.
  bool Bool(const json& obj, const char* key, const std::string& path, bool* out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_boolean()) return Fail(Join(path, key), "expected true or false");
    *out = it->get<bool>();
    return true;
  }

  // Absence is no error here either, so a caller that needs the key has to look for it first, as
  // ReadFaultKind does.
  bool String(const json& obj, const char* key, const std::string& path, std::string* out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_string()) return Fail(Join(path, key), "expected a string");
    *out = it->get<std::string>();
    return true;
  }

 private:
  bool Range(const std::string& path, int64_t lo, int64_t hi) {
    return Fail(path, "out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
  }

  std::string source_;
  std::string* error_;
  bool ok_ = true;
};

// Held as int64_t, like the two limits below, to serve as bounds for Number, which compares in 64
// bits.
constexpr int64_t kU32 = 0xFFFFFFFFll;
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
// Largest width or height a profile can give. FrameCapacity for 8192 by 8192 comes to 128 MiB plus
// its headroom.
constexpr uint32_t kMaxSide = 8192;

bool ReadFormats(Reader& r, const json& list, std::vector<FormatDef>* out) {
  if (!r.Array(list, "formats")) return false;
  // The list replaces the default formats instead of adding to them, and an empty list leaves
  // none.
  out->clear();
  std::set<uint32_t> selectors;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = "formats[" + std::to_string(i) + "]";
    const json& j = list[i];
    if (!r.Object(j, path)) return false;
    if (!r.Keys(j, path,
                {"width", "height", "intervals", "type", "format_index", "frame_index", "claimed_intervals",
                 "reply_length", "sent_width", "sent_height", "real_interval"}))
      return false;
    FormatDef f;
    if (!r.Field(j, "width", path, 1, kMaxSide, &f.width, true)) return false;
    if (!r.Field(j, "height", path, 1, kMaxSide, &f.height, true)) return false;
    if (!r.Field(j, "type", path, 0, 0xFFFF, &f.type, false)) return false;
    if (!r.Field(j, "format_index", path, 1, 0xFFFF, &f.format_index, false)) return false;
    // A format without a frame_index gets one more than the highest used so far under the same
    // format_index, or 1 for the first. After entries with 1 and 5 the next is 6. This needs
    // format_index to be read already, and the value has to be in place before Field reads
    // frame_index, which overwrites it only when the key is there.
    uint16_t next = 1;
    for (const FormatDef& g : *out) {
      if (g.format_index == f.format_index)
        next = std::max<uint16_t>(next, static_cast<uint16_t>(g.frame_index + 1));
    }
    f.frame_index = next;
    if (!r.Field(j, "frame_index", path, 1, 0xFFFF, &f.frame_index, false)) return false;
    // The claimed count is not compared with the intervals listed, so a profile can make the two
    // disagree.
    if (!r.Optional(j, "claimed_intervals", path, 0, kU32, &f.claimed_intervals)) return false;
    if (!r.Field(j, "reply_length", path, 0, 4096, &f.reply_length, false)) return false;
    if (!r.Optional(j, "sent_width", path, 1, kMaxSide, &f.sent_width)) return false;
    if (!r.Optional(j, "sent_height", path, 1, kMaxSide, &f.sent_height)) return false;
    if (!r.Optional(j, "real_interval", path, 1, kU32 - 1, &f.real_interval)) return false;
    auto it = j.find("intervals");
    if (it == j.end()) return r.Fail(path, "missing \"intervals\"");
    if (!r.Array(*it, path + ".intervals")) return false;
    for (size_t k = 0; k < it->size(); ++k) {
      int64_t v = 0;
      // Zero is refused as an interval; FrameSource::LastFrameDue divides by the one it is given.
      if (!r.Number((*it)[k], path + ".intervals[" + std::to_string(k) + "]", 1, kU32 - 1, &v)) return false;
      f.intervals.push_back(static_cast<uint32_t>(v));
    }
    // The 10 in the message is written out by hand and has to follow wire::kMaxIntervals if that
    // changes.
    if (f.intervals.size() > wire::kMaxIntervals)
      return r.Fail(path + ".intervals", "more than 10 intervals");
    // The selector is made of both indexes, so the same frame_index may appear under two different
    // formats, but a pair may appear only once. The check waits until here because frame_index may
    // have been filled in or read just above.
    if (!selectors.insert(wire::Selector(f.format_index, f.frame_index)).second) {
      return r.Fail(path, "frame index " + std::to_string(f.frame_index) + " of format " +
                              std::to_string(f.format_index) + " given twice");
    }
    out->push_back(std::move(f));
  }
  return true;
}

// Replaces the default stills in the manner of ReadFormats. Stills carry no index and are not
// compared with each other, so the same size may be listed twice.
bool ReadStills(Reader& r, const json& list, std::vector<StillDef>* out) {
  if (!r.Array(list, "stills")) return false;
  out->clear();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = "stills[" + std::to_string(i) + "]";
    const json& j = list[i];
    if (!r.Object(j, path) || !r.Keys(j, path, {"width", "height", "size", "sent_width", "sent_height"}))
      return false;
    StillDef s;
    if (!r.Field(j, "width", path, 1, kMaxSide, &s.width, true)) return false;
    if (!r.Field(j, "height", path, 1, kMaxSide, &s.height, true)) return false;
    // Left unset when absent, so that a size given as 0 can be told from no size at all.
    if (!r.Optional(j, "size", path, 0, kU32, &s.size)) return false;
    if (!r.Optional(j, "sent_width", path, 1, kMaxSide, &s.sent_width)) return false;
    if (!r.Optional(j, "sent_height", path, 1, kMaxSide, &s.sent_height)) return false;
    out->push_back(s);
  }
  return true;
}

// The control's flags for the longer feature list.
bool ReadDetailFlags(Reader& r, const json& j, const std::string& path, FeatureDef* f) {
  // The chain stops at the first value that is not a boolean, and absent keys leave their flags as
  // they were.
  return r.Bool(j, "inactive", path, &f->inactive) && r.Bool(j, "automatic", path, &f->automatic) &&
         r.Bool(j, "read_only", path, &f->read_only) && r.Bool(j, "write_only", path, &f->write_only) &&
         r.Bool(j, "disabled", path, &f->disabled) && r.Bool(j, "grabbed", path, &f->grabbed);
}

// The menu's items: values of the range, each once.
bool ReadMenu(Reader& r, const json& j, const std::string& path, FeatureDef* f) {
  auto it = j.find("menu");
  if (it == j.end()) return true;
  const std::string menu = path + ".menu";
  if (!r.Array(*it, menu)) return false;
  // An empty menu vector stands for a feature without a menu in ReadFeatures, so an empty list in
  // the profile could not be told from a missing one.
  if (it->empty()) return r.Fail(menu, "a menu needs an item");
  for (size_t k = 0; k < it->size(); ++k) {
    int64_t v = 0;
    const std::string item = menu + "[" + std::to_string(k) + "]";
    // min and max must be final before this runs, since they bound each item. They are 32-bit
    // values, which also makes the cast below lossless.
    if (!r.Number((*it)[k], item, f->min, f->max, &v)) return false;
    if (std::find(f->menu.begin(), f->menu.end(), v) != f->menu.end()) return r.Fail(item, "given twice");
    f->menu.push_back(static_cast<int32_t>(v));
  }
  return true;
}

bool ReadFeatures(Reader& r, const json& list, std::vector<FeatureDef>* out) {
  if (!r.Array(list, "features")) return false;
  out->clear();
  std::set<uint32_t> ids;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = "features[" + std::to_string(i) + "]";
    const json& j = list[i];
    if (!r.Object(j, path) ||
        !r.Keys(j, path,
                {"id", "min", "max", "default", "flags", "error", "step", "ignore_sets", "inactive",
                 "automatic", "read_only", "write_only", "disabled", "grabbed", "menu"}))
      return false;
    FeatureDef f;
    if (!r.Field(j, "id", path, 0, kU32, &f.id, true)) return false;
    // Read before "error", which adds its bit to these flags; the other way round, this value
    // would overwrite the bit.
    if (!r.Field(j, "flags", path, 0, kU32, &f.flags, false)) return false;
    std::optional<uint32_t> error;
    if (!r.Optional(j, "error", path, 0, kU32, &error)) return false;
    // A feature in error carries its error code in min. The cast keeps the 32 bits, so 0xFFFFFFFF
    // is stored as -1. The key "min" is then no longer required, but if given it still replaces
    // the code; "max" stays required.
    if (error) {
      f.flags |= wire::kFeatureInError;
      f.min = static_cast<int32_t>(*error);
    }
    if (!r.Field(j, "min", path, kI32Min, kI32Max, &f.min, !error)) return false;
    if (!r.Field(j, "max", path, kI32Min, kI32Max, &f.max, true)) return false;
    // The bit can come from "error" or directly from "flags". Either way min need not be a real
    // bound, so the range checks are skipped, and a "menu" key is accepted but not read.
    const bool in_error = (f.flags & wire::kFeatureInError) != 0;
    if (!in_error && f.min > f.max) return r.Fail(path, "min is above max");
    if (!in_error && !ReadMenu(r, j, path, &f)) return false;
    // The default before the key is read: 0 for a feature in error, the first menu item if there
    // is a menu, else min. With min 0, max 3 and menu [2, 1] it is 2, where min would fail the
    // menu check below.
    f.def = in_error ? 0 : f.menu.empty() ? f.min : f.menu[0];
    if (!r.Field(j, "default", path, kI32Min, kI32Max, &f.def, false)) return false;
    if (!in_error && (f.def < f.min || f.def > f.max)) return r.Fail(path + ".default", "outside min to max");
    if (!f.menu.empty() && std::find(f.menu.begin(), f.menu.end(), f.def) == f.menu.end())
      return r.Fail(path + ".default", "not one of the menu's items");
    // Starts at 1 because ValueAfterSet divides by the step and takes 0 or less to mean that there
    // is no grid.
    if (!r.Field(j, "step", path, 1, kI32Max, &f.step, false)) return false;
    if (!r.Bool(j, "ignore_sets", path, &f.ignore_sets)) return false;
    if (!ReadDetailFlags(r, j, path, &f)) return false;
    // Ids identify features, so a second entry with the same id fails the profile instead of
    // replacing the first.
    if (!ids.insert(f.id).second) return r.Fail(path, "feature id " + std::to_string(f.id) + " given twice");
    out->push_back(f);
  }
  return true;
}

// Reads faults to be raised on requests, each named by text or by number. Unlike the lists above
// it appends to *out without clearing it.
bool ReadRequestFaults(Reader& r, const json& list, std::vector<RequestFault>* out) {
  if (!r.Array(list, "request_faults")) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = "request_faults[" + std::to_string(i) + "]";
    const json& j = list[i];
    if (!r.Object(j, path) || !r.Keys(j, path, {"request", "error", "call", "from", "delay_ms"}))
      return false;
    RequestFault f;
    auto it = j.find("request");
    if (it == j.end()) return r.Fail(path, "missing \"request\"");
    if (it->is_string()) {
      // A result of 0 is taken as an unknown name. A request given as a number skips this test, so
      // codes without a name, 0 included, can be used too.
      f.code = wire::RequestCode(it->get<std::string>().c_str());
      if (f.code == 0) return r.Fail(path + ".request", "unknown request \"" + it->get<std::string>() + "\"");
    } else {
      int64_t v = 0;
      if (!r.Number(*it, path + ".request", 0, kU32, &v)) return false;
      f.code = static_cast<uint32_t>(v);
    }
    if (!r.Field(j, "error", path, 0, kU32, &f.error, false)) return false;
    // Both keys start at 1, which leaves 0 to mean not given; the test that they exclude each
    // other relies on that. A fault with neither is accepted.
    if (!r.Field(j, "call", path, 1, std::numeric_limits<int64_t>::max(), &f.call, false)) return false;
    if (!r.Field(j, "from", path, 1, std::numeric_limits<int64_t>::max(), &f.from, false)) return false;
    if (!r.Field(j, "delay_ms", path, 0, 600000, &f.delay_ms, false)) return false;
    if (f.call != 0 && f.from != 0) return r.Fail(path, "\"call\" and \"from\" exclude each other");
    // Error and delay may be given together, but a fault with neither would do nothing. An
    // explicit 0 counts as not given.
    if (f.error == 0 && f.delay_ms == 0) return r.Fail(path, "needs \"error\" or \"delay_ms\"");
    out->push_back(f);
  }
  return true;
}

// A kind of frame_faults[i]: one of the frame's bytes (*frame) or one of its facts (*fact).
bool ReadFaultKind(Reader& r, const json& j, const std::string& path, FrameFaultKind* frame,
                   std::optional<FactFaultKind>* fact) {
  // A new kind needs a row in one of these two tables and its name in the message at the end,
  // which is written out separately.
  static const std::pair<const char*, FrameFaultKind> kKinds[] = {
      {"damaged", FrameFaultKind::kDamaged},      {"empty", FrameFaultKind::kEmpty},
      {"oversized", FrameFaultKind::kOversized},  {"truncated", FrameFaultKind::kTruncated},
      {"bad_header", FrameFaultKind::kBadHeader}, {"first_segment", FrameFaultKind::kFirstSegment},
  };
  static const std::pair<const char*, FactFaultKind> kFactKinds[] = {
      {"sequence_gap", FactFaultKind::kSequenceGap},
      {"sequence_repeat", FactFaultKind::kSequenceRepeat},
      {"timestamp_back", FactFaultKind::kTimestampBack},
      {"timestamp_repeat", FactFaultKind::kTimestampRepeat},
      {"jitter", FactFaultKind::kJitter},
  };
  std::string kind;
  // Tested here because String treats a missing key as success, which would end in a complaint
  // about an unknown kind "".
  if (j.find("kind") == j.end()) return r.Fail(path, "missing \"kind\"");
  if (!r.String(j, "kind", path, &kind)) return false;
  for (const auto& k : kKinds) {
    if (kind == k.first) {
      *frame = k.second;
      return true;
    }
  }
  for (const auto& k : kFactKinds) {
    if (kind == k.first) {
      *fact = k.second;
      return true;
    }
  }
  return r.Fail(path + ".kind",
                "unknown kind \"" + kind +
                    "\" (damaged, empty, oversized, truncated, bad_header, first_segment, "
                    "sequence_gap, sequence_repeat, timestamp_back, timestamp_repeat, jitter)");
}

// frame_faults: the faults in a frame's bytes into *out, those in its facts into *facts.
bool ReadFrameFaults(Reader& r, const json& list, std::vector<FrameFault>* out,
                     std::vector<FactFault>* facts) {
  if (!r.Array(list, "frame_faults")) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = "frame_faults[" + std::to_string(i) + "]";
    const json& j = list[i];
    if (!r.Object(j, path) || !r.Keys(j, path, {"kind", "frames", "every", "length"})) return false;
    // Collects the fields for both sorts of fault, since the kind decides only at the end which
    // list the entry joins. For a fact fault its kind member is not used.
    FrameFault f;
    std::optional<FactFaultKind> fact;
    if (!ReadFaultKind(r, j, path, &f.kind, &fact)) return false;
    auto it = j.find("frames");
    if (it != j.end()) {
      if (!r.Array(*it, path + ".frames")) return false;
      for (size_t k = 0; k < it->size(); ++k) {
        int64_t v = 0;
        if (!r.Number((*it)[k], path + ".frames[" + std::to_string(k) + "]", 0,
                      std::numeric_limits<int64_t>::max(), &v))
          return false;
        f.frames.push_back(static_cast<uint64_t>(v));
      }
    }
    // Zero is refused when written out, because Hits reads 0 as no every given.
    if (!r.Field(j, "every", path, 1, std::numeric_limits<int64_t>::max(), &f.every, false)) return false;
    // The length of a first segment goes into a 16-bit field that counts its own two bytes, hence
    // 2 to 65535. The lower bound also keeps the subtraction of 2 in FirstSegment from wrapping.
    // Other kinds take any 32-bit length.
    const bool segment = !fact && f.kind == FrameFaultKind::kFirstSegment;
    if (!r.Optional(j, "length", path, segment ? 2 : 0, segment ? 0xFFFF : kU32, &f.length)) return false;
    if (fact) {
      // The frames are moved out of f, which is not used again in this round of the loop.
      facts->push_back(FactFault{*fact, std::move(f.frames), f.every, f.length});
    } else {
      out->push_back(std::move(f));
    }
  }
  return true;
}

}  // namespace

bool ParseProfile(const std::string& text, const std::string& source, const std::string& base_dir,
                  Profile* profile, std::string* error) {
  Reader r(source, error);
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {  // a parse error, or a number out of range ("1e400")
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    size_t tag = what.find("] ");
    if (tag != std::string::npos) what = what.substr(tag + 2);
    return r.Fail("", "not valid JSON: " + what);
  }
  if (!root.is_object()) return r.Fail("", "expected an object at the top");
  if (!r.Keys(root, "",
              {"name", "open_error", "quality", "restart_interval", "mains_hz", "free_run", "buffers",
               "still_ms", "motion_ms", "replay", "still_formats_reply_length", "feature_details",
               "frame_facts", "formats", "stills", "features", "request_faults", "frame_faults"}))
    return false;

  // Work goes on in a local copy, so a failure further down leaves *profile as the caller had it.
  // Keys that are absent keep the defaults; a formats, stills or features list that is present
  // replaces the default one as a whole.
  Profile p = DefaultProfile();
  // Without a "name" key the profile is called after its source.
  p.name = source;
  if (!r.String(root, "name", "", &p.name)) return false;
  if (!r.Field(root, "open_error", "", 0, kU32, &p.open_error, false)) return false;
  if (!r.Field(root, "quality", "", 1, 100, &p.quality, false)) return false;
  if (!r.Field(root, "restart_interval", "", 0, 0xFFFF, &p.restart_interval, false)) return false;
  if (!r.Field(root, "mains_hz", "", 50, 60, &p.mains_hz, false)) return false;
  // The range check above lets 51 to 59 through, so the two allowed values are tested by
  // themselves.
  if (p.mains_hz != 50 && p.mains_hz != 60) return r.Fail("mains_hz", "expected 50 or 60");
  if (!r.Bool(root, "free_run", "", &p.free_run)) return false;
  if (!r.Field(root, "buffers", "", 1, 16, &p.buffers, false)) return false;
  if (!r.Field(root, "still_ms", "", 0, 3600000, &p.still_ms, false)) return false;
  if (!r.Field(root, "motion_ms", "", 0, 3600000, &p.motion_ms, false)) return false;
  // An empty p.replay means no recording further down, so a key given as "" is refused instead of
  // being taken for absent.
  if (auto it = root.find("replay"); it != root.end()) {
    if (!r.String(root, "replay", "", &p.replay)) return false;
    if (p.replay.empty()) return r.Fail("replay", "expected a file name");
  }
  if (!r.Optional(root, "still_formats_reply_length", "", 0, 15 * 68, &p.still_formats_reply_length))
    return false;
  if (!r.Bool(root, "feature_details", "", &p.feature_details)) return false;
  if (!r.Bool(root, "frame_facts", "", &p.frame_facts)) return false;
  // A relative name is taken from base_dir: "a.mjpeg" with base_dir "/cams" becomes
  // "/cams/a.mjpeg". Absolute names, and names read with no base_dir, stay as written.
  if (!p.replay.empty() && p.replay[0] != '/' && !base_dir.empty()) p.replay = base_dir + "/" + p.replay;

  if (auto it = root.find("formats"); it != root.end()) {
    // Depends on replay having been read already. The two keys exclude each other wherever they
    // stand in the text, because the order of reading is fixed here.
    if (!p.replay.empty()) return r.Fail("formats", "a replay profile takes its format from the recording");
    if (!ReadFormats(r, *it, &p.formats)) return false;
  }
  if (auto it = root.find("stills"); it != root.end() && !ReadStills(r, *it, &p.stills)) return false;
  if (auto it = root.find("features"); it != root.end() && !ReadFeatures(r, *it, &p.features)) return false;
  if (auto it = root.find("request_faults");
      it != root.end() && !ReadRequestFaults(r, *it, &p.request_faults))
    return false;
  // One list in the profile feeds two in the result: faults in a frame's bytes and faults in its
  // facts. Each keeps the order of the text, but the order between the two sorts is lost.
  if (auto it = root.find("frame_faults");
      it != root.end() && !ReadFrameFaults(r, *it, &p.frame_faults, &p.fact_faults))
    return false;
  *profile = std::move(p);
  return true;
}

}  // namespace simcam
