// Overlapped block motion compensation: the decoder's pass after the frame
// prediction and the encoder's per-block decisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/common/obmc_kernels.h"
#include "tests/support/prediction_picture.h"
#include "Lib/encoder/obmc_decision.h"

// Its own names, apart from the files compiled in the same unit.
namespace obmc_compensation_test {

namespace {

using zorl::test::PredictionPicture;

// Google Test runs this SetUp before the first test of the program, so the common process state is
// ready before any PredictionPicture here is built.
class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
// Registration happens during static initialization, ahead of the test run. The framework takes
// ownership of the object, so it must not be deleted here. The pointer exists only to make the
// call happen and is not read again.
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// Halves the distance from 4096, the value that stands for no displacement, and rounds down: 4100
// gives 2050 + 2048 = 4098, 4097 falls back to 4096, and 4095 stays 4095.
int ChromaOf(int v) { return (v >> 1) + 2048; }

// Fills only reference A. One generator runs on through all three planes, so U and V get different
// noise, while the same seed gives the same picture again within a build. With noise, a fetch from
// a wrong position or plane is very likely to show up as a mismatch.
void RandomReferences(PredictionPicture& p, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  p.refA().y->Fill([&](int, int) { return byte(rng); });
  p.refA().u->Fill([&](int, int) { return byte(rng); });
  p.refA().v->Fill([&](int, int) { return byte(rng); });
}

// The blend of five fetches by the weights of the blending kernels, each
// fetch a plain single-block fetch.
std::vector<int> ExpectedLumaBlend(PredictionPicture& p, const int v[10], int x, int y) {
  // Fetches are kept in the order own, above, below, left, right, matching the five vector pairs
  // in v. Each is a packed 8x8 block with a stride of 8.
  uint8_t f[5][64];
  for (int k = 0; k < 5; ++k) iCookBlock8x8(p.inst(), f[k], p.inst()->PredSourceY, v[2 * k], v[2 * k + 1], x, y, 8);
  std::vector<int> out(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int i = 8 * r + c;
      // Each pixel blends three fetches, not five: the nearer vertical neighbour and the nearer
      // horizontal one join the block's own. Pixel (6, 1) takes above and right, and pixel (1, 6)
      // takes below and left.
      const int vert = r < 4 ? f[1][i] : f[2][i];
      const int horz = c < 4 ? f[3][i] : f[4][i];
      // Adding 4 before the shift by 3 rounds to nearest. Where the three weights sum to 8, equal
      // fetches of 100 give (800 + 4) >> 3 = 100.
      out[i] = (f[0][i] * _H0[i] + vert * _H1[i] + horz * _H2[i] + 4) >> 3;
    }
  return out;
}

// The 4x4 counterpart of the luma blend. The caller passes the U or V plane, luma vectors that are
// converted here through ChromaOf, and a position in chroma pixels.
std::vector<int> ExpectedChromaBlend(PredictionPicture& p, const uint8_t* plane, const int v[10], int x, int y) {
  uint8_t f[5][16];
  for (int k = 0; k < 5; ++k) iCookBlock4x4U(p.inst(), f[k], plane, ChromaOf(v[2 * k]), ChromaOf(v[2 * k + 1]), x, y, 4);
  std::vector<int> out(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int i = 4 * r + c;
      const int vert = r < 2 ? f[1][i] : f[2][i];
      const int horz = c < 2 ? f[3][i] : f[4][i];
      // The rounding comes from a table indexed by the weighted sum, where the luma blend computes
      // it with an add and a shift.
      out[i] = SIGN_SHIFT_ROUND3[f[0][i] * zorl::kObmcChromaOwn[i] + vert * zorl::kObmcChromaVertical[i] +
                                 horz * zorl::kObmcChromaHorizontal[i]];
    }
  return out;
}

struct ObmcCase {
  const char* what;
  int bx, by;
  int own[2];
  int above[2], below[2], left[2], right[2];  // neighbours' first vectors
  // Written as it stands into FieldVectors of each neighbour inside the picture. The block under
  // test keeps 0.
  int dualNeighbours;                         // neighbours predicted with two vectors
  // Five x, y pairs in the order own, above, below, left, right, written out by hand. Where a
  // neighbour is outside the picture or has two vectors, the block's own pair stands in its place.
  int used[10];                               // the vectors the blend must take
};

// The 4000 entries belong to neighbours outside the 4x4 block grid and are never stored. The
// two-vector case gives its neighbours vectors unlike the block's own, so wrongly using one would
// change the result. Only the last case blends differing vectors; in the others all five pairs are
// equal.
const ObmcCase kObmcCases[] = {
    {"equal neighbours", 1, 1, {4097, 4095}, {4097, 4095}, {4097, 4095}, {4097, 4095}, {4097, 4095}, 0,
     {4097, 4095, 4097, 4095, 4097, 4095, 4097, 4095, 4097, 4095}},
    {"top-left corner", 0, 0, {4099, 4098}, {4000, 4000}, {4099, 4098}, {4000, 4000}, {4099, 4098}, 0,
     {4099, 4098, 4099, 4098, 4099, 4098, 4099, 4098, 4099, 4098}},
    {"bottom-right corner", 3, 3, {4094, 4093}, {4094, 4093}, {4000, 4000}, {4094, 4093}, {4000, 4000}, 0,
     {4094, 4093, 4094, 4093, 4094, 4093, 4094, 4093, 4094, 4093}},
    {"two-vector neighbours lend nothing", 2, 1, {4096, 4097}, {4110, 4080}, {4080, 4110}, {4103, 4089},
     {4085, 4101}, 1, {4096, 4097, 4096, 4097, 4096, 4097, 4096, 4097, 4096, 4097}},
    {"four different neighbours", 2, 2, {4096, 4096}, {4099, 4101}, {4092, 4090}, {4103, 4095}, {4097, 4088}, 0,
     {4096, 4096, 4099, 4101, 4092, 4090, 4103, 4095, 4097, 4088}},
};

// The parameterized tests run under the name Cases/DecodePass, which keeps them apart from the
// plain TEST that also uses DecodePass as its suite name.
class DecodePass : public testing::TestWithParam<ObmcCase> {};

// Sets the neighbours' vectors, flags one block for both luma and chroma, predicts the whole
// frame, then runs the blending pass over the result. The flagged block is compared with a blend
// computed independently from single fetches.
TEST_P(DecodePass, BlendsTheFiveFetchesOfFlaggedBlocks) {
  const ObmcCase& c = GetParam();
  PredictionPicture p(32, 32, kChroma420);
  RandomReferences(p, 7);
  auto set = [&](int bx, int by, const int v[2]) {
    // A 32x32 picture holds 4x4 luma blocks of 8x8 pixels, so valid indices are 0 to 3. Corner
    // cases rely on this return to skip neighbours that have no record.
    if (bx < 0 || by < 0 || bx > 3 || by > 3) return;
    BlockMotionRecord& r = p.Rec(bx, by);
    PredictionPicture::SetVectors(r, v[0], v[1], 4096, 4096);
    r.FieldVectors = static_cast<uint8_t>(c.dualNeighbours);
  };
  set(c.bx, c.by - 1, c.above);
  set(c.bx, c.by + 1, c.below);
  set(c.bx - 1, c.by, c.left);
  set(c.bx + 1, c.by, c.right);
  BlockMotionRecord& own = p.Rec(c.bx, c.by);
  PredictionPicture::SetVectors(own, c.own[0], c.own[1], 4096, 4096);
  own.FieldVectors = 0;
  own.ObmcLuma = own.ObmcChroma = 1;
  uint8_t* Y = p.dest().y->origin();
  uint8_t* U = p.dest().u->origin();
  uint8_t* V = p.dest().v->origin();
  // The frame prediction has to come first, because it writes the plain prediction that the next
  // call replaces in flagged blocks. ASSERT ends the test if it fails, so the blend is not judged
  // on a missing prediction.
  ASSERT_EQ(ConstrApprNew(p.inst(), Y, U, V), 1);
  EXPECT_EQ(DecodeOBMCAppr(p.inst(), Y, U, V), 0);

  // Block indices become pixel positions by 8 in luma and by 4 in the half-size chroma planes:
  // block (2, 2) starts at (16, 16) and at (8, 8).
  const std::vector<int> luma = ExpectedLumaBlend(p, c.used, 8 * c.bx, 8 * c.by);
  const std::vector<int> u = ExpectedChromaBlend(p, p.inst()->PredSourceU, c.used, 4 * c.bx, 4 * c.by);
  const std::vector<int> v = ExpectedChromaBlend(p, p.inst()->PredSourceV, c.used, 4 * c.bx, 4 * c.by);
  uint8_t plain[64];
  // The plain fetch uses no weights, so comparing with it checks the equal-vector cases without
  // the tables that ExpectedLumaBlend reads.
  iCookBlock8x8(p.inst(), plain, p.inst()->PredSourceY, c.own[0], c.own[1], 8 * c.bx, 8 * c.by, 8);
  bool allEqual = true;
  // k % 2 picks the own x for even k and the own y for odd k, so every neighbour pair is compared
  // with the first pair.
  for (int k = 2; k < 10; ++k) allEqual = allEqual && c.used[k] == c.used[k % 2];
  for (int i = 0; i < 64; ++i) {
    const int got = p.dest().y->at(8 * c.bx + i % 8, 8 * c.by + i / 8);
    ASSERT_EQ(got, luma[i]) << "luma " << i;
    // Five equal predictions blend to the plain prediction.
    if (allEqual) {
      ASSERT_EQ(got, plain[i]) << "luma " << i;
    }
  }
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(p.dest().u->at(4 * c.bx + i % 4, 4 * c.by + i / 4), u[i]) << "U " << i;
    ASSERT_EQ(p.dest().v->at(4 * c.bx + i % 4, 4 * c.by + i / 4), v[i]) << "V " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodePass, testing::ValuesIn(kObmcCases),
                         [](const testing::TestParamInfo<ObmcCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "top-left corner" becomes top_left_corner. Descriptions must stay
                           // distinct after this replacement, since duplicate names are rejected.
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           // The cast above matters because isalnum is undefined for negative char
                           // values.
                           return name;
                         });

TEST(DecodePass, EachFlagReplacesOnlyItsPlanes) {
  // Round 0 flags only luma and round 1 only chroma, each on a fresh picture so that nothing
  // carries over.
  for (int which = 0; which < 2; ++which) {
    PredictionPicture p(32, 32, kChroma420);
    RandomReferences(p, 11);
    // The blend reads the planes the border padder was given, here a copy of
    // reference A shifted by one line, so the source shows.
    p.inst()->PredSourceY = p.refA().y->origin() + 32;
    p.inst()->PredSourceU = p.refA().u->origin() + 16;
    p.inst()->PredSourceV = p.refA().v->origin() + 16;
    // Gives block (1, 1) a right neighbour with another vector, so its blend differs from the
    // plain prediction. Block (2, 1) itself is not flagged and must keep its plain pixels.
    PredictionPicture::SetVectors(p.Rec(2, 1), 4100, 4090, 4096, 4096);
    uint8_t* Y = p.dest().y->origin();
    uint8_t* U = p.dest().u->origin();
    uint8_t* V = p.dest().v->origin();
    ConstrApprNew(p.inst(), Y, U, V);
    // Taken between the prediction and the blending pass, these copies are what every pixel
    // outside the flagged block and plane must still equal.
    const std::vector<uint8_t> y0 = p.dest().y->Picture(), u0 = p.dest().u->Picture(), v0 = p.dest().v->Picture();
    BlockMotionRecord& r = p.Rec(1, 1);
    (which == 0 ? r.ObmcLuma : r.ObmcChroma) = 1;
    DecodeOBMCAppr(p.inst(), Y, U, V);
    // Own, above, below, left, right: block (2, 1) is the right neighbour.
    const int vectors[10] = {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4100, 4090};
    const std::vector<int> luma = ExpectedLumaBlend(p, vectors, 8, 8);
    const std::vector<int> u = ExpectedChromaBlend(p, p.inst()->PredSourceU, vectors, 4, 4);
    for (int yy = 0; yy < 32; ++yy)
      for (int x = 0; x < 32; ++x) {
        const bool inBlock = which == 0 && x >= 8 && x < 16 && yy >= 8 && yy < 16;
        // Picture coordinates are turned into an index within the block: pixel (9, 10) reads
        // luma[2 * 8 + 1], which is entry 17.
        const int want = inBlock ? luma[(yy - 8) * 8 + x - 8] : y0[yy * 32 + x];
        ASSERT_EQ(p.dest().y->at(x, yy), want) << x << "," << yy;
      }
    for (int yy = 0; yy < 16; ++yy)
      for (int x = 0; x < 16; ++x) {
        const bool inBlock = which == 1 && x >= 4 && x < 8 && yy >= 4 && yy < 8;
        ASSERT_EQ(p.dest().u->at(x, yy), inBlock ? u[(yy - 4) * 4 + x - 4] : u0[yy * 16 + x]) << x << "," << yy;
        if (!inBlock) {
          ASSERT_EQ(p.dest().v->at(x, yy), v0[yy * 16 + x]);
        }
      }
  }
}

#if !defined(ZORL_DECODER_ONLY)

// The error slots belong to the motion search; these tests install plain
// sums of absolute differences.
int32_t Sad(const uint8_t* a, const uint8_t* b, int n) {
  // The pixels are promoted to int before subtracting, so differences cannot wrap. The largest
  // sum, 64 * 255 = 16320, fits easily.
  int32_t s = 0;
  for (int i = 0; i < n; ++i) s += std::abs(a[i] - b[i]);
  return s;
}

// SetUp runs before each test of this suite, so both error kernels are in place before a decision
// function is called.
class EncoderDecisions : public testing::Test {
 protected:
  void SetUp() override {
    // The unary plus turns the lambda into a plain function pointer, which works only while it
    // captures nothing. The block size is therefore fixed inside each lambda: 64 pixels here, 16
    // for the 4x4 error.
    zorl::SetKernelSlot(zorl::kSlot_Get8x8in8x8Error,
                        zorl::AsAnyKernel(+[](const uint8_t* a, const uint8_t* b) { return Sad(a, b, 64); }));
    zorl::SetKernelSlot(zorl::kSlot_Get4x4in4x4Error,
                        zorl::AsAnyKernel(+[](const uint8_t* a, const uint8_t* b) { return Sad(a, b, 16); }));
  }
};

TEST_F(EncoderDecisions, LumaTakesTheBlendOnlyWhenItGainsMoreThan64) {
  // Block (1, 1) with a neighbour whose vector differs, so the blend is not
  // the plain prediction. The source is the blend plus a per-case offset on
  // some pixels; the prediction is the source minus 2 everywhere (error 128).
  const struct {
    // Goes into FieldVectors of block (1, 1) itself. With 1 the blend is refused even though it
    // would gain the full 128.
    int dual;
    int blendOffset;  // added to the first `offsetPixels` pixels of the source against the blend
    int offsetPixels;
    bool taken;
  } cases[] = {
      {0, 0, 64, true},
      {0, 1, 64, false},  // gain 128 - 64: exactly 64 is not enough
      {0, 1, 63, true},   // gain 65
      {1, 0, 64, false},
  };
  for (const auto& c : cases) {
    PredictionPicture p(32, 32, kChroma420);
    RandomReferences(p, 3);
    PredictionPicture::SetVectors(p.Rec(1, 0), 4100, 4090, 4096, 4096);
    p.Rec(1, 1).FieldVectors = static_cast<uint8_t>(c.dual);
    for (BlockMotionRecord& r : p.records()) r.ObmcLuma = 1;  // cleared by the decision
    const int vectors[10] = {4096, 4096, 4100, 4090, 4096, 4096, 4096, 4096, 4096, 4096};
    const std::vector<int> blend = ExpectedLumaBlend(p, vectors, 8, 8);
    std::vector<uint8_t> src(32 * 32), pred(32 * 32);
    // Filler for the other blocks. Their blends come from random reference pixels unlike this
    // ramp, so they are expected to lose against a prediction that is only 2 off.
    for (int i = 0; i < 32 * 32; ++i) src[i] = static_cast<uint8_t>(100 + i % 50);
    for (int i = 0; i < 64; ++i) {
      const int offset = i < c.offsetPixels ? c.blendOffset : 0;
      // The offset is subtracted for bright pixels and added otherwise, so the source stays within
      // 0 to 255 and the blend's error is exactly the offset.
      src[(8 + i / 8) * 32 + 8 + i % 8] = static_cast<uint8_t>(blend[i] > 200 ? blend[i] - offset : blend[i] + offset);
    }
    // Source values 0 and 1 would wrap below zero, so they go up by 2 instead: 1 becomes 3, while
    // 200 becomes 198. The difference is 2 either way, which keeps each block's error at 128.
    for (int i = 0; i < 32 * 32; ++i) pred[i] = static_cast<uint8_t>(src[i] - 2 + 4 * (src[i] < 2));
    // The call writes an accepted blend into the prediction in place, so the untouched pixels need
    // a copy to be compared with.
    const std::vector<uint8_t> pred0 = pred;
    const int32_t n = EncodeLumaAppr(p.inst(), src.data(), pred.data());
    EXPECT_EQ(n, c.taken ? 1 : 0);
    // Every flag was 1 before the call, so this also shows that rejected blocks are reset to 0.
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(p.Rec(bx, by).ObmcLuma, c.taken && bx == 1 && by == 1);
    for (int i = 0; i < 32 * 32; ++i) {
      const int x = i % 32, y = i / 32;
      const bool inBlock = x >= 8 && x < 16 && y >= 8 && y < 16;
      ASSERT_EQ(pred[i], c.taken && inBlock ? blend[(y - 8) * 8 + x - 8] : pred0[i]) << x << "," << y;
    }
  }
}

TEST_F(EncoderDecisions, ChromaTakesTheBlendOnlyWhenItGainsMoreThan20) {
  PredictionPicture p(32, 32, kChroma420);
  RandomReferences(p, 5);
  PredictionPicture::SetVectors(p.Rec(2, 2), 4104, 4088, 4096, 4096);
  const int vectors[10] = {4096, 4096, 4096, 4096, 4104, 4088, 4096, 4096, 4096, 4096};  // block (2, 1): below differs
  const std::vector<int> u = ExpectedChromaBlend(p, p.inst()->PredSourceU, vectors, 8, 4);
  const std::vector<int> v = ExpectedChromaBlend(p, p.inst()->PredSourceV, vectors, 8, 4);
  std::vector<uint8_t> srcU(16 * 16, 90), srcV(16 * 16, 90), predU, predV;
  for (int i = 0; i < 16; ++i) {
    // Inside block (2, 1) the source equals the blend exactly, leaving it no error. The block
    // starts at chroma pixel (8, 4), so i = 5 lands on row 5, column 9.
    srcU[(4 + i / 4) * 16 + 8 + i % 4] = static_cast<uint8_t>(u[i]);
    srcV[(4 + i / 4) * 16 + 8 + i % 4] = static_cast<uint8_t>(v[i]);
  }
  // Predictions off by 1 in every pixel: error 32 for each block, over 20,
  // and the blend removes it for block (2, 1) only.
  predU = srcU;
  predV = srcV;
  for (uint8_t& b : predU) b = static_cast<uint8_t>(b + 1);
  for (uint8_t& b : predV) b = static_cast<uint8_t>(b + 1);
  const std::vector<uint8_t> predU0 = predU, predV0 = predV;
  // U and V are decided together: their errors add up, and one ObmcChroma flag covers both planes.
  EXPECT_EQ(EncodeChromaAppr(p.inst(), srcU.data(), srcV.data(), predU.data(), predV.data()), 1);
  for (int i = 0; i < 16 * 16; ++i) {
    const int x = i % 16, y = i / 16;
    const bool inBlock = x >= 8 && x < 12 && y >= 4 && y < 8;
    ASSERT_EQ(predU[i], inBlock ? u[(y - 4) * 4 + x - 8] : predU0[i]) << x << "," << y;
    ASSERT_EQ(predV[i], inBlock ? v[(y - 4) * 4 + x - 8] : predV0[i]) << x << "," << y;
  }
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(p.Rec(bx, by).ObmcChroma, bx == 2 && by == 1);
  // A gain of exactly 20 is not enough: one pixel of U off by 12 and one of
  // V off by 12 leave 24 of the 32.
  PredictionPicture::SetVectors(p.Rec(2, 2), 4104, 4088, 4096, 4096);
  predU = predU0;
  predV = predV0;
  // Moving toward the middle of the range avoids wrapping: 130 becomes 124 and 128 becomes 134.
  // Only the first pixel of the block changes.
  srcU[4 * 16 + 8] = static_cast<uint8_t>(u[0] > 128 ? u[0] - 6 : u[0] + 6);
  srcV[4 * 16 + 8] = static_cast<uint8_t>(v[0] > 128 ? v[0] - 6 : v[0] + 6);
  // The predictions are rebuilt from the altered source, so they are again 1 off in each pixel and
  // the error before blending stays 32.
  for (int i = 0; i < 16 * 16; ++i) {
    predU[i] = static_cast<uint8_t>(srcU[i] + 1);
    predV[i] = static_cast<uint8_t>(srcV[i] + 1);
  }
  // Before: 32; after: 12 (two pixels off by 6): gain exactly 20.
  EXPECT_EQ(EncodeChromaAppr(p.inst(), srcU.data(), srcV.data(), predU.data(), predV.data()), 0);
  // The first call left this flag at 1, so 0 here shows that a rejected blend clears it.
  EXPECT_EQ(p.Rec(2, 1).ObmcChroma, 0);
  // V off by 5 instead: after 11, a gain of 21 takes the blend.
  PredictionPicture::SetVectors(p.Rec(2, 2), 4104, 4088, 4096, 4096);
  // Starts again from the blend value v[0], not from the source altered above, so the offsets do
  // not add up. U keeps its 6.
  srcV[4 * 16 + 8] = static_cast<uint8_t>(v[0] > 128 ? v[0] - 5 : v[0] + 5);
  for (int i = 0; i < 16 * 16; ++i) {
    predU[i] = static_cast<uint8_t>(srcU[i] + 1);
    predV[i] = static_cast<uint8_t>(srcV[i] + 1);
  }
  EXPECT_EQ(EncodeChromaAppr(p.inst(), srcU.data(), srcV.data(), predU.data(), predV.data()), 1);
  EXPECT_EQ(p.Rec(2, 1).ObmcChroma, 1);
}

#endif

}  // namespace

}  // namespace obmc_compensation_test
