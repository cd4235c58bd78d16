/*
 * Answers the camera's requests: IoControl picks a handler by code, and the handler checks the
 * size of its record, then works through capture_ or on the node capture_ gives it. Handlers that
 * use the node themselves ask Unplugged afterwards, so that a pulled plug is not told as some
 * other error. The stream's state lives in capture_; kept here are the last still, under mu_, and
 * what has already been said on standard error.
 */
#include "drivers/v4l2/camera.h"

#include <cstdio>
#include <cstring>

#include "drivers/kit/wire.h"
#include "drivers/kit/wire_describe.h"
#include "drivers/v4l2/controls.h"
#include "drivers/v4l2/errors.h"
#include "drivers/v4l2/formats.h"

namespace v4l2 {
namespace {

namespace wire = kit::wire;
using wire::Load;
using wire::Store;

// Where the lines of an announcing camera go: standard error.
TraceSink Notices(bool announce) {
  if (!announce) return {};
  return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

}  // namespace

Camera::Camera(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace, bool announce)
    : capture_(std::move(io), std::move(path), std::move(trace), Notices(announce)), announce_(announce) {}

DWORD Camera::Open() {
  std::string line;
  const DWORD status = capture_.Open(&line);
  // The exchange stands last, so that an empty line, as from an open of a camera already open,
  // does not use up the one announcement.
  if (announce_ && !line.empty() && !announced_.exchange(true)) std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}

// Drops the kept still at every close, even while other opens hold the capture. capture_ is closed
// before mu_ is taken: StillImage calls into capture_ with mu_ held, and the two locks must not
// nest the other way round.
void Camera::Close() {
  capture_.Close();
  std::lock_guard<std::mutex> lock(mu_);
  still_frame_ = 0;
  still_.clear();
}

const char* Camera::RequestName(DWORD code) const { return wire::RequestName(code); }

std::string Camera::DescribeRequest(DWORD code, const void* in, DWORD in_size) const {
  return wire::DescribeRequest(code, in, in_size, {});
}

std::string Camera::DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out,
                                  DWORD returned) const {
  return wire::DescribeReply(code, in, in_size, out, returned, {});
}

// Null pointers become sizes of 0 here. The handlers rely on this: they test the size before they
// load or store, and have no null test of their own.
DWORD Camera::IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                        DWORD* returned) {
  DWORD ignored = 0;
  if (returned == nullptr) returned = &ignored;
  *returned = 0;
  if (in == nullptr) in_size = 0;
  if (out == nullptr) out_size = 0;
  DWORD status;
  switch (code) {
    case wire::kFeatureList:
      status = FeatureList(in_size, out, out_size, returned);
      break;
    case wire::kGetFeature:
      status = GetFeature(in, in_size, out, out_size, returned);
      break;
    case wire::kSetFeature:
      status = SetFeature(in, in_size);
      break;
    case wire::kVideoFormat:
      status = VideoFormat(in, in_size, out, out_size, returned);
      break;
    case wire::kStartStream:
      status = StartStream(in, in_size);
      break;
    case wire::kNextFrame:
      status = NextFrame(in, in_size, out, out_size, returned);
      break;
    case wire::kStopStream:
      status = in_size != 0 ? ERROR_INVALID_PARAMETER : capture_.Stop();
      break;
    case wire::kStillFormats:
      status = StillFormats(in, in_size, out, out_size, returned);
      break;
    case wire::kStillImage:
      status = StillImage(in, in_size, out, out_size, returned);
      break;
    default:
      status = ERROR_INVALID_FUNCTION;
      break;
  }
  if (status != 0) *returned = 0;
  return status;
}

// An empty list returns before the exchange, which saves the single report for the first list with
// something to name.
void Camera::ReportUnnamed(const std::vector<std::string>& names) {
  if (names.empty() || unnamed_reported_.exchange(true)) return;
  // Quoted, since names have commas of their own ("Gain, Automatic").
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  std::shared_ptr<Node> node = capture_.node();
  std::fprintf(stderr, "v4l2: %s: %zu control%s with no feature name left out of the feature list: %s\n",
               node ? node->path().c_str() : "camera", names.size(), names.size() == 1 ? "" : "s",
               list.c_str());
}

// Call it after the requests to the node and before looking at their own status. NoteGone takes
// Capture's lock; the caller's shared_ptr keeps the node alive meanwhile.
DWORD Camera::Unplugged(const Node& node) {
  if (!node.gone()) return 0;
  capture_.NoteGone();
  return ERROR_DEVICE_NOT_CONNECTED;
}

DWORD Camera::FeatureList(DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Node> node;
  if (DWORD status = capture_.Usable(&node)) return status;
  FeatureListing listing = ListFeatures(*node);
  // ListFeatures returns no status, so the node is asked whether the listing can be believed
  // before it is reported or sized.
  if (DWORD status = Unplugged(*node)) return status;
  ReportUnnamed(listing.unnamed);
  const size_t count = listing.entries.size();
  // The size told is the short list's. A caller gets the menus' items by offering
  // DetailedFeatureListSize bytes; room between the two sizes gets the short list.
  if (out_size == 0) {
    *returned = static_cast<DWORD>(wire::FeatureListSize(count));
    return 0;
  }
  if (out_size < wire::FeatureListSize(count)) return ERROR_INSUFFICIENT_BUFFER;
  // Room for the longer list: the menus' items too.
  const bool details = out_size >= wire::DetailedFeatureListSize(count);
  if (details) ReadMenus(*node, &listing);
  if (DWORD status = Unplugged(*node)) return status;
  *returned = static_cast<DWORD>(wire::StoreFeatureList(
      listing.entries.data(), details ? listing.details.data() : nullptr, count, out, out_size));
  return 0;
}

DWORD Camera::GetFeature(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != 4) return ERROR_INVALID_PARAMETER;
  if (out_size < 4) return ERROR_INSUFFICIENT_BUFFER;
  std::shared_ptr<Node> node;
  if (DWORD status = capture_.Usable(&node)) return status;
  int32_t value = 0;
  const DWORD status = v4l2::GetFeature(*node, Load<uint32_t>(in), &value);
  // An unplug is told ahead of the request's own status, and even when a value was read.
  if (DWORD gone = Unplugged(*node)) return gone;
  if (status != 0) return status;
  Store(out, value);
  *returned = 4;
  return 0;
}

DWORD Camera::SetFeature(const void* in, DWORD in_size) {
  if (in_size != sizeof(wire::FeatureSetRequest)) return ERROR_INVALID_PARAMETER;
  const auto r = Load<wire::FeatureSetRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Node> node;
  if (DWORD status = capture_.Usable(&node)) return status;
  const DWORD status = v4l2::SetFeature(*node, r.dwFeature, r.lValue);
  if (DWORD gone = Unplugged(*node)) return gone;
  return status;
}

DWORD Camera::VideoFormat(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
  const auto r = Load<wire::FormatRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  if (DWORD status = capture_.Usable(nullptr)) return status;
  // A copy, since capture_ reads its formats anew after an unplug; format and size point into it
  // and must not outlive it.
  const std::vector<Format> formats = capture_.formats();
  const Format* format = nullptr;
  const FrameSize* size = nullptr;
  if (!FindSize(formats, r.dwSelector, &format, &size)) return ERROR_INVALID_PARAMETER;
  if (out_size < sizeof(wire::FrameFormat)) return ERROR_INSUFFICIENT_BUFFER;
  // The selector holds two numbers counted from 1: 0x00020001 is format 1 (low half) in its size 2
  // (high half).
  Store(out, Record(*format, static_cast<uint16_t>(r.dwSelector & 0xFFFFu),
                    static_cast<uint16_t>(r.dwSelector >> 16)));
  *returned = sizeof(wire::FrameFormat);
  return 0;
}

DWORD Camera::StartStream(const void* in, DWORD in_size) {
  if (in_size != sizeof(wire::StreamStartRequest)) return ERROR_INVALID_PARAMETER;
  const auto r = Load<wire::StreamStartRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  const DWORD status = capture_.Start(r.dwSelector, r.dwInterval);
  ReportStart(r.dwSelector, r.dwInterval, status);
  return status;
}

void Camera::ReportStart(uint32_t selector, uint32_t interval, DWORD status) {
  if (!announce_) return;
  std::string line;
  const std::vector<Format> formats = capture_.formats();
  const Format* format = nullptr;
  const FrameSize* size = nullptr;
  std::shared_ptr<Node> node = capture_.node();
  // The line stays empty after a success, a failure with no meaning to tell, a missing node or an
  // unknown selector. It is remembered all the same, so the failure told before is printed again
  // if it comes back.
  if (status != 0 && StartFailureMeaning(status) != nullptr && node &&
      FindSize(formats, selector, &format, &size))
    line = StartFailureLine(node->path(), size->width, size->height, interval, status);
  std::lock_guard<std::mutex> lock(report_mu_);
  if (line == last_start_failure_) return;
  last_start_failure_ = line;
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

DWORD Camera::NextFrame(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != sizeof(wire::FrameRequest)) return ERROR_INVALID_PARAMETER;
  const auto r = Load<wire::FrameRequest>(in);
  if (r.dwSize != sizeof r) return ERROR_INVALID_PARAMETER;
  // Tested before capture_ is asked, because its NextFrame lends a buffer: without room for the
  // reply the caller would never learn the address it has to hand back.
  if (out_size < sizeof(wire::FrameReply)) return ERROR_INSUFFICIENT_BUFFER;
  uint32_t address = 0, length = 0;
  wire::FrameFacts facts{};
  if (DWORD status = capture_.NextFrame(r.dwBuffer, r.dwTimeout, &address, &length, &facts)) return status;
  *returned = static_cast<DWORD>(wire::StoreFrameReply(
      wire::FrameReply{sizeof(wire::FrameReply), 0, address, length}, &facts, out, out_size));
  return 0;
}

// Lists the sizes of the first format, when that is Motion-JPEG; the input must be 1, its number.
// The list is cut to whole records: room for two and a half gets two. With no stills the answer is
// 0 bytes and success.
DWORD Camera::StillFormats(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != 4 || Load<uint32_t>(in) != 1) return ERROR_INVALID_PARAMETER;
  if (DWORD status = capture_.Usable(nullptr)) return status;
  const std::vector<Format> formats = capture_.formats();
  const size_t stills = !formats.empty() && formats[0].type == kMjpegType ? formats[0].sizes.size() : 0;
  const size_t fit = std::min<size_t>(out_size / sizeof(wire::FrameFormat), stills);
  if (fit == 0 && stills > 0) return ERROR_INSUFFICIENT_BUFFER;
  for (size_t i = 0; i < fit; ++i) {
    wire::FrameFormat record = Record(formats[0], 1, static_cast<uint16_t>(i + 1));
    record.nIntervals = 0;  // a still has no frame rate
    std::memset(record.dwIntervals, 0, sizeof record.dwIntervals);
    Store(static_cast<uint8_t*>(out) + i * sizeof record, record);
  }
  *returned = static_cast<DWORD>(fit * sizeof(wire::FrameFormat));
  return 0;
}

DWORD Camera::StillImage(const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (in_size != sizeof(wire::FormatRequest)) return ERROR_INVALID_PARAMETER;
  const auto r = Load<wire::FormatRequest>(in);
  if (r.dwSize != sizeof r || (r.dwSelector & 0xFFFFu) != 1) return ERROR_INVALID_PARAMETER;
  const uint32_t frame = r.dwSelector >> 16;
  std::lock_guard<std::mutex> lock(mu_);
  // A size query takes the still; the fetch that follows gets that one.
  if (out_size == 0 || still_frame_ != frame) {
    // Cleared before the attempt: if Still fails, whatever is in still_ must not pass for the
    // frame that was kept before.
    still_frame_ = 0;
    if (DWORD status = capture_.Still(frame, &still_)) return status;
    still_frame_ = frame;
  }
  if (out_size != 0) {
    // The still is kept when the room is too small, and after a fetch too, so a caller can ask
    // again and get the same picture. A new size query replaces it.
    if (out_size < still_.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, still_.data(), still_.size());
  }
  *returned = static_cast<DWORD>(still_.size());
  return 0;
}

}  // namespace v4l2
