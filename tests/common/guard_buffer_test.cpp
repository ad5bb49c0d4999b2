// The guarded buffers the kernel tests write into: a buffer made where a
// dropped one of the same size was kept reads as a fresh one (all zero),
// and the byte past its end (or before its start) still faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tests/support/guard_buffer.h"

namespace zorl::test {
namespace {

struct Shape {
  std::size_t size;
  bool guard_before;
};

const Shape kShapes[] = {{1, false}, {100, true}, {4096, false}, {5000, true}, {70000, false}};

bool AllZero(GuardBuffer& b) {
  return std::all_of(b.bytes().begin(), b.bytes().end(), [](uint8_t v) { return v == 0; });
}

TEST(GuardBuffer, AReusedBufferIsClearAndKeepsItsGuard) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.size << " bytes, guard " << (s.guard_before ? "before" : "after"));
    for (int round = 0; round < 3; ++round) {
      GuardBuffer b(s.size, s.guard_before);
      ASSERT_EQ(b.size(), s.size);
      EXPECT_TRUE(AllZero(b)) << "round " << round;
      // Dirty every byte so that the next round sees whether it was cleared.
      std::memset(b.data(), 0xA5, b.size());
      // A buffer made where a dropped one was kept still ends at its guard.
      if (round == 1) {
        volatile uint8_t* edge = s.guard_before ? b.data() - 1 : b.data() + b.size();
        EXPECT_DEATH(*edge = 1, "");
      }
    }
  }
}

TEST(GuardBuffer, BuffersAliveTogetherDoNotShareBytes) {
  GuardBuffer a(3000), b(3000), c(3000, true);
  std::memset(a.data(), 1, a.size());
  std::memset(b.data(), 2, b.size());
  std::memset(c.data(), 3, c.size());
  EXPECT_TRUE(std::all_of(a.bytes().begin(), a.bytes().end(), [](uint8_t v) { return v == 1; }));
  EXPECT_TRUE(std::all_of(b.bytes().begin(), b.bytes().end(), [](uint8_t v) { return v == 2; }));
  EXPECT_TRUE(std::all_of(c.bytes().begin(), c.bytes().end(), [](uint8_t v) { return v == 3; }));
}

}  // namespace
}  // namespace zorl::test
