// Profiles: every injected fault shows up where the profile asks for it, and a malformed profile
// gives one clear error instead of a camera.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>

#include "drivers/simcam/profile.h"
#include "tests/drivers/simcam/simcam_support.h"

namespace {

using namespace simcam_test;
namespace w = kit::wire;
using Clock = std::chrono::steady_clock;

// Format 1, frame 1, both counted from 1. A profile without "formats" has its 160 x 120 size here,
// while one with its own list puts its first entry here. Still requests use the same selector for
// the first still.
const uint32_t kSmall = w::Selector(1, 1);

// Reads a 32-bit field out of a reply buffer in the host's byte order. The memcpy matters because
// the buffers are plain byte arrays, so casting the pointer would break alignment and aliasing
// rules. The caller must have four bytes left at p.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Measured on the steady clock, so a change of the system time during a test cannot bend the lower
// bounds checked below.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The frames of a stream at 160 x 120, as fast as they come.
std::vector<Lent> Frames(simcam::SimCam& cam, int n) {
  // A failed request does not end the loop: its Lent is kept with its error, so a case can look at
  // the frames on both sides of a fault. The checks are EXPECT because an ASSERT cannot be used in
  // a function that returns a value.
  Stream s(cam);
  EXPECT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
  std::vector<Lent> frames;
  // Index i holds the answer to request i + 1. Request faults count calls from 1, frame faults
  // name frames from 0, so "from": 3 first shows at index 2 while "frames": [2] also means index
  // 2.
  for (int i = 0; i < n; ++i) frames.push_back(s.Next());
  EXPECT_EQ(s.Stop(), 0u);
  return frames;
}

// The frame that number n should have been, without the profile's frame faults. Comparing it with
// a streamed frame works only because rendering the same number gives the same bytes each time.
Bytes Good(simcam::SimCam& cam, uint64_t n) { return cam.RenderFrame(kSmall, w::kAnyInterval, n); }

// The frame goes through Complete before decoding, as lent frames are not decoded raw here. The
// picture itself is thrown away; cases that need its size call ReferenceDecode themselves.
bool Decodes(const Bytes& frame) {
  Picture p;
  return ReferenceDecode(Complete(frame), PixelOrder::kRgb, &p);
}

// One profile and the check that goes with it. The check gets a camera made for it alone, so call
// counts and frame numbers start afresh in each case. An ASSERT inside a check leaves only the
// lambda, which is why every check returns void.
struct FaultCase {
  const char* name;
  const char* json;
  std::function<void(simcam::SimCam&)> check;
};

// Without this, gtest would print the struct as raw bytes in a failure message. It is found by
// argument-dependent lookup, so it has to stay in the namespace of FaultCase.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own. The four instantiations below, Requests, Records, Frames and Lies,
// share it and its single test body, and differ only in their tables.
class Fault : public ::testing::TestWithParam<FaultCase> {};

// The profile must parse before anything else is tried: the ASSERT prints the parser's message and
// keeps the check from dereferencing a null camera.
TEST_P(Fault, ShowsUpWhereAsked) {
  std::string error;
  auto cam = simcam::MakeSimCamFromJson(GetParam().json, &error);
  ASSERT_TRUE(cam) << error;
  GetParam().check(*cam);
}

// Gives each case its readable name in place of a running number. Names must therefore be unique
// within a suite and made of letters, digits and underscores, or gtest refuses them.
std::string Name(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// The value written as "error": 31 in the profiles. As a DWORD it compares with the returned codes
// without a signed and unsigned mix.
const DWORD kGen = ERROR_GEN_FAILURE;

// Faults tied to a request code. With neither "call" nor "from" the fault answers every such
// request; "call" picks a single one and "from" that one and all later ones, both counted from 1.
// "delay_ms" can go with an error or stand alone.
INSTANTIATE_TEST_SUITE_P(
    Requests, Fault,
    ::testing::Values(
        FaultCase{"EveryCall", R"({"request_faults": [{"request": "CAMREQ_GET_FEATURE", "error": 31}]})",
                  [](simcam::SimCam& cam) {
                    // Asking twice shows that the fault is not used up by the first request. The
                    // set that follows shows it is bound to one request code, not to the feature.
                    DWORD e = 0;
                    GetFeature(cam, simcam::kBrightness, &e);
                    EXPECT_EQ(e, kGen);
                    GetFeature(cam, simcam::kBrightness, &e);
                    EXPECT_EQ(e, kGen);
                    EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 3), 0u)
                        << "other requests are not touched";
                  }},
        FaultCase{"OnlyTheNthCall",
                  R"({"request_faults": [{"request": "CAMREQ_GET_FEATURE", "error": 31, "call": 2}]})",
                  [](simcam::SimCam& cam) {
                    // Three calls, because both neighbours matter: with "call": 2 the second
                    // answer alone fails, and the third shows that the camera recovers.
                    DWORD e[3];
                    for (DWORD& x : e) GetFeature(cam, simcam::kBrightness, &x);
                    EXPECT_EQ(e[0], 0u);
                    EXPECT_EQ(e[1], kGen);
                    EXPECT_EQ(e[2], 0u);
                  }},
        FaultCase{"FromTheNthCallOn",
                  R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 1167, "from": 3}]})",
                  [](simcam::SimCam& cam) {
                    // The first two requests answer normally, the third fails, and the fourth
                    // proves that "from" lasts, where "call" would let it succeed.
                    std::vector<Lent> f = Frames(cam, 4);
                    EXPECT_EQ(f[0].error, 0u);
                    EXPECT_EQ(f[1].error, 0u);
                    EXPECT_EQ(f[2].error, 1167u);
                    EXPECT_EQ(f[3].error, 1167u);
                  }},
        FaultCase{"ByCodeNumber", R"({"request_faults": [{"request": 2294784, "error": 5}]})",
                  [](simcam::SimCam& cam) {
                    // JSON has no hexadecimal numbers, so the profile gives the code in decimal:
                    // 2294784 is 0x00230400. A number is taken as the code itself, with no name to
                    // look up.
                    EXPECT_EQ(Call(cam, w::kFeatureList, {}, nullptr, 0), 5u);  // 0x00230400
                  }},
        FaultCase{"ListSizeQueryFails",
                  R"({"request_faults": [{"request": "CAMREQ_FEATURE_LIST", "error": 21, "call": 1}]})",
                  [](simcam::SimCam& cam) {
                    // Starts at a value no reply would give, so the 0 after the failed call proves
                    // that the size was written and not just left alone.
                    DWORD size = 77;
                    EXPECT_EQ(Call(cam, w::kFeatureList, {}, nullptr, 0, &size), 21u);
                    EXPECT_EQ(size, 0u);
                    EXPECT_EQ(Call(cam, w::kFeatureList, {}, nullptr, 0, &size), 0u);
                    // An empty list is 4 bytes, just its count, so anything larger means that the
                    // second query sees real features again.
                    EXPECT_GT(size, 4u);
                  }},
        FaultCase{"StartFails", R"({"request_faults": [{"request": "CAMREQ_START_STREAM", "error": 31}]})",
                  [](simcam::SimCam& cam) {
                    // The failed start is still counted as a request, but leaves the camera not
                    // streaming. A test of retries can so tell "asked and refused" from "never
                    // asked".
                    EXPECT_EQ(Call(cam, w::kStartStream, StartRequest(kSmall, 333333), nullptr, 0), kGen);
                    EXPECT_FALSE(cam.streaming());
                    EXPECT_EQ(cam.counters().start_requests, 1u);
                  }},
        FaultCase{"StillTimesOut",
                  R"({"request_faults": [{"request": "CAMREQ_STILL_IMAGE", "error": 258, "delay_ms": 30}]})",
                  [](simcam::SimCam& cam) {
                    // The clock starts right before the call, so the measured time is the
                    // profile's 30 ms delay, which comes before the error is returned.
                    const Clock::time_point start = Clock::now();
                    EXPECT_EQ(Call(cam, w::kStillImage, FormatRequest(kSmall), nullptr, 0),
                              static_cast<DWORD>(WAIT_TIMEOUT));
                    // One millisecond under the 30 ms asked for, to leave room for clock and timer
                    // rounding. There is no upper bound, as a busy machine may take any time
                    // longer.
                    EXPECT_GE(Seconds(start), 0.029);
                  }},
        FaultCase{"NextFrameBlocks",
                  R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "delay_ms": 200, "call": 2}]})",
                  [](simcam::SimCam& cam) {
                    // Driven by hand instead of through Frames, because only the second request is
                    // to be timed. The first one uses up call 1 before the clock starts.
                    Stream s(cam);
                    ASSERT_EQ(s.Start(kSmall, w::kAnyInterval), 0u);
                    ASSERT_EQ(s.Next().error, 0u);
                    const Clock::time_point start = Clock::now();
                    Lent f = s.Next();
                    EXPECT_GE(Seconds(start), 0.199);
                    EXPECT_EQ(f.error, 0u) << "then answers as usual";
                    // A delay without an "error" holds the answer back but does not change it, so
                    // the late frame must decode like any other.
                    EXPECT_TRUE(Decodes(f.bytes));
                  }}),
    Name);

// Profiles that change what the camera reports about itself: short replies, features in error,
// empty lists, false counts and stills of a set size. Most of these requests still succeed, so a
// caller has to look at the returned length and fields.
INSTANTIATE_TEST_SUITE_P(
    Records, Fault,
    ::testing::Values(
        FaultCase{"OpenFails", R"({"open_error": 1167})",
                  [](simcam::SimCam& cam) {
                    // A refused open is not counted in opens, unlike a refused start, which does
                    // count in start_requests.
                    EXPECT_EQ(cam.Open(), 1167u);
                    EXPECT_EQ(cam.counters().opens, 0u);
                  }},
        FaultCase{"ShortFormatReply",
                  R"({"formats": [{"width": 160, "height": 120, "intervals": [333333]},
                                  {"width": 320, "height": 240, "intervals": [333333], "reply_length": 64}]})",
                  [](simcam::SimCam& cam) {
                    // A full format record is 68 bytes. "reply_length" belongs to one entry, so
                    // selector 1,1 still returns 68 while 1,2 returns 64 with error 0: only the
                    // length tells them apart. Selector 1,3 is past the two formats and is
                    // refused.
                    uint8_t r[68];
                    DWORD n = 0;
                    EXPECT_EQ(Call(cam, w::kVideoFormat, FormatRequest(w::Selector(1, 1)), r, 68, &n), 0u);
                    EXPECT_EQ(n, 68u);
                    EXPECT_EQ(Call(cam, w::kVideoFormat, FormatRequest(w::Selector(1, 2)), r, 68, &n), 0u);
                    EXPECT_EQ(n, 64u);
                    EXPECT_EQ(Call(cam, w::kVideoFormat, FormatRequest(w::Selector(1, 3)), r, 68),
                              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
                  }},
        FaultCase{"FeatureInError", R"({"features": [{"id": 18, "min": -64, "max": 64},
                                                    {"id": 4, "error": 1167, "max": 5000}]})",
                  [](simcam::SimCam& cam) {
                    // Exactly a 4-byte count and two 16-byte records: 4 + 2 * 16 = 36. The second
                    // record therefore starts at byte 20.
                    uint8_t list[36];
                    ASSERT_EQ(Call(cam, w::kFeatureList, {}, list, sizeof list), 0u);
                    EXPECT_EQ(Get32(list), 2u);
                    EXPECT_EQ(Get32(list + 4 + 16 + 0), 4u);
                    // Bit 0 of the word at +4 marks a feature in error. In such a record the word
                    // at +8 holds the error code, here 1167, while +12 still holds the maximum.
                    EXPECT_EQ(Get32(list + 4 + 16 + 4) & 1, 1u);
                    EXPECT_EQ(Get32(list + 4 + 16 + 8), 1167u);
                    EXPECT_EQ(Get32(list + 4 + 16 + 12), 5000u);
                    DWORD e = 0;
                    // The error in the list is also the answer to every direct use of the feature:
                    // the get and the set below both return it, though 100 is under the maximum of
                    // 5000.
                    GetFeature(cam, 4, &e);
                    EXPECT_EQ(e, 1167u);
                    EXPECT_EQ(SetFeature(cam, 4, 100), 1167u);
                    EXPECT_EQ(Get32(list + 4 + 4), 0u) << "brightness is fine";
                  }},
        FaultCase{"NoFormats", R"({"formats": [], "stills": [], "features": []})",
                  [](simcam::SimCam& cam) {
                    // Room for 15 records, although none are expected. n starts at 9 so that the 0
                    // below must have been written by the call.
                    uint8_t r[68 * 15];
                    DWORD n = 9;
                    EXPECT_EQ(Call(cam, w::kVideoFormat, FormatRequest(w::Selector(1, 1)), r, 68),
                              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
                    // An empty list is not an error: still formats succeed with 0 bytes and the
                    // feature list with its 4-byte count. A single format asked for by selector
                    // does fail, as there is none to describe.
                    EXPECT_EQ(Call(cam, w::kStillFormats, U32(1), r, sizeof r, &n), 0u);
                    EXPECT_EQ(n, 0u);
                    EXPECT_EQ(Call(cam, w::kFeatureList, {}, nullptr, 0, &n), 0u);
                    EXPECT_EQ(n, 4u);
                  }},
        FaultCase{"UncompressedFirstFormatAndALyingIntervalCount",
                  R"({"formats": [{"type": 4, "width": 640, "height": 480, "intervals": [333333],
                                   "claimed_intervals": 12}]})",
                  [](simcam::SimCam& cam) {
                    // The count of intervals is at +24 and the first one at +28, which leaves (68
                    // - 28) / 4 = 10 places. The claimed 12 would need 28 + 48 = 76 bytes, so a
                    // reader that believes the count runs past the record.
                    uint8_t r[68];
                    ASSERT_EQ(Call(cam, w::kVideoFormat, FormatRequest(w::Selector(1, 1)), r, 68), 0u);
                    EXPECT_EQ(r[4], 4);
                    EXPECT_EQ(Get32(r + 24), 12u);
                    EXPECT_EQ(Get32(r + 28), 333333u);
                  }},
        FaultCase{"StillFormatsReplyOf140Bytes", R"({"still_formats_reply_length": 140})",
                  [](simcam::SimCam& cam) {
                    // 140 bytes are two records of 68 and 4 bytes of a third. The second record
                    // starts at 68 with its width at +12; the cut third starts at 136 and has only
                    // its first word, which is zero.
                    uint8_t r[15 * 68];
                    DWORD n = 0;
                    ASSERT_EQ(Call(cam, w::kStillFormats, U32(1), r, sizeof r, &n), 0u);
                    EXPECT_EQ(n, 140u);
                    EXPECT_EQ(Get32(r + 68 + 12), 1280u) << "two whole records, then zeros";
                    EXPECT_EQ(Get32(r + 136), 0u);
                  }},
        FaultCase{
            "StillOfAGivenSize", R"({"stills": [{"width": 64, "height": 48, "size": 50000},
                                                     {"width": 64, "height": 48, "size": 100}]})",
            [](simcam::SimCam& cam) {
              // The usual two steps: a call without a buffer learns the size, and a second one
              // fetches the picture into a buffer of that size.
              DWORD size = 0;
              ASSERT_EQ(Call(cam, w::kStillImage, FormatRequest(w::Selector(1, 1)), nullptr, 0, &size), 0u);
              ASSERT_EQ(size, 50000u);
              // Filled with 0xAA so that the zero found in the last byte must come from the
              // camera's padding and not from a fresh vector.
              Bytes still(size, 0xAA);
              ASSERT_EQ(
                  Call(cam, w::kStillImage, FormatRequest(w::Selector(1, 1)), still.data(), size, &size), 0u);
              EXPECT_EQ(size, 50000u);
              // FF D8 opens every JPEG, so the real picture comes first and the padding follows it
              // up to 50000 bytes.
              EXPECT_EQ(still[0], 0xFF);
              EXPECT_EQ(still[1], 0xD8);
              EXPECT_EQ(still.back(), 0) << "padded after the picture";
              // "size" works downwards as well: this still has the same dimensions and reports 100
              // bytes. Only the size query is made here.
              ASSERT_EQ(Call(cam, w::kStillImage, FormatRequest(w::Selector(1, 2)), nullptr, 0, &size), 0u);
              EXPECT_EQ(size, 100u);
            }}),
    Name);

// Faults tied to frame numbers. "frames" lists them from 0 and "every" repeats them; "length" is
// the whole frame for oversized and truncated, but the length field of the segment for
// first_segment. Unfaulted neighbours are compared too, as a fault must not leak.
INSTANTIATE_TEST_SUITE_P(
    Frames, Fault,
    ::testing::Values(
        FaultCase{"Empty", R"({"frame_faults": [{"kind": "empty", "frames": [1]}]})",
                  [](simcam::SimCam& cam) {
                    std::vector<Lent> f = Frames(cam, 3);
                    EXPECT_EQ(f[0].bytes, Good(cam, 0));
                    // The empty frame keeps the length of the frame it replaces; only its content
                    // shows that nothing is there. A check on the length alone would let it
                    // through.
                    EXPECT_EQ(f[1].bytes[0], 0);
                    EXPECT_EQ(f[1].length, Good(cam, 1).size());
                    EXPECT_EQ(f[2].bytes, Good(cam, 2));
                  }},
        FaultCase{"Damaged", R"({"frame_faults": [{"kind": "damaged", "frames": [2]}]})",
                  [](simcam::SimCam& cam) {
                    // Frame 1 is the control: it shows that decoding works on this stream, so the
                    // failure of frame 2 comes from the damage.
                    std::vector<Lent> f = Frames(cam, 3);
                    const Bytes good = Good(cam, 2);
                    EXPECT_TRUE(Decodes(f[1].bytes));
                    // Length and header markers stay as in the good frame, so neither gives the
                    // damage away. It takes a full decode to notice it.
                    ASSERT_EQ(f[2].length, good.size());
                    EXPECT_NE(f[2].bytes, good);
                    EXPECT_EQ(HeaderMarkers(f[2].bytes).size(), HeaderMarkers(good).size())
                        << "headers intact";
                    EXPECT_FALSE(Decodes(f[2].bytes)) << "the scan is damaged";
                  }},
        FaultCase{"Oversized", R"({"frame_faults": [{"kind": "oversized", "frames": [0], "length": 30000}]})",
                  [](simcam::SimCam& cam) {
                    // Only the good frame's bytes are compared, since std::equal walks its first
                    // range. The picture has to be shorter than 30000 bytes for that, and the
                    // length is asserted first.
                    std::vector<Lent> f = Frames(cam, 1);
                    const Bytes good = Good(cam, 0);
                    ASSERT_EQ(f[0].length, 30000u);
                    EXPECT_TRUE(std::equal(good.begin(), good.end(), f[0].bytes.begin()))
                        << "the frame, then junk";
                  }},
        FaultCase{"Truncated", R"({"frame_faults": [{"kind": "truncated", "frames": [0], "length": 1000}]})",
                  [](simcam::SimCam& cam) {
                    // Here the cut frame is the first range, being the shorter one: its 1000 bytes
                    // must be the start of the good frame.
                    std::vector<Lent> f = Frames(cam, 1);
                    const Bytes good = Good(cam, 0);
                    ASSERT_EQ(f[0].length, 1000u);
                    EXPECT_TRUE(std::equal(f[0].bytes.begin(), f[0].bytes.end(), good.begin()));
                  }},
        FaultCase{"BadHeader", R"({"frame_faults": [{"kind": "bad_header", "every": 1}]})",
                  [](simcam::SimCam& cam) {
                    // "every": 1 reaches each frame, the first included. The frames go through
                    // Complete first, so the test also shows that completion does not mend such a
                    // header.
                    std::vector<Lent> f = Frames(cam, 2);
                    for (const Lent& l : f) EXPECT_FALSE(Decodes(l.bytes));
                  }},
        FaultCase{"FirstSegment", R"({"frame_faults": [{"kind": "first_segment", "length": 97}]})",
                  [](simcam::SimCam& cam) {
                    // With neither "frames" nor "every" the fault is not limited to frame 0, so
                    // frame 1 is a fair sample.
                    std::vector<Lent> f = Frames(cam, 2);
                    const Bytes good = Good(cam, 1);
                    const Bytes& bad = f[1].bytes;
                    // The segment starts with its marker at byte 2 and its length at byte 4. The
                    // length counts its own two bytes, so 97 (0x61, high byte first) ends the
                    // segment at 4 + 97 = 101. In the good frame it ends at 37.
                    ASSERT_GT(bad.size(), 101u);
                    EXPECT_EQ(bad[4], 0x00);
                    EXPECT_EQ(bad[5], 0x61) << "S = 101";
                    EXPECT_EQ(std::string(bad.begin() + 6, bad.begin() + 10), "AVI1");
                    // After the longer first segment, the same frame as ever.
                    EXPECT_EQ(Bytes(bad.begin() + 101, bad.end()), Bytes(good.begin() + 37, good.end()));
                    EXPECT_TRUE(Decodes(bad)) << "whatever the first segment, the completion drops it";
                  }},
        FaultCase{"FirstSegmentLongerThanTheBuffer",
                  R"({"formats": [{"width": 1, "height": 1, "intervals": [333333]}],
                      "frame_faults": [{"kind": "first_segment", "length": 65535}]})",
                  [](simcam::SimCam& cam) {
                    // A segment of 65535 would end at byte 65539, far more than a 1 x 1 format
                    // needs. The frame is cut at the buffer size the format reports, while bytes 4
                    // and 5 still claim 0xFFFF, so the claim points past the end of the frame.
                    uint8_t format[68];
                    ASSERT_EQ(Call(cam, w::kVideoFormat, FormatRequest(kSmall), format, 68), 0u);
                    const uint32_t buffer = Get32(format + 20);  // the largest frame it lends
                    std::vector<Lent> f = Frames(cam, 1);
                    EXPECT_EQ(f[0].length, buffer) << "the frame ends where its buffer does";
                    ASSERT_GE(f[0].bytes.size(), 6u);
                    EXPECT_EQ(f[0].bytes[4], 0xFF);
                    EXPECT_EQ(f[0].bytes[5], 0xFF);
                  }},
        FaultCase{"EveryThirdFrame", R"({"frame_faults": [{"kind": "empty", "every": 3}]})",
                  [](simcam::SimCam& cam) {
                    // "every": 3 means the third, sixth and so on, which are indexes 2 and 5 of
                    // seven. A zero first byte marks an empty frame, since a real one starts with
                    // FF.
                    std::vector<Lent> f = Frames(cam, 7);
                    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i].bytes[0] == 0, i == 2 || i == 5) << i;
                  }}),
    Name);

// Lies a camera tells: frames and stills of another size than reported, a rate other than the
// one asked for, features that round or ignore what is set.
INSTANTIATE_TEST_SUITE_P(
    Lies, Fault,
    ::testing::Values(
        FaultCase{"FramesOfAnotherSize",
                  R"({"formats": [{"width": 160, "height": 120, "intervals": [333333],
                                   "sent_width": 64, "sent_height": 48}]})",
                  [](simcam::SimCam& cam) {
                    // The format record goes on reporting 160 x 120, at +12 and +16. Only a
                    // decoded frame reveals the 64 x 48 that is really sent.
                    uint8_t r[68];
                    ASSERT_EQ(Call(cam, w::kVideoFormat, FormatRequest(kSmall), r, 68), 0u);
                    EXPECT_EQ(Get32(r + 12), 160u);
                    EXPECT_EQ(Get32(r + 16), 120u);
                    Picture p;
                    ASSERT_TRUE(ReferenceDecode(Complete(Frames(cam, 1)[0].bytes), PixelOrder::kRgb, &p));
                    EXPECT_EQ(p.width, 64);
                    EXPECT_EQ(p.height, 48);
                    EXPECT_TRUE(ReferenceDecode(Complete(Good(cam, 0)), PixelOrder::kRgb, &p));
                    EXPECT_EQ(p.width, 64) << "RenderFrame shows what is sent";
                  }},
        FaultCase{"StillOfAnotherSize",
                  R"({"stills": [{"width": 640, "height": 480, "sent_width": 64, "sent_height": 48}]})",
                  [](simcam::SimCam& cam) {
                    // The still list has the same record layout, with the width at +12. It says
                    // 640 while the picture fetched below decodes to 64 x 48.
                    uint8_t r[68 * 15];
                    ASSERT_EQ(Call(cam, w::kStillFormats, U32(1), r, sizeof r), 0u);
                    EXPECT_EQ(Get32(r + 12), 640u);
                    DWORD size = 0;
                    ASSERT_EQ(Call(cam, w::kStillImage, FormatRequest(kSmall), nullptr, 0, &size), 0u);
                    Bytes still(size);
                    ASSERT_EQ(Call(cam, w::kStillImage, FormatRequest(kSmall), still.data(), size), 0u);
                    Picture p;
                    ASSERT_TRUE(ReferenceDecode(Complete(still), PixelOrder::kRgb, &p));
                    EXPECT_EQ(p.width, 64);
                    EXPECT_EQ(p.height, 48);
                  }},
        FaultCase{"RateNotKept",
                  R"({"formats": [{"width": 160, "height": 120, "intervals": [333333],
                                   "real_interval": 1000000}]})",
                  [](simcam::SimCam& cam) {
                    // Intervals are in units of 100 ns: 333333 asks for 33 ms a frame, but 1000000
                    // delivers one each 100 ms. The start succeeds all the same, so only timing
                    // shows the lie. Two frames are taken before the clock starts, to keep the
                    // start-up out of the measurement.
                    Stream s(cam);
                    ASSERT_EQ(s.Start(kSmall, 333333), 0u);
                    ASSERT_EQ(s.Next().error, 0u);
                    ASSERT_EQ(s.Next().error, 0u);
                    const Clock::time_point start = Clock::now();
                    for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Next().error, 0u);
                    // 0.3 s at 10 frames a second (less what the second frame came late), 0.1 s at 30.
                    EXPECT_GE(Seconds(start), 0.2);
                  }},
        FaultCase{"FeatureRounds",
                  R"({"features": [{"id": 27, "min": 0, "max": 255, "step": 5},
                                   {"id": 18, "min": -64, "max": 64, "step": 10}]})",
                  [](simcam::SimCam& cam) {
                    // Pairs of value set and value read back. The grid counts from the minimum in
                    // steps of 5: 127 lies 2 above 125 and 3 below 130, so it becomes 125, and 128
                    // becomes 130. The set reports success even when it rounds.
                    const int32_t gains[][2] = {{127, 125}, {128, 130}, {255, 255}, {0, 0}};
                    for (const auto& g : gains) {
                      EXPECT_EQ(SetFeature(cam, simcam::kGain, g[0]), 0u);
                      EXPECT_EQ(GetFeature(cam, simcam::kGain), g[1]) << g[0];
                    }
                    // The grid starts at -64, not at 0: its last values are 46 and 56, and the
                    // next, 66, is over the maximum of 64. So 64 itself cannot be reached. At the
                    // other end -61 is 3 above the minimum and falls back to it.
                    EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 64), 0u);
                    EXPECT_EQ(GetFeature(cam, simcam::kBrightness), 56) << "not above the maximum";
                    EXPECT_EQ(SetFeature(cam, simcam::kBrightness, -61), 0u);
                    EXPECT_EQ(GetFeature(cam, simcam::kBrightness), -64);
                  }},
        // Less than a step from where it is, either way: the next value of the grid that way,
        // not back to where it was (a slider's arrow key moves it one step).
        FaultCase{"FeatureStepsFromWhereItIs",
                  R"({"features": [{"id": 27, "min": 0, "max": 255, "step": 5, "default": 20},
                                   {"id": 18, "min": -64, "max": 64, "step": 10, "default": 56}]})",
                  [](simcam::SimCam& cam) {
                    // Order matters, as each pair starts where the last one ended. From 20, 21
                    // goes up to 25; from there 24 goes down to 20; 22 goes up to 25, though 20 is
                    // nearer. From 255, 254 goes down to 250. The last, 2, is far from 250, so
                    // plain rounding gives 0.
                    const int32_t gains[][2] = {{21, 25}, {24, 20},   {22, 25},   {25, 25},
                                                {30, 30}, {255, 255}, {254, 250}, {2, 0}};
                    for (const auto& g : gains) {
                      EXPECT_EQ(SetFeature(cam, simcam::kGain, g[0]), 0u);
                      EXPECT_EQ(GetFeature(cam, simcam::kGain), g[1]) << g[0];
                    }
                    // From 56 the next value up would be 66, over the maximum, so 57 changes
                    // nothing. 55 asks for the other direction and moves a whole step down, to 46.
                    EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 57), 0u);
                    EXPECT_EQ(GetFeature(cam, simcam::kBrightness), 56) << "no value of the grid above";
                    EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 55), 0u);
                    EXPECT_EQ(GetFeature(cam, simcam::kBrightness), 46);
                  }},
        FaultCase{
            "FeatureIgnoresSets",
            R"({"features": [{"id": 18, "min": -64, "max": 64, "default": 3, "ignore_sets": true}]})",
            [](simcam::SimCam& cam) {
              // The set reports success, so only reading the value back shows that it still has
              // its default of 3. A value over the maximum is refused as usual.
              EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 10), 0u);
              EXPECT_EQ(GetFeature(cam, simcam::kBrightness), 3);
              EXPECT_EQ(SetFeature(cam, simcam::kBrightness, 65), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
                  << "the range is still checked";
            }}),
    Name);

// A profile that must be refused, with the message expected for it. The "..." form is for messages
// whose tail the table does not pin down, such as the wording of the JSON parser or of the system.
struct BadProfile {
  const char* json;
  const char* error;  // the whole message, or its start when it ends in "..."
};

// For "mains_hz: expected 50 or 60" with its source in front, this prints
// "mains_hz__expected_50_or_60".
void PrintTo(const BadProfile& b, std::ostream* os) {
  // The message without its source, in characters a test name can carry.
  std::string text = b.error;
  // Cuts after the first ": ", so each message in the table needs one. Without it find would
  // return npos, and adding 2 would wrap round to 1.
  text = text.substr(text.find(": ") + 2);
  for (char& c : text) {
    // The cast is needed because some messages hold bytes above 127, which are negative where char
    // is signed, and isalnum is undefined for those.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  }
  *os << text;
}

class MalformedProfile : public ::testing::TestWithParam<BadProfile> {};

// Three things make the error clear: no camera comes back, the message is a single line, and it
// matches the table entry in full or up to its "...".
TEST_P(MalformedProfile, GivesOneClearError) {
  std::string error;
  EXPECT_EQ(simcam::MakeSimCamFromJson(GetParam().json, &error), nullptr);
  std::string expected = GetParam().error;
  // Checked on the whole message, so it also covers the tail that a "..." entry leaves uncompared.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // An entry must have text before its dots to count as a prefix; a bare "..." would match any
  // message and is compared literally instead.
  if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
    expected.resize(expected.size() - 3);
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  } else {
    EXPECT_EQ(error, expected);
  }
}

// Places are given as a path with indexes from 0, as in formats[2].width. Most profiles are raw
// strings, so an escape such as \n reaches the JSON parser, which turns it into the real
// character; the message must then show it as \x0a. A non-control letter such as U+00E9 stays as
// it is, but the control U+009B comes out as its two UTF-8 bytes. The repeated frame index arises
// because the first entry, without one, already took index 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedProfile,
    ::testing::Values(
        BadProfile{"{", "profile <inline>: not valid JSON: parse error at line 1, column 2..."},
        BadProfile{"", "profile <inline>: not valid JSON: ..."},
        BadProfile{"[]", "profile <inline>: expected an object at the top"},
        BadProfile{R"({"quality": 1e400})",
                   "profile <inline>: not valid JSON: number overflow parsing '1e400'"},
        BadProfile{"{\"a\\nb\": 1}", "profile <inline>: unknown key \"a\\x0ab\""},
        BadProfile{R"({"formts": []})", "profile <inline>: unknown key \"formts\""},
        BadProfile{R"({"quality": 0})", "profile <inline>: quality: out of range (1 to 100)"},
        BadProfile{R"({"mains_hz": 55})", "profile <inline>: mains_hz: expected 50 or 60"},
        BadProfile{R"({"free_run": "yes"})", "profile <inline>: free_run: expected true or false"},
        BadProfile{R"({"open_error": -1})", "profile <inline>: open_error: out of range (0 to 4294967295)"},
        BadProfile{R"({"formats": {}})", "profile <inline>: formats: expected an array"},
        BadProfile{R"({"formats": [7]})", "profile <inline>: formats[0]: expected an object"},
        BadProfile{R"({"formats": [{"width": 160, "height": 120, "intervals": [1]},
                                   {"width": 176, "height": 144, "intervals": [1]},
                                   {"width": "640", "height": 480, "intervals": [1]}]})",
                   "profile <inline>: formats[2].width: expected a number"},
        BadProfile{R"({"formats": [{"height": 480, "intervals": [1]}]})",
                   "profile <inline>: formats[0]: missing \"width\""},
        BadProfile{R"({"formats": [{"width": 0, "height": 480, "intervals": [1]}]})",
                   "profile <inline>: formats[0].width: out of range (1 to 8192)"},
        BadProfile{R"({"formats": [{"width": 1.5, "height": 480, "intervals": [1]}]})",
                   "profile <inline>: formats[0].width: expected a whole number"},
        BadProfile{R"({"formats": [{"width": 64, "height": 48}]})",
                   "profile <inline>: formats[0]: missing \"intervals\""},
        BadProfile{R"({"formats": [{"width": 64, "height": 48, "intervals": [1,2,3,4,5,6,7,8,9,10,11]}]})",
                   "profile <inline>: formats[0].intervals: more than 10 intervals"},
        BadProfile{R"({"formats": [{"width": 64, "height": 48, "intervals": [0]}]})",
                   "profile <inline>: formats[0].intervals[0]: out of range (1 to 4294967294)"},
        BadProfile{R"({"formats": [{"width": 64, "height": 48, "intervals": [1], "size": 3}]})",
                   "profile <inline>: formats[0]: unknown key \"size\""},
        BadProfile{R"({"formats": [{"width": 64, "height": 48, "intervals": [1]},
                                   {"width": 64, "height": 48, "intervals": [1], "frame_index": 1}]})",
                   "profile <inline>: formats[1]: frame index 1 of format 1 given twice"},
        BadProfile{R"({"stills": [{"width": 64}]})", "profile <inline>: stills[0]: missing \"height\""},
        BadProfile{R"({"features": [{"id": 18, "min": 5, "max": 1}]})",
                   "profile <inline>: features[0]: min is above max"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1, "default": 2}]})",
                   "profile <inline>: features[0].default: outside min to max"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1}, {"id": 18, "min": 0, "max": 1}]})",
                   "profile <inline>: features[1]: feature id 18 given twice"},
        BadProfile{R"({"features": [{"id": "brightness", "min": 0, "max": 1}]})",
                   "profile <inline>: features[0].id: expected a number"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1, "step": 0}]})",
                   "profile <inline>: features[0].step: out of range (1 to 2147483647)"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1, "ignore_sets": 1}]})",
                   "profile <inline>: features[0].ignore_sets: expected true or false"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1, "inactive": "yes"}]})",
                   "profile <inline>: features[0].inactive: expected true or false"},
        BadProfile{R"({"features": [{"id": 18, "min": 0, "max": 1, "grabbed": 0}]})",
                   "profile <inline>: features[0].grabbed: expected true or false"},
        BadProfile{R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 4]}]})",
                   "profile <inline>: features[0].menu[1]: out of range (0 to 3)"},
        BadProfile{R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 1]}]})",
                   "profile <inline>: features[0].menu[1]: given twice"},
        BadProfile{R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": []}]})",
                   "profile <inline>: features[0].menu: a menu needs an item"},
        BadProfile{R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": 1}]})",
                   "profile <inline>: features[0].menu: expected an array"},
        BadProfile{R"({"features": [{"id": 2, "min": 0, "max": 3, "menu": [1, 3], "default": 2}]})",
                   "profile <inline>: features[0].default: not one of the menu's items"},
        BadProfile{R"({"feature_details": "no"})",
                   "profile <inline>: feature_details: expected true or false"},
        BadProfile{R"({"formats": [{"width": 64, "height": 48, "intervals": [1], "sent_width": 0}]})",
                   "profile <inline>: formats[0].sent_width: out of range (1 to 8192)"},
        BadProfile{R"({"stills": [{"width": 64, "height": 48, "sent_height": 9000}]})",
                   "profile <inline>: stills[0].sent_height: out of range (1 to 8192)"},
        BadProfile{R"({"request_faults": [{"request": "CAMREQ_FOO", "error": 1}]})",
                   "profile <inline>: request_faults[0].request: unknown request \"CAMREQ_FOO\""},
        BadProfile{R"({"request_faults": [{"request": "CAMREQ_\nFOO", "error": 1}]})",
                   "profile <inline>: request_faults[0].request: unknown request \"CAMREQ_\\x0aFOO\""},
        BadProfile{R"({"request_faults": [{"error": 1}]})",
                   "profile <inline>: request_faults[0]: missing \"request\""},
        BadProfile{R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME"}]})",
                   "profile <inline>: request_faults[0]: needs \"error\" or \"delay_ms\""},
        BadProfile{
            R"({"request_faults": [{"request": "CAMREQ_NEXT_FRAME", "error": 1, "call": 1, "from": 2}]})",
            "profile <inline>: request_faults[0]: \"call\" and \"from\" exclude each other"},
        BadProfile{R"({"frame_faults": [{"kind": "garbled"}]})",
                   "profile <inline>: frame_faults[0].kind: unknown kind \"garbled\"..."},
        BadProfile{R"({"frame_faults": [{"kind": "trunc\r\nated"}]})",
                   "profile <inline>: frame_faults[0].kind: unknown kind \"trunc\\x0d\\x0aated\"..."},
        BadProfile{R"({"frame_faults": [{"kind": "empty", "frames": 3}]})",
                   "profile <inline>: frame_faults[0].frames: expected an array"},
        BadProfile{R"({"frame_faults": [{"kind": "first_segment", "length": 1}]})",
                   "profile <inline>: frame_faults[0].length: out of range (2 to 65535)"},
        BadProfile{R"({"replay": "x.mjpeg", "formats": []})",
                   "profile <inline>: formats: a replay profile takes its format from the recording"},
        BadProfile{R"({"replay": "/nonexistent/x.mjpeg"})", "replay /nonexistent/x.mjpeg: cannot read: ..."},
        BadProfile{R"({"replay": ""})", "profile <inline>: replay: expected a file name"},
        // Strings of the file are printed escaped, so the error stays one clear line.
        BadProfile{R"({"frame_faults": [{"kind": "a\nb\u001b[2J"}]})",
                   "profile <inline>: frame_faults[0].kind: unknown kind \"a\\x0ab\\x1b[2J\"..."},
        BadProfile{R"({"request_faults": [{"request": "X\r\n\\", "error": 1}]})",
                   "profile <inline>: request_faults[0].request: unknown request \"X\\x0d\\x0a\\\\\""},
        BadProfile{R"({"features\u009b": 1})", "profile <inline>: unknown key \"features\\xc2\\x9b\""},
        BadProfile{R"({"formts\u00e9": 1})", "profile <inline>: unknown key \"formts\u00e9\""},
        BadProfile{R"({"replay": "/nonexistent/a\nb.mjpeg"})",
                   "replay /nonexistent/a\\x0ab.mjpeg: cannot read: ..."}));

TEST(ProfileFile, ErrorsNameTheFile) {
  std::string error;
  EXPECT_EQ(simcam::MakeSimCamFromFile("/nonexistent/cam.json", &error), nullptr);
  // rfind with position 0 asks only whether the message starts this way. What follows is the
  // system's reason, which differs between platforms.
  EXPECT_EQ(error.rfind("profile /nonexistent/cam.json: cannot read: ", 0), 0u) << error;

  // The file can be read but its content is wrong, so the message has the path where the table
  // above has <inline>. The height of true also shows that a boolean is not taken for a number.
  const std::string path = TempPath("bad.json");
  const std::string text = R"({"stills": [{"width": 64, "height": true}]})";
  WriteBytes(path, Bytes(text.begin(), text.end()));
  EXPECT_EQ(simcam::MakeSimCamFromFile(path, &error), nullptr);
  EXPECT_EQ(error, "profile " + path + ": stills[0].height: expected a number");

  // A name that would break the line is printed escaped.
  const std::string odd = TempPath("bad\n\x1b[1m.json");
  // The file really exists under a name with a newline and an escape character. The profile is
  // therefore read and fails on its height, which shows that the name is escaped in the message
  // only and not when opening.
  WriteBytes(odd, Bytes(text.begin(), text.end()));
  EXPECT_EQ(simcam::MakeSimCamFromFile(odd, &error), nullptr);
  // The doubled backslashes expect the escapes as visible text. TempPath builds the expected name
  // too, so the directory in front matches whatever the machine uses.
  EXPECT_EQ(error, "profile " + TempPath("bad\\x0a\\x1b[1m.json") + ": stills[0].height: expected a number");
  // The same rule for a file that is not there: the name is escaped in the "cannot read" message
  // as well.
  EXPECT_EQ(simcam::MakeSimCamFromFile(TempPath("no\nsuch.json"), &error), nullptr);
  EXPECT_EQ(error.rfind("profile " + TempPath("no\\x0asuch.json") + ": cannot read: ", 0), 0u) << error;
}

TEST(ProfileFile, SectionsLeftOutKeepTheDefaultCamera) {
  const std::string path = TempPath("good.json");
  // Gives a name and formats only. Leaving a section out is different from giving an empty list,
  // which the NoFormats case shows to remove its entries.
  const std::string text = R"({"name": "two sizes", "formats": [
      {"width": 320, "height": 240, "intervals": [333333, 666666]},
      {"width": 160, "height": 120, "intervals": [333333]}]})";
  WriteBytes(path, Bytes(text.begin(), text.end()));
  std::string error;
  auto cam = simcam::MakeSimCamFromFile(path, &error);
  ASSERT_TRUE(cam) << error;
  EXPECT_EQ(cam->profile().name, "two sizes");
  ASSERT_EQ(cam->profile().formats.size(), 2u);
  // Neither format gives a "frame_index", so they are numbered by position from 1: the second
  // becomes 2, although its index in the vector is 1.
  EXPECT_EQ(cam->profile().formats[1].frame_index, 2);
  // Compared with DefaultProfile instead of fixed numbers, so the test still holds when the
  // default camera gains or loses a feature or a still.
  EXPECT_EQ(cam->profile().features.size(), simcam::DefaultProfile().features.size());
  EXPECT_EQ(cam->profile().stills.size(), simcam::DefaultProfile().stills.size());
}

}  // namespace
