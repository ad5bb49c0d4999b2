// Block measures beside the coder: the choice of the most different blocks
// with its cap and refresh region, the size estimate of a quantised block
// and the quantisation error of a block.
#include "Lib/encoder/block_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "tests/encoder/residual_fixture.h"

namespace {

using zorl::test::ResidualFixture;

// With n non-zero levels outside the DC, the expected estimate is (13 x n + 13) >> 1: 6 for an
// empty block, 13 for one level, 26 for three and 52 for seven.
TEST(CountBitsBlock, CountsNonZeroAcLevelsOnly) {
  struct Case {
    std::vector<std::pair<int, int16_t>> levels;
    int expected;
  };
  const Case cases[] = {
      {{}, 6},
      {{{0, 25}}, 6},
      {{{0, 3}, {1, 1}, {9, static_cast<int16_t>(0x8002)}, {63, 7}}, 26},
      {{{5, static_cast<int16_t>(0x8001)}}, 13},
      // A bare sign word counts as a level; in the DC it never counts.
      {{{0, static_cast<int16_t>(0x8000)}, {62, static_cast<int16_t>(0x8000)}}, 13},
      {{{0, -1}, {8, -1}, {16, 2}, {24, 3}, {32, 4}, {40, 5}, {48, 6}, {56, 7}}, 52},
  };
  for (const Case& c : cases) {
    int16_t block[64] = {};
    // Each pair is a position in the block and its level; positions not listed stay 0.
    for (auto [i, v] : c.levels) block[i] = v;
    EXPECT_EQ(CountBitsBlock(block), c.expected);
  }
  int16_t full[64];
  for (auto& v : full) v = 1;
  // All 64 levels are set but the DC is left out, so n is 63 and the result is 832 >> 1 = 416.
  EXPECT_EQ(CountBitsBlock(full), (13 * 63 + 13) >> 1);
}

// Makes block (r, c) of plane b differ from plane a by exactly `energy`
// (sum of squared differences), using few pixels.
void SetDifference(std::vector<uint8_t>& b, const std::vector<uint8_t>& a, int32_t pitch, int32_t r, int32_t c,
                   int32_t energy) {
  // Counts the changed pixels in raster order. The block is first copied back from a, which
  // removes any difference left by an earlier call.
  int pixel = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b[static_cast<size_t>(8 * r + y) * pitch + 8 * c + x] = a[static_cast<size_t>(8 * r + y) * pitch + 8 * c + x];
  // Spends the energy greedily on the largest square that still fits. For 129 it changes three
  // pixels by 11, 2 and 2, as 121 + 4 + 4 = 129.
  while (energy > 0) {
    int d = 1;
    while ((d + 1) * (d + 1) <= energy && d < 127) ++d;
    ASSERT_LT(pixel, 64);
    const size_t at = static_cast<size_t>(8 * r + pixel / 8) * pitch + 8 * c + pixel % 8;
    // The step d is at most 127, so the result stays within a byte as long as the base pixel is no
    // more than 128; the planes used here are flat at 64 or 10.
    b[at] = static_cast<uint8_t>(a[at] + d);
    energy -= d * d;
    ++pixel;
  }
}

// Bundles the codec fixture with two equal flat planes and an empty refresh map. If the fixture
// fails to set up, the planes stay empty, so a test must check f.ok before it uses anything else.
struct Selection {
  ResidualFixture f;
  std::vector<uint8_t> a, b;
  Selection(int32_t w, int32_t h) : f(w, h) {
    if (!f.ok) return;
    a.assign(static_cast<size_t>(f.W) * f.H, 64);
    b = a;
    std::memset(f.inst->RefreshMap, 0, static_cast<size_t>(f.W / 16) * (f.H / 16));
  }
  int32_t Blocks() const { return (f.W / 8) * (f.H / 8); }
  // Select_Blocks leaves one int32_t per block in this map: the block's energy if it was chosen,
  // otherwise 0.
  const int32_t* Values() const { return reinterpret_cast<const int32_t*>(f.inst->FullMotionMap); }
  void Run() { Select_Blocks(f.inst, 0, 0, a.data(), b.data()); }
};

TEST(SelectBlocks, ThresholdsWithAndWithoutAFillBlock) {
  Selection s(64, 64);
  ASSERT_TRUE(s.f.ok);
  struct Case {
    int32_t energy;
    bool fill;
    bool chosen;
  };
  // The energies sit right at the two limits: a normal block needs more than 128, a block marked
  // through AltRef more than 8448. The last row shows that 129 no longer suffices once the mark is
  // set.
  const Case cases[] = {{128, false, false}, {129, false, true}, {8448, true, false}, {8449, true, true},
                        {129, true, false}};
  for (const Case& c : cases) {
    s.b = s.a;
    SetDifference(s.b, s.a, s.f.W, 3, 5, c.energy);
    // Written for both values of fill, because the record keeps the mark of the previous case.
    s.f.inst->MotionRecords[3 * 8 + 5].AltRef = c.fill ? 1 : 0;
    s.Run();
    for (int32_t i = 0; i < s.Blocks(); ++i)
      ASSERT_EQ(s.Values()[i], i == 3 * 8 + 5 && c.chosen ? c.energy : 0) << "energy " << c.energy << " block " << i;
  }
}

TEST(SelectBlocks, EqualCandidatesBeyondTheCapLoseTheFirstInRasterOrder) {
  Selection s(1024, 768);  // 12,288 blocks
  ASSERT_TRUE(s.f.ok);
  for (int32_t r = 0; r < s.f.H / 8; ++r)
    for (int32_t c = 0; c < s.f.W / 8; ++c) SetDifference(s.b, s.a, s.f.W, r, c, 256);
  s.Run();
  // All blocks tie at 256, so nothing but position decides. The surplus is taken from the lowest
  // raster indices and the blocks at the end of the picture survive.
  const int32_t lost = s.Blocks() - kSelectBlocksCap;
  for (int32_t i = 0; i < s.Blocks(); ++i) ASSERT_EQ(s.Values()[i], i < lost ? 0 : 256) << i;
}

TEST(SelectBlocks, RefreshedBlocksTakeTheirShareOfTheCap) {
  Selection s(1024, 768);
  ASSERT_TRUE(s.f.ok);
  const int32_t mb_rows = s.f.H / 16;
  const int32_t bpr = s.f.W / 8;
  // Refresh the first 31 macroblock columns (column-indexed map): 5,952
  // blocks, leaving a cap of 48 for the rest of the picture.
  std::memset(s.f.inst->RefreshMap, 1, static_cast<size_t>(31) * mb_rows);
  // 62 block columns are the 31 refreshed macroblock columns, each two blocks wide.
  for (int32_t r = 0; r < s.f.H / 8; ++r)
    for (int32_t c = 0; c < 62; ++c) SetDifference(s.b, s.a, s.f.W, r, c, 256);
  // 200 candidates of distinct sizes outside the refreshed columns.
  std::mt19937 rng(4);
  std::vector<int32_t> picked;
  // Draws again for blocks inside the refreshed columns and for repeats. A repeat would overwrite
  // an earlier energy and leave fewer than 200 candidates.
  while (picked.size() < 200) {
    const int32_t block = static_cast<int32_t>(rng() % (s.Blocks()));
    if (block % bpr < 62 || std::find(picked.begin(), picked.end(), block) != picked.end()) continue;
    picked.push_back(block);
  }
  std::vector<int32_t> energy(s.Blocks(), 0);
  for (size_t k = 0; k < picked.size(); ++k) {
    // The step of 37 makes all energies distinct, so no tie can blur the cutoff, and the smallest,
    // 300, is already above the limit of 128.
    energy[picked[k]] = 300 + 37 * static_cast<int32_t>(k);
    SetDifference(s.b, s.a, s.f.W, picked[k] / bpr, picked[k] % bpr, energy[picked[k]]);
  }
  s.Run();
  // This is 5924, the energy of candidate 152; candidates 152 to 199 are the 48 that fit.
  const int32_t cutoff = 300 + 37 * (200 - 48);  // the 48 largest stay
  for (int32_t i = 0; i < s.Blocks(); ++i) {
    if (i % bpr < 62) {
      ASSERT_EQ(s.Values()[i], 256) << i;
    } else {
      ASSERT_EQ(s.Values()[i], energy[i] >= cutoff ? energy[i] : 0) << i;
    }
  }

  // Refreshed blocks filling the whole cap leave nothing for the others.
  std::memset(s.f.inst->RefreshMap, 1, static_cast<size_t>(32) * mb_rows);
  for (int32_t r = 0; r < s.f.H / 8; ++r)
    for (int32_t c = 62; c < 64; ++c) SetDifference(s.b, s.a, s.f.W, r, c, 256);
  // The refreshed area is now 32 x 48 macroblocks, or 6144 blocks, which exceeds the cap of 5952 +
  // 48 = 6000. All of them must still be kept, so the cap limits only the other blocks.
  s.Run();
  for (int32_t i = 0; i < s.Blocks(); ++i) ASSERT_EQ(s.Values()[i], i % bpr < 64 ? 256 : 0) << i;
}

TEST(SelectBlocks, ChromaPlaneUsesItsOwnGeometry) {
  Selection s(64, 64);
  ASSERT_TRUE(s.f.ok);
  // 4:2:0 chroma: 32 x 32, 4 x 4 blocks; block (1, 2) sits on luma block
  // (2, 4), whose record marks a fill block.
  std::vector<uint8_t> a(32 * 32, 10), b = a;
  SetDifference(b, a, 32, 1, 2, 1000);
  SetDifference(b, a, 32, 3, 3, 1000);
  // An energy of 1000 lies between the two limits, so the mark alone decides: block (1, 2) is
  // dropped and block (3, 3) stays. This shows that the chroma position is doubled to find its
  // luma record.
  s.f.inst->MotionRecords[2 * 8 + 4].AltRef = 1;
  Select_Blocks(s.f.inst, 0, 1, a.data(), b.data());
  const int32_t* v = s.Values();
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(v[i], i == 3 * 4 + 3 ? 1000 : 0) << i;
}

TEST(GetQuantErr, DistanceOfTheReconstructionFromTheResidual) {
  ResidualFixture f(32, 32);
  ASSERT_TRUE(f.ok);
  _CodecInstanceStruct* inst = f.inst;
  inst->IntraQuantMatrix[0] = 8;
  // Block indices run through the luma blocks first, so adding NL gives a block in the chroma
  // part.
  const int32_t luma = 5, chroma = f.NL + 2;
  struct Case {
    const char* what;
    int32_t block;
    uint8_t plane, intra;
    int16_t dc_level;
    int16_t residual;
    int32_t expected;
  };
  // The expected values are sums of squares over 64 pixels. In the second case 2 x 8 = 16 in the
  // DC reconstructs to 16 / 8 = 2 per pixel and cancels the residual; against a zero residual the
  // same block costs 64 x 4 = 256.
  const Case cases[] = {
      {"nothing quantised: the residual's energy", luma, 0, 0, 0, 3, 64 * 9},
      {"intra luma DC 2 x step 8 reconstructs a flat 2", luma, 0, 1, 2, 2, 0},
      {"the same against a zero residual", luma, 0, 1, 2, 0, 64 * 4},
      {"intra chroma rests on mid-grey", chroma, 1, 1, 0, 128, 0},
  };
  for (const Case& c : cases) {
    BlockDescriptor& d = f.Desc(c.block);
    d.Plane = c.plane;
    d.Intra = c.intra;
    d.QuantIndex = 4;
    // Clears all 64 two-byte levels, so the DC set on the next line is the only one that can be
    // non-zero.
    std::memset(f.Levels(c.block), 0, 128);
    f.Levels(c.block)[0] = c.dc_level;
    for (int i = 0; i < 64; ++i) f.Residual(c.block)[i] = c.residual;
    EXPECT_EQ(GetQuantErr(inst, c.block), c.expected) << c.what;
  }
}

}  // namespace
