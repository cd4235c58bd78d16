#include "drivers/kit/wire.h"

#include <cstring>

namespace kit::wire {
namespace {

struct Named {
  DWORD code;
  const char* name;
};

constexpr Named kRequests[] = {
    {kFeatureList, "CAMREQ_FEATURE_LIST"}, {kGetFeature, "CAMREQ_GET_FEATURE"},
    {kSetFeature, "CAMREQ_SET_FEATURE"},   {kVideoFormat, "CAMREQ_VIDEO_FORMAT"},
    {kStartStream, "CAMREQ_START_STREAM"}, {kNextFrame, "CAMREQ_NEXT_FRAME"},
    {kStopStream, "CAMREQ_STOP_STREAM"},   {kStillFormats, "CAMREQ_STILL_FORMATS"},
    {kStillImage, "CAMREQ_STILL_IMAGE"},
};

}  // namespace

const char* RequestName(DWORD code) {
  for (const Named& r : kRequests) {
    if (r.code == code) return r.name;
  }
  return nullptr;
}

size_t StoreFeatureList(const FeatureEntry* entries, const FeatureDetails* details, size_t count, void* out,
                        size_t out_size) {
  auto* o = static_cast<uint8_t*>(out);
  Store(o, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) Store(o + kFeatureListHead + i * sizeof(FeatureEntry), entries[i]);
  if (details == nullptr || out_size < DetailedFeatureListSize(count)) return FeatureListSize(count);
  for (size_t i = 0; i < count; ++i)
    Store(o + FeatureListSize(count) + i * sizeof(FeatureDetails), details[i]);
  return DetailedFeatureListSize(count);
}

size_t StoreFrameReply(const FrameReply& reply, const FrameFacts* facts, void* out, size_t out_size) {
  auto* o = static_cast<uint8_t*>(out);
  Store(o, reply);
  if (facts == nullptr || out_size < kFrameReplyWithFacts) return sizeof reply;
  Store(o + sizeof reply, *facts);
  return kFrameReplyWithFacts;
}

DWORD RequestCode(const char* name) {
  for (const Named& r : kRequests) {
    if (std::strcmp(r.name, name) == 0) return r.code;
  }
  return 0;
}

}  // namespace kit::wire
