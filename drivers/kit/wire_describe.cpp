#include "drivers/kit/wire_describe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/kit/wire.h"

namespace kit::wire {
namespace {

// The camera's own names for the feature ids it may report (its control numbers).
constexpr const char* kFeatureNames[] = {
    "Unsupported",
    "Scanning Mode",
    "Auto-Exposure Mode",
    "Auto-Exposure Priority",
    "Exposure Time (Abs)",
    "Exposure Time (Rel)",
    "Focus (Abs)",
    "Focus (Rel)",
    "Iris (Abs)",
    "Iris (Rel)",
    "Zoom (Abs)",
    "Zoom (Rel)",
    "PanTilt (Abs)",
    "PanTilt (Rel)",
    "Roll (Abs)",
    "Roll (Rel)",
    "Focus, Auto",
    "Privacy",
    "Brightness",
    "Contrast",
    "Hue",
    "Saturation",
    "Sharpness",
    "Gamma",
    "White Balance Temp",
    "White Balance Component",
    "Backlight Compensation",
    "Gain",
    "Power Line Frequency",
    "Hue-Auto",
    "White Balance Temp-Auto",
    "White Balance Component-Auto",
    "Digital Multiplier",
    "Digital Multiplier Limit",
    "Analog Video Standard",
    "Analog Video Lock Status",
};

using Features = std::vector<FeatureRange>;

std::string Printf(const char* format, auto... args) {
  char text[128];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Copies a record of type T out of size bytes at data; false when they are too few.
template <typename T>
bool Read(const void* data, DWORD size, T* record) {
  if (data == nullptr || size < sizeof(T)) return false;
  std::memcpy(record, data, sizeof(T));
  return true;
}

// "1 feature", "18 features".
std::string Count(size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string TooShort(DWORD size, size_t wanted) {
  return Printf("%u bytes, %zu expected", static_cast<unsigned>(size), wanted);
}

// ", size field 11" when a record's own size field is not its size.
std::string SizeField(uint32_t field, size_t size) {
  return field == size ? std::string() : Printf(", size field %u", static_cast<unsigned>(field));
}

// "18 Brightness" (the id alone when the camera has no name for it).
std::string IdAndName(uint32_t id) {
  const char* name = FeatureName(id);
  return std::to_string(id) + (*name != '\0' ? std::string(" ") + name : std::string());
}

std::string Feature(uint32_t id) { return "feature " + IdAndName(id); }

// " of 0..255" when the camera has the feature.
std::string Range(uint32_t id, const Features& features) {
  for (const FeatureRange& f : features) {
    if (f.id == id) return Printf(" of %d..%d", static_cast<int>(f.min), static_cast<int>(f.max));
  }
  return std::string();
}

std::string Selector(uint32_t selector) {
  return Printf("format %u, frame %u", static_cast<unsigned>(selector & 0xFFFF),
                static_cast<unsigned>(selector >> 16));
}

std::string Interval(uint32_t interval) {
  if (interval == kAnyInterval) return "interval any";
  if (interval == 0) return "interval 0";
  return Printf("interval %u (%.2f fps)", static_cast<unsigned>(interval), 1e7 / interval);
}

std::string Address(uint32_t address) {
  return address == 0 ? "none" : Printf("0x%08x", static_cast<unsigned>(address));
}

// ---- requests ---------------------------------------------------------------------------------

std::string GetFeatureInput(const void* in, DWORD in_size) {
  uint32_t id = 0;
  return Read(in, in_size, &id) ? Feature(id) : TooShort(in_size, sizeof id);
}

std::string SetFeatureInput(const void* in, DWORD in_size, const Features& features) {
  FeatureSetRequest r{};
  if (!Read(in, in_size, &r)) return TooShort(in_size, sizeof r);
  return Feature(r.dwFeature) + Printf(", value %d", static_cast<int>(r.lValue)) +
         Range(r.dwFeature, features) + SizeField(r.dwSize, sizeof r);
}

std::string FormatInput(const void* in, DWORD in_size) {
  FormatRequest r{};
  if (!Read(in, in_size, &r)) return TooShort(in_size, sizeof r);
  return Selector(r.dwSelector) + SizeField(r.dwSize, sizeof r);
}

std::string StartInput(const void* in, DWORD in_size) {
  StreamStartRequest r{};
  if (!Read(in, in_size, &r)) return TooShort(in_size, sizeof r);
  return Selector(r.dwSelector) + ", " + Interval(r.dwInterval) + SizeField(r.dwSize, sizeof r);
}

std::string NextFrameInput(const void* in, DWORD in_size) {
  FrameRequest r{};
  if (!Read(in, in_size, &r)) return TooShort(in_size, sizeof r);
  const std::string timeout =
      r.dwTimeout == INFINITE ? "no timeout" : Printf("timeout %u ms", static_cast<unsigned>(r.dwTimeout));
  return Printf("flags %u, ", static_cast<unsigned>(r.dwFlags)) + timeout + ", hand back " +
         Address(r.dwBuffer) + SizeField(r.dwSize, sizeof r);
}

std::string StillFormatsInput(const void* in, DWORD in_size) {
  uint32_t value = 0;
  if (!Read(in, in_size, &value)) return TooShort(in_size, sizeof value);
  return value == 1 ? std::string() : Printf("value %u", static_cast<unsigned>(value));
}

// ---- replies ----------------------------------------------------------------------------------

std::string FeatureListReply(const uint8_t* out, DWORD returned) {
  uint32_t count = 0;
  if (!Read(out, returned, &count)) return std::string();  // the size query
  const size_t fit = (returned - kFeatureListHead) / sizeof(FeatureEntry);
  std::string text = Count(count, "feature");
  if (fit < count) text += Printf(" (%zu in the reply)", fit);
  for (size_t i = 0; i < fit && i < count; ++i) {
    FeatureEntry e{};
    std::memcpy(&e, out + kFeatureListHead + i * sizeof e, sizeof e);
    text += (i == 0 ? ": " : ", ") + IdAndName(e.dwFeature);
    text += (e.dwFlags & kFeatureInError)
                ? Printf(" error %d", static_cast<int>(e.lMin))
                : Printf(" %d..%d", static_cast<int>(e.lMin), static_cast<int>(e.lMax));
  }
  return text;
}

std::string GetFeatureReply(const void* in, DWORD in_size, const void* out, DWORD returned,
                            const Features& features) {
  int32_t value = 0;
  if (!Read(out, returned, &value)) return TooShort(returned, sizeof value);
  uint32_t id = 0;
  const std::string range = Read(in, in_size, &id) ? Range(id, features) : std::string();
  return Printf("value %d", static_cast<int>(value)) + range;
}

std::string Format(const FrameFormat& f) {
  std::string text =
      f.wFormatType == kMjpegFrame ? "MJPEG" : Printf("type %u", static_cast<unsigned>(f.wFormatType));
  text += Printf(" %ux%u, format %u frame %u, ", static_cast<unsigned>(f.dwWidth),
                 static_cast<unsigned>(f.dwHeight), static_cast<unsigned>(f.wFormatIndex),
                 static_cast<unsigned>(f.wFrameIndex));
  text += Count(f.nIntervals, "interval");
  for (uint32_t i = 0; i < f.nIntervals && i < kMaxIntervals; ++i) {
    text += Printf(" %u", static_cast<unsigned>(f.dwIntervals[i]));
  }
  return text;
}

std::string VideoFormatReply(const void* out, DWORD returned) {
  FrameFormat f{};
  if (returned != sizeof f || !Read(out, returned, &f)) return TooShort(returned, sizeof f);
  return Format(f);
}

// " (keyframe, monotonic clock)": the frame flags' names, "" for none.
std::string FlagNames(uint32_t flags) {
  static constexpr struct {
    uint32_t flag;
    const char* name;
  } kNames[] = {
      {kFrameError, "error"},
      {kFrameKeyframe, "keyframe"},
      {kFramePredicted, "P-frame"},
      {kFrameBidirectional, "B-frame"},
      {kFrameTimeMonotonic, "monotonic clock"},
      {kFrameTimeCopied, "time copied"},
      {kFrameTimeStartOfExposure, "start of exposure"},
  };
  std::string names;
  for (const auto& n : kNames) {
    if (flags & n.flag) names += (names.empty() ? " (" : ", ") + std::string(n.name);
  }
  return names.empty() ? names : names + ")";
}

// What the longer reply tells of the frame: ", sequence 7, timestamp 320.000000001 s, flags
// 0x502 (keyframe, monotonic clock, start of exposure)", the fields the driver knows.
std::string Facts(const FrameFacts& f) {
  if ((f.dwValid & (kFactSequence | kFactTimestamp | kFactFlags)) == 0) return ", no frame facts";
  std::string text;
  if (f.dwValid & kFactSequence) text += Printf(", sequence %u", static_cast<unsigned>(f.dwSequence));
  if (f.dwValid & kFactTimestamp) {
    text += Printf(", timestamp %llu.%09llu s", static_cast<unsigned long long>(f.qwTimestamp / 1000000000u),
                   static_cast<unsigned long long>(f.qwTimestamp % 1000000000u));
  }
  if (f.dwValid & kFactFlags)
    text += Printf(", flags 0x%x", static_cast<unsigned>(f.dwFlags)) + FlagNames(f.dwFlags);
  return text;
}

std::string NextFrameReply(const uint8_t* out, DWORD returned) {
  FrameReply r{};
  if (!Read(out, returned, &r)) return TooShort(returned, sizeof r);
  std::string text =
      "buffer " + Address(r.dwBuffer) + Printf(", frame %u bytes", static_cast<unsigned>(r.dwLength));
  FrameFacts f{};
  if (Read(out + sizeof r, returned - static_cast<DWORD>(sizeof r), &f)) text += Facts(f);
  return text;
}

std::string StillFormatsReply(const uint8_t* out, DWORD returned) {
  const size_t count = returned / sizeof(FrameFormat);
  std::string text = Count(count, "still size");
  for (size_t i = 0; i < count; ++i) {
    FrameFormat f{};
    std::memcpy(&f, out + i * sizeof f, sizeof f);
    text += Printf("%s%ux%u", i == 0 ? ": " : ", ", static_cast<unsigned>(f.dwWidth),
                   static_cast<unsigned>(f.dwHeight));
  }
  return text;
}

std::string StillImageReply(const void* out, DWORD returned) {
  return Printf(out == nullptr ? "size query: a still of %u bytes" : "still %u bytes",
                static_cast<unsigned>(returned));
}

}  // namespace

std::string DescribeRequest(DWORD code, const void* in, DWORD in_size,
                            const std::vector<FeatureRange>& features) {
  switch (code) {
    case kGetFeature:
      return GetFeatureInput(in, in_size);
    case kSetFeature:
      return SetFeatureInput(in, in_size, features);
    case kVideoFormat:
    case kStillImage:
      return FormatInput(in, in_size);
    case kStartStream:
      return StartInput(in, in_size);
    case kNextFrame:
      return NextFrameInput(in, in_size);
    case kStillFormats:
      return StillFormatsInput(in, in_size);
    default:
      return std::string();
  }
}

std::string DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out, DWORD returned,
                          const std::vector<FeatureRange>& features) {
  const auto* bytes = static_cast<const uint8_t*>(out);
  switch (code) {
    case kFeatureList:
      return FeatureListReply(bytes, returned);
    case kGetFeature:
      return GetFeatureReply(in, in_size, out, returned, features);
    case kVideoFormat:
      return VideoFormatReply(out, returned);
    case kNextFrame:
      return NextFrameReply(bytes, returned);
    case kStillFormats:
      return out == nullptr ? std::string() : StillFormatsReply(bytes, returned);
    case kStillImage:
      return StillImageReply(out, returned);
    default:
      return std::string();
  }
}

const char* FeatureName(uint32_t id) {
  return id < sizeof kFeatureNames / sizeof kFeatureNames[0] ? kFeatureNames[id] : "";
}

}  // namespace kit::wire
