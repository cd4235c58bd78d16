// The simulated camera's requests other than streaming: the feature list and values, frame
// formats, still formats and stills.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/simcam_impl.h"

namespace simcam {
namespace {

// The error number of a feature in error: its minimum, or a general failure when that is 0.
DWORD FeatureError(const FeatureDef& f) {
  return f.min != 0 ? static_cast<DWORD>(f.min) : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

// What the longer feature list says of a feature.
wire::FeatureDetails Details(const FeatureDef& f) {
  // Each condition is paired with its flag, so a new detail needs only another row; the loop below
  // ORs in the rows that hold. A non-empty menu alone marks the feature as a menu.
  const std::pair<bool, uint32_t> kFlags[] = {
      {f.inactive, wire::kDetailInactive},  {f.automatic, wire::kDetailAutomatic},
      {f.read_only, wire::kDetailReadOnly}, {f.write_only, wire::kDetailWriteOnly},
      {f.disabled, wire::kDetailDisabled},  {f.grabbed, wire::kDetailGrabbed},
      {!f.menu.empty(), wire::kDetailMenu},
  };
  wire::FeatureDetails d{f.id, 0, f.step, {0, 0}};
  for (const auto& [set, flag] : kFlags) d.dwFlags |= set ? flag : 0;
  // Menu values are stored as offsets from the minimum, so the largest offset is max - min. Once
  // that reaches kMenuValues, some values can't be represented. The subtraction is done in 64 bits
  // because a range spanning most of int32 would overflow.
  if (!f.menu.empty() && static_cast<int64_t>(f.max) - f.min >= wire::kMenuValues)
    d.dwFlags |= wire::kDetailMenuLonger;
  // With a minimum of 1, menu item 3 is recorded as offset 2.
  for (int32_t item : f.menu)
    wire::AddMenuValue(&d, static_cast<uint32_t>(static_cast<int64_t>(item) - f.min));
  return d;
}

// Why a set inside the range is refused, as a V4L2 driver refuses it; 0 when it is taken. An
// inactive control is refused as uvcvideo refuses it, unless the device sets it itself: then
// the set is taken, as the control framework takes it under an automatic control.
DWORD SetRefusal(const FeatureDef& f, int32_t value) {
  // The order decides the answer when several reasons apply: a read-only control that is also
  // grabbed reports access denied, not busy.
  if ((f.inactive && !f.automatic) || f.read_only) return ERROR_ACCESS_DENIED;
  if (f.grabbed) return ERROR_BUSY;
  if (!f.menu.empty() && std::find(f.menu.begin(), f.menu.end(), value) == f.menu.end())
    return ERROR_INVALID_PARAMETER;
  return 0;
}

}  // namespace

// Linear search by packed selector. The pointer refers into the profile, which stays fixed after
// creation, so no lock is needed. A caller that only wants the definition may pass a null index.
const FormatDef* SimCam::Impl::FindFormat(uint32_t selector, size_t* index) const {
  for (size_t i = 0; i < profile.formats.size(); ++i) {
    const FormatDef& f = profile.formats[i];
    if (wire::Selector(f.format_index, f.frame_index) == selector) {
      if (index != nullptr) *index = i;
      return &f;
    }
  }
  return nullptr;
}

// Unlike FindFormat, index must not be null. It is written only on a match, and it also addresses
// the feature's entry in values, which runs parallel to profile.features.
const FeatureDef* SimCam::Impl::FindFeature(uint32_t id, size_t* index) const {
  for (size_t i = 0; i < profile.features.size(); ++i) {
    if (profile.features[i].id == id) {
      *index = i;
      return &profile.features[i];
    }
  }
  return nullptr;
}

// Called without mu held. The handlers in this file take it themselves, and std::mutex can't be
// locked twice by one thread.
DWORD SimCam::Impl::Dispatch(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                             DWORD* returned) {
  switch (code) {
    case wire::kFeatureList:
      return FeatureList(in_size, out, out_size, returned);
    case wire::kGetFeature:
      return GetFeature(in, in_size, out, out_size, returned);
    case wire::kSetFeature:
      return SetFeature(in, in_size);
    case wire::kVideoFormat:
      return VideoFormat(in, in_size, out, out_size, returned);
    case wire::kStartStream:
      return StartStream(in, in_size);
    case wire::kNextFrame:
      return NextFrame(in, in_size, out, out_size, returned);
    case wire::kStopStream:
      return StopStream(in_size);
    case wire::kStillFormats:
      return StillFormats(in, in_size, out, out_size, returned);
    case wire::kStillImage:
      return StillImage(in, in_size, out, out_size, returned);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// ---- Features ----

DWORD SimCam::Impl::FeatureList(DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != 0) return ERROR_INVALID_PARAMETER;
  const size_t count = profile.features.size();
  // Without an output buffer this is a size query: it succeeds and reports the bytes the full list
  // needs.
  if (out == nullptr || out_size == 0) {
    *returned = static_cast<DWORD>(wire::FeatureListSize(count));
    return 0;
  }
  if (out_size < wire::FeatureListSize(count)) return ERROR_INSUFFICIENT_BUFFER;
  std::vector<wire::FeatureEntry> entries;
  std::vector<wire::FeatureDetails> details;
  // Both lists are filled in profile order, so entry i and detail i describe the same feature. The
  // details are handed on only when the profile asks for the longer list.
  for (const FeatureDef& f : profile.features) {
    entries.push_back({f.id, f.flags, f.min, f.max});
    details.push_back(Details(f));
  }
  *returned = static_cast<DWORD>(wire::StoreFeatureList(
      entries.data(), profile.feature_details ? details.data() : nullptr, count, out, out_size));
  return 0;
}

DWORD SimCam::Impl::GetFeature(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size != 4) return ERROR_INVALID_PARAMETER;
  size_t index = 0;
  const FeatureDef* f = FindFeature(Load<uint32_t>(in), &index);
  if (f == nullptr) return ERROR_INVALID_PARAMETER;
  // The order of these checks fixes which error wins: a feature in error answers its own number
  // even if it is also disabled or write-only, and the output buffer is looked at last.
  if (f->flags & wire::kFeatureInError) return FeatureError(*f);
  if (f->disabled) return ERROR_INVALID_PARAMETER;
  if (f->write_only) return ERROR_ACCESS_DENIED;
  if (out == nullptr || out_size < 4) return ERROR_INSUFFICIENT_BUFFER;
  // Only the current value needs the lock, since the definition f points to doesn't change.
  std::lock_guard<std::mutex> lock(mu);
  Store(out, values[index]);
  *returned = 4;
  return 0;
}

DWORD SimCam::Impl::SetFeature(const void* in, DWORD in_size) {
  if (in == nullptr || in_size != sizeof(wire::FeatureSetRequest)) return ERROR_INVALID_PARAMETER;
  auto r = Load<wire::FeatureSetRequest>(in);
  // The size is checked twice: the byte count passed with the request, and the size the record
  // states for itself.
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  size_t index = 0;
  const FeatureDef* f = FindFeature(r.dwFeature, &index);
  if (f == nullptr) return ERROR_INVALID_PARAMETER;
  if (f->flags & wire::kFeatureInError) return FeatureError(*f);
  // The range is tested before SetRefusal, so an out-of-range value for a read-only feature
  // answers invalid parameter rather than access denied.
  if (f->disabled || r.lValue < f->min || r.lValue > f->max) return ERROR_INVALID_PARAMETER;
  if (DWORD refused = SetRefusal(*f, r.lValue)) return refused;
  std::lock_guard<std::mutex> lock(mu);
  // An automatic control takes the set and goes on with the value it sets itself.
  const int32_t value = f->automatic ? values[index] : ValueAfterSet(*f, values[index], r.lValue);
  // A set that leaves the value as it was neither advances settings_gen nor wakes the waiters on
  // cv.
  if (values[index] != value) {
    values[index] = value;
    ++settings_gen;  // the next frame shows it
    cv.notify_all();
  }
  return 0;
}

// ---- Formats ----

namespace {

// Builds the reply record for one video format. The zero initialisation leaves unused interval
// slots at 0.
wire::FrameFormat FormatRecord(const FormatDef& f, size_t buffer_capacity) {
  wire::FrameFormat r{};
  r.dwSize = sizeof r;
  r.wFormatType = f.type;
  r.wFormatIndex = f.format_index;
  r.wFrameIndex = f.frame_index;
  r.dwWidth = f.width;
  r.dwHeight = f.height;
  // Frames travel in pool buffers, so the size announced is never more than one buffer holds.
  r.dwMaxFrameSize = static_cast<uint32_t>(std::min(FrameCapacity(f.width, f.height), buffer_capacity));
  // Intervals beyond kMaxIntervals are dropped to stay inside the fixed array. The count reported
  // below is normally the number stored, but a profile may claim another one.
  const size_t n = std::min<size_t>(f.intervals.size(), wire::kMaxIntervals);
  for (size_t i = 0; i < n; ++i) r.dwIntervals[i] = f.intervals[i];
  r.nIntervals = f.claimed_intervals.value_or(static_cast<uint32_t>(n));
  return r;
}

// number counts from 1 and becomes the frame index, under the fixed format index 1; StillImage
// expects the same numbering. The size isn't limited by the pool, because stills are copied out of
// still_bytes instead.
wire::FrameFormat StillRecord(const StillDef& s, size_t number) {
  wire::FrameFormat r{};
  r.dwSize = sizeof r;
  r.wFormatType = wire::kMjpegFrame;
  r.wFormatIndex = 1;
  r.wFrameIndex = static_cast<uint16_t>(number);
  r.dwWidth = s.width;
  r.dwHeight = s.height;
  r.dwMaxFrameSize = static_cast<uint32_t>(FrameCapacity(s.width, s.height));
  return r;
}

}  // namespace

DWORD SimCam::Impl::VideoFormat(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
  auto r = Load<wire::FormatRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  const FormatDef* f = FindFormat(r.dwSelector, nullptr);
  if (f == nullptr) return ERROR_INVALID_PARAMETER;
  // The profile sets how many bytes are answered. With 0 the request succeeds without touching
  // out, which may then be null.
  const DWORD length = f->reply_length;
  if (length > 0 && (out == nullptr || out_size < length)) return ERROR_INSUFFICIENT_BUFFER;
  wire::FrameFormat record = FormatRecord(*f, pool.capacity());
  if (length > 0) {
    // Clearing first covers a reply longer than the record, whose tail stays zero; a shorter reply
    // cuts the record off.
    std::memset(out, 0, length);
    std::memcpy(out, &record, std::min<size_t>(length, sizeof record));
  }
  *returned = length;
  return 0;
}

DWORD SimCam::Impl::StillFormats(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  // The four input bytes name a format index, and stills exist only under index 1.
  if (in == nullptr || in_size != 4 || Load<uint32_t>(in) != 1) return ERROR_INVALID_PARAMETER;
  const size_t record = sizeof(wire::FrameFormat);
  // Whole records as fit, or as many bytes as a profile makes the reply.
  size_t length = 0;
  if (profile.still_formats_reply_length) {
    length = *profile.still_formats_reply_length;
    if (length > 0 && (out == nullptr || out_size < length)) return ERROR_INSUFFICIENT_BUFFER;
  } else {
    // A buffer with room for two and a half records gets two of three stills. With no stills in
    // the profile the reply is empty and succeeds even without a buffer.
    const size_t fit = out == nullptr ? 0 : out_size / record;
    if (fit == 0 && !profile.stills.empty()) return ERROR_INSUFFICIENT_BUFFER;
    length = std::min(fit, profile.stills.size()) * record;
  }
  if (length > 0) std::memset(out, 0, length);
  // Only whole records are written. If the profile forces a length of one and a half records, the
  // first still is stored and the remaining half stays zero.
  for (size_t i = 0; i < profile.stills.size() && (i + 1) * record <= length; ++i)
    Store(static_cast<uint8_t*>(out) + i * record, StillRecord(profile.stills[i], i + 1));
  *returned = static_cast<DWORD>(length);
  return 0;
}

// ---- Stills ----

// Takes a still now: the picture as the stream shows it, at the still's size.
void SimCam::Impl::TakeStill(uint32_t selector, const StillDef& still) {
  // mu must not be held by the caller: it is taken once to copy the inputs and again to publish
  // the result. The picture is made in between without it, so other requests aren't held up by the
  // rendering.
  FrameJob job;
  job.width = SentWidth(still);
  job.height = SentHeight(still);
  {
    // Values, scene number and frame time are copied under one lock so that they belong to the
    // same moment.
    std::lock_guard<std::mutex> lock(mu);
    job.values = values;
    job.scene = current_scene;
    job.frame_seconds = frame_seconds;
  }
  std::vector<uint8_t> bytes;
  source->NewMaker()->Make(job, &bytes);
  std::lock_guard<std::mutex> lock(mu);
  // After the swap, bytes holds the previous still. It was declared before the lock, so that
  // memory is freed only after mu is released.
  still_bytes.swap(bytes);
  // A profile may report a size different from the real byte count; StillImage deals with the
  // difference when copying.
  still_size = still.size.value_or(static_cast<uint32_t>(still_bytes.size()));
  still_selector = selector;
  still_valid = true;
  ++counters.still_captures;
}

// A size query takes a new still and keeps it, so the fetch that follows returns the very picture
// whose size was told. A fetch takes one itself only if none is kept for this selector. Fetching
// doesn't discard the still, so another fetch can return it again.
DWORD SimCam::Impl::StillImage(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in == nullptr || in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
  auto r = Load<wire::FormatRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  // The low half is the format index and the high half the frame index: 0x00020001 means format 1,
  // frame 2, which is stills[1]. Frame 0 is refused, as the subtraction below would wrap.
  const uint32_t format_index = r.dwSelector & 0xFFFF, frame_index = r.dwSelector >> 16;
  if (format_index != 1 || frame_index == 0 || frame_index > profile.stills.size())
    return ERROR_INVALID_PARAMETER;
  const StillDef& still = profile.stills[frame_index - 1];
  const bool query = out == nullptr || out_size == 0;
  bool have = false;
  {
    // This lock ends before TakeStill, which locks mu itself.
    std::lock_guard<std::mutex> lock(mu);
    have = still_valid && still_selector == r.dwSelector;
  }
  if (query || !have) TakeStill(r.dwSelector, still);
  std::lock_guard<std::mutex> lock(mu);
  if (query) {
    *returned = still_size;
    return 0;
  }
  // A refusal for lack of room leaves the still in place, so a retry with a larger buffer can get
  // the same picture.
  if (out_size < still_size) return ERROR_INSUFFICIENT_BUFFER;
  // If 1000 bytes were made and the size is given as 1200, 1000 are copied and 200 zeros follow.
  // If it is given as 800, only the first 800 are copied.
  const size_t copied = std::min<size_t>(still_size, still_bytes.size());
  std::memcpy(out, still_bytes.data(), copied);
  std::memset(static_cast<uint8_t*>(out) + copied, 0, still_size - copied);
  *returned = still_size;
  return 0;
}

}  // namespace simcam
