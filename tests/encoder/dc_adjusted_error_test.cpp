// The error of a macroblock against a prediction read in place, once their
// rounded mean difference is taken out of the block: the same value as
// adjusting a copy of the block against a contiguous copy of the
// prediction and measuring the adjusted block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/dc_adjusted_error.h"

namespace {

// The prediction lies at (8, 3) of a plane of the given pitch.
struct Placed {
  std::vector<uint8_t> plane;
  int32_t pitch;
  const uint8_t* at() const { return plane.data() + 3 * static_cast<intptr_t>(pitch) + 8; }
  uint8_t& px(int r, int c) { return plane[(3 + r) * static_cast<size_t>(pitch) + 8 + c]; }
};

// The adjustment and measure in two steps, as the search made them.
int32_t TwoSteps(const std::vector<uint8_t>& cur, const Placed& ref) {
  std::vector<uint8_t> block(cur), copy(256);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) copy[16 * r + c] = ref.at()[r * static_cast<intptr_t>(ref.pitch) + c];
  C_GetDC_Ajusted16x16(block.data(), copy.data());
  return C_Copy16x16NA_E(ref.at(), block.data(), ref.pitch, 16);
}

TEST(DcAdjustedError, MatchesTheAdjustedBlocksError) {
  struct Case {
    const char* what;
    int cur, ref;   // flat values before the changes below
    int brighter;   // pixels of cur one level above their flat value
    int noise;      // random spread added to both sides (0: flat)
    int32_t pitch;
  };
  const Case cases[] = {
      {"a constant offset leaves no error", 120, 100, 0, 0, 40},
      {"s = 128 rounds up to 1", 50, 50, 128, 0, 24},
      {"s = 127 rounds to 0", 50, 50, 127, 0, 24},
      {"s = -128 gives 0 (half up)", 49, 50, 128, 0, 33},
      {"s = -129 gives -1", 49, 50, 127, 0, 33},
      {"all 0 against all 255 wraps to the prediction", 0, 255, 0, 0, 16},
      {"all 255 against all 0 wraps to the prediction", 255, 0, 0, 0, 17},
      {"dark noisy block against bright reference wraps", 10, 240, 0, 30, 1920},
      {"bright noisy block against dark reference wraps", 245, 15, 0, 30, 64},
      {"unrelated noise", 128, 128, 0, 127, 48},
  };
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    Placed ref{std::vector<uint8_t>(static_cast<size_t>(c.pitch) * 22, 77), c.pitch};
    std::vector<uint8_t> cur(256);
    std::uniform_int_distribution<int> spread(-c.noise, c.noise);
    for (int i = 0; i < 256; ++i) {
      cur[i] = static_cast<uint8_t>(std::clamp(c.cur + (i < c.brighter ? 1 : 0) + spread(rng), 0, 255));
      ref.px(i / 16, i % 16) = static_cast<uint8_t>(std::clamp(c.ref + spread(rng), 0, 255));
    }
    EXPECT_EQ(C_DcAdjustedError16x16(cur.data(), ref.at(), ref.pitch), TwoSteps(cur, ref)) << c.what;
  }
}

TEST(DcAdjustedError, NoErrorForABlockThatIsItsPredictionPlusAConstant) {
  // Each such block loses exactly its offset, whatever the rounding of
  // the other sums would do; a wrong row step or sign shows as an error.
  std::mt19937 rng(5);
  for (const int offset : {-100, -1, 0, 1, 37, 100}) {
    Placed ref{std::vector<uint8_t>(64 * 22), 64};
    for (uint8_t& v : ref.plane) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> cur(256);
    for (int i = 0; i < 256; ++i) {
      uint8_t& p = ref.px(i / 16, i % 16);
      p = static_cast<uint8_t>(std::clamp<int>(p, 100, 155));
      cur[i] = static_cast<uint8_t>(p + offset);
    }
    EXPECT_EQ(C_DcAdjustedError16x16(cur.data(), ref.at(), ref.pitch), 0) << "offset " << offset;
  }
}

}  // namespace
