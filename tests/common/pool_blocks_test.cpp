// The blocks of the tests' codec instances: aligned as a pool needs, zero
// when handed out (the instances skip the pool's clear on them), never
// handed out twice at once, and (under the address sanitizer) unaddressable
// past their ends and once given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "tests/support/pool_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZORL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORL_TEST_ASAN 1
#endif
#endif

namespace zorl::test {
namespace {

TEST(PoolBlocks, TakenBlocksAreAlignedZeroAndDistinct) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{1000}, std::size_t{1025}, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    // The second round takes blocks again after the first round dirtied and
    // gave back its own: they must be zero all the same.
    for (int round = 0; round < 2; ++round) {
      void* blocks[3];
      std::set<void*> seen;
      for (int i = 0; i < 3; ++i) {
        blocks[i] = TakePoolBlock(bytes);
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 1024, 0u);
        EXPECT_TRUE(seen.insert(blocks[i]).second) << "a block handed out twice";
        const auto* b = static_cast<const uint8_t*>(blocks[i]);
        std::size_t nonZero = 0;
        for (std::size_t k = 0; k < bytes; ++k) nonZero += b[k] != 0;
        EXPECT_EQ(nonZero, 0u) << "round " << round;
        std::memset(blocks[i], i + 1, bytes);
      }
      for (int i = 0; i < 3; ++i) {
        const auto* b = static_cast<const uint8_t*>(blocks[i]);
        EXPECT_EQ(b[0], i + 1);
        EXPECT_EQ(b[bytes - 1], i + 1);
      }
      for (void* b : blocks) GivePoolBlock(b, bytes);
    }
  }
}

TEST(PoolBlocks, BytesPastABlockAndAGivenBackBlockAreUnaddressableUnderTheAddressSanitizer) {
#if defined(ZORL_TEST_ASAN)
  void* block = TakePoolBlock(4096);
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(static_cast<volatile uint8_t*>(block)[4096] = 1, "use-after-poison|heap-buffer-overflow");
  EXPECT_DEATH(static_cast<volatile uint8_t*>(block)[-1] = 1, "use-after-poison|heap-buffer-overflow");
  GivePoolBlock(block, 4096);
  EXPECT_DEATH(static_cast<volatile uint8_t*>(block)[100] = 1, "use-after-free");
#else
  GTEST_SKIP() << "only the address sanitizer watches given-back blocks";
#endif
}

}  // namespace
}  // namespace zorl::test
