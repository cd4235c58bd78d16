// The JPEG head the program puts in front of every camera frame, the splice rule, and still
// files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/jpeg_prefix.h"
#include "pipeline/still_file.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// ---- The typical Huffman tables of ITU-T T.81, Annex K -----------------------------------------

// Table K.3 (DC luminance) and Table K.4 (DC chrominance): code length of each category 0-11.
const int kDcLuminanceLengths[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
const int kDcChrominanceLengths[12] = {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The AC tables (Annex K.3.3.2) as BITS and HUFFVAL are the fixtures' (tests/support), typed
// from the standard; the code words below check them against Tables K.5 and K.6.
using testsupport::kAcChrominanceBits;
using testsupport::kAcChrominanceValues;
using testsupport::kAcLuminanceBits;
using testsupport::kAcLuminanceValues;

// Some code words of Tables K.5 (AC luminance) and K.6 (AC chrominance): run/size, code word.
struct CodeWord {
  BYTE run_size;
  const char* code;
};
const CodeWord kAcLuminanceCodes[] = {
    {0x00, "1010"},
    {0x01, "00"},
    {0x02, "01"},
    {0x03, "100"},
    {0x04, "1011"},
    {0x05, "11010"},
    {0x06, "1111000"},
    {0x07, "11111000"},
    {0x08, "1111110110"},
    {0x09, "1111111110000010"},
    {0x0A, "1111111110000011"},
    {0x11, "1100"},
    {0x12, "11011"},
    {0x13, "1111001"},
    {0xF0, "11111111001"},
    {0xFA, "1111111111111110"},
};
const CodeWord kAcChrominanceCodes[] = {
    {0x00, "00"},           {0x01, "01"},
    {0x02, "100"},          {0x03, "1010"},
    {0x04, "11000"},        {0x05, "11001"},
    {0x06, "111000"},       {0x07, "1111000"},
    {0x08, "111110100"},    {0x09, "1111110110"},
    {0x0A, "111111110100"}, {0x11, "1011"},
    {0xF0, "1111111010"},   {0xFA, "1111111111111110"},
};

struct Table {
  BYTE class_id;
  std::vector<BYTE> bits;  // 16 counts
  std::vector<BYTE> values;
};

// BITS and HUFFVAL of a table given by the code length of each symbol, symbols in order.
Table FromLengths(BYTE class_id, const int* lengths, int count) {
  Table t{class_id, std::vector<BYTE>(16, 0), {}};
  for (int length = 1; length <= 16; ++length) {
    for (int symbol = 0; symbol < count; ++symbol) {
      if (lengths[symbol] == length) {
        ++t.bits[length - 1];
        t.values.push_back(static_cast<BYTE>(symbol));
      }
    }
  }
  return t;
}

// The four tables as the prefix holds them, read one after the other from byte 24.
std::vector<Table> TablesInPrefix() {
  std::vector<Table> tables;
  size_t at = 24;
  while (at < JPEG_PREFIX_SIZE && tables.size() < 4) {
    Table t;
    t.class_id = JpegPrefix[at++];
    t.bits.assign(JpegPrefix + at, JpegPrefix + at + 16);
    at += 16;
    size_t n = 0;
    for (BYTE b : t.bits) n += b;
    t.values.assign(JpegPrefix + at, JpegPrefix + at + n);
    at += n;
    tables.push_back(t);
  }
  EXPECT_EQ(at, JPEG_PREFIX_SIZE) << "the four tables end the prefix";
  return tables;
}

// Code words made from BITS and HUFFVAL as Annex C makes them.
std::string CodeOf(const Table& t, BYTE value) {
  unsigned code = 0;
  size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < t.bits[length - 1]; ++i, ++k) {
      if (t.values[k] == value) {
        std::string text;
        for (int b = length - 1; b >= 0; --b) text += ((code >> b) & 1) ? '1' : '0';
        return text;
      }
      ++code;
    }
    code <<= 1;
  }
  return "(none)";
}

TEST(JpegPrefix, JfifHeadByteForByte) {
  const BYTE head[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                         0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(JpegPrefix, JpegPrefix + 20), Bytes(head, head + 20));
  EXPECT_EQ(sizeof JpegPrefix, 440u);
}

TEST(JpegPrefix, OneHuffmanSegmentOfLength418) {
  EXPECT_EQ(Bytes(JpegPrefix + 20, JpegPrefix + 24), (Bytes{0xFF, 0xC4, 0x01, 0xA2}));
}

TEST(JpegPrefix, TablesAreThoseOfAnnexKInOrder) {
  std::vector<Table> tables = TablesInPrefix();
  ASSERT_EQ(tables.size(), 4u);

  Table dc_luminance = FromLengths(0x00, kDcLuminanceLengths, 12);
  Table dc_chrominance = FromLengths(0x01, kDcChrominanceLengths, 12);
  const std::vector<Table> expected = {
      dc_luminance,
      dc_chrominance,
      {0x10, Bytes(kAcLuminanceBits, kAcLuminanceBits + 16),
       Bytes(kAcLuminanceValues, kAcLuminanceValues + 162)},
      {0x11, Bytes(kAcChrominanceBits, kAcChrominanceBits + 16),
       Bytes(kAcChrominanceValues, kAcChrominanceValues + 162)},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    EXPECT_EQ(tables[i].class_id, expected[i].class_id);
    EXPECT_EQ(tables[i].bits, expected[i].bits);
    EXPECT_EQ(tables[i].values, expected[i].values);
  }
  // The DC counts as the Part of the standard prints them.
  EXPECT_EQ(dc_luminance.bits, (Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(dc_chrominance.bits, (Bytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST(JpegPrefix, AcTablesGiveTheCodeWordsOfTablesK5AndK6) {
  std::vector<Table> tables = TablesInPrefix();
  ASSERT_EQ(tables.size(), 4u);
  for (const CodeWord& c : kAcLuminanceCodes) {
    EXPECT_EQ(CodeOf(tables[2], c.run_size), c.code)
        << "AC luminance run/size " << std::hex << int(c.run_size);
  }
  for (const CodeWord& c : kAcChrominanceCodes) {
    EXPECT_EQ(CodeOf(tables[3], c.run_size), c.code)
        << "AC chrominance run/size " << std::hex << int(c.run_size);
  }
  // Every run/size an AC table needs appears exactly once: EOB, ZRL, runs 0-15 by sizes 1-10.
  for (size_t i = 2; i < 4; ++i) {
    std::vector<BYTE> sorted = tables[i].values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<BYTE> all = {0x00, 0xF0};
    for (int run = 0; run < 16; ++run)
      for (int size = 1; size <= 10; ++size) all.push_back(static_cast<BYTE>(run << 4 | size));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all);
  }
}

// libjpeg writes the same four tables when it encodes with its standard ones.
TEST(JpegPrefix, TablesMatchWhatLibjpegWrites) {
  const Bytes plain = testsupport::Encode(testsupport::Flat(16, 16, 128, 128, 128));
  ASSERT_FALSE(plain.empty());
  // Gather the tables of every DHT segment libjpeg wrote.
  Bytes written;
  for (size_t i = 2; i + 4 <= plain.size();) {
    size_t length = static_cast<size_t>(plain[i + 2]) << 8 | plain[i + 3];
    if (plain[i + 1] == 0xC4)
      written.insert(written.end(), plain.begin() + i + 4, plain.begin() + i + 2 + length);
    if (plain[i + 1] == 0xDA) break;
    i += 2 + length;
  }
  // libjpeg writes them luminance DC, AC, then chrominance DC, AC; the prefix keeps both DC first.
  std::vector<Table> tables = TablesInPrefix();
  ASSERT_EQ(tables.size(), 4u);
  Bytes ours;
  for (size_t i : {0u, 2u, 1u, 3u}) {
    ours.push_back(tables[i].class_id);
    ours.insert(ours.end(), tables[i].bits.begin(), tables[i].bits.end());
    ours.insert(ours.end(), tables[i].values.begin(), tables[i].values.end());
  }
  EXPECT_EQ(ours, written);
}

// ---- Splice rule and still files ---------------------------------------------------------------

// A frame: SOI, a first segment with that length field, filler up to its end, then the rest.
Bytes FrameWithFirstSegment(int length_field, const Bytes& rest) {
  Bytes f = {0xFF, 0xD8, 0xFF, 0xE0, static_cast<BYTE>(length_field >> 8), static_cast<BYTE>(length_field)};
  for (int i = 0; i < length_field - 2; ++i) f.push_back(static_cast<BYTE>(0xA0 + i % 16));
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

Bytes ScanBytes(size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(i * 7 + 3));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

TEST(SpliceRule, FirstSegmentEnd) {
  EXPECT_EQ(FirstSegmentEnd(FrameWithFirstSegment(0x10, {}).data()), 20u);
  EXPECT_EQ(FirstSegmentEnd(FrameWithFirstSegment(0x61, {}).data()), 101u);
  const BYTE long_one[6] = {0xFF, 0xD8, 0xFF, 0xDB, 0x01, 0x02};
  EXPECT_EQ(FirstSegmentEnd(long_one), 4u + 0x102u);
}

// An APPn first segment (the camera's "AVI1", a JFIF head) is dropped: the frame goes on where it
// ends. A first segment of any other kind stays: the frame goes on right after its SOI.
TEST(SpliceRule, SpliceOffsetByTheFirstMarker) {
  for (int marker = 0xC0; marker <= 0xFE; ++marker) {
    BYTE frame[6] = {0xFF, 0xD8, 0xFF, static_cast<BYTE>(marker), 0x00, 0x41};
    const DWORD expected = marker >= 0xE0 && marker <= 0xEF ? 4u + 0x41u : 2u;
    EXPECT_EQ(SpliceOffset(frame), expected) << std::hex << marker;
  }
  const BYTE no_marker[6] = {0xFF, 0xD8, 0x00, 0xE0, 0x00, 0x10};
  EXPECT_EQ(SpliceOffset(no_marker), 2u);
}

class StillFile : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_.Path(name); }
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  static Bytes Completed(const Bytes& frame, size_t s) {
    Bytes expected(JPEG_PREFIX_SIZE + (frame.size() - s));
    std::copy_n(JpegPrefix, JPEG_PREFIX_SIZE, expected.begin());
    std::copy(frame.begin() + static_cast<ptrdiff_t>(s), frame.end(), expected.begin() + JPEG_PREFIX_SIZE);
    return expected;
  }

  testsupport::TempFolder folder_;
};

// The first segment after SOI is dropped whatever its length: S = 20 (a camera's usual APP0)
// and S = 101.
TEST_F(StillFile, FirstSegmentIsReplacedByTheHead) {
  struct Case {
    int length_field;
    size_t scan_bytes;
    size_t s;
  };
  for (const Case& c : {Case{0x10, 300, 20}, Case{0x61, 50, 101}}) {
    SCOPED_TRACE("S = " + std::to_string(c.s));
    Bytes frame = FrameWithFirstSegment(c.length_field, ScanBytes(c.scan_bytes));
    std::string path = PathOf(std::to_string(c.s) + ".jpg");
    ASSERT_EQ(WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size())), 0);
    Bytes file = ReadBytes(path);
    EXPECT_EQ(file.size(), 440u + frame.size() - c.s);
    EXPECT_EQ(file, Completed(frame, c.s));
  }
}

TEST_F(StillFile, ExistingFileIsReplacedEntirely) {
  std::string path = PathOf("again.jpg");
  ASSERT_TRUE(WriteBytes(path, Bytes(100000, 'x')));
  Bytes frame = FrameWithFirstSegment(0x10, ScanBytes(10));
  ASSERT_EQ(WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size())), 0);
  EXPECT_EQ(ReadBytes(path), Completed(frame, 20));
}

TEST_F(StillFile, CameraFrameBecomesAFileLibjpegReads) {
  Bytes frame = testsupport::CameraFrame(testsupport::Scene(64, 48, 8, 8));
  ASSERT_FALSE(frame.empty());
  std::string path = PathOf("camera.jpg");
  ASSERT_EQ(WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size())), 0);
  Bytes file = ReadBytes(path);
  EXPECT_EQ(file.size(), 440u + frame.size() - 20u);
  testsupport::Picture decoded, sent;
  ASSERT_TRUE(testsupport::ReferenceDecode(file, testsupport::PixelOrder::kBgr, &decoded));
  ASSERT_TRUE(testsupport::ReferenceDecode(frame, testsupport::PixelOrder::kBgr, &sent));
  EXPECT_EQ(decoded.width, 64);
  EXPECT_EQ(decoded.height, 48);
  EXPECT_EQ(decoded.pixels, sent.pixels);
}

// A frame that begins with DQT keeps it: 440 + L - 2 bytes, the head then the frame from byte 2,
// a picture that is libjpeg's of the frame with the standard tables inserted.
TEST_F(StillFile, AFirstSegmentThatIsNotAppnIsKept) {
  const Bytes frame = testsupport::DqtFirstCameraFrame(testsupport::Scene(64, 48, 8, 8));
  ASSERT_EQ(frame[3], 0xDB);
  ASSERT_EQ(FirstSegmentEnd(frame.data()), 136u);
  std::string path = PathOf("dqt-first.jpg");
  ASSERT_EQ(WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size())), 0);
  Bytes file = ReadBytes(path);
  EXPECT_EQ(file.size(), 440u + frame.size() - 2u);
  EXPECT_EQ(file, Completed(frame, 2));
  testsupport::Picture decoded, reference;
  ASSERT_TRUE(testsupport::ReferenceDecode(file, testsupport::PixelOrder::kBgr, &decoded));
  ASSERT_TRUE(testsupport::ReferenceDecode(testsupport::WithStandardTables(frame),
                                           testsupport::PixelOrder::kBgr, &reference));
  EXPECT_EQ(decoded.pixels, reference.pixels);
}

// A full disk: the write's error, and no file left cut short. The device itself is not a file
// and is left alone.
TEST_F(StillFile, AFailedWriteGivesItsErrorAndLeavesNoFile) {
  const Bytes frame = FrameWithFirstSegment(0x10, ScanBytes(2000));
  EXPECT_EQ(WriteStillFile(u"/dev/full", frame.data(), static_cast<DWORD>(frame.size())), ERROR_DISK_FULL);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

  // A file that may grow to 300 bytes only: the Huffman segment no longer fits. It was there
  // before, and is gone afterwards.
  std::string path = PathOf("cut-short.jpg");
  ASSERT_TRUE(WriteBytes(path, Bytes(5000, 'x')));
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  struct rlimit limit {
  }, saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const LONG status = WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size()));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(status, ERROR_WRITE_FAULT);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(StillFile, MissingFolderGivesPathNotFound) {
  std::string path = PathOf("no-such-folder/still.jpg");
  Bytes frame = FrameWithFirstSegment(0x10, ScanBytes(10));
  EXPECT_EQ(WriteStillFile(Wide(path).c_str(), frame.data(), static_cast<DWORD>(frame.size())),
            ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(StillFile, ShortFramesAreRefusedBeforeAnyFileIsMade) {
  Bytes s20 = FrameWithFirstSegment(0x10, ScanBytes(10));
  const std::vector<Bytes> frames = {
      {},
      {0xFF},
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00},        // fewer than 6 bytes
      Bytes(s20.begin(), s20.begin() + 19),  // ends inside its first segment (S = 20)
      Bytes(s20.begin(), s20.begin() + 6),
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    std::string path = PathOf(std::to_string(i) + "-short.jpg");
    BYTE dummy = 0;
    const BYTE* data = frames[i].empty() ? &dummy : frames[i].data();
    EXPECT_EQ(WriteStillFile(Wide(path).c_str(), data, static_cast<DWORD>(frames[i].size())), -2);
    EXPECT_FALSE(FileExists(path));
  }
  // A frame that ends exactly with its first segment is complete: the head alone.
  std::string path = PathOf("head-only.jpg");
  Bytes exact(s20.begin(), s20.begin() + 20);
  ASSERT_EQ(WriteStillFile(Wide(path).c_str(), exact.data(), 20), 0);
  EXPECT_EQ(ReadBytes(path), Bytes(JpegPrefix, JpegPrefix + JPEG_PREFIX_SIZE));
}

}  // namespace
