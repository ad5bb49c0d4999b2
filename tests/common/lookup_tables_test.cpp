/*
 * Checks three kinds of lookup table: clamping to a byte, rounded signed shifts centred on 128,
 * and the position of the highest set bit. The suite setup fills them once before the first test
 * and the tests only read them, so test order does not matter. Expected values are recomputed by a
 * plain rule or listed by hand.
 */
#include "Lib/common/lookup_tables.h"

#include <gtest/gtest.h>

namespace {

class LookupTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClipTableInit();
    EXPECT_EQ(SetUpClass2048(), 0);
  }
};

TEST_F(LookupTables, ClipByteClampsEveryIndexedValue) {
  for (int v = -512; v <= 639; ++v) {
    const int expected = v < 0 ? 0 : (v > 255 ? 255 : v);
    ASSERT_EQ(CLIP_BYTE[512 + v], expected) << v;
  }
}

TEST_F(LookupTables, SignShiftRoundSpotValues) {
  struct Case {
    int shift, v, expected;
  } cases[] = {
      {1, -1, 127}, {1, 1, 129}, {1, 255, 255}, {1, -256, 0}, {1, 0, 128}, {1, -3, 126},
      {2, -2, 127}, {2, 2, 129},  {2, -512, 0}, {2, 511, 255}, {2, 1, 128},  {2, -1, 128},
      {3, -4, 127}, {3, 4, 129},  {3, 3, 128},  {3, -1024, 0}, {3, 1023, 255}, {3, -12, 126},
  };
  for (const Case& c : cases) {
    const uint8_t* table = c.shift == 1 ? SIGN_SHIFT_ROUND1 : c.shift == 2 ? SIGN_SHIFT_ROUND2 : SIGN_SHIFT_ROUND3;
    // The entry for v = 0 sits at 128 << shift. With shift 2 and v = -2, index 510 stands for
    // -0.5, which rounds to -1 and gives 127.
    EXPECT_EQ(table[(128 << c.shift) + c.v], c.expected) << "shift " << c.shift << " v " << c.v;
  }
}

TEST_F(LookupTables, SignShiftRoundIsSymmetricAroundMidGrey) {
  // Rounding half away from zero makes +v and -v land equally far from 128
  // wherever no clamp applies.
  for (int s = 1; s <= 3; ++s) {
    const uint8_t* table = s == 1 ? SIGN_SHIFT_ROUND1 : s == 2 ? SIGN_SHIFT_ROUND2 : SIGN_SHIFT_ROUND3;
    const int half = 128 << s;
    for (int v = 1; v < half - (1 << s); ++v) {
      ASSERT_EQ(table[half + v] - 128, 128 - table[half - v]) << s << " " << v;
    }
  }
}

TEST_F(LookupTables, Class2048IsTheHighestSetBit) {
  struct Case {
    int j, expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {4095, 11}, {4096, 12}, {8191, 12}};
  for (const Case& c : cases) EXPECT_EQ(Class2048[c.j], c.expected) << c.j;
  // Starts at 1 because 0 has no set bit; the list above pins its entry to 0.
  for (int j = 1; j < 8192; ++j) {
    ASSERT_LT(j >> Class2048[j], 2) << j;
    ASSERT_GE(j >> Class2048[j], 1) << j;
  }
}

}  // namespace
