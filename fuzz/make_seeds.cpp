// The fuzz targets' seed corpus, made from the simulated camera: make_seeds OUT writes
//   OUT/fuzz_frame/    camera frames, good and damaged in the ways cameras damage them (the
//                      simulated camera's own frame faults; cut short; a first segment too
//                      long; bad markers; huge declared sizes; progressive frames with many
//                      scans)
//   OUT/fuzz_profile/  simulated camera profiles, one for each part of PROFILES.md

// libjpeg's header needs FILE and size_t declared before it.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/simcam/faults.h"
#include "drivers/simcam/simcam.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the seed files in memory and writes them into two folders under the one given on the
// command line. Frame seeds begin with JPEGs rendered by the simulated camera; copies are then
// damaged through the simulator's fault code or by patching header bytes, and libjpeg encodes the
// coding variants. Profile seeds are fixed JSON texts, written out without being parsed here. The
// folders must exist before any seed is written. A failed write clears this flag but does not stop
// the run, so the remaining seeds are still attempted and main turns the flag into the exit
// status.
bool g_ok = true;

void Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One test covers the open as well: a stream that failed to open is already in a failed state,
  // and writing to it leaves it so.
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", folder.c_str(), name.c_str());
    g_ok = false;
  }
}

void Write(const std::string& folder, const std::string& name, const std::string& text) {
  Write(folder, name, Bytes(text.begin(), text.end()));
}

// Offset of the first marker segment of that kind before the scan, or 0.
size_t FindSegment(const Bytes& f, uint8_t marker) {
  // Starts past the two-byte SOI, so no segment can be found at offset 0 and 0 is free to mean
  // "not found".
  size_t at = 2;
  // Needs four readable bytes: the marker pair and the two length bytes used for the step.
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    if (f[at + 1] == marker) return at;
    // Entropy-coded data follows the SOS segment, so stepping by lengths ends here. The match is
    // tested first, which lets a search for 0xDA itself succeed.
    if (f[at + 1] == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker. A segment at 2 with
    // length 67 leads to 2 + 2 + 67 = 71.
    at += 2 + (size_t{f[at + 2]} << 8 | f[at + 3]);
  }
  return 0;
}

// Stores big-endian, as JPEG headers do, overwriting two bytes in place. There is no bounds check:
// at + 1 must lie inside the frame.
void Put16(Bytes* f, size_t at, uint16_t v) {
  (*f)[at] = static_cast<uint8_t>(v >> 8);
  (*f)[at + 1] = static_cast<uint8_t>(v);
}

// The simulated camera's own damage: a frame fault of that kind applied to the frame.
Bytes Faulted(const Bytes& frame, simcam::FrameFaultKind kind, std::optional<uint32_t> length = {}) {
  simcam::FrameFault fault;
  fault.kind = kind;
  fault.length = length;
  // Gives the fault room to lengthen the frame: 10000 bytes get a buffer of 85536, zero past the
  // frame. The fault is told both the frame's length and this capacity, and the length it returns
  // becomes the seed's size.
  Bytes buf(frame.size() * 2 + 65536, 0);
  std::memcpy(buf.data(), frame.data(), frame.size());
  buf.resize(simcam::ApplyFrameFault(fault, 0, true, buf.data(), frame.size(), buf.size()));
  return buf;
}

// A libjpeg frame of a plain pattern: progressive (with scans given, or libjpeg's own script),
// or arithmetic-coded.
Bytes Encode(int width, int height, bool progressive, bool arithmetic,
             const std::vector<jpeg_scan_info>& scans) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  // Starting from null and 0 makes libjpeg allocate the output and enlarge it as needed. The
  // caller owns that memory and releases it with free.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Must come after the input colour space is set, which it reads, and before the quality, scan
  // script and arithmetic settings, which it would reset.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  // A given script replaces the one jpeg_simple_progression just made. libjpeg keeps only the
  // pointer, so scans must stay alive until compression finishes.
  if (!scans.empty()) {
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  }
  c.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x) {
      row[x * 3] = static_cast<uint8_t>(x * 255 / width);
      row[x * 3 + 1] = static_cast<uint8_t>(c.next_scanline * 255 / c.image_height);
      // The cast keeps the low byte, so this channel wraps: x = 33 on row 0 gives 264, stored as
      // 8.
      row[x * 3 + 2] = static_cast<uint8_t>((x ^ c.next_scanline) * 8);
    }
    JSAMPROW rows[1] = {row.data()};
    // Advances next_scanline, which both ends the loop and feeds the pattern of the next row.
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied only after jpeg_finish_compress, which flushes the data and sets the final pointer and
  // size.
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// A progressive script of many scans: the DC first, then each component's AC coefficients one
// at a time, each in three passes of successive approximation (3 x 63 x 3 + 1 = 568 scans).
std::vector<jpeg_scan_info> ManyScans() {
  std::vector<jpeg_scan_info> scans;
  // Fields are the component count, the component indexes, first and last coefficient, then the
  // previous and current bit positions. The DC scan may interleave all three components; a
  // progressive AC scan holds just one, and must follow its component's DC.
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int component = 0; component < 3; ++component) {
    for (int k = 1; k <= 63; ++k) {
      // Each pass must start at the bit position where the last one stopped, or libjpeg rejects
      // the script. A coefficient of 13 is known as 3 after this pass, 6 after the next and 13
      // after the last.
      scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 2});
      scans.push_back({1, {component, 0, 0, 0}, k, k, 2, 1});
      scans.push_back({1, {component, 0, 0, 0}, k, k, 1, 0});
    }
  }
  return scans;
}

void FrameSeeds(const std::string& folder) {
  std::shared_ptr<simcam::SimCam> cam = simcam::MakeDefaultSimCam();
  const uint32_t small = kit::wire::Selector(1, 1), medium = kit::wire::Selector(1, 3);
  const Bytes still = cam->RenderFrame(small, 333333, 0);
  Write(folder, "sim_160x120", still);
  Write(folder, "sim_160x120_moving", cam->RenderFrame(small, 333333, 120));
  Write(folder, "sim_320x240", cam->RenderFrame(medium, 333333, 0));
  std::string error;
  std::shared_ptr<simcam::SimCam> restarts =
      simcam::MakeSimCamFromJson(R"({"restart_interval": 4, "quality": 30})", &error);
  if (restarts) Write(folder, "sim_160x120_restarts", restarts->RenderFrame(small, 333333, 0));

  using Kind = simcam::FrameFaultKind;
  Write(folder, "fault_empty", Faulted(still, Kind::kEmpty));
  Write(folder, "fault_damaged", Faulted(still, Kind::kDamaged));
  Write(folder, "fault_truncated_half", Faulted(still, Kind::kTruncated));
  Write(folder, "fault_truncated_10", Faulted(still, Kind::kTruncated, 10));
  Write(folder, "fault_truncated_5", Faulted(still, Kind::kTruncated, 5));
  Write(folder, "fault_truncated_in_head", Faulted(still, Kind::kTruncated, 30));
  // Drops the last two bytes, the place of a JPEG's EOI marker.
  Write(folder, "fault_truncated_no_eoi",
        Faulted(still, Kind::kTruncated, static_cast<uint32_t>(still.size() - 2)));
  Write(folder, "fault_oversized", Faulted(still, Kind::kOversized));
  Write(folder, "fault_bad_header", Faulted(still, Kind::kBadHeader));
  // A segment after the SOI declaring length 97 ends at 2 + 2 + 97 = 101, just past the byte 100
  // that DecodeWithReport allows; 96 ends exactly at 100.
  Write(folder, "fault_first_segment_97", Faulted(still, Kind::kFirstSegment, 97));
  Write(folder, "fault_first_segment_96", Faulted(still, Kind::kFirstSegment, 96));
  Write(folder, "fault_first_segment_long", Faulted(still, Kind::kFirstSegment, 1000));

  // Bad markers: a DQT that is no marker, a scan marked as a restart, a second SOI, no EOI.
  if (size_t dqt = FindSegment(still, 0xDB)) {
    Bytes f = still;
    f[dqt + 1] = 0x01;
    Write(folder, "marker_bad_dqt", f);
    // Starting again from the undamaged frame keeps each seed to a single fault.
    f = still;
    // The length field follows the marker. At 0xFFFF it sends a reader that steps by lengths 65537
    // bytes on.
    Put16(&f, dqt + 2, 0xFFFF);
    Write(folder, "marker_dqt_length_huge", f);
  }
  if (size_t sos = FindSegment(still, 0xDA)) {
    Bytes f = still;
    f[sos + 1] = 0xD0;
    Write(folder, "marker_sos_as_restart", f);
    f = still;
    f[sos + 1] = 0xD8;
    Write(folder, "marker_second_soi", f);
  }
  // Huge declared sizes: the SOF's height and width.
  if (size_t sof = FindSegment(still, 0xC0)) {
    // Values are height then width, the order in the SOF, while the names put width first: {1,
    // 0xFFFF} is 65535x1. The scan data stays that of the original size.
    for (auto [h, w, name] : {std::tuple<uint16_t, uint16_t, const char*>{0xFFFF, 0xFFFF, "sof_65535x65535"},
                              {1024, 1024, "sof_1024x1024"},
                              {1, 0xFFFF, "sof_65535x1"},
                              {0, 160, "sof_height_0"}}) {
      Bytes f = still;
      // Marker, length and the one-byte sample precision take five bytes, so height is at 5 and
      // width at 7.
      Put16(&f, sof + 5, h);
      Put16(&f, sof + 7, w);
      Write(folder, name, f);
    }
  }
  // libjpeg's own frames (a JFIF APP0 first, as a camera's first segment): progressive, with
  // many scans, arithmetic-coded.
  Write(folder, "jpeg_progressive", Encode(64, 48, true, false, {}));
  const std::vector<jpeg_scan_info> many = ManyScans();
  Write(folder, "jpeg_progressive_many_scans", Encode(16, 16, true, false, many));
  Write(folder, "jpeg_arithmetic", Encode(64, 48, false, true, {}));
}

void ProfileSeeds(const std::string& folder) {
  Write(folder, "empty.json", std::string("{}"));
  Write(folder, "no_formats.json", std::string(R"({"formats": []})"));
  Write(folder, "example.json", std::string(R"({
  "name": "two sizes, a flaky set, a short format reply, a bad frame",
  "formats": [
    {"width": 320, "height": 240, "intervals": [333333, 666666, 1000000]},
    {"width": 640, "height": 480, "intervals": [333333, 666666], "reply_length": 64}
  ],
  "stills": [{"width": 640, "height": 480}, {"width": 320, "height": 240, "size": 200000}],
  "features": [
    {"id": 18, "min": -64, "max": 64, "default": 0},
    {"id": 27, "min": 0, "max": 255},
    {"id": 4, "error": 1167, "max": 5000}
  ],
  "request_faults": [
    {"request": "CAMREQ_SET_FEATURE", "error": 31, "call": 2},
    {"request": "CAMREQ_STILL_IMAGE", "error": 258, "delay_ms": 500},
    {"request": "CAMREQ_NEXT_FRAME", "delay_ms": 8000, "call": 30}
  ],
  "frame_faults": [
    {"kind": "empty", "frames": [3]},
    {"kind": "first_segment", "length": 97, "frames": [5]},
    {"kind": "damaged", "every": 10}
  ]
})"));
  Write(folder, "top_level.json", std::string(R"({"open_error": 1167, "quality": 1, "restart_interval": 65535,
  "mains_hz": 60, "free_run": true, "buffers": 16, "still_ms": 0, "motion_ms": 3600000,
  "still_formats_reply_length": 140})"));
  // The first format claims 12 intervals but lists two; the second repeats one interval ten times.
  Write(folder, "formats.json", std::string(R"({"formats": [
  {"width": 8192, "height": 1, "intervals": [1, 4294967294], "type": 4, "format_index": 2,
   "frame_index": 65535, "reply_length": 4096, "claimed_intervals": 12},
  {"width": 1, "height": 8192, "intervals": [333333, 333333, 333333, 333333, 333333, 333333, 333333,
   333333, 333333, 333333]}]})"));
  Write(folder, "features.json", std::string(R"({"features": [
  {"id": 0, "min": -2147483648, "max": 2147483647, "default": 0, "flags": 4294967295},
  {"id": 35, "error": 87}, {"id": 36, "min": 5, "max": 5}]})"));
  Write(folder, "request_faults.json", std::string(R"({"request_faults": [
  {"request": "CAMREQ_FEATURE_LIST", "error": 31, "call": 1},
  {"request": "CAMREQ_VIDEO_FORMAT", "error": 87, "from": 3},
  {"request": 2294800, "delay_ms": 600000},
  {"request": "CAMREQ_STOP_STREAM", "delay_ms": 1, "error": 1}]})"));
  Write(folder, "frame_faults.json", std::string(R"({"frame_faults": [
  {"kind": "truncated", "length": 0}, {"kind": "oversized", "every": 1, "length": 4294967295},
  {"kind": "bad_header", "frames": [0, 18446744073709551615]}, {"kind": "first_segment", "length": 2}]})"));
  Write(folder, "replay.json", std::string(R"({"replay": "recording.mjpeg", "stills": []})"));
  // Holds a string where a width belongs, an unknown key, and a number beyond the range of a
  // double.
  Write(folder, "mistakes.json", std::string(R"({"formats": [{"width": "wide"}], "unknown": 1e400})"));
}

// An existing path counts as success, so the tool can be run again over the same folder.
bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUT\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string frames = out + "/fuzz_frame", profiles = out + "/fuzz_profile";
  // mkdir creates one level only, so OUT has to be made before its two subfolders, and its own
  // parent must already exist.
  if (!MakeFolder(out) || !MakeFolder(frames) || !MakeFolder(profiles)) {
    std::fprintf(stderr, "make_seeds: cannot make the folders in %s\n", out.c_str());
    return 1;
  }
  FrameSeeds(frames);
  ProfileSeeds(profiles);
  return g_ok ? 0 : 1;
}
