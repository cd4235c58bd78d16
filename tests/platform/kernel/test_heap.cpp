// The local heap's large blocks, kept when freed for the next allocation of about their size, and
// the cache that keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/kept_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

bool AllZero(const void* block, size_t bytes) {
  const uint8_t* at = static_cast<const uint8_t*>(block);
  return std::all_of(at, at + bytes, [](uint8_t b) { return b == 0; });
}

// The bytes after the size asked for, and a block once freed, are not the caller's.
void ExpectOutOfBounds(const void* at) {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(__asan_address_is_poisoned(at));
#else
  (void)at;
#endif
}

struct LargeBlockCase {
  const char* what;
  SIZE_T second;  // after a block of 300,000 bytes was filled and freed
  UINT flags;
  bool same_block;
};

// A block of a camera frame's size, freed, is given again for the next of about its size (up to
// an eighth larger, down to half as large), and not for one outside that: zero-filled when asked
// for, its size what was asked for.
TEST(LocalHeap, LargeBlockComesBackForAboutItsSize) {
  constexpr SIZE_T kFirst = 300000;
  const LargeBlockCase cases[] = {
      {"the same size", kFirst, LPTR, true},   {"a little smaller", 250000, LPTR, true},
      {"a little larger", 330000, LPTR, true}, {"the same size, not zero-filled", kFirst, LMEM_FIXED, true},
      {"twice as large", 600000, LPTR, false}, {"under half as large", 140000, LPTR, false},
  };
  for (const LargeBlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE* first = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kFirst));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xA5, kFirst);
    EXPECT_EQ(LocalFree(first), nullptr);
    ExpectOutOfBounds(first);

    BYTE* second = static_cast<BYTE*>(LocalAlloc(c.flags, c.second));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second == first, c.same_block);
    EXPECT_EQ(LocalSize(second), c.second);
    if (c.flags == LPTR) {
      EXPECT_TRUE(AllZero(second, c.second));
    }
    std::memset(second, 0x5A, c.second);  // all of it is the caller's
    ExpectOutOfBounds(second + c.second);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % alignof(std::max_align_t), 0u);
    LocalFree(second);
  }
}

// Frames are made on one thread and freed on another: blocks handed from threads that make
// them to threads that free them come through whole, and whatever comes back is zero-filled.
TEST(LocalHeap, LargeBlocksFreedOnOtherThreads) {
  constexpr int kMakers = 3, kRounds = 40;
  std::mutex mutex;
  std::vector<BYTE*> handed;
  bool made_all = false;
  std::atomic<int> bad{0};
  auto make = [&](int who) {
    for (int round = 0; round < kRounds; ++round) {
      const SIZE_T bytes = 150000 + static_cast<SIZE_T>((who * 7919 + round * 104729) % 200000);
      BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
      if (block == nullptr || LocalSize(block) != bytes || !AllZero(block, bytes)) {
        ++bad;
        continue;
      }
      std::memset(block, static_cast<int>(bytes & 0xFF), bytes);
      std::lock_guard lock(mutex);
      handed.push_back(block);
    }
  };
  auto free_handed = [&] {
    for (;;) {
      BYTE* block = nullptr;
      {
        std::lock_guard lock(mutex);
        if (!handed.empty()) {
          block = handed.back();
          handed.pop_back();
        } else if (made_all) {
          return;
        }
      }
      if (block == nullptr) {
        std::this_thread::yield();
        continue;
      }
      const SIZE_T bytes = LocalSize(block);
      const BYTE fill = static_cast<BYTE>(bytes & 0xFF);
      if (!std::all_of(block, block + bytes, [fill](BYTE b) { return b == fill; })) ++bad;
      LocalFree(block);
    }
  };
  std::vector<std::thread> makers;
  for (int who = 0; who < kMakers; ++who) makers.emplace_back(make, who);
  std::thread freer_a(free_handed), freer_b(free_handed);
  for (std::thread& t : makers) t.join();
  {
    std::lock_guard lock(mutex);
    made_all = true;
  }
  freer_a.join();
  freer_b.join();
  EXPECT_EQ(bad.load(), 0);
  for (SIZE_T bytes : {SIZE_T{150000}, SIZE_T{250000}, SIZE_T{349000}}) {
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, bytes)) << bytes;
    LocalFree(block);
  }
}

// ---- the cache ------------------------------------------------------------------------------

std::vector<void*>& Released() {
  static std::vector<void*> released;
  return released;
}

void Release(void* at, size_t /*bytes*/) { Released().push_back(at); }

class KeptBlocks : public ::testing::Test {
 protected:
  void SetUp() override { Released().clear(); }
  // Blocks of memory of 4 KB each (the cache poisons those it keeps, under AddressSanitizer).
  void* Block(int n) { return storage_.data() + static_cast<size_t>(n) * kBlockBytes; }

 private:
  static constexpr size_t kBlockBytes = 4096;
  std::vector<char> storage_ = std::vector<char>(8 * kBlockBytes);
};

TEST_F(KeptBlocks, GivesTheLatestBlockOfASizeInRange) {
  platform::KeptBlocks kept(4, 10000, Release);
  kept.Keep(Block(0), 1000);
  kept.Keep(Block(1), 2000);
  kept.Keep(Block(2), 1100);
  size_t bytes = 0;
  EXPECT_EQ(kept.Take(1200, 1900, &bytes), nullptr);   // none in range
  EXPECT_EQ(kept.Take(1000, 1500, &bytes), Block(2));  // the latest of the two that fit
  EXPECT_EQ(bytes, 1100u);
  EXPECT_EQ(kept.Take(1000, 1500, &bytes), Block(0));
  EXPECT_EQ(bytes, 1000u);
  EXPECT_EQ(kept.KeptCount(), 1u);
  EXPECT_EQ(kept.KeptBytes(), 2000u);
  EXPECT_TRUE(Released().empty());
}

TEST_F(KeptBlocks, DropsTheOldestToStayWithinItsBounds) {
  platform::KeptBlocks kept(2, 3000, Release);
  kept.Keep(Block(0), 1000);
  kept.Keep(Block(1), 1000);
  kept.Keep(Block(2), 1000);  // a third block: the oldest goes
  EXPECT_EQ(Released(), std::vector<void*>{Block(0)});
  kept.Keep(Block(3), 2500);  // 3500 bytes would be too many: both others go
  EXPECT_EQ(Released(), (std::vector<void*>{Block(0), Block(1), Block(2)}));
  kept.Keep(Block(4), 3001);  // more than it ever keeps: released at once, the rest kept
  EXPECT_EQ(Released().back(), Block(4));
  EXPECT_EQ(kept.KeptCount(), 1u);
  EXPECT_EQ(kept.KeptBytes(), 2500u);
}

TEST_F(KeptBlocks, ClosedReleasesAllAndKeepsNoMore) {
  {
    platform::KeptBlocks kept(4, 10000, Release);
    kept.Keep(Block(0), 100);
    kept.Keep(Block(1), 100);
    kept.Close();
    EXPECT_EQ(Released(), (std::vector<void*>{Block(0), Block(1)}));
    kept.Keep(Block(2), 100);  // released at once
    EXPECT_EQ(Released().size(), 3u);
    size_t bytes = 0;
    EXPECT_EQ(kept.Take(0, 1000, &bytes), nullptr);
  }
  EXPECT_EQ(Released().size(), 3u);  // nothing was left for the destructor
  {
    platform::KeptBlocks kept(4, 10000, Release);
    kept.Keep(Block(3), 100);
  }
  EXPECT_EQ(Released().back(), Block(3));  // the destructor releases what is kept
}

}  // namespace
