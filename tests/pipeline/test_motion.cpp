// The motion detector's walks: the brightness formulas for every colour, in each walk's arithmetic,
// and the changed pixels each walk counts, against the formulas. (DetectMotion over bitmaps:
// test_motion_detect.cpp.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pipeline/motion.h"

namespace {

using Bytes = std::vector<BYTE>;

// The formulas exactly as the detector defines them, in double precision.
double PreviousFormula(int b, int g, int r) { return (0.072169 * b + 0.212671 * r) + 0.71516 * g; }
// The weights match PreviousFormula and add up to 1, but the terms are summed in another order.
// Each addition rounds, so a sum that should be whole can land just above it and the ceiling goes
// up by one: grey 13 gives 14 here. Regrouping the terms would change results that the tests below
// compare exactly.
double CurrentFormula(int b, int g, int r) { return (0.71516 * g + 0.072169 * b) + 0.212671 * r; }

// The walk as written: brightness of both pixels by their formulas, the difference truncated
// to an integer, changed when its size is above 18.
unsigned long long ReferenceCount(const BYTE* current, int current_stride, const BYTE* previous,
                                  int previous_stride, int width, int height) {
  // With a width or height of zero or less the loops never run and the count stays 0.
  unsigned long long changed = 0;
  for (int y = 0; y < height; ++y) {
    // Strides are in bytes and may include padding, and the two bitmaps may have different ones.
    // Widening y first keeps the product from overflowing an int.
    const BYTE* c = current + static_cast<ptrdiff_t>(y) * current_stride;
    const BYTE* p = previous + static_cast<ptrdiff_t>(y) * previous_stride;
    for (int x = 0; x < width; ++x, c += 3, p += 3) {
      double before = std::ceil(PreviousFormula(p[0], p[1], p[2]));
      double now = std::ceil(CurrentFormula(c[0], c[1], c[2]));
      // Both values are whole after the ceiling, so the cast loses nothing. A pixel going from 151
      // to 133 is a step of 18 and is not counted; 151 to 132 is 19 and is, in either direction.
      int step = static_cast<int>(before - now);
      if (std::abs(step) > 18) ++changed;
    }
  }
  return changed;
}

// The portable walk is in the list unconditionally, the vector walks only where
// MotionWalkAvailable reports them. The tests that loop over this list therefore run on any
// machine, but cover a vector walk only on one that has it.
std::vector<DWORD> Walks() {
  std::vector<DWORD> walks = {MOTION_WALK_PORTABLE};
  if (MotionWalkAvailable(MOTION_WALK_AVX2)) walks.push_back(MOTION_WALK_AVX2);
  if (MotionWalkAvailable(MOTION_WALK_AVX512)) walks.push_back(MOTION_WALK_AVX512);
  return walks;
}

const char* WalkName(DWORD walk) {
  switch (walk) {
    case MOTION_WALK_AVX2:
      return "AVX2 walk";
    case MOTION_WALK_AVX512:
      return "AVX-512 walk";
    default:
      return "portable walk";
  }
}

TEST(Brightness, ExampleFromTheDetectorsDescription) {
  EXPECT_EQ(std::ceil(PreviousFormula(10, 200, 30)), 151.0);
  EXPECT_EQ(std::ceil(CurrentFormula(10, 200, 30)), 151.0);
  EXPECT_EQ(PreviousBrightness(10, 200, 30), 151);
  EXPECT_EQ(CurrentBrightness(10, 200, 30), 151);
}

#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// Every colour, by both formulas: the fast form gives the double formula's ceiling in the
// arithmetic of every walk (the portable walk's is that of PreviousBrightness and
// CurrentBrightness). ThreadSanitizer looks for races and this test has none to offer: under it
// every seventh colour is checked, to keep the run short; the other builds check every colour.
TEST(Brightness, EveryColourByBothFormulasAndEveryWalk) {
#if defined(UNDER_THREAD_SANITIZER)
  const size_t kEvery = 7;
#else
  const size_t kEvery = 1;
#endif
  // This is 2^24 divided by kEvery, rounded up, so that the last partial step still gets a place:
  // 16777216 colours for 1, and 2396746 for 7, where the last n is 16777215.
  const size_t kCount = ((size_t{1} << 24) + kEvery - 1) / kEvery;
  // The products of the formulas, each rounded as the formula rounds it.
  double blue[256], green[256], red[256];
  // Looking the products up saves three multiplications for each of up to 16 million colours.
  for (int v = 0; v < 256; ++v) {
    blue[v] = 0.072169 * v;
    green[v] = 0.71516 * v;
    red[v] = 0.212671 * v;
  }
  // The sums of table entries must equal the formulas bit for bit, or the expected values below
  // would rest on a different rounding. One colour is tried for each order of addition before the
  // long loop starts.
  ASSERT_EQ((blue[10] + red[30]) + green[200], PreviousFormula(10, 200, 30));
  ASSERT_EQ((green[200] + blue[10]) + red[30], CurrentFormula(10, 200, 30));

  // Colour c = b | g << 8 | r << 16, in a scrambled order (an odd multiple modulo 2^24 takes every
  // colour once) so that the pixels a walk takes together differ in every channel.
  Bytes colours(3 * kCount);
  Bytes exact[2] = {Bytes(kCount), Bytes(kCount)};  // by the previous and the current formula
  // i is the place in the arrays, n the number that is scrambled into a colour. They differ only
  // when kEvery is above 1.
  for (size_t i = 0, n = 0; i < kCount; ++i, n += kEvery) {
    // The mask takes the product modulo 2^24, and a wrap of size_t does no harm because its range
    // is a multiple of that. For n = 1 the result is 0x3779B1, which is blue 177, green 121, red
    // 55.
    const size_t c = (n * 2654435761u) & 0xFFFFFF;
    const int b = static_cast<int>(c & 0xFF), g = static_cast<int>((c >> 8) & 0xFF),
              r = static_cast<int>(c >> 16);
    BYTE* pixel = &colours[3 * i];
    pixel[0] = static_cast<BYTE>(b);
    pixel[1] = static_cast<BYTE>(g);
    pixel[2] = static_cast<BYTE>(r);
    // The grouping of the additions must stay that of PreviousFormula here and of CurrentFormula
    // on the next line, as the ceiling can depend on it.
    exact[0][i] = static_cast<BYTE>(std::ceil((blue[b] + red[r]) + green[g]));
    exact[1][i] = static_cast<BYTE>(std::ceil((green[g] + blue[b]) + red[r]));
  }
  // White is the brightest colour: every brightness fits in a byte.
  EXPECT_EQ(std::ceil(PreviousFormula(255, 255, 255)), 255.0);
  EXPECT_EQ(std::ceil(CurrentFormula(255, 255, 255)), 255.0);

  // Index 0 holds the previous formula's results and index 1 the current one's, as in exact. The
  // buffers are reused, each walk writing over the results of the one before.
  Bytes fast[2] = {Bytes(kCount), Bytes(kCount)};
  for (DWORD walk : Walks()) {
    SCOPED_TRACE(WalkName(walk));
    MotionBrightness(colours.data(), static_cast<LONG>(kCount), fast[0].data(), fast[1].data(), walk);
    for (int f = 0; f < 2; ++f) {
      if (fast[f] == exact[f]) continue;
      // The search needs no bound: the two vectors have the same size and were just found unequal,
      // so a differing place exists.
      size_t first = 0;
      while (fast[f][first] == exact[f][first]) ++first;
      const BYTE* pixel = &colours[3 * first];
      ADD_FAILURE() << (f == 0 ? "previous" : "current") << " formula differs first at colour "
                    << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]) << ": "
                    << int(fast[f][first]) << " instead of " << int(exact[f][first]);
    }
  }
  // The scalar functions are the portable walk's own.
  for (size_t i = 0; i < kCount; i += 4099) {
    // A step of 4099 leaves some four thousand samples in the full run, enough to tie the scalar
    // functions to the values already checked for the walks.
    const BYTE* pixel = &colours[3 * i];
    EXPECT_EQ(PreviousBrightness(pixel[0], pixel[1], pixel[2]), exact[0][i]);
    EXPECT_EQ(CurrentBrightness(pixel[0], pixel[1], pixel[2]), exact[1][i]);
  }
}

TEST(MotionWalk, WalksAgreeWithTheFormulaOnAnyShape) {
  // The seed is fixed, so every run sees the same shapes and pixels and a failure can be repeated.
  std::mt19937 random(77);
  for (int round = 0; round < 60; ++round) {
    const int width = 1 + static_cast<int>(random() % 41);
    const int height = 1 + static_cast<int>(random() % 9);
    const int pad_now = static_cast<int>(random() % 3) * 4, pad_before = static_cast<int>(random() % 2) * 8;
    // The row is rounded up to a multiple of 4 bytes, then padded by 0, 4 or 8 more: a width of 5
    // has 15 bytes of pixels and a stride of 16, 20 or 24. The previous frame draws its own
    // padding, so a walk that used one stride for both frames would be caught.
    const int stride_now = (width * 3 + 3) / 4 * 4 + pad_now;
    const int stride_before = (width * 3 + 3) / 4 * 4 + pad_before;
    Bytes now(static_cast<size_t>(stride_now) * height), before(static_cast<size_t>(stride_before) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        BYTE* c = &now[static_cast<size_t>(y) * stride_now + 3 * x];
        BYTE* p = &before[static_cast<size_t>(y) * stride_before + 3 * x];
        // The previous pixel starts out random; the greys case below overwrites it.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(random());
        const int v = static_cast<int>(random() % 256);
        switch (random() % 5) {
          case 0:  // anything
            for (int k = 0; k < 3; ++k) c[k] = static_cast<BYTE>(random());
            break;
          case 1:  // greys on both sides, about a step apart
            p[0] = p[1] = p[2] = static_cast<BYTE>(v);
            // The change is 15 to 23 levels, on both sides of the limit of 18 where an error of
            // one in a brightness changes the count. Dark greys go up and light ones down, so v =
            // 100 becomes 115 to 123 and the clamp never cuts the step short.
            c[0] = c[1] = c[2] = static_cast<BYTE>(
                std::clamp(v + static_cast<int>(random() % 9) - 4 + (v < 128 ? 19 : -19), 0, 255));
            break;
          case 2:  // a small change of each channel
            // Each channel moves by -30 to 30. The clamp keeps 250 + 30 at 255; without it the
            // byte would wrap to 24 and the change would no longer be small.
            for (int k = 0; k < 3; ++k)
              c[k] = static_cast<BYTE>(std::clamp(p[k] + static_cast<int>(random() % 61) - 30, 0, 255));
            break;
          case 3:  // no change
            for (int k = 0; k < 3; ++k) c[k] = p[k];
            break;
          default:  // a grey now
            c[0] = c[1] = c[2] = static_cast<BYTE>(v);
            break;
        }
      }
    }
    const unsigned long long expected =
        ReferenceCount(now.data(), stride_now, before.data(), stride_before, width, height);
    for (DWORD walk : Walks()) {
      SCOPED_TRACE(std::string(WalkName(walk)) + " " + std::to_string(width) + "x" + std::to_string(height));
      EXPECT_EQ(CountChangedPixels(now.data(), stride_now, before.data(), stride_before, width, height, walk),
                expected);
    }
  }
}

// ---- The vector walks' shortcut: pairs next to the step -------------------------------------------

// A colour b | g << 8 | r << 16 and its weighted sum, the formulas' weights times 10^6 (exact).
long long Sum(uint32_t colour) {
  return 72169LL * (colour & 0xFF) + 715160LL * ((colour >> 8) & 0xFF) + 212671LL * (colour >> 16);
}
constexpr long long kMillion = 1000000;
// The band of sums 18 to 19 million apart, where two colours' brightnesses may move by more than 18
// or not: outside it the sums alone tell.
constexpr long long kBandFrom = 18 * kMillion, kBandTo = 19 * kMillion;

// Every colour in the order of their sums (sorted 14 bits at a time: the sums are below 2^28).
const std::vector<uint32_t>& EveryColourBySum() {
  static const std::vector<uint32_t> every = [] {
    const uint32_t kColours = 1u << 24;
    std::vector<uint32_t> from(kColours), to(kColours);
    for (uint32_t c = 0; c < kColours; ++c) from[c] = c;
    for (int shift : {0, 14}) {
      std::vector<size_t> start((1u << 14) + 1, 0);
      for (uint32_t c : from) ++start[((Sum(c) >> shift) & 0x3FFF) + 1];
      for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
      for (uint32_t c : from) to[start[(Sum(c) >> shift) & 0x3FFF]++] = c;
      from.swap(to);
    }
    return from;
  }();
  return every;
}

// The brightness of colour b | g << 8 | r << 16 by the previous and by the current formula.
int PreviousOf(uint32_t c) {
  return static_cast<int>(std::ceil(PreviousFormula(c & 0xFF, (c >> 8) & 0xFF, c >> 16)));
}
int CurrentOf(uint32_t c) {
  return static_cast<int>(std::ceil(CurrentFormula(c & 0xFF, (c >> 8) & 0xFF, c >> 16)));
}

// Up to `room` pixel pairs one after another: the previous frame's pixels and the current frame's.
class PairRows {
 public:
  explicit PairRows(size_t room) : before_(3 * room), now_(3 * room) {}
  void Add(uint32_t was, uint32_t is) {
    BYTE* b = &before_[3 * pixels_];
    BYTE* n = &now_[3 * pixels_];
    for (int k = 0; k < 3; ++k) {
      b[k] = static_cast<BYTE>(was >> (8 * k));
      n[k] = static_cast<BYTE>(is >> (8 * k));
    }
    ++pixels_;
  }
  size_t Pixels() const { return pixels_; }
  void Clear() { pixels_ = 0; }
  // The pixels walk counts as changed in rows of width pixels, the last one completed with copies
  // of the first pair.
  unsigned long long Count(int width, DWORD walk) {
    while (pixels_ % width != 0) Add(Colour(before_), Colour(now_));
    const int rows = static_cast<int>(pixels_ / width);
    return CountChangedPixels(now_.data(), 3 * width, before_.data(), 3 * width, width, rows, walk);
  }

 private:
  static uint32_t Colour(const Bytes& frame) { return frame[0] | frame[1] << 8 | frame[2] << 16; }
  Bytes before_, now_;
  size_t pixels_ = 0;
};

// The formula's verdict on a pair: 1 when its brightness moved by more than 18, else 0.
int ChangedByTheFormula(uint32_t was, uint32_t is) {
  const int step = PreviousOf(was) - CurrentOf(is);
  return step > 18 || step < -18 ? 1 : 0;
}

// The colours in the order of their sums, every `every`-th of them, give their pairs: pairs_of(k,
// add) calls add(was, is) (which answers the formula's verdict) for up to eight pairs of colour k of
// that order. The pairs go into frames of pairs that all changed and frames of pairs that all did not,
// so that no miscount can hide behind another: every walk must count all of the one and none of the
// other. In rows of one group of eight, every group is taken by the shortcut, its unsure pairs
// exactly; in rows of 2043 pixels, pairs in the band make nearly all of each row walked exactly,
// once its unsure groups have outweighed what the shortcut saves (and the last three pixels one at a
// time; the portable walk, which takes every pair alone, only in the short rows).
template <typename PairsOf>
void ExpectEveryWalkCountsThePairsAsTheFormula(size_t every, PairsOf pairs_of) {
  const size_t n = EveryColourBySum().size();
  const int kWidths[] = {8, 2043};
  const size_t kChunk = size_t{1} << 16;
  // Pairs that did not change, and pairs that did: eight a colour, and room to complete the rows.
  PairRows rows[2] = {PairRows(8 * kChunk + kWidths[1]), PairRows(8 * kChunk + kWidths[1])};
  auto add = [&rows](uint32_t was, uint32_t is) {
    const int changed = ChangedByTheFormula(was, is);
    rows[changed].Add(was, is);
    return changed;
  };
  for (size_t chunk = 0; chunk < n; chunk += kChunk) {
    for (PairRows& r : rows) r.Clear();
    for (size_t k = chunk; k < std::min(n, chunk + kChunk); k += every) pairs_of(k, add);
    for (int width : kWidths) {
      for (int changed = 0; changed < 2; ++changed) {
        if (rows[changed].Pixels() == 0) continue;
        for (DWORD walk : Walks()) {
          if (walk == MOTION_WALK_PORTABLE && width != kWidths[0]) continue;  // one pair at a time anyway
          const unsigned long long counted = rows[changed].Count(width, walk);
          const size_t pixels = rows[changed].Pixels();
          if (counted == (changed ? pixels : 0)) continue;
          ADD_FAILURE() << WalkName(walk) << " in rows of " << width << ": " << counted << " of " << pixels
                        << (changed ? " changed pairs" : " unchanged pairs")
                        << " counted, colours by sum from " << chunk;
          return;
        }
      }
    }
  }
}

// The sanitizers look for races and bad memory use, which a sample of the colours shows as well as
// all of them: under ThreadSanitizer every 16th colour is taken, under AddressSanitizer (an
// unoptimised build) every eighth; the other builds take every colour.
#if defined(UNDER_THREAD_SANITIZER)
constexpr size_t kEveryColourUnderTheSanitizers = 16;
#elif defined(UNDER_ADDRESS_SANITIZER)
constexpr size_t kEveryColourUnderTheSanitizers = 8;
#else
constexpr size_t kEveryColourUnderTheSanitizers = 1;
#endif

// Every colour, in either frame, against the four colours whose sums lie next to the ends of the
// band on one side of it (the side with room): the last before the band, the first and the last in
// it, and the first past it. The vector walks settle the pairs outside the band by the shortcut and
// walk those in it exactly.
TEST(MotionWalk, EveryColourNextToTheStepCountsAsTheFormulaSays) {
  const std::vector<uint32_t>& order = EveryColourBySum();
  const size_t n = order.size();
  const long long kMiddle = Sum(0xFFFFFF) / 2;
  // The first place from `at` on whose sum is at least target (the targets only grow).
  auto first_from = [&](size_t& at, long long target) {
    while (at < n && Sum(order[at]) < target) ++at;
    return at;
  };
  size_t band_from[2] = {0, 0}, band_end[2] = {0, 0};  // for colours whose band lies above them, below
  size_t in_band[2] = {0, 0};                          // pairs in the band that did not change, that did
  ExpectEveryWalkCountsThePairsAsTheFormula(kEveryColourUnderTheSanitizers, [&](size_t k, auto& add) {
    const long long sum = Sum(order[k]);
    const int side = sum <= kMiddle ? 0 : 1;
    const long long from = side == 0 ? sum + kBandFrom : sum - kBandTo;
    const size_t first = first_from(band_from[side], from);
    const size_t end = first_from(band_end[side], from + (kBandTo - kBandFrom) + 1);
    const size_t partners[] = {first - 1, first, end - 1, end};
    for (size_t partner : partners) {
      const bool band = partner >= first && partner < end;
      in_band[add(order[k], order[partner])] += band ? 1 : 0;
      in_band[add(order[partner], order[k])] += band ? 1 : 0;
    }
  });
  // Both outcomes occur in the band.
  EXPECT_GT(in_band[0], 0u);
  EXPECT_GT(in_band[1], 0u);
}

// Every colour against the colours whose sums lie on either side of each sum at which its pairs
// start or stop counting. A previous pixel of brightness B and a current one of brightness C changed
// when C > B + 18 or C <= B - 19; C is the ceiling of the current pixel's sum in millions (with a
// grey's correction), so for the previous pixel the pair changes as that sum goes above 10^6 (B + 18)
// and stays changed until it comes down to 10^6 (B - 19); for the current pixel, as the previous
// pixel's sum comes down to 10^6 (C - 19) or goes above 10^6 (C + 18). The partners are, for each of
// these sums, the last colour at or below it and the first above it. The exact walks compare a
// current pixel's sum with a bound made of the previous pixel's brightness: a bound or a sum off by
// anything, for any colour in either frame, miscounts one of these pairs.
TEST(MotionWalk, EveryColourEitherSideOfWhereItsPairsChangeCountsAsTheFormulaSays) {
  const std::vector<uint32_t>& order = EveryColourBySum();
  const size_t n = order.size();
  // The first place whose sum is above target, from `at` (left there for the next target).
  auto first_above = [&](size_t& at, long long target) {
    while (at > 0 && Sum(order[at - 1]) > target) --at;
    while (at < n && Sum(order[at]) <= target) ++at;
    return at;
  };
  size_t from[4] = {0, 0, 0, 0};
  size_t pairs[2] = {0, 0};  // that did not change, that did
  ExpectEveryWalkCountsThePairsAsTheFormula(kEveryColourUnderTheSanitizers, [&](size_t k, auto& add) {
    const uint32_t colour = order[k];
    const long long as_previous = PreviousOf(colour), as_current = CurrentOf(colour);
    const long long sums[4] = {kMillion * (as_previous + 18), kMillion * (as_previous - 19),
                               kMillion * (as_current - 19), kMillion * (as_current + 18)};
    for (int s = 0; s < 4; ++s) {
      const size_t above = first_above(from[s], sums[s]);
      for (size_t partner : {above - 1, above}) {
        if (partner >= n) continue;  // none at or below, or none above
        ++pairs[s < 2 ? add(colour, order[partner]) : add(order[partner], colour)];
      }
    }
  });
  EXPECT_GT(pairs[0], 0u);
  EXPECT_GT(pairs[1], 0u);
}

// A random colour and one whose sum lies in the band from it, either way.
void InTheBand(std::mt19937& random, BYTE* before, BYTE* now) {
  for (;;) {
    const int step = (random() & 1) ? 19 : -19;
    int moved[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      before[k] = static_cast<BYTE>(random());
      moved[k] = before[k] + step + static_cast<int>(random() % 7) - 3;
      inside = inside && moved[k] >= 0 && moved[k] <= 255;
    }
    if (!inside) continue;
    for (int k = 0; k < 3; ++k) now[k] = static_cast<BYTE>(moved[k]);
    const long long apart = std::llabs(Sum(before[0] | before[1] << 8 | before[2] << 16) -
                                       Sum(now[0] | now[1] << 8 | now[2] << 16));
    if (apart >= kBandFrom && apart <= kBandTo) return;
  }
}

// Frames of the pairs hardest for the shortcut, each walk against the formula: pairs in the band
// (in every lane, in one lane a group, after a still start, in every other row), pairs exactly on
// the band's ends and just outside them, greys whose brightness the current formula rounds up, and
// colours at random, in rows of a few lengths.
TEST(MotionWalk, PairsNextToTheStepCountAsTheFormulaSays) {
  // A random colour and the colour `by` brighter in every channel (sums by million(s) apart) and
  // `blue` brighter in blue, where both fit a byte.
  auto shifted = [](std::mt19937& random, BYTE* before, BYTE* now, int by, int blue) {
    for (;;) {
      bool inside = true;
      for (int k = 0; k < 3; ++k) {
        before[k] = static_cast<BYTE>(random());
        const int moved = before[k] + by + (k == 0 ? blue : 0);
        inside = inside && moved >= 0 && moved <= 255;
        now[k] = static_cast<BYTE>(moved);
      }
      if (inside) return;
    }
  };
  auto either_way = [](std::mt19937& random, int by) { return (random() & 1) ? by : -by; };
  auto same = [](std::mt19937& random, BYTE* before, BYTE* now) {
    for (int k = 0; k < 3; ++k) before[k] = now[k] = static_cast<BYTE>(random());
  };
  auto any = [](std::mt19937& random, BYTE* before, BYTE* now) {
    for (int k = 0; k < 3; ++k) {
      before[k] = static_cast<BYTE>(random());
      now[k] = static_cast<BYTE>(random());
    }
  };
  struct Case {
    const char* name;
    std::function<void(int x, int y, int width, std::mt19937& random, BYTE* before, BYTE* now)> pair;
  };
  const Case cases[] = {
      {"every pair in the band",
       [&](int, int, int, std::mt19937& r, BYTE* b, BYTE* n) { InTheBand(r, b, n); }},
      {"exactly 18 or 19 million apart",
       [&](int, int, int, std::mt19937& r, BYTE* b, BYTE* n) {
         shifted(r, b, n, either_way(r, (r() & 1) ? 18 : 19), 0);
       }},
      {"greys 18 or 19 apart",
       [&](int, int, int, std::mt19937& r, BYTE* b, BYTE* n) {
         const int by = either_way(r, (r() & 1) ? 18 : 19);
         const int v = by > 0 ? static_cast<int>(r() % (256 - by)) : -by + static_cast<int>(r() % (256 + by));
         b[0] = b[1] = b[2] = static_cast<BYTE>(v);
         n[0] = n[1] = n[2] = static_cast<BYTE>(v + by);
       }},
      {"just outside the band",
       [&](int, int, int, std::mt19937& r, BYTE* b, BYTE* n) {
         const bool still = r() & 1;  // one blue below 18 million apart, or one above 19 million
         const int by = either_way(r, still ? 18 : 19);
         shifted(r, b, n, by, (by > 0) == still ? -1 : 1);
       }},
      {"one pair in the band a group", [&](int x, int, int, std::mt19937& r, BYTE* b,
                                           BYTE* n) { x % 8 == 3 ? InTheBand(r, b, n) : same(r, b, n); }},
      {"in the band after a still start",
       [&](int x, int, int width, std::mt19937& r, BYTE* b, BYTE* n) {
         x < width / 2 ? same(r, b, n) : InTheBand(r, b, n);
       }},
      {"in the band in every other row", [&](int, int y, int, std::mt19937& r, BYTE* b,
                                             BYTE* n) { y % 2 ? InTheBand(r, b, n) : any(r, b, n); }},
      {"random colours", [&](int, int, int, std::mt19937& r, BYTE* b, BYTE* n) { any(r, b, n); }},
  };
  struct Shape {
    int width, height;
  };
  const Shape shapes[] = {{1920, 4}, {203, 9}, {8, 16}, {13, 3}};
  std::mt19937 random(1080);
  for (const Case& c : cases) {
    for (const Shape& shape : shapes) {
      const int stride = shape.width * 3 + 4;
      Bytes before(static_cast<size_t>(stride) * shape.height), now(before.size());
      for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x) {
          const size_t at = static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x);
          c.pair(x, y, shape.width, random, &before[at], &now[at]);
        }
      const unsigned long long expected =
          ReferenceCount(now.data(), stride, before.data(), stride, shape.width, shape.height);
      for (DWORD walk : Walks()) {
        SCOPED_TRACE(std::string(c.name) + ", " + WalkName(walk) + ", " + std::to_string(shape.width) + "x" +
                     std::to_string(shape.height));
        EXPECT_EQ(
            CountChangedPixels(now.data(), stride, before.data(), stride, shape.width, shape.height, walk),
            expected);
      }
    }
  }
}

// Frames whose rows hold their pixels and nothing more, each frame a block of its own, in every width
// up to 64 pixels: each walk reads nothing outside them (AddressSanitizer would stop the test) and
// counts as the formula says. Every pair lies in the band, so that the rows long enough for it are
// walked exactly after their first groups.
TEST(MotionWalk, ReadsNothingOutsideTheFramesInEveryWidth) {
  std::mt19937 random(64);
  for (int width = 1; width <= 64; ++width) {
    const int height = 3, stride = 3 * width;
    Bytes before(static_cast<size_t>(stride) * height), now(before.size());
    for (size_t at = 0; at < before.size(); at += 3) InTheBand(random, &before[at], &now[at]);
    const unsigned long long expected =
        ReferenceCount(now.data(), stride, before.data(), stride, width, height);
    for (DWORD walk : Walks()) {
      SCOPED_TRACE(std::string(WalkName(walk)) + ", " + std::to_string(width) + " pixels a row");
      EXPECT_EQ(CountChangedPixels(now.data(), stride, before.data(), stride, width, height, walk), expected);
    }
  }
}

TEST(MotionWalk, NoPixelsForZeroOrNegativeSizes) {
  Bytes a(64 * 3, 0), b(64 * 3, 255);
  for (DWORD walk : Walks()) {
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 0, 1, walk), 0u);
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 64, 0, walk), 0u);
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, -1, 1, walk), 0u);
    // The same buffers with a real size count all 64 pixels, which shows that the zeros above come
    // from the sizes and not from equal pixels.
    EXPECT_EQ(CountChangedPixels(a.data(), 64 * 3, b.data(), 64 * 3, 64, 1, walk), 64u);
  }
}

}  // namespace
