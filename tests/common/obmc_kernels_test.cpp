// Overlapped-block blending kernels and the fetches that feed them.
//
// The blend tests run over tables of kernels so that any other form of the
// two slots is checked by adding a row.
#include "Lib/common/obmc_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/lookup_tables.h"

namespace {

// ---- Weights ----

// The weighting matrices of overlapped motion compensation in ITU-T H.263
// Annex F (figures F.2, F.3 and F.4), as printed there.
// clang-format off
const int kAnnexF_Own[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,
    5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5,
    4, 5, 5, 5, 5, 5, 5, 4};
const int kAnnexF_TopBottom[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 2, 2, 2, 2, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2};
const int kAnnexF_LeftRight[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 1, 1, 1, 1, 1, 1, 2};
const int kChromaOwn[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
const int kChromaVertical[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
const int kChromaHorizontal[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};
// clang-format on

TEST(ObmcWeights, LumaWeightsAreTheH263AnnexFMatrices) {
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(_H0[i], kAnnexF_Own[i]) << i;
    EXPECT_EQ(_H1[i], kAnnexF_TopBottom[i]) << i;
    EXPECT_EQ(_H2[i], kAnnexF_LeftRight[i]) << i;
    EXPECT_EQ(_H0[i] + _H1[i] + _H2[i], 8) << i;
  }
}

TEST(ObmcWeights, ChromaWeightsSumToEight) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(zorl::kObmcChromaOwn[i], kChromaOwn[i]) << i;
    EXPECT_EQ(zorl::kObmcChromaVertical[i], kChromaVertical[i]) << i;
    EXPECT_EQ(zorl::kObmcChromaHorizontal[i], kChromaHorizontal[i]) << i;
    EXPECT_EQ(kChromaOwn[i] + kChromaVertical[i] + kChromaHorizontal[i], 8) << i;
  }
}

// ---- Blending kernels ----

struct BlendKernel {
  const char* name;
  Block8x8_OBMC_fn fn;
  int n;  // block side: 8 luma, 4 chroma
};
void PrintTo(const BlendKernel& k, std::ostream* os) { *os << k.name; }
const BlendKernel kBlendKernels[] = {
    {"C_Block8x8_OBMC", C_Block8x8_OBMC, 8},
    {"C_Block4x4_OBMC", C_Block4x4_OBMC, 4},
};

// Division of a weighted sum by 8 as each kernel does it: luma rounds up,
// chroma rounds halves away from 128.
int DivideBy8(int n, int sum) {
  if (n == 8) return (sum + 4) >> 3;
  return sum >= 1024 ? std::min(255, (sum + 4) >> 3) : std::max(0, 128 - ((1028 - sum) >> 3));
}

struct Five {
  std::vector<uint8_t> own, above, below, left, right;
  explicit Five(int n) : own(n * n), above(n * n), below(n * n), left(n * n), right(n * n) {}
};

class BlendTest : public testing::TestWithParam<BlendKernel> {
 protected:
  void SetUp() override { ZorlInitCommonProcessState(); }
  const int* OwnW() const { return GetParam().n == 8 ? kAnnexF_Own : kChromaOwn; }
  const int* VertW() const { return GetParam().n == 8 ? kAnnexF_TopBottom : kChromaVertical; }
  const int* HorW() const { return GetParam().n == 8 ? kAnnexF_LeftRight : kChromaHorizontal; }

  // Expected blend: vertical neighbour from above (upper half) and below
  // (lower half), horizontal from left (left half) and right (right half).
  std::vector<uint8_t> Expected(const Five& p) const {
    const int n = GetParam().n;
    std::vector<uint8_t> out(n * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const int i = r * n + c;
        const int v = r < n / 2 ? p.above[i] : p.below[i];
        const int h = c < n / 2 ? p.left[i] : p.right[i];
        out[i] = static_cast<uint8_t>(DivideBy8(n, p.own[i] * OwnW()[i] + v * VertW()[i] + h * HorW()[i]));
      }
    return out;
  }
};

TEST_P(BlendTest, FiveEqualPredictionsGiveTheBlockBack) {
  const BlendKernel& k = GetParam();
  const int n = k.n;
  for (int value = 0; value < 256; ++value) {
    Five p(n);
    for (auto* v : {&p.own, &p.above, &p.below, &p.left, &p.right}) std::fill(v->begin(), v->end(), value);
    std::vector<uint8_t> out(n * n, 0);
    k.fn(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(), p.right.data());
    for (int i = 0; i < n * n; ++i) ASSERT_EQ(out[i], value) << "value " << value << " at " << i;
  }
}

TEST_P(BlendTest, EachNeighbourWeighsOnlyItsHalf) {
  // Own prediction 0; one neighbour at 200, the others 0: its weight shows
  // exactly in its half of the block.
  const BlendKernel& k = GetParam();
  const int n = k.n;
  for (int which = 0; which < 4; ++which) {
    Five p(n);
    std::vector<uint8_t>* nb[4] = {&p.above, &p.below, &p.left, &p.right};
    std::fill(nb[which]->begin(), nb[which]->end(), 200);
    const auto expected = Expected(p);
    std::vector<uint8_t> out(n * n);
    k.fn(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(), p.right.data());
    int touched = 0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const int i = r * n + c;
        ASSERT_EQ(out[i], expected[i]) << "neighbour " << which << " at " << r << "," << c;
        const bool inHalf = which == 0 ? r < n / 2 : which == 1 ? r >= n / 2 : which == 2 ? c < n / 2 : c >= n / 2;
        if (!inHalf) {
          // Outside its half the neighbour has no weight at all.
          EXPECT_EQ(out[i], DivideBy8(n, 0)) << which << " " << r << "," << c;
        } else {
          ++touched;
        }
      }
    EXPECT_EQ(touched, n * n / 2);
  }
}

TEST_P(BlendTest, RandomPredictions) {
  const BlendKernel& k = GetParam();
  const int n = k.n;
  std::mt19937 rng(31);
  for (int trial = 0; trial < 200; ++trial) {
    Five p(n);
    for (auto* v : {&p.own, &p.above, &p.below, &p.left, &p.right})
      for (uint8_t& b : *v) b = static_cast<uint8_t>(trial < 20 ? (rng() & 1) * 255 : rng());
    const auto expected = Expected(p);
    const auto below = p.below, right = p.right;
    std::vector<uint8_t> out(n * n);
    k.fn(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(), p.right.data());
    ASSERT_EQ(out, expected) << "trial " << trial;
    // The above and left buffers end up holding the merged neighbours.
    for (int r = n / 2; r < n; ++r)
      for (int c = 0; c < n; ++c) EXPECT_EQ(p.above[r * n + c], below[r * n + c]);
    for (int r = 0; r < n; ++r)
      for (int c = n / 2; c < n; ++c) EXPECT_EQ(p.left[r * n + c], right[r * n + c]);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlendTest, testing::ValuesIn(kBlendKernels),
                         [](const testing::TestParamInfo<BlendKernel>& info) { return std::string(info.param.name); });

TEST(ObmcChromaRounding, HalvesRoundAwayFrom128WhereLumaRoundsUp) {
  ZorlInitCommonProcessState();
  // Centre position (1, 1) of chroma weighs 6, 1, 1; (2, 2) of luma too.
  struct Case {
    int own, vert, horiz;  // weighted sum 6 * own + vert + horiz
    int chroma, luma;
  } cases[] = {
      {128, 128, 124, 127, 128},  // sum 1020
      {128, 128, 132, 129, 129},  // sum 1028
      {128, 128, 128, 128, 128},  // sum 1024
      {0, 0, 4, 0, 1},            // sum 4: a half above 0
      {255, 255, 251, 255, 255},  // sum 2036
  };
  for (const Case& c : cases) {
    uint8_t own[16], above[16], below[16], left[16], right[16], out[16];
    std::memset(own, c.own, 16);
    std::memset(above, c.vert, 16);
    std::memset(below, c.vert, 16);
    std::memset(left, c.horiz, 16);
    std::memset(right, c.horiz, 16);
    C_Block4x4_OBMC(out, own, above, below, left, right);
    EXPECT_EQ(out[5], c.chroma) << c.own << " " << c.vert << " " << c.horiz;

    uint8_t own8[64], above8[64], below8[64], left8[64], right8[64], out8[64];
    std::memset(own8, c.own, 64);
    std::memset(above8, c.vert, 64);
    std::memset(below8, c.vert, 64);
    std::memset(left8, c.horiz, 64);
    std::memset(right8, c.horiz, 64);
    C_Block8x8_OBMC(out8, own8, above8, below8, left8, right8);
    EXPECT_EQ(out8[18], c.luma) << c.own << " " << c.vert << " " << c.horiz;
  }
}

TEST(ObmcSlots, HoldThePortableBlends) {
  ZorlInitCommonProcessState();
  EXPECT_EQ(Block8x8_OBMC, &C_Block8x8_OBMC);
  EXPECT_EQ(Block4x4_OBMC, &C_Block4x4_OBMC);
}

// ---- Fetches ----

// A small instance over 32 x 32 luma with 8 margin lines above and below
// every plane; only the fields the fetches read are set.
class CookBlockTest : public testing::Test {
 protected:
  static constexpr int kW = 32, kH = 32, kMargin = 8;
  void SetUp() override {
    ZorlInitCommonProcessState();
    inst_ = std::make_unique<_CodecInstanceStruct>();
    inst_->Width = kW;
    inst_->Height = kH;
    for (int i = 0; i < kObmcBlockCount; ++i) inst_->ObmcBlocks[i] = obmc_[i];
    luma_.resize(static_cast<size_t>(kW) * (kH + 2 * kMargin));
    chroma_.resize(static_cast<size_t>(kW / 2) * (kH / 2 + 2 * kMargin));
    std::mt19937 rng(41);
    for (uint8_t& b : luma_) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : chroma_) b = static_cast<uint8_t>(rng());
  }
  const uint8_t* Luma() const { return luma_.data() + kMargin * kW; }
  uint8_t* Chroma() { return chroma_.data() + kMargin * (kW / 2); }
  int L(int x, int y) const { return Luma()[y * kW + x]; }

  std::unique_ptr<_CodecInstanceStruct> inst_;
  alignas(16) uint8_t obmc_[kObmcBlockCount][64] = {};
  std::vector<uint8_t> luma_, chroma_;
};

TEST_F(CookBlockTest, LumaVectorsPickPositionAndKernel) {
  // (vx, vy) -> the pixel pairs averaged for output (c, r), relative to the block.
  struct Case {
    int vx, vy;
    int x0, x1, y0, y1;  // average columns c + x0, c + x1 and rows r + y0, r + y1
  } cases[] = {
      {4096, 4096, 0, 0, 0, 0},   {4097, 4096, 0, 1, 0, 0},  {4095, 4096, -1, 0, 0, 0},
      {4096, 4097, 0, 0, 0, 1},   {4096, 4095, 0, 0, -1, 0}, {4100, 4092, 2, 2, -2, -2},
      {4093, 4099, -2, -1, 1, 2},
  };
  const int bx = 8, by = 16;
  for (const Case& c : cases) {
    uint8_t dst[8 * 24];
    std::memset(dst, 0, sizeof dst);
    CookBlock8x8(inst_.get(), dst, Luma(), c.vx, c.vy, bx, by, 24);
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        const int x = bx + col, y = by + r;
        auto h = [&](int yy) { return (L(x + c.x0, yy) + L(x + c.x1, yy) + 1) >> 1; };
        const int expected = (h(y + c.y0) + h(y + c.y1) + 1) >> 1;
        ASSERT_EQ(dst[24 * r + col], expected) << c.vx << "," << c.vy << " at " << col << "," << r;
      }
  }
}

TEST_F(CookBlockTest, ChromaFetchUsesHalfPitchAndChromaRounding) {
  // Two columns 150 | 151 and 100 | 101: the chroma half rounds away from 128.
  uint8_t* plane = Chroma();
  const int cw = kW / 2;
  for (int y = -2; y < 10; ++y) {
    for (int x = 0; x < cw; ++x) plane[y * cw + x] = static_cast<uint8_t>(x < 8 ? (x & 1 ? 151 : 150) : (x & 1 ? 101 : 100));
  }
  for (auto cook : {&CookBlock4x4U, &CookBlock4x4V}) {
    uint8_t dst[4 * 4];
    // Vector +1/2: average of x and x + 1; at x = 3 that is 151 | 150 -> 151.
    cook(inst_.get(), dst, plane, 4097, 4096, 3, 4, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(dst[4 * r + 0], 151);
    // At x = 9 the pair is 101 | 100 -> 100.
    cook(inst_.get(), dst, plane, 4097, 4096, 9, 4, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(dst[4 * r + 0], 100);
    // Full-pel with a displacement of (-2, +1) copies from half the luma pitch.
    cook(inst_.get(), dst, plane, 4092, 4098, 6, 3, 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[4 * r + c], plane[(4 + r) * cw + 4 + c]);
  }
}

TEST_F(CookBlockTest, OverlappedFetchBlendsTheFivePredictions) {
  const int vectors[10] = {4096, 4096, 4097, 4094, 4101, 4096, 4095, 4095, 4096, 4099};
  const int bx = 8, by = 8;
  uint8_t preds[5][64];
  for (int k = 0; k < 5; ++k) CookBlock8x8(inst_.get(), preds[k], Luma(), vectors[2 * k], vectors[2 * k + 1], bx, by, 8);
  uint8_t expected[64];
  C_Block8x8_OBMC(expected, preds[0], preds[1], preds[2], preds[3], preds[4]);

  uint8_t out[64];
  CookBlockOBMC(inst_.get(), out, Luma(), vectors, bx, by);
  EXPECT_EQ(std::memcmp(out, expected, 64), 0);
  // The scratch blocks hold the fetched predictions (own, below and right untouched by the blend).
  EXPECT_EQ(std::memcmp(obmc_[0], preds[0], 64), 0);
  EXPECT_EQ(std::memcmp(obmc_[2], preds[2], 64), 0);
  EXPECT_EQ(std::memcmp(obmc_[4], preds[4], 64), 0);
}

}  // namespace
