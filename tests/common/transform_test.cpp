// Inverse and forward 8x8 transforms and the alternative block transforms.
// The kernel suites are parameterised by kernel pointers so that processor
// forms of the same slots run through the same tables when instantiated with
// them (within the working range, where they must agree).
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/alt_transforms.h"
#include "Lib/common/cpu_dispatch.h"
#include "Platform/cpu_features.h"
#include "Lib/common/fdct.h"
#include "Lib/common/idct.h"
#include "Lib/common/idct_byte.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/kernel_param.h"

// Its own names, apart from the files compiled in the same unit.
namespace transform_test {

namespace {

using Block = std::vector<int16_t>;

Block Zeros() { return Block(64, 0); }
Block Flat(int v) { return Block(64, static_cast<int16_t>(v)); }
// The position is in raster order, 8 * row + column, so Single(1, v) sets the first horizontal
// frequency and Single(8, v) the first vertical one.
Block Single(int pos, int v) {
  Block b = Zeros();
  b[pos] = static_cast<int16_t>(v);
  return b;
}

// Both bounds are inclusive. The generator belongs to the caller and advances by each call, so
// successive blocks in one test differ while the run stays repeatable.
Block RandomBlock(std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  Block b(64);
  for (int16_t& v : b) v = static_cast<int16_t>(d(rng));
  return b;
}

// Orthonormal 8x8 DCT and its inverse in double precision.
double Basis(int freq, int pos) {
  // These factors give each basis vector unit length. A flat block of value v then has a DC of 64
  // * v / 8 = 8 * v, so 128 gives 1024, the scale that the fixed-point transforms are held to.
  const double c = freq == 0 ? std::sqrt(0.125) : 0.5;
  return c * std::cos((2 * pos + 1) * freq * M_PI / 16.0);
}

// The double sum is evaluated directly, without a row and column split or any rounding between
// steps. It is slow but shares no shortcut with the kernels it judges. Here u is the vertical and
// v the horizontal frequency.
std::vector<double> ReferenceForward(const Block& x) {
  std::vector<double> out(64, 0.0);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) s += Basis(u, i) * Basis(v, j) * x[8 * i + j];
      out[8 * u + v] = s;
    }
  return out;
}

// Because the basis is orthonormal, the inverse uses the same factors with the roles of samples
// and coefficients exchanged, and needs no further scale.
std::vector<double> ReferenceInverse(const Block& c) {
  std::vector<double> out(64, 0.0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double s = 0;
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) s += Basis(u, i) * Basis(v, j) * c[8 * u + v];
      out[8 * i + j] = s;
    }
  return out;
}

// The process-wide clip table and slots are needed by the byte store and the
// copying transforms.
class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
// Registration happens during static initialisation, before the tests start, as googletest
// requires. The framework takes ownership of the environment, so it must not be deleted here.
const testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

using zorl::test::Kernel;
using zorl::test::KernelName;

// ---------------------------------------------------------------------------
// Inverse transform tables

TEST(InverseTables, AntiGibbsWeightsAreTheSincWindow) {
  auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      // The weight is a product of one factor per axis in units of 1 / 32768. At u = v = 0 it is
      // 32768, which is more than an int16_t can hold and leaves the DC unchanged. At 6,6 the
      // formula gives 20152, and the table holds 20151.
      int expected = static_cast<int>(std::floor(32768 * sinc(u / 16.0) * sinc(v / 16.0)));
      if (u == 6 && v == 6) --expected;  // the one entry kept below the formula
      EXPECT_EQ(IEEE_ANTI_GIBBS[8 * u + v], expected) << u << "," << v;
    }
  }
  EXPECT_EQ(IEEE_ANTI_GIBBS[6 * 8 + 6], 20151);
}

// Each row set is 16384 * sqrt(2) * cos(k pi / 16) scaled by
// cos(m pi / 16) / cos(4 pi / 16), in the interleaved order of the row pass.
TEST(InverseTables, RowSetsAreScaledCosines) {
  const int ks[7] = {4, 2, 6, 1, 3, 5, 7};  // C4 C2 C6 C1 C3 C5 C7
  const int16_t* tables[4] = {tab_i_04, tab_i_17, tab_i_26, tab_i_35};
  const int scale_of[4] = {4, 1, 2, 3};
  for (int s = 0; s < 4; ++s) {
    // The array is indexed by the cosine number, so c[4] stands for C4. Index 0 has no entry in ks
    // and stays zero.
    int c[8] = {};
    for (int i = 0; i < 7; ++i) {
      // For set 0 the scale ratio is 1 and C4 is 16384 * sqrt(2) * cos(pi / 4) = 16384. For set 1
      // the ratio is about 1.387, which makes C4 22725.
      c[ks[i]] = static_cast<int>(std::lround(16384 * std::sqrt(2.0) * std::cos(ks[i] * M_PI / 16) *
                                              std::cos(scale_of[s] * M_PI / 16) / std::cos(M_PI / 4)));
    }
    const int expected[32] = {c[4], c[4],  c[4], -c[4], c[2], c[6],  c[6],  -c[2], c[4], -c[4], c[4],
                              c[4], -c[6], c[2], -c[2], -c[6], c[1], c[5],  c[3],  -c[1], c[3], c[7],
                              -c[7], -c[5], c[5], c[7],  c[7],  c[3], -c[1], c[3],  -c[5], -c[1]};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(tables[s][i], expected[i]) << "set " << s << " entry " << i;
  }
  // Rows r and 8 - r share a set, so row 5 uses that of row 3 and row 7 that of row 1.
  EXPECT_EQ(kInverseRowTable[5], tab_i_35);
  EXPECT_EQ(kInverseRowTable[7], tab_i_17);
}

// ---------------------------------------------------------------------------
// Inverse transforms, parameterised by the three whole-block kernels.

struct InverseSet {
  const char* name;
  IDCT_fn weighted;
  IDCT_short_fn short_form;
  IDCT_NoAntiGibbs_fn unweighted;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InverseSet. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const InverseSet& s, std::ostream* os) { *os << s.name; }

class InverseTransform : public testing::TestWithParam<InverseSet> {
 protected:
  // The three kernels are returned under one pointer type, which works because their signatures
  // agree. Tests that hold for each form loop over this list, and the name marks the failing one
  // in the message.
  std::vector<std::pair<const char*, IDCT_fn>> All() const {
    const InverseSet& s = GetParam();
    return {{"weighted", s.weighted}, {"short", s.short_form}, {"unweighted", s.unweighted}};
  }
  // Both buffers are 16-byte aligned so that processor forms with aligned loads can run here too.
  // The output is filled with a pattern first, so a sample the kernel fails to write does not pass
  // as zero. The source check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  static Block Run(IDCT_fn fn, const Block& in) {
    alignas(16) int16_t src[64];
    alignas(16) int16_t out[64];
    std::memcpy(src, in.data(), sizeof(src));
    std::memset(out, 0x5a, sizeof(out));
    fn(src, out);
    EXPECT_EQ(std::memcmp(src, in.data(), sizeof(src)), 0) << "source modified";
    return Block(out, out + 64);
  }
};

TEST_P(InverseTransform, DcOnlyBlocksGiveFlatOrStripedSamples) {
  // A lone DC is divided by 8, so 1024 gives 128 and 4 gives exactly one half. Rows of zeros still
  // leave the row pass with their rounding term, such as 65536 >> 11 = 32, and these terms differ
  // between rows. That is why a half can go up in one output row and down in another.
  struct Case {
    int dc;
    int rows[8];  // every sample of row r is rows[r]
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1024, {128, 128, 128, 128, 128, 128, 128, 128}},
      {8, {1, 1, 1, 1, 1, 1, 1, 1}},
      {-1024, {-128, -128, -128, -128, -128, -128, -128, -128}},
      // The rounding of a half is not uniform across the rows.
      {4, {1, 1, 1, 0, 0, 1, 1, 1}},
      {-4, {0, 0, 0, -1, -1, 0, 0, 0}},
  };
  for (auto [name, fn] : All()) {
    for (const Case& c : cases) {
      const Block out = Run(fn, Single(0, c.dc));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.rows[i / 8]) << name << " dc " << c.dc << " at " << i;
    }
  }
}

TEST_P(InverseTransform, FirstHorizontalFrequencyGivesTheCosineRow) {
  // Row x = 0 of the exact result is 100 * sqrt(1/8) * 0.5 * cos(pi / 16) = 17.34, rounded to 17.
  // The next samples are 14.70, 9.82 and 3.45, and the second half mirrors them with the opposite
  // sign.
  const int expected[8] = {17, 15, 10, 3, -3, -10, -15, -17};
  for (auto [name, fn] : All()) {
    const Block out = Run(fn, Single(1, 100));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], expected[x]) << name << " column " << x;
  }
}

TEST_P(InverseTransform, WeightedFormEqualsUnweightedFormOfWeightedCoefficients) {
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    const Block c = RandomBlock(rng, -300, 300);
    Block weighted(64);
    C_IEEE_ANTI_GIBS(c.data(), weighted.data());
    // Equality is exact, so the weighting inside the full form has to round just as
    // C_IEEE_ANTI_GIBS does. Applying the weights at another precision would fail here even if the
    // samples looked the same on screen.
    EXPECT_EQ(Run(GetParam().weighted, c), Run(GetParam().unweighted, weighted));
  }
  // A lone DC is not weighted at all.
  EXPECT_EQ(Run(GetParam().weighted, Single(0, 333)), Run(GetParam().unweighted, Single(0, 333)));
}

TEST_P(InverseTransform, ShortFormEqualsFullFormOnTheTenCornerPositions) {
  std::mt19937 rng(11);
  for (int n = 0; n < 300; ++n) {
    Block c = Zeros();
    std::uniform_int_distribution<int> d(-400, 400);
    // The first ten scan positions are the corner triangle where row + column is at most 3, since
    // 1 + 2 + 3 + 4 = 10. Other tests in this suite select the same set with i / 8 + i % 8 > 3.
    for (int k = 0; k < 10; ++k) c[iZigZag[k]] = static_cast<int16_t>(d(rng));
    EXPECT_EQ(Run(GetParam().short_form, c), Run(GetParam().weighted, c));
  }
}

TEST_P(InverseTransform, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(5);
  for (auto [name, fn] : All()) {
    for (int n = 0; n < 50; ++n) {
      Block c = RandomBlock(rng, -200, 200);
      // The short form gets input restricted to its ten positions, because its forms may treat
      // other coefficients differently. Position 17 (row 2, column 1) sums to 3 and stays, while
      // 18 (row 2, column 2) sums to 4 and is cleared.
      if (fn == GetParam().short_form) {
        for (int i = 0; i < 64; ++i) {
          if (i / 8 + i % 8 > 3) c[i] = 0;
        }
      }
      const Block apart = Run(fn, c);
      alignas(16) int16_t block[64];
      std::memcpy(block, c.data(), sizeof(block));
      // Source and destination are the same array, so a kernel that stored a result before it had
      // read the coefficients it still needs would differ from the separate run.
      fn(block, block);
      EXPECT_EQ(Block(block, block + 64), apart) << name;
    }
  }
}

// The unweighted transform inverts the exact orthonormal DCT to within a unit.
TEST_P(InverseTransform, UnweightedFormMatchesTheExactInverse) {
  std::mt19937 rng(3);
  for (int n = 0; n < 300; ++n) {
    const Block samples = RandomBlock(rng, -255, 255);
    const std::vector<double> exact = ReferenceForward(samples);
    Block coeffs(64);
    // Coefficients come from real sample blocks, which keeps them in the range a transform can
    // produce. The reference inverse below starts from these rounded values, so the tolerance of
    // one unit covers the kernel's error alone and not that of rounding the coefficients.
    for (int i = 0; i < 64; ++i) coeffs[i] = static_cast<int16_t>(std::lround(exact[i]));
    const std::vector<double> back = ReferenceInverse(coeffs);
    const Block out = Run(GetParam().unweighted, coeffs);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(out[i] - back[i]), 1.0) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, InverseTransform,
                         testing::Values(InverseSet{"C", C_IEEE_IDCT, C_IEEE_IDCT_short, C_IEEE_IDCT_NoAntiGibbs}),
                         KernelName<InverseSet>);

// A property of the portable short form that the processor forms do not
// share: their short form reads whole rows 0..3 (they give the portable
// results on every other input).
TEST(PortableInverseTransform, ShortFormIgnoresCoefficientsOutsideTheTenPositions) {
  // The first three positions lie on the diagonal row + column = 4, directly outside the triangle
  // the short form reads, where an off-by-one in its limits would show. The last two lie further
  // out.
  for (int pos : {1 * 8 + 3, 4 * 8 + 0, 2 * 8 + 2, 3 * 8 + 3, 7 * 8 + 7}) {
    Block c = Single(0, 200);
    c[pos] = 500;
    alignas(16) int16_t a[64], b[64];
    C_IEEE_IDCT_short(c.data(), a);
    C_IEEE_IDCT_short(Single(0, 200).data(), b);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "position " << pos;
  }
}

TEST(PortableInverseTransform, ShortFormEqualsFullFormOfTheMaskedBlock) {
  std::mt19937 rng(13);
  for (int n = 0; n < 200; ++n) {
    // The short form receives the block with its outer coefficients still present, and the full
    // form receives them cleared. Equal output shows that the short form ignores them and also
    // handles the remaining ten exactly as the full one does.
    const Block c = RandomBlock(rng, -1000, 1000);
    Block masked = c;
    for (int i = 0; i < 64; ++i) {
      if (i / 8 + i % 8 > 3) masked[i] = 0;
    }
    alignas(16) int16_t a[64], b[64];
    C_IEEE_IDCT_short(c.data(), a);
    C_IEEE_IDCT(masked.data(), b);
    ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  }
}

TEST(PortableInverseTransform, LargeInputsWrapInsteadOfSaturating) {
  // A dense block of large coefficients leaves the 16-bit range in the row
  // pass; the sums wrap modulo 2^32 and the stores keep the low 16 bits. The
  // whole transform must still equal its row and column operations.
  Block c = Flat(2047);
  alignas(16) int16_t out[64];
  C_IEEE_IDCT_NoAntiGibbs(c.data(), out);
  int16_t manual[64];
  std::memcpy(manual, c.data(), sizeof(manual));
  // The row pass has to come first, and each row needs its own table and rounding constant. The
  // column function takes a pointer to the top sample and steps by 8, so manual + col selects one
  // column. Both work in place.
  for (int r = 0; r < 8; ++r) C_DCT_8_INV_ROW_1(manual + 8 * r, kInverseRowTable[r], kInverseRowRounding[r]);
  for (int col = 0; col < 8; ++col) C_DCT_8_INV_COL_1(manual + col);
  EXPECT_EQ(std::memcmp(out, manual, sizeof(out)), 0);
  // Row 0's first sum: 16384 * 2047 * 4 + 21407 * 2047 * 2 ... exceeds 2^31
  // in the even part; compute its expected low bits independently.
  int64_t a0 = 0, b0 = 0;
  const int16_t* t = tab_i_04;
  a0 = int64_t{t[0]} * 2047 + int64_t{t[4]} * 2047 + int64_t{t[1]} * 2047 + int64_t{t[5]} * 2047;
  b0 = int64_t{t[16]} * 2047 + int64_t{t[20]} * 2047 + int64_t{t[17]} * 2047 + int64_t{t[21]} * 2047;
  // The constants of the even part add up to 63042 and those of the odd part to 59384, so with the
  // rounding term the sum is 250671558. Shifted right by 11 this is 122398, of which the 16-bit
  // store keeps -8674. The 64-bit sums keep the expected value itself free of signed overflow.
  const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(a0 + b0 + 65536));
  int16_t row[8];
  for (int16_t& v : row) v = 2047;
  C_DCT_8_INV_ROW_1(row, tab_i_04, 65536);
  EXPECT_EQ(row[0], static_cast<int16_t>(wrapped >> 11));
}

// Blocks whose every output was worked out with a separate model of the
// fixed-point passes (written from the arithmetic's description, not from
// this code), so that a changed constant, rounding term or set bit shows.
TEST(PortableTransforms, ReferenceBlocks) {
  Block samples(64), dense(64), wide(64);
  for (int i = 0; i < 64; ++i) {
    // The three formulas fix the input without a random generator, so the tables below do not
    // depend on a library's distribution. Samples stay within -255 to 255 and dense within -300 to
    // 300, while wide spans the int16_t range: i = 1 gives 7919 - 32768 = -24849.
    samples[i] = static_cast<int16_t>((i * 97) % 511 - 255);
    dense[i] = static_cast<int16_t>((i * 53) % 601 - 300);
    wide[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);  // wraps in both passes
  }
  const int16_t forward[64] = {
      -16, -207, -35, -168, -64, -274, 83, 101,  -38, -39, -243, 70,   -135, -14, 247, -59,
      -34, -104, 19,  184,  35,  -37,  -45, -156, -65, 70,  -175, -123, 47,   24,  22,  104,
      -64, -50,  35,  89,   64,  -18,  -83, -75,  -50, -14, -276, 24,   45,   -5,  66,  -21,
      84,  -120, -45, 212,  -83, -42,  109, -179, -354, -59, -665, 104, 353,  -21, -106, -88,
  };
  const int16_t inverse_dense[64] = {
      1,    27,   -96, -68,  -192, 62,   16,   -23, -82,  67,   -69, -171, -17, 167,  -132, -99,
      -173, -72,  -26, -20,  169,  93,   123,  -37, 138,  348,  -154, -59, -99, -220, 54,   -88,
      -517, 141,  368, -155, 172,  -55,  88,   139, -287, -594, -4,  -156, 56,  -173, -109, -137,
      -168, -326, -188, 326, 13,   7,    36,   8,   -60,  -189, 162, 62,   -150, -39, -157, 121,
  };
  const int16_t inverse_wide[64] = {
      -20,  -1033, -703, -1092, 1743, -820, 410,  -313, -964, -303, 404,  716,   161,  -253, 312,  36,
      544,  314,   641,  402,   684,  1164, -449, -180, -351, 265,  110,  -1036, -222, -794, 302,  167,
      32,   1,     -728, -59,   607,  801,  483,  -28,  -320, 419,  462,  -677,  -131, 567,  499,  1227,
      217,  1287,  285,  323,   -149, -679, -575, 286,  1337, -380, 1408, -521,  770,  -166, 1115, 635,
  };
  alignas(16) int16_t out[64];
  // Results are compared for equality rather than within a tolerance, so a deliberate change to
  // the arithmetic of these passes needs newly derived tables.
  C_IEEE_FDCT(samples.data(), out);
  EXPECT_EQ(Block(out, out + 64), Block(forward, forward + 64));
  C_IEEE_IDCT_NoAntiGibbs(dense.data(), out);
  EXPECT_EQ(Block(out, out + 64), Block(inverse_dense, inverse_dense + 64));
  C_IEEE_IDCT_NoAntiGibbs(wide.data(), out);
  EXPECT_EQ(Block(out, out + 64), Block(inverse_wide, inverse_wide + 64));
}

// ---------------------------------------------------------------------------
// Single-row and single-column operations

TEST(InverseRowColumn, ZeroRowGetsTheRoundingTerm) {
  // With zero input each product vanishes and the output is the rounding term shifted right by 11:
  // 65536 gives 32, 3597 and 2260 give 1, and 1203 gives 0. The choice of table therefore has no
  // influence.
  struct Case {
    int32_t rounding;
    int16_t expected;
  } cases[] = {{65536, 32}, {3597, 1}, {2260, 1}, {1203, 0}, {0, 0}, {512, 0}};
  for (const Case& c : cases) {
    int16_t row[8] = {};
    C_DCT_8_INV_ROW_1(row, tab_i_04, c.rounding);
    for (int16_t v : row) EXPECT_EQ(v, c.expected) << c.rounding;
    int16_t short_row[8] = {};
    C_DCT_8_INV_ROW_1_short(short_row, tab_i_17, c.rounding);
    for (int16_t v : short_row) EXPECT_EQ(v, c.expected) << c.rounding;
  }
}

TEST(InverseRowColumn, ShortFormsDoNotReadTheUpperHalf) {
  std::mt19937 rng(17);
  for (int n = 0; n < 100; ++n) {
    const Block r = RandomBlock(rng, -500, 500);
    int16_t with_junk[8], zeroed[8];
    std::memcpy(with_junk, r.data(), sizeof(with_junk));
    std::memcpy(zeroed, r.data(), sizeof(zeroed));
    // The full form gets zeros in entries 4 to 7, and the short form keeps the random values
    // there. Their results agree only if the short form takes those entries as zero.
    for (int k = 4; k < 8; ++k) zeroed[k] = 0;
    C_DCT_8_INV_ROW_1_short(with_junk, tab_i_26, 2260);
    C_DCT_8_INV_ROW_1(zeroed, tab_i_26, 2260);
    EXPECT_EQ(std::memcmp(with_junk, zeroed, sizeof(zeroed)), 0);

    int16_t col_junk[64], col_zero[64];
    std::memcpy(col_junk, r.data(), sizeof(col_junk));
    std::memcpy(col_zero, r.data(), sizeof(col_zero));
    // The column under test is number 3, whose samples sit at 3, 11, 19 and so on. Its lower four
    // are cleared for the full form, and the rest of the block serves to detect writes to
    // neighbouring columns.
    for (int k = 4; k < 8; ++k) col_zero[8 * k + 3] = 0;
    C_DCT_8_INV_COL_1_short(col_junk + 3);
    C_DCT_8_INV_COL_1(col_zero + 3);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(col_junk[8 * k + 3], col_zero[8 * k + 3]) << "row " << k;
    // Other columns are not touched.
    for (int i = 0; i < 64; ++i) {
      if (i % 8 != 3) {
        EXPECT_EQ(col_junk[i], r[i]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Clipped store

class ByteStore : public testing::TestWithParam<Kernel<SHORT2BYTE_fn>> {};

TEST_P(ByteStore, ClampsAndWritesOnlyTheBlock) {
  struct Case {
    int16_t in;
    uint8_t out;
  } cases[] = {{-1, 0}, {0, 0}, {255, 255}, {256, 255}, {128, 128}, {-512, 0},
               {639, 255}, {640, 255}, {-513, 0}, {-32768, 0}, {32767, 255}, {7, 7}};
  constexpr int kStride = 13;
  std::vector<uint8_t> plane(kStride * 10, 0xEE);
  uint8_t* dst = plane.data() + kStride + 2;
  alignas(16) int16_t samples[64];
  // The twelve cases repeat through the 64 samples. Since 12 is not a multiple of 8, a given value
  // lands in different columns on different rows, so it is tested in more than one lane.
  for (int i = 0; i < 64; ++i) samples[i] = cases[i % std::size(cases)].in;
  GetParam().fn(samples, dst, kStride);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < kStride; ++x) {
      const int by = y - 1, bx = x - 2;
      const uint8_t got = plane[y * kStride + x];
      if (by >= 0 && by < 8 && bx >= 0 && bx < 8) {
        EXPECT_EQ(got, cases[(8 * by + bx) % std::size(cases)].out) << by << "," << bx;
      } else {
        EXPECT_EQ(got, 0xEE) << "outside at " << y << "," << x;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ByteStore, testing::Values(Kernel<SHORT2BYTE_fn>{"C", C_SHORT2BYTE}),
                         KernelName<Kernel<SHORT2BYTE_fn>>);

TEST(InverseToBytes, BothFormsStoreTheClampedUnweightedTransform) {
  std::mt19937 rng(23);
  for (int n = 0; n < 50; ++n) {
    alignas(16) int16_t c[64];
    const Block r = RandomBlock(rng, -1200, 1200);
    std::memcpy(c, r.data(), sizeof(c));
    // The transform of the slot, whichever form it holds: every form gives
    // the portable result, also on dense coefficients this large.
    alignas(16) int16_t samples[64];
    IDCT_NoAntiGibbs(c, samples);
    // Both byte forms get the same dense coefficients and must match the full unweighted
    // transform. IDCT_BYTE_short is thus not held to the ten corner positions, unlike the short
    // form of the inverse suite.
    for (auto fn : {IDCT_BYTE, IDCT_BYTE_short}) {
      uint8_t dst[8 * 16];
      std::memset(dst, 0x77, sizeof(dst));
      fn(9, c, dst, 16);
      EXPECT_EQ(std::memcmp(c, r.data(), sizeof(c)), 0) << "coefficients modified";
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
          // The modulo only keeps the index valid for x from 8 to 15. Those bytes lie between the
          // block's lines and must keep the fill value 0x77.
          const int v = samples[8 * y + x % 8];
          const uint8_t expected = x < 8 ? static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v) : 0x77;
          ASSERT_EQ(dst[16 * y + x], expected) << y << "," << x;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Forward transforms

TEST(ForwardTables, RowWeightsUseTheInverseConstantSets) {
  EXPECT_EQ(tab_frw_01234567[0], 16384);
  EXPECT_EQ(tab_frw_01234567[1], 16384);
  EXPECT_EQ(tab_frw_01234567[2], 21407);
  EXPECT_EQ(tab_frw_01234567[3], -8867);
  for (int r = 0; r < 8; ++r) {
    const int16_t* f = tab_frw_01234567 + 32 * r;
    const int16_t* inv = kInverseRowTable[r];
    // In the inverse layout entries 0, 4 and 5 hold C4, C2 and C6 of the row's set, so the even
    // half of the forward table can be rebuilt from them. For row 0 this gives 16384, 16384,
    // 21407, -8867, as checked above.
    const int c4 = inv[0], c2 = inv[4], c6 = inv[5];
    const int even[16] = {c4, c4, c2, -c6, c4, c4, c6, -c2, c4, -c4, c6, c2, -c4, c4, -c2, -c6};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], even[i]) << "row " << r << " entry " << i;
    // The odd halves share their layout with the inverse tables.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(f[i], inv[i]) << "row " << r << " entry " << i;
  }
}

// Both forward fixtures use this helper. As with the inverse runs, the buffers are aligned, the
// output is filled beforehand so that skipped coefficients show, and the source must come back
// unchanged.
Block RunForward(FDCT_fn fn, const Block& in) {
  alignas(16) int16_t src[64];
  alignas(16) int16_t out[64];
  std::memcpy(src, in.data(), sizeof(src));
  std::memset(out, 0x5a, sizeof(out));
  fn(src, out);
  EXPECT_EQ(std::memcmp(src, in.data(), sizeof(src)), 0) << "source modified";
  return Block(out, out + 64);
}

// Properties of every forward transform of the library, C_FDCT included.
class AnyForwardTransform : public testing::TestWithParam<Kernel<FDCT_fn>> {
 protected:
  // The suite has a fixture of its own because googletest binds parameter lists to fixtures.
  // C_FDCT can thus join the tests it satisfies without being run through the stricter ones of
  // ForwardTransform.
  static Block Run(FDCT_fn fn, const Block& in) { return RunForward(fn, in); }
};
// Properties of the transform of slot FDCT and its processor forms.
class ForwardTransform : public testing::TestWithParam<Kernel<FDCT_fn>> {
 protected:
  static Block Run(FDCT_fn fn, const Block& in) { return RunForward(fn, in); }
};

TEST_P(AnyForwardTransform, FlatBlocksGiveOnlyTheDc) {
  // The expected DC is 8 times the value, for example 255 * 8 = 2040. The limits -256 and 255 are
  // included, and the first values beyond them are covered by FlatBlocksJustOutsideTheRangeWrap.
  struct Case {
    int value, dc;
  } cases[] = {{128, 1024}, {1, 8}, {255, 2040}, {-256, -2048}, {-255, -2040}, {0, 0}, {-1, -8}};
  for (const Case& c : cases) {
    const Block out = Run(GetParam().fn, Flat(c.value));
    EXPECT_EQ(out[0], c.dc) << "flat " << c.value;
    for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << "flat " << c.value << " at " << i;
  }
}

TEST_P(AnyForwardTransform, SingleSamplesAtTheOrigin) {
  // The largest coefficient of a unit sample at the origin is 0.25 * cos(pi / 16) squared, about
  // 0.24, which rounds to zero. A sample of 255 gives a DC of 31.875, hence 32, and 44.21 beside
  // it, hence 44.
  EXPECT_EQ(Run(GetParam().fn, Single(0, 1)), Zeros());
  const Block out = Run(GetParam().fn, Single(0, 255));
  const int first_row[8] = {32, 44, 42, 37, 32, 25, 17, 9};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c], first_row[c]) << "column " << c;
}

TEST_P(AnyForwardTransform, WithinOneOfTheExactTransform) {
  std::mt19937 rng(29);
  for (int n = 0; n < 500; ++n) {
    const Block x = RandomBlock(rng, -256, 255);
    const std::vector<double> exact = ReferenceForward(x);
    const Block out = Run(GetParam().fn, x);
    // The exact value is rounded before the comparison, so a kernel may be one integer step off.
    // The inverse suite compares with the unrounded reference instead.
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(out[i] - std::lround(exact[i])), 1) << "block " << n << " at " << i;
  }
}

TEST_P(AnyForwardTransform, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(31);
  for (int n = 0; n < 50; ++n) {
    const Block x = RandomBlock(rng, -256, 255);
    alignas(16) int16_t block[64];
    std::memcpy(block, x.data(), sizeof(block));
    GetParam().fn(block, block);
    EXPECT_EQ(Block(block, block + 64), Run(GetParam().fn, x));
  }
}

TEST_P(ForwardTransform, UnweightedInverseReturnsTheSamples) {
  std::mt19937 rng(37);
  for (int n = 0; n < 500; ++n) {
    const Block x = RandomBlock(rng, -255, 255);
    alignas(16) int16_t coeffs[64], back[64];
    // The random block is passed directly as the source, and the result goes through the portable
    // unweighted inverse. The weighted one would attenuate higher frequencies and could not return
    // the samples.
    GetParam().fn(x.data(), coeffs);
    C_IEEE_IDCT_NoAntiGibbs(coeffs, back);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(back[i] - x[i]), 1) << "block " << n << " at " << i;
  }
}

// A lone unit sample anywhere is below the rounding of every coefficient.
// (C_FDCT's floors turn some of them into -1.)
TEST_P(ForwardTransform, SingleUnitSampleAnywhereGivesNothing) {
  for (int pos = 0; pos < 64; ++pos) EXPECT_EQ(Run(GetParam().fn, Single(pos, 1)), Zeros()) << pos;
}

// C_FDCT appears in this list and not in the next one, because a lone unit sample can give it
// coefficients of -1.
INSTANTIATE_TEST_SUITE_P(Portable, AnyForwardTransform,
                         testing::Values(Kernel<FDCT_fn>{"C_IEEE_FDCT", C_IEEE_FDCT}, Kernel<FDCT_fn>{"C_FDCT", C_FDCT}),
                         KernelName<Kernel<FDCT_fn>>);
INSTANTIATE_TEST_SUITE_P(Portable, ForwardTransform, testing::Values(Kernel<FDCT_fn>{"C_IEEE_FDCT", C_IEEE_FDCT}),
                         KernelName<Kernel<FDCT_fn>>);

TEST(PortableForwardTransform, FlatBlocksJustOutsideTheRangeWrap) {
  struct Case {
    // The DC wraps modulo 4096: 256 * 8 = 2048 becomes -2048, -257 * 8 = -2056 becomes 2040, and
    // -300 * 8 = -2400 becomes 1696. Callers therefore have to keep flat samples within -256 to
    // 255.
    int value, dc;
  } cases[] = {{256, -2048}, {-257, 2040}, {-300, 1696}};
  for (const Case& c : cases) {
    alignas(16) int16_t x[64], out[64];
    for (int16_t& v : x) v = static_cast<int16_t>(c.value);
    C_IEEE_FDCT(x, out);
    EXPECT_EQ(out[0], c.dc) << "flat " << c.value;
  }
}

TEST(PortableForwardTransform, InPlaceFormEqualsCopyingForm) {
  std::mt19937 rng(41);
  const Block x = RandomBlock(rng, -256, 255);
  alignas(16) int16_t a[64], b[64];
  std::memcpy(a, x.data(), sizeof(a));
  C_IEEE_FDCT_inplace(a);
  C_IEEE_FDCT(x.data(), b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

TEST(PortableForwardTransform, DispatchCalibratesChromaCenterWithIt) {
  CodecInitCPUDependentPointers();
  // The slots are shared by the whole process, so the feature set in use is remembered and
  // restored at the end. Otherwise later tests that call through the slots would run with other
  // kernels.
  const unsigned in_force = zorl::platform::CpuFeatures();
  // A value the calibration cannot yield is stored first, so finding 1024 afterwards shows that
  // the reset wrote it. 1024 is the DC of a flat block of 128.
  chroma_center_dct = -1;
  zorl::ResetKernelDispatchForTest(0);  // no processor forms
  ASSERT_EQ(FDCT, &C_IEEE_FDCT);
  const zorl::KernelInfo* info = zorl::FindKernel(zorl::AsAnyKernel(FDCT));
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->placeholder);
  EXPECT_EQ(chroma_center_dct, 1024);
  zorl::ResetKernelDispatchForTest(in_force);
}

// ---------------------------------------------------------------------------
// Alternative transforms

// Plain integer matrix products (no wrap for the small inputs used).
std::vector<int> MatMul(const std::vector<int>& a, const std::vector<int>& b, int n) {
  // Matrices are stored row by row as n * n entries. The result starts at zero because the
  // innermost loop accumulates into it.
  std::vector<int> c(n * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) c[n * i + j] += a[n * i + k] * b[n * k + j];
  return c;
}
std::vector<int> Transposed(const std::vector<int>& a, int n) {
  std::vector<int> t(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) t[n * j + i] = a[n * i + j];
  return t;
}

// The forward core transform of H.264 and its inverse scaled to integers.
const std::vector<int> kH264Core = {1, 1, 1, 1, 2, 1, -1, -2, 1, -1, -1, 1, 1, -2, 2, -1};
// Multiplied by the core above, this gives 20 times the identity. Row 0 times column 0 is 5 * 1 +
// 4 * 2 + 5 * 1 + 2 * 1 = 20, and row 0 times column 1 is 5 + 4 - 5 - 4 = 0.
const std::vector<int> kScaledInverse = {5, 4, 5, 2, 5, 2, -5, -4, 5, -2, -5, 4, 5, -4, 5, -2};

// Each round doubles the matrix h into the four quarters h, h, h and -h, going from 1x1 over 2x2
// and 4x4 to 8x8. The result is symmetric, so it equals its own transpose.
std::vector<int> Sylvester8() {
  std::vector<int> h = {1};
  for (int n = 1; n < 8; n *= 2) {
    std::vector<int> next(4 * n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int v = h[n * i + j];
        next[2 * n * i + j] = v;
        next[2 * n * i + j + n] = v;
        next[2 * n * (i + n) + j] = v;
        next[2 * n * (i + n) + j + n] = -v;
      }
    h = next;
  }
  return h;
}

TEST(AltTables, MatricesAreTheReferenceOnes) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(K4x4[i], kH264Core[i]);
    EXPECT_EQ(IK4x4[i], kScaledInverse[i]);
  }
  // The two reference matrices are checked against each other as well, so a typing error in one of
  // them does not go unnoticed. Indices divisible by 5 are the diagonal of a 4x4 matrix.
  const std::vector<int> mi_cf = MatMul(kScaledInverse, kH264Core, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mi_cf[i], i % 5 == 0 ? 20 : 0);
  const std::vector<int> h = Sylvester8();
  for (int i = 0; i < 64; ++i) EXPECT_EQ(hadamar88[i], h[i]) << i;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(scale_norm[4 * r + c], (r % 2 == 0 && c % 2 == 0) ? 10 : (r % 2 && c % 2) ? 16 : 13);
}

// The two masks behind the matrix drive a three-stage SSE2 butterfly; its
// result must be the matrix product HA * x, lane for lane.
TEST(AltTables, MasksBehindTheHadamardMatrixMakeItsButterfly) {
  // The masks have to follow the 64 matrix entries directly and start on a 16-byte boundary,
  // because they are read with aligned SSE2 loads, which fault on other addresses.
  EXPECT_EQ(static_cast<const void*>(hadamar88_masks), static_cast<const void*>(hadamar88 + 64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hadamar88_masks) % 16, 0u);
  for (int k = 0; k < 2; ++k)
    for (int lane = 0; lane < 8; ++lane) {
      // Mask k selects the 16-bit lanes whose number has bit k set: lanes 1, 3, 5 and 7 for k = 0,
      // and lanes 2, 3, 6 and 7 for k = 1. Both bytes of a lane must agree.
      const uint8_t want = (lane >> k) & 1 ? 0xFF : 0x00;
      EXPECT_EQ(hadamar88_masks[k][2 * lane], want) << k << "/" << lane;
      EXPECT_EQ(hadamar88_masks[k][2 * lane + 1], want) << k << "/" << lane;
    }
  const std::vector<int> h = Sylvester8();
  std::mt19937 rng(8);
  for (int trial = 0; trial < 64; ++trial) {
    alignas(16) int16_t x[8], y[8];
    // Inputs lie between -2048 and 2047, so a sum of eight stays within 16384 in magnitude. The
    // 16-bit lanes cannot wrap, and the comparison with plain int arithmetic is exact.
    for (int16_t& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(hadamar88_masks[0]));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(hadamar88_masks[1]));
    // Distance 1: swap neighbouring lanes; distance 2: swap lane pairs.
    v = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1),
                      _mm_sub_epi16(_mm_xor_si128(v, m0), m0));
    // XOR with an all-ones lane followed by subtracting it negates that lane, and a zero lane
    // passes unchanged. Lanes 0 to 3 thus become v0 + v2, v1 + v3, v0 - v2 and v1 - v3, and the
    // upper four lanes follow the same pattern.
    v = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x4E), 0x4E),
                      _mm_sub_epi16(_mm_xor_si128(v, m1), m1));
    // Distance 4: the two halves.
    const __m128i swapped = _mm_shuffle_epi32(v, 0x4E);
    const __m128i sum = _mm_add_epi16(v, swapped), diff = _mm_sub_epi16(v, swapped);
    // The low half of sum is lower plus upper, and the low half of diff is lower minus upper.
    // Joining these two halves puts the results in matrix row order.
    v = _mm_unpacklo_epi64(sum, diff);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), v);
    for (int k = 0; k < 8; ++k) {
      int want = 0;
      for (int j = 0; j < 8; ++j) want += h[8 * k + j] * x[j];
      EXPECT_EQ(y[k], want) << "trial " << trial << " row " << k;
    }
  }
}

TEST(AltTables, ScanTablesAreZigZagsAndInverses) {
  // The first table maps a raster position to its scan index, and the second maps a scan index
  // back. Raster position 4 has scan index 2, and entry 2 of the second table is 4.
  const int32_t zz4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
  const int32_t izz4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(zigzag4x4[k], zz4[k]);
    EXPECT_EQ(izigzag4x4[k], izz4[k]);
    EXPECT_EQ(izigzag4x4[zigzag4x4[k]], k);
  }
  // The 8x8 scan walks the anti-diagonals alternately, starting rightwards.
  int expected[64];
  int pos = 0;
  // There are 15 anti-diagonals with s = row + column. Even ones run upwards from the lower left
  // and odd ones downwards, so s = 1 numbers position 1 before position 8. From s = 8 on, part of
  // the walk falls outside the block and is skipped without using up a number.
  for (int s = 0; s < 15; ++s) {
    for (int i = 0; i <= s; ++i) {
      const int r = (s % 2 == 0) ? s - i : i;
      const int c = s - r;
      if (r < 8 && c < 8) expected[8 * r + c] = pos++;
    }
  }
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(zigzag8x8[p], expected[p]) << p;
    EXPECT_EQ(ZigZag[p], expected[p]) << p;
  }
}

TEST(AltRounding, HalvesRoundAwayFromZero) {
  struct Case {
    // The two divisions treat signs alike: 4 / 8 gives 1 and -4 / 8 gives -1. AltOut does not: 25
    // gives 1 but -25 gives 0, and -26 is the first negative input to reach -1. Its scale of 163 /
    // 8192 turns 500 into 9.95, rounded to 10.
    int32_t (*fn)(int32_t);
    int32_t in, out;
  } cases[] = {
      {AltRoundDiv8, 4, 1},   {AltRoundDiv8, 3, 0},   {AltRoundDiv8, -4, -1}, {AltRoundDiv8, -3, 0},
      {AltRoundDiv8, 255, 32}, {AltRoundDiv8, -12, -2}, {AltRoundDiv4, 2, 1},  {AltRoundDiv4, -2, -1},
      {AltRoundDiv4, 1, 0},   {AltRoundDiv4, -6, -2}, {AltOut, 25, 1},        {AltOut, -25, 0},
      {AltOut, -26, -1},      {AltOut, 0, 0},         {AltOut, 500, 10},      {AltOut, 1, 0},
      // The positive offset: 24 is the last value below one, 25 the first at it.
      {AltOut, 24, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(AltTransforms, FourByFourMatchesTheMatrixProducts) {
  std::mt19937 rng(43);
  // The forward product stays within 6 * 6 * 255 = 9180. The inverse can reach 16 * 16 * 255 =
  // 65280, beyond 16 bits, which is why its expected values are narrowed to int16_t below while
  // the forward ones are not.
  std::uniform_int_distribution<int> d(-255, 255);
  for (int n = 0; n < 100; ++n) {
    std::vector<int> x(16);
    int16_t src[16];
    for (int i = 0; i < 16; ++i) src[i] = static_cast<int16_t>(x[i] = d(rng));
    const std::vector<int> fwd = MatMul(MatMul(kH264Core, x, 4), Transposed(kH264Core, 4), 4);
    const std::vector<int> inv = MatMul(MatMul(kScaledInverse, x, 4), Transposed(kScaledInverse, 4), 4);
    int16_t out[16], in_place[16];
    dct_4x4(src, out);
    std::memcpy(in_place, src, sizeof(src));
    dct_4x4(in_place, in_place);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(out[i], fwd[i]);
      EXPECT_EQ(in_place[i], fwd[i]);
    }
    idct_4x4(src, out);
    std::memcpy(in_place, src, sizeof(src));
    idct_4x4(in_place, in_place);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(out[i], static_cast<int16_t>(inv[i]));
      EXPECT_EQ(in_place[i], static_cast<int16_t>(inv[i]));
    }
  }
}

TEST(AltTransforms, FourByFourRoundTripIsFourHundredTimesTheInput) {
  std::mt19937 rng(47);
  // Each dimension contributes a gain of 20, so the pair gives 20 * 20 = 400. The limit of 81
  // keeps 400 * 81 = 32400 within int16_t; 82 would give 32800 and wrap.
  std::uniform_int_distribution<int> d(-81, 81);
  for (int n = 0; n < 100; ++n) {
    int16_t x[16], y[16];
    for (int16_t& v : x) v = static_cast<int16_t>(d(rng));
    dct_4x4(x, y);
    idct_4x4(y, y);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(y[i], 400 * x[i]);
  }
}

TEST(AltTransforms, OneDimensionalPassesTouchOnlyTheirLine) {
  // The row flag decides how a line number is turned into addresses: n * line + k for a row, line
  // + n * k for a column. The expected values are then computed by one formula for each of the
  // passes.
  struct Pass {
    const char* name;
    void (*fn)(const int16_t*, int16_t*, int);
    int n;
    bool row;
    const std::vector<int> matrix;
  };
  const std::vector<int> ha = Sylvester8();
  const Pass passes[] = {
      {"dct4x4_row", dct4x4_row, 4, true, kH264Core},    {"dct4x4_col", dct4x4_col, 4, false, kH264Core},
      {"idct4x4_row", idct4x4_row, 4, true, kScaledInverse}, {"idct4x4_col", idct4x4_col, 4, false, kScaledInverse},
      {"hdct8x8_row", hdct8x8_row, 8, true, ha},         {"hdct8x8_col", hdct8x8_col, 8, false, ha},
  };
  std::mt19937 rng(53);
  std::uniform_int_distribution<int> d(-255, 255);
  for (const Pass& p : passes) {
    for (int line = 0; line < p.n; ++line) {
      // The fill value 0x1234 is 4660. The largest magnitude a pass can produce here is 16 * 255 =
      // 4080, so a stray write outside the line cannot be mistaken for untouched memory.
      std::vector<int16_t> src(p.n * p.n), dst(p.n * p.n, 0x1234);
      for (int16_t& v : src) v = static_cast<int16_t>(d(rng));
      p.fn(src.data(), dst.data(), line);
      for (int k = 0; k < p.n; ++k) {
        int expected = 0;
        for (int j = 0; j < p.n; ++j) {
          const int s = p.row ? src[p.n * line + j] : src[line + p.n * j];
          expected += p.matrix[p.n * k + j] * s;
        }
        const int at = p.row ? p.n * line + k : line + p.n * k;
        // The expected sum is compared undivided, also for the Hadamard passes. The division by 8
        // belongs to the complete 8x8 transforms, which are tested separately.
        EXPECT_EQ(dst[at], expected) << p.name << " line " << line << " k " << k;
      }
      for (int i = 0; i < p.n * p.n; ++i) {
        const bool on_line = p.row ? i / p.n == line : i % p.n == line;
        if (!on_line) {
          EXPECT_EQ(dst[i], 0x1234) << p.name << " wrote outside its line at " << i;
        }
      }
    }
  }
}

TEST(AltTransforms, HadamardMatchesTheMatrixProductDividedByEight) {
  const std::vector<int> ha = Sylvester8();
  std::mt19937 rng(59);
  std::uniform_int_distribution<int> d(-255, 255);
  for (int n = 0; n < 50; ++n) {
    std::vector<int> x(64);
    int16_t src[64];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<int16_t>(x[i] = d(rng));
    const std::vector<int> y = MatMul(MatMul(ha, x, 8), Transposed(ha, 8), 8);
    // Forward and inverse must give the same result, because the matrix is symmetric and both
    // divide by 8. The sums reach at most 64 * 255 = 16320 in magnitude, so none of them wraps.
    for (auto fn : {hdct_8x8, hidct_8x8}) {
      int16_t out[64];
      fn(src, out);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], y[i] / 8) << i;  // truncation toward zero
    }
  }
}

TEST(AltTransforms, HadamardFlatBlocksAndWrap) {
  int16_t x[64], y[64];
  for (int16_t& v : x) v = 37;
  hdct_8x8(x, y);
  EXPECT_EQ(y[0], 8 * 37);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(y[i], 0);
  std::memset(x, 0, sizeof(x));
  x[0] = 8 * 37;
  hidct_8x8(x, y);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(y[i], 37);
  // A 2-D sum of 42252 wraps to -23284 before the division.
  std::memset(x, 0, sizeof(x));
  // Both samples enter the first output with weight 1, so it sums to 42252. The wrapped value
  // divided by 8 is -2910.5, and truncation toward zero leaves -2910.
  x[0] = 21126;
  x[1] = 21126;
  hdct_8x8(x, y);
  EXPECT_EQ(y[0], -2910);
}

// With samples that are multiples of 8 neither division truncates, so the
// pair returns its input exactly (HA * HA = 8 * I).
TEST(AltTransforms, HadamardRoundTripIsExactWithoutTruncation) {
  std::mt19937 rng(61);
  // The samples run from -256 to 248 in steps of 8. The largest forward sum is 64 * 256 = 16384,
  // so besides the exact division there is no overflow to disturb the round trip.
  std::uniform_int_distribution<int> d(-32, 31);
  for (int n = 0; n < 100; ++n) {
    int16_t x[64], y[64], z[64];
    for (int16_t& v : x) v = static_cast<int16_t>(8 * d(rng));
    hdct_8x8(x, y);
    hidct_8x8(y, z);
    ASSERT_EQ(std::memcmp(x, z, sizeof(x)), 0);
  }
}

TEST(AltTransforms, FourByFourBasedPairExamples) {
  int16_t y[64];
  t_dct_8x8(Flat(-9).data(), y);
  EXPECT_EQ(y[0], -72);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(y[i], 0);

  t_dct_8x8(Single(0, 255).data(), y);
  const int row0[8] = {32, 32, 0, 0, 0, 0, 0, 64};
  const int row1[8] = {32, 64, 0, 0, 128, 0, 0, 0};
  int nonzero = 0;
  for (int i = 0; i < 64; ++i) nonzero += y[i] != 0;
  // The 19 are the four Hadamard terms and the 15 remaining coefficients of the one 4x4 block that
  // contains the sample. The other three 4x4 blocks are zero and add nothing.
  EXPECT_EQ(nonzero, 19);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(y[c], row0[c]);
    EXPECT_EQ(y[8 + c], row1[c]);
  }
  // The four Hadamard terms are the first four scan positions.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(y[iZigZag[k]], 32);

  struct Case {
    // The sample is the DC divided by 8 with a half rounded up: 80 gives 10, and 4 gives 0.5 and
    // thus 1.
    int dc, sample;
  } cases[] = {{80, 10}, {4, 1}, {8 * 20, 20}, {-80, -10}, {0, 0}};
  for (const Case& c : cases) {
    int16_t out[64];
    t_idct_8x8(Single(0, c.dc).data(), out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.sample) << "dc " << c.dc << " at " << i;
  }
}

// The output scale 163 / 8192 is 1 / 50.26 against the pair's gain of 50, so
// samples near +-255 come back about 1.3 low before any rounding error:
// within 2 for mid-range blocks, within 3 over the full range.
TEST(AltTransforms, FourByFourBasedPairRoundTripAndInPlace) {
  std::mt19937 rng(67);
  for (int n = 0; n < 600; ++n) {
    // Blocks alternate between the two ranges, so one generator sequence serves both error bounds.
    const bool full_range = n % 2 == 1;
    const Block x = full_range ? RandomBlock(rng, -255, 255) : RandomBlock(rng, -128, 127);
    int16_t y[64], z[64], in_place[64];
    t_dct_8x8(x.data(), y);
    std::memcpy(in_place, x.data(), sizeof(in_place));
    // The in-place buffer goes through both steps in turn. It must equal y after the forward
    // transform, and only then can the in-place inverse be compared with z.
    t_dct_8x8(in_place, in_place);
    ASSERT_EQ(std::memcmp(in_place, y, sizeof(y)), 0);
    t_idct_8x8(y, z);
    t_idct_8x8(in_place, in_place);
    ASSERT_EQ(std::memcmp(in_place, z, sizeof(z)), 0);
    const int bound = full_range ? 3 : 2;
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(z[i] - x[i]), bound) << "block " << n << " at " << i;
  }
}

TEST(AltTransforms, NullWeightingCopies) {
  std::mt19937 rng(71);
  // The full int16_t range is used because a plain copy must not clip or scale, even at -32768.
  const Block x = RandomBlock(rng, -32768, 32767);
  int16_t out[64];
  t_null_gibs_8x8(x.data(), out);
  EXPECT_EQ(Block(out, out + 64), x);
  std::memcpy(out, x.data(), sizeof(out));
  t_null_gibs_8x8(out, out);
  EXPECT_EQ(Block(out, out + 64), x);
}

}  // namespace

}  // namespace transform_test
