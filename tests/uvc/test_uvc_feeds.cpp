// The feeds of the uvc-vm kit's camera are what they claim to be, by libjpeg's own decode (the
// reference, never the code under test): good frames decode without a complaint to the size
// their file name announces, each in its layout; damaged frames draw a complaint or decode to
// another size.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/uvc/uvc_frames.h"

namespace {

using testsupport::Bytes;
using uvccheck::Layout;

// Unsigned as MakeFrame() takes it, so the tests cast to int before comparing with a Picture's
// width and height.
struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {160, 120}};
// The three layouts whose frames must decode cleanly, then the three with damaged frames. Only the
// name test walks the whole list.
constexpr Layout kAll[] = {Layout::kAvi1,      Layout::kJfif,    Layout::kDqtFirst,
                           Layout::kTruncated, Layout::kScanGap, Layout::kWrongSize};

// Sees only what HeaderMarkers() returns: the markers up to SOS and the one that ends the data.
// The code is the byte after FF, so 0xC4 asks for a DHT segment.
bool HasMarker(const Bytes& f, uint8_t code) {
  for (const testsupport::Marker& m : testsupport::HeaderMarkers(f)) {
    if (m.code == code) return true;
  }
  return false;
}

TEST(UvcFeeds, NamesGoBothWays) {
  for (Layout l : kAll) {
    Layout back = Layout::kAvi1;
    ASSERT_TRUE(uvccheck::LayoutFromName(uvccheck::LayoutName(l), &back)) << uvccheck::LayoutName(l);
    EXPECT_EQ(back, l);
  }
  // Starts at a value other than the first layout, so a failed lookup that still wrote
  // Layout::kAvi1 would show.
  Layout unchanged = Layout::kJfif;
  EXPECT_FALSE(uvccheck::LayoutFromName("avi", &unchanged));
  EXPECT_EQ(unchanged, Layout::kJfif);
}

TEST(UvcFeeds, GoodFramesDecodeCleanlyAtTheirSize) {
  for (Layout l : {Layout::kAvi1, Layout::kJfif, Layout::kDqtFirst}) {
    ASSERT_TRUE(uvccheck::LayoutIsGood(l));
    for (const Size& s : kSizes) {
      for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(std::string(uvccheck::LayoutName(l)) + " " + std::to_string(s.width) + " frame " +
                     std::to_string(n));
        EXPECT_FALSE(uvccheck::FrameIsDamaged(l, n));
        const Bytes f = uvccheck::MakeFrame(l, s.width, s.height, n);
        testsupport::Picture p;
        std::string complaint;
        // ReferenceDecode() is false for a mere warning too, so passing means libjpeg had nothing
        // to say about the frame. The frames without a DHT pass because libjpeg-turbo supplies the
        // typical tables.
        ASSERT_TRUE(testsupport::ReferenceDecode(f, testsupport::PixelOrder::kRgb, &p, &complaint))
            << complaint;
        EXPECT_EQ(p.width, static_cast<int>(s.width));
        EXPECT_EQ(p.height, static_cast<int>(s.height));
      }
    }
  }
}

TEST(UvcFeeds, EachGoodLayoutHasItsSegments) {
  // Offsets in a frame: SOI at 0 and 1, the first segment's marker at 2 and 3, its length at 4 and
  // 5, its identifier from 6. Hence the marker code at [3] and the four letters at 6 to 9.
  const Bytes avi1 = uvccheck::MakeFrame(Layout::kAvi1, 640, 480, 0);
  ASSERT_GT(avi1.size(), 20u);
  EXPECT_EQ(avi1[3], 0xE0);
  EXPECT_EQ(std::string(avi1.begin() + 6, avi1.begin() + 10), "AVI1");
  EXPECT_FALSE(HasMarker(avi1, 0xC4));

  const Bytes jfif = uvccheck::MakeFrame(Layout::kJfif, 640, 480, 0);
  ASSERT_GT(jfif.size(), 20u);
  EXPECT_EQ(jfif[3], 0xE0);
  EXPECT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");
  EXPECT_TRUE(HasMarker(jfif, 0xC4));

  const Bytes dqt = uvccheck::MakeFrame(Layout::kDqtFirst, 640, 480, 0);
  ASSERT_GT(dqt.size(), 20u);
  EXPECT_EQ(dqt[3], 0xDB);
  EXPECT_FALSE(HasMarker(dqt, 0xC4));
  for (uint8_t app = 0xE0; app <= 0xEF; ++app) EXPECT_FALSE(HasMarker(dqt, app));
  // 4:2:2: the luminance sampled 2x1.
  EXPECT_EQ(uvccheck::DescribeLayout(dqt).find("SOI DQT(132) SOF0(17 640x480 2x1,1x1,1x1) SOS(12) scan "), 0u)
      << uvccheck::DescribeLayout(dqt);
}

// Of these two frames of one layout, number 3 carries zeros after its EOI and number 2 ends right
// at FF D9. A reader of the feed therefore can't take the last two bytes of a good frame for its
// EOI.
TEST(UvcFeeds, TheWebcamFramePaddedAfterItsEoi) {
  const Bytes padded = uvccheck::MakeFrame(Layout::kAvi1, 640, 480, 3);
  const Bytes plain = uvccheck::MakeFrame(Layout::kAvi1, 640, 480, 2);
  ASSERT_GT(padded.size(), 40u);
  EXPECT_EQ(padded.back(), 0);
  EXPECT_EQ(plain[plain.size() - 2], 0xFF);
  EXPECT_EQ(plain.back(), 0xD9);
  EXPECT_NE(uvccheck::DescribeLayout(padded).find("EOI, 37 bytes after it"), std::string::npos)
      << uvccheck::DescribeLayout(padded);
}

TEST(UvcFeeds, TruncatedFramesEndInTheirScan) {
  for (const Size& s : kSizes) {
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(std::to_string(s.width) + " frame " + std::to_string(n));
      const Bytes f = uvccheck::MakeFrame(Layout::kTruncated, s.width, s.height, n);
      testsupport::Picture p;
      std::string complaint;
      const bool clean = testsupport::ReferenceDecode(f, testsupport::PixelOrder::kRgb, &p, &complaint);
      // Damage is decided frame by frame, so a frame of this layout that isn't marked damaged must
      // decode cleanly and is checked no further.
      if (!uvccheck::FrameIsDamaged(Layout::kTruncated, n)) {
        EXPECT_TRUE(clean) << complaint;
        continue;
      }
      // The same size and number in the AVI1 layout gives the undamaged frame to compare with.
      const Bytes whole = uvccheck::MakeFrame(Layout::kAvi1, s.width, s.height, n);
      EXPECT_FALSE(clean);
      EXPECT_LT(f.size(), whole.size());
      // Longer than everything up to the end of SOS, so the cut falls in the entropy-coded data
      // and the header stays complete.
      EXPECT_GT(f.size(), testsupport::ScanDataStart(whole));
      EXPECT_TRUE(std::equal(f.begin(), f.end(), whole.begin()));  // a prefix of the whole frame
      EXPECT_NE(uvccheck::DescribeLayout(f).find("no EOI"), std::string::npos) << uvccheck::DescribeLayout(f);
    }
  }
}

TEST(UvcFeeds, FramesWithAGapKeepTheirEoiAndDrawAComplaint) {
  for (const Size& s : kSizes) {
    for (int n = 0; n < 6; ++n) {
      SCOPED_TRACE(std::to_string(s.width) + " frame " + std::to_string(n));
      const Bytes f = uvccheck::MakeFrame(Layout::kScanGap, s.width, s.height, n);
      testsupport::Picture p;
      std::string complaint;
      const bool clean = testsupport::ReferenceDecode(f, testsupport::PixelOrder::kRgb, &p, &complaint);
      if (!uvccheck::FrameIsDamaged(Layout::kScanGap, n)) {
        EXPECT_TRUE(clean) << complaint;
        continue;
      }
      const Bytes whole = uvccheck::MakeFrame(Layout::kAvi1, s.width, s.height, n);
      EXPECT_FALSE(clean);
      EXPECT_FALSE(complaint.empty());
      ASSERT_GT(f.size(), 2u);
      EXPECT_EQ(f[f.size() - 2], 0xFF);
      EXPECT_EQ(f.back(), 0xD9);
      EXPECT_LT(f.size(), whole.size());
      // The same head and the same end: only scan data is missing.
      const size_t scan = testsupport::ScanDataStart(whole);
      EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(scan), f.begin()));
      // The last 100 bytes take in the EOI and the tail of the scan. With the equal head and the
      // smaller size, this places the gap between the start of the scan and that tail.
      EXPECT_TRUE(std::equal(whole.end() - 100, whole.end(), f.end() - 100));
    }
  }
}

TEST(UvcFeeds, WrongSizeFramesDecodeToHalfTheAnnouncedSize) {
  for (const Size& s : kSizes) {
    for (int n = 0; n < 6; ++n) {
      // Unlike the two layouts above, this one has to report damage for each of the six frames.
      EXPECT_TRUE(uvccheck::FrameIsDamaged(Layout::kWrongSize, n));
      const Bytes f = uvccheck::MakeFrame(Layout::kWrongSize, s.width, s.height, n);
      testsupport::Picture p;
      std::string complaint;
      // The JPEG itself is sound and draws no complaint, so only its size gives it away: 320x240
      // where 640x480 is announced, 80x60 for 160x120.
      ASSERT_TRUE(testsupport::ReferenceDecode(f, testsupport::PixelOrder::kRgb, &p, &complaint))
          << complaint;
      EXPECT_EQ(p.width, static_cast<int>(s.width / 2));
      EXPECT_EQ(p.height, static_cast<int>(s.height / 2));
    }
  }
}

TEST(UvcFeeds, AFeedIsWrittenAndReadBackByName) {
  testsupport::TempFolder folder;
  std::string error;
  // One call writes the frames of both sizes, and ReadFrames() picks them out by width and height.
  // A damaged layout shows that the damage survives the trip through the files.
  ASSERT_TRUE(uvccheck::MakeFrames(folder.path() + "/feed", Layout::kScanGap, &error)) << error;
  const auto large = uvccheck::ReadFrames(folder.path() + "/feed", 640, 480);
  const auto small = uvccheck::ReadFrames(folder.path() + "/feed", 160, 120);
  // Checked before the loop, which indexes both lists up to 5.
  ASSERT_EQ(large.size(), 6u);
  ASSERT_EQ(small.size(), 6u);
  for (int n = 0; n < 6; ++n) {
    // Compares with a frame made anew, so MakeFrame() must give the same bytes each time for the
    // same layout, size and number.
    EXPECT_EQ(large[n], uvccheck::MakeFrame(Layout::kScanGap, 640, 480, n));
    EXPECT_EQ(small[n], uvccheck::MakeFrame(Layout::kScanGap, 160, 120, n));
  }
}

}  // namespace
