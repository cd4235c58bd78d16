#pragma once
// JPEG data for tests, made and read with libjpeg only (never with the code under test):
// - the typical Huffman tables of ITU-T T.81 Annex K (K.3 to K.6), typed from the standard,
//   and the same four as one DHT segment;
// - the program's completion of a camera frame as tests expect it: its 440-byte head (a JFIF
//   APP0 segment and that DHT segment), then the frame from the end of its first segment;
// - pictures encoded into plain JFIF files or into frames shaped like a USB camera's
//   Motion-JPEG frames (APP0 "AVI1", no DHT);
// - libjpeg's own decode (integer DCT), the reference for what a decoder must make of them;
// - the markers of a JPEG's header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/picture.h"

namespace testsupport {

// ---- the typical Huffman tables (Annex K) ------------------------------------------------------

// BITS: how many codes of each length 1 to 16. HUFFVAL: the values in order of code length.
// Table K.3 (DC luminance) and K.4 (DC chrominance) share their values 0 to 11.
extern const uint8_t kDcLuminanceBits[16];
extern const uint8_t kDcChrominanceBits[16];
extern const uint8_t kDcValues[12];
// Tables K.5 (AC luminance) and K.6 (AC chrominance), as given in K.3.3.2.
extern const uint8_t kAcLuminanceBits[16];
extern const uint8_t kAcLuminanceValues[162];
extern const uint8_t kAcChrominanceBits[16];
extern const uint8_t kAcChrominanceValues[162];

// The four tables in one DHT segment: FF C4, length 0x01A2, then DC 0 (K.3), DC 1 (K.4),
// AC 0 (K.5), AC 1 (K.6). 420 bytes.
const Bytes& StandardDht();

// ---- the program's completion of a camera frame -------------------------------------------------

// The head the program puts in front of a frame: SOI, a JFIF APP0 segment (version 1.1, no
// density, no thumbnail) and StandardDht(). 440 bytes.
const Bytes& CompletionHead();
// Where the program splices a frame: after an APPn first segment (FF E0 to FF EF), which is
// dropped, at S = 4 + 256 f[4] + f[5]; after SOI, at 2, when the first segment is of any other
// kind (a DQT, say) and stays. 0 for a frame shorter than 6 bytes.
size_t SpliceOffset(const Bytes& frame);
// CompletionHead(), then the frame from SpliceOffset() (nothing of it when that is 0 or
// not inside the frame).
Bytes Complete(const Bytes& frame);
// The JPEG data with StandardDht() inserted right after its SOI, all else as it was.
Bytes WithStandardTables(const Bytes& jpeg);

// ---- encoding ------------------------------------------------------------------------------

enum class Sampling { k444, k422, k420, kGray };

struct EncodeOptions {
  int quality = 85;
  Sampling sampling = Sampling::k420;  // k420 is libjpeg's default
  bool arithmetic = false;
  bool progressive = false;
  bool optimize_coding = false;  // Huffman tables of the picture's own instead of the typical ones
  int restart_interval = 0;      // in MCUs; 0 none
  bool jfif_header = true;       // false: no JFIF APP0 (nor Adobe) segment
  // Above 0: an APP0 "AVI1" segment right after SOI with this length field (at least 6),
  // padded with zeros, as a camera sends it.
  int avi1_length = 0;
  bool huffman_tables = true;  // false: no DHT, the scan coded with the typical tables
};

// The picture compressed with libjpeg, integer DCT; empty when libjpeg refuses.
Bytes Encode(const Picture& picture, const EncodeOptions& options = {});

// The picture as a camera sends a frame: SOI, APP0 "AVI1" with this length field (16 like a
// real camera's, or longer, padded with zeros, to move the scan further back; 0: no APP0, so
// DQT comes first, as some cameras send it), DQT, SOF0 with 4:2:2 sampling, SOS, the scan
// (typical tables, not sent) and EOI.
Bytes CameraFrame(const Picture& picture, int quality = 80, int first_segment_length = 16);
// The picture as some cameras send a frame: SOI, then one DQT segment with both tables (a first
// segment of 132 bytes), SOF0 with 4:2:2 sampling, SOS, the scan (typical tables, not sent), EOI.
Bytes DqtFirstCameraFrame(const Picture& picture, int quality = 80);

// ---- decoding ------------------------------------------------------------------------------

// libjpeg's decode (integer DCT, default upsampling) of data it accepts as it is
// (libjpeg-turbo supplies the typical Huffman tables to frames that have none), into pixels
// of the given order. True with *picture set when libjpeg decoded the data without a
// complaint. False when it refused the data, or when it warned of corrupt data (*picture is
// set all the same then); *complaint, when given, gets libjpeg's message.
bool ReferenceDecode(const Bytes& jpeg, PixelOrder order, Picture* picture, std::string* complaint = nullptr);

// ---- the header ----------------------------------------------------------------------------

struct Marker {
  uint8_t code = 0;
  size_t offset = 0;  // of its FF
  size_t length = 0;  // segment length, 0 for standalone markers
};
// The markers up to and including SOS, then the one that ends the data (EOI if it is there).
std::vector<Marker> HeaderMarkers(const Bytes& jpeg);
// Offset of the first byte after the SOS segment (where the entropy-coded data begins), or 0.
size_t ScanDataStart(const Bytes& jpeg);

}  // namespace testsupport
