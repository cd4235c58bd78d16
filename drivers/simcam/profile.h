#pragma once
// What a simulated camera is: its frame formats, still sizes, features and injected faults.
// A profile comes from JSON (see PROFILES.md) or is the default webcam below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code

namespace simcam {

// Feature ids the scene reacts to (the camera's control numbers).
enum FeatureId : uint32_t {
  kAutoExposureMode = 2,
  kExposureTime = 4,
  kFocus = 6,
  kZoom = 10,
  kPanTilt = 12,
  kFocusAuto = 16,
  kPrivacy = 17,
  kBrightness = 18,
  kContrast = 19,
  kHue = 20,
  kSaturation = 21,
  kSharpness = 22,
  kGamma = 23,
  kWhiteBalanceTemp = 24,
  kBacklightCompensation = 26,
  kGain = 27,
  kPowerLineFrequency = 28,
  kWhiteBalanceTempAuto = 30,
};

struct FormatDef {
  uint16_t type = 7;  // 7: Motion-JPEG; any other type streams uncompressed YUY2 frames
  uint16_t format_index = 1;
  uint16_t frame_index = 0;  // counted from 1 within its format index
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> intervals;            // 100-ns units, at most 10 are sent
  std::optional<uint32_t> claimed_intervals;  // nIntervals as sent, when it is to lie
  uint32_t reply_length = 68;                 // bytes the format request returns
  // Faults: frames made at another size than the one reported, paced at another interval than
  // the one the stream was started with.
  std::optional<uint32_t> sent_width, sent_height;
  std::optional<uint32_t> real_interval;
};

struct StillDef {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<uint32_t> size;                       // the still is cut or padded to this many bytes
  std::optional<uint32_t> sent_width = std::nullopt;  // a fault: the still made at another size
  std::optional<uint32_t> sent_height = std::nullopt;
};

struct FeatureDef {
  uint32_t id = 0;
  uint32_t flags = 0;  // bit 0: in error, min carries the error number
  int32_t min = 0;
  int32_t max = 0;
  int32_t def = 0;
  // A set is rounded to min + k * step (step > 0; one less than a step from the current value
  // moves a step: ValueAfterSet), or, a fault, succeeds and changes nothing.
  int32_t step = 0;
  bool ignore_sets = false;
  // What the longer feature list says of the control, each acted on as V4L2 drivers do: an
  // inactive (and not automatic) or read-only control refuses sets with ERROR_ACCESS_DENIED, an
  // automatic one takes them and keeps the value it sets itself, a write-only one refuses gets with
  // ERROR_ACCESS_DENIED, a disabled one refuses both with ERROR_INVALID_PARAMETER, a grabbed one
  // refuses sets with ERROR_BUSY.
  bool inactive = false;
  bool automatic = false;
  bool read_only = false;
  bool write_only = false;
  bool disabled = false;
  bool grabbed = false;
  // A menu's items (values between min and max); a set of any other value is refused with
  // ERROR_INVALID_PARAMETER. Empty: every value of the range is one.
  std::vector<int32_t> menu = {};
};

struct RequestFault {
  uint32_t code = 0;      // the request it applies to
  uint32_t error = 0;     // error the request fails with; 0: it goes on normally after the delay
  uint64_t call = 0;      // only this call of that request (counted from 1); 0: any
  uint64_t from = 0;      // this call and every later one; 0: any
  uint32_t delay_ms = 0;  // the request blocks this long first
};

enum class FrameFaultKind { kDamaged, kEmpty, kOversized, kTruncated, kBadHeader, kFirstSegment };

struct FrameFault {
  FrameFaultKind kind = FrameFaultKind::kDamaged;
  std::vector<uint64_t> frames;    // frame numbers since the stream started, from 0
  uint64_t every = 0;              // every Nth frame (frame numbers N-1, 2N-1, ...)
  std::optional<uint32_t> length;  // kind-dependent length (see PROFILES.md)
  bool Matches(uint64_t frame) const;
};

// Faults in what the longer next-frame reply tells of a frame (drivers/kit/wire.h FrameFacts),
// not in its bytes; the frames they hit are chosen as a FrameFault's are.
enum class FactFaultKind {
  kSequenceGap,      // the count jumps length numbers (default 1) before the frame, as if so many were lost
  kSequenceRepeat,   // the frame carries the number of the frame before it; later ones count on from it
  kTimestampBack,    // its timestamp is the frame before's less length microseconds (default 1000)
  kTimestampRepeat,  // its timestamp is the frame before's
  kJitter,           // its timestamp is length microseconds (default 1000) early on odd frame numbers
};

struct FactFault {
  FactFaultKind kind = FactFaultKind::kSequenceGap;
  std::vector<uint64_t> frames;  // frame numbers since the stream started, from 0
  uint64_t every = 0;            // every Nth frame
  std::optional<uint32_t> length;
  bool Matches(uint64_t frame) const;
};

struct Profile {
  std::string name = "default";
  uint32_t open_error = 0;
  int quality = 80;
  uint32_t restart_interval = 0;  // MCUs between restart markers; 0: none
  int mains_hz = 50;              // the lights in the scene flicker at twice this
  bool free_run = false;          // interval 0xFFFFFFFF: frames as fast as they can be made, not paced
  int buffers = 4;                // frame buffers in the pool
  uint32_t still_ms = 3000;       // scene: a still stretch, then
  uint32_t motion_ms = 4000;      // a stretch in which a tram passes
  std::string replay;             // frames of this MJPEG file instead of the scene
  std::optional<uint32_t> still_formats_reply_length;  // bytes the still-format request returns
  bool feature_details = true;  // the longer feature list is answered (false: the list alone, always)
  bool frame_facts = true;      // the longer next-frame reply is answered (false: the reply alone, always)
  std::vector<FormatDef> formats;
  std::vector<StillDef> stills;
  std::vector<FeatureDef> features;
  std::vector<RequestFault> request_faults;
  std::vector<FrameFault> frame_faults;
  std::vector<FactFault> fact_faults;  // given among "frame_faults" in a profile file
};

// The default webcam: seven MJPEG sizes from 160x120 to 1920x1080, four still sizes, eighteen features.
Profile DefaultProfile();

// Parses a profile. Sections left out keep the default profile's; "replay" is taken relative to
// base_dir. On failure returns false with one line naming the source and the problem:
// "profile /x.json: formats[2].width: expected a number".
bool ParseProfile(const std::string& text, const std::string& source, const std::string& base_dir,
                  Profile* profile, std::string* error);

}  // namespace simcam
