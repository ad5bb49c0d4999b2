// The SSE2 transforms: their weight tables against the definitions, the
// cases that pin down each rounding and wrap, every form against the scalar
// model over the whole 16-bit range, and the model against the portable
// kernels (the forward one where the two must agree, and their documented
// difference where they must not; the inverse ones everywhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Lib/common/fdct.h"
#include "Lib/common/idct.h"
#include "Lib/x86/transforms_sse2.h"
#include "tests/support/transform_model.h"

namespace {

using zorl::test::ModelInverseKind;

struct alignas(16) Block {
  int16_t v[64] = {};
  bool operator==(const Block& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

std::string Show(const Block& b) {
  std::string s;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) s += std::to_string(b.v[8 * r + c]) + (c < 7 ? " " : "\n");
  }
  return s;
}

Block Filled(int16_t value) {
  Block b;
  std::fill(std::begin(b.v), std::end(b.v), value);
  return b;
}

Block Single(int r, int c, int16_t value) {
  Block b;
  b.v[8 * r + c] = value;
  return b;
}

using InverseFn = void (*)(const int16_t*, int16_t*);
struct InverseForm {
  const char* name;
  InverseFn simd;
  InverseFn portable;
  ModelInverseKind kind;
};
const InverseForm kInverse[] = {
    {"idct", SSE2_IEEE_idct, C_IEEE_IDCT, ModelInverseKind::kWeighted},
    {"idct_short", SSE2_IEEE_idct_short, C_IEEE_IDCT_short, ModelInverseKind::kWeightedShort},
    {"NoAntiGibbs", SSE2_IEEE_IDCT_NoAntiGibbs, C_IEEE_IDCT_NoAntiGibbs, ModelInverseKind::kUnweighted},
};

// ---- tables ----

TEST(SSE2TransformTables, RowWeightsFollowTheCosineDefinition) {
  using zorl::test::ModelTransformWeight;
  const int16_t* const p[4] = {sse2_p_tab_i_04_s, sse2_p_tab_i_17_s, sse2_p_tab_i_26_s, sse2_p_tab_i_35_s};
  const int16_t* const m[4] = {sse2_m_tab_i_04_s, sse2_m_tab_i_17_s, sse2_m_tab_i_26_s, sse2_m_tab_i_35_s};
  for (int g = 0; g < 4; ++g) {
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(p[g][8 * k + 2 * j], ModelTransformWeight(g, 2 * k, j)) << g << " " << k << " " << j;
        EXPECT_EQ(p[g][8 * k + 2 * j + 1], ModelTransformWeight(g, 2 * k + 1, j)) << g << " " << k << " " << j;
        EXPECT_EQ(m[g][8 * k + 2 * j], ModelTransformWeight(g, 2 * k, j + 4)) << g << " " << k << " " << j;
        EXPECT_EQ(m[g][8 * k + 2 * j + 1], ModelTransformWeight(g, 2 * k + 1, j + 4)) << g << " " << k << " " << j;
      }
    }
  }
  for (int r = 0; r < 8; ++r) {
    const int g = zorl::test::ModelRowGroup(r);
    const int16_t* t = xTAB_frw_L1234567 + 32 * r;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(t[2 * k], ModelTransformWeight(g, 2 * k, 0)) << "row " << r;
      EXPECT_EQ(t[2 * k + 1], ModelTransformWeight(g, 2 * k, 2)) << "row " << r;
      EXPECT_EQ(t[8 + 2 * k], ModelTransformWeight(g, 2 * k, 1)) << "row " << r;
      EXPECT_EQ(t[9 + 2 * k], ModelTransformWeight(g, 2 * k, 3)) << "row " << r;
      EXPECT_EQ(t[16 + 2 * k], ModelTransformWeight(g, 2 * k + 1, 0)) << "row " << r;
      EXPECT_EQ(t[17 + 2 * k], ModelTransformWeight(g, 2 * k + 1, 2)) << "row " << r;
      EXPECT_EQ(t[24 + 2 * k], ModelTransformWeight(g, 2 * k + 1, 1)) << "row " << r;
      EXPECT_EQ(t[25 + 2 * k], ModelTransformWeight(g, 2 * k + 1, 3)) << "row " << r;
    }
  }
  // The magnitudes of group 1 as the definition lists them.
  EXPECT_EQ(ModelTransformWeight(1, 0, 0), 22725);
  EXPECT_EQ(ModelTransformWeight(1, 1, 0), 31521);
  EXPECT_EQ(ModelTransformWeight(1, 7, 0), 6270);
  EXPECT_EQ(ModelTransformWeight(3, 3, 0), 22654);
}

TEST(SSE2TransformTables, AntiGibbsWeightsAreTheSincProductsAndThePortableOnes) {
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      EXPECT_EQ(SSE2_ANTI_GIBBS[8 * u + v], zorl::test::ModelAntiGibbsWeight(u, v)) << u << "," << v;
      EXPECT_EQ(SSE2_ANTI_GIBBS[8 * u + v], IEEE_ANTI_GIBBS[8 * u + v]) << u << "," << v;
    }
  }
  EXPECT_EQ(SSE2_ANTI_GIBBS[54], 20151);  // one below the floor of the product
  EXPECT_EQ(SSE2_ANTI_GIBBS[0], 32768);
}

// ---- forward ----

TEST(SSE2Fdct, FlatBlocksGiveOnlyTheirDc) {
  const struct {
    int16_t sample, dc;
  } kCases[] = {{128, 1024}, {255, 2040}, {-255, -2040}, {0, 0}};
  for (const auto& k : kCases) {
    const Block in = Filled(k.sample);
    Block out = Filled(77), port;
    SSE2_IEEE_fdct(in.v, out.v);
    C_IEEE_FDCT(in.v, port.v);
    EXPECT_EQ(out, Single(0, 0, k.dc)) << "flat " << k.sample << "\n" << Show(out);
    EXPECT_EQ(out, port);
  }
}

TEST(SSE2Fdct, RampAndItsInverse) {
  Block ramp;
  for (int i = 0; i < 64; ++i) ramp.v[i] = static_cast<int16_t>(i);
  Block want;
  const int16_t row0[8] = {252, -18, 0, -2, 0, -1, 0, 0};
  const int16_t col0[8] = {252, -146, 0, -15, 0, -4, 0, -1};
  for (int k = 0; k < 8; ++k) {
    want.v[k] = row0[k];
    want.v[8 * k] = col0[k];
  }
  Block coeffs, port;
  SSE2_IEEE_fdct(ramp.v, coeffs.v);
  C_IEEE_FDCT(ramp.v, port.v);
  EXPECT_EQ(coeffs, want) << Show(coeffs);
  EXPECT_EQ(port, want) << Show(port);
  Block back;
  SSE2_IEEE_idct(coeffs.v, back.v);
  EXPECT_EQ(back, ramp) << Show(back);
  SSE2_IEEE_IDCT_NoAntiGibbs(coeffs.v, back.v);
  EXPECT_EQ(back, ramp) << Show(back);
}

TEST(SSE2Fdct, CoefficientsStayInElevenBitsAtTheLimitsOfTheRange) {
  std::mt19937 rng(3);
  const int16_t kEdges[] = {-32768, 32767, 0, -1, 16384, -16385};
  for (int it = 0; it < 5000; ++it) {
    Block in, out;
    for (int16_t& v : in.v) v = it % 2 ? kEdges[rng() % 6] : static_cast<int16_t>(rng());
    SSE2_IEEE_fdct(in.v, out.v);
    for (int16_t c : out.v) ASSERT_TRUE(c >= -2048 && c <= 2047) << c << "\n" << Show(in);
  }
}

// ---- inverse ----

TEST(SSE2Idct, DcAloneGivesAFlatBlockFromEveryForm) {
  const struct {
    int16_t dc, sample;
  } kCases[] = {{1024, 128}, {8, 1}, {-8, -1}, {0, 0}};
  for (const InverseForm& f : kInverse) {
    for (const auto& k : kCases) {
      Block out = Filled(99);
      f.simd(Single(0, 0, k.dc).v, out.v);
      EXPECT_EQ(out, Filled(k.sample)) << f.name << " DC " << k.dc << "\n" << Show(out);
    }
  }
}

TEST(SSE2Idct, SingleFirstHorizontalFrequency) {
  const int16_t weighted[8] = {44, 37, 25, 9, -9, -25, -37, -44};
  const int16_t plain[8] = {44, 38, 25, 9, -9, -25, -38, -44};
  Block want_w, want_p;
  for (int i = 0; i < 64; ++i) {
    want_w.v[i] = weighted[i % 8];
    want_p.v[i] = plain[i % 8];
  }
  const Block in = Single(0, 1, 256);
  Block out;
  SSE2_IEEE_idct(in.v, out.v);
  EXPECT_EQ(out, want_w) << Show(out);
  SSE2_IEEE_idct_short(in.v, out.v);
  EXPECT_EQ(out, want_w) << Show(out);
  SSE2_IEEE_IDCT_NoAntiGibbs(in.v, out.v);
  EXPECT_EQ(out, want_p) << Show(out);
  SSE2_ANTI_GIBS(in.v, out.v);
  EXPECT_EQ(out, Single(0, 1, 254));
}

TEST(SSE2Idct, WeightingRoundsDownwards) {
  const struct {
    int r, c;
    int16_t in, out;
  } kCases[] = {{0, 1, 1, 0}, {0, 1, -1, -1}, {7, 7, 100, 50}, {7, 7, -100, -51}, {0, 0, -32768, -32768},
                {0, 0, 32767, 32767}};
  for (const auto& k : kCases) {
    Block out = Filled(5);
    SSE2_ANTI_GIBS(Single(k.r, k.c, k.in).v, out.v);
    EXPECT_EQ(out, Single(k.r, k.c, k.out)) << k.in << " at " << k.r << "," << k.c;
    EXPECT_EQ(zorl::test::ModelWeigh(k.in, k.r, k.c), k.out);
  }
}

// Blocks no picture gives (a misread stream hands them over): row sums and
// column sums beyond 16 bits, weighted coefficients beyond -16384..16383.
// Every form keeps the portable kernel's bits.
TEST(SSE2Idct, OutOfRangeBlocksWrapAsThePortableKernels) {
  Block dense_odd;
  for (int i = 0; i < 64; ++i) dense_odd.v[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * (600 + 10 * i));
  Block rows_0_to_3 = dense_odd;
  std::fill(rows_0_to_3.v + 32, rows_0_to_3.v + 64, int16_t{0});
  const struct {
    const char* what;
    Block in;
  } kCases[] = {
      {"DC 32767", Single(0, 0, 32767)},
      {"DC 3968 and a row of AC (a misread 4:2:2 chroma block)", [] {
         Block b;
         const int16_t row[8] = {3968, 693, 269, -99, -204, -64, 108, 143};
         std::copy(std::begin(row), std::end(row), b.v);
         return b;
       }()},
      {"weighted coefficient -20000", Single(1, 2, -20000)},
      {"weighted coefficient 32767", Single(7, 7, 32767)},
      {"dense alternating coefficients", dense_odd},
      {"dense rows 0 to 3", rows_0_to_3},
      {"all -32768", Filled(-32768)},
      {"all 32767", Filled(32767)},
      {"row 0 all 32767", [] {
         Block b;
         std::fill(b.v, b.v + 8, int16_t{32767});
         return b;
       }()},
      {"row 7 all -32768", [] {
         Block b;
         std::fill(b.v + 56, b.v + 64, int16_t{-32768});
         return b;
       }()},
      {"checkerboard of +-32767", [] {
         Block b;
         for (int i = 0; i < 64; ++i) b.v[i] = static_cast<int16_t>((i / 8 + i % 8) % 2 ? -32767 : 32767);
         return b;
       }()},
      // Dense 9-bit coefficients: the row results fail the cheap bound, the
      // column sums stay within 16 bits.
      {"dense 9-bit coefficients", [] {
         Block b;
         for (int i = 0; i < 64; ++i) b.v[i] = static_cast<int16_t>((i * 37) % 2 ? 300 - 7 * i : -290 + 5 * i);
         return b;
       }()},
  };
  // A DC whose outputs sit at 511 / -512: the sums touch the 16-bit limits
  // on both sides of the bound.
  std::vector<std::pair<std::string, Block>> cases;
  for (const auto& k : kCases) cases.emplace_back(k.what, k.in);
  for (int dc : {4084, 4090, 4091, 4092, 4095, 4096, 4100, -4092, -4093, -4096, -4097, -4100}) {
    Block b = Single(0, 0, static_cast<int16_t>(dc));
    b.v[1] = 40;  // not the DC alone, so the row forms run too
    cases.emplace_back("DC " + std::to_string(dc) + " and one AC", b);
  }
  for (const auto& [what, block] : cases) {
    const struct {
      const char* what;
      Block in;
    } k{what.c_str(), block};
    for (const InverseForm& f : kInverse) {
      Block in = k.in, simd, port;
      if (f.kind == ModelInverseKind::kWeightedShort) {
        // The portable short kernel reads the ten first scan positions only.
        for (int i = 0; i < 64; ++i) {
          if (i / 8 + i % 8 > 3) in.v[i] = 0;
        }
      }
      f.simd(in.v, simd.v);
      f.portable(in.v, port.v);
      EXPECT_EQ(simd, port) << f.name << ", " << k.what << "\nform:\n" << Show(simd) << "portable:\n" << Show(port);
    }
    // The forms that take the count of rows, on the block cut to that count.
    for (int rows = 0; rows <= 8; ++rows) {
      Block in;
      std::copy(k.in.v, k.in.v + (rows == 0 ? 1 : 8 * rows), in.v);
      Block simd, port;
      SSE2_IEEE_idct_rows(in.v, simd.v, rows);
      C_IEEE_IDCT_rows(in.v, port.v, rows);
      EXPECT_EQ(simd, port) << "idct_rows " << rows << ", " << k.what;
      SSE2_IEEE_IDCT_NoAntiGibbs_rows(in.v, simd.v, rows);
      C_IEEE_IDCT_NoAntiGibbs_rows(in.v, port.v, rows);
      EXPECT_EQ(simd, port) << "NoAntiGibbs_rows " << rows << ", " << k.what;
    }
    // The in-place unweighted forms and the weighting alone.
    Block simd = k.in, port;
    idct8x8_sse2_intr(simd.v);
    C_IEEE_IDCT_NoAntiGibbs(k.in.v, port.v);
    EXPECT_EQ(simd, port) << "idct8x8_sse2_intr, " << k.what;
    SSE2_ANTI_GIBS(k.in.v, simd.v);
    C_IEEE_ANTI_GIBS(k.in.v, port.v);
    EXPECT_EQ(simd, port) << "ANTI_GIBS, " << k.what;
  }
  // The DC alone wraps to 0 in the portable row step: so it does here.
  Block out;
  SSE2_IEEE_idct(Single(0, 0, 32767).v, out.v);
  EXPECT_EQ(out, Filled(0)) << Show(out);
}

// The column step runs in 16-bit lanes only on blocks whose row results x
// pass the bound E + O + floor(O / 4) <= 32760 (E the even rows' magnitudes
// of a column, O the odd rows'); other blocks take the checked column step,
// which falls back to the portable transform when a row result or a sum is
// extreme. Blocks on either side of both edges, each given as the
// coefficients the row step sees (the weighted forms get coefficients that
// weigh to them), run through every inverse form against the portable one.
struct EdgeCase {
  std::string what;
  Block in;  // coefficients after the weighting
  int pin = -1;  // an output whose value the case knows, or -1
  int16_t pinned = 0;
};

// The smallest coefficient that the anti-Gibbs weighting turns into t.
int16_t Unweigh(int16_t t, int u, int v) {
  if (u == 0 && v == 0) return t;
  const int w = zorl::test::ModelAntiGibbsWeight(u, v);
  for (int c = t * 32768 / w - 4;; ++c) {
    if ((c * w) >> 15 == t) return static_cast<int16_t>(c);
    if ((c * w) >> 15 > t) return INT16_MIN;  // never: each step moves the result by 0 or 1
  }
}

// The row step's result for row r holding only its first coefficient c: the
// same in every column.
int RowResultOfFirst(int r, int c) {
  constexpr int kRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  return (c * zorl::test::ModelTransformWeight(zorl::test::ModelRowGroup(r), 0, 0) + kRounder[r]) >> 11;
}

std::vector<EdgeCase> SixteenBitEdgeCases() {
  std::vector<EdgeCase> cases;
  auto block = [](std::initializer_list<std::pair<int, int>> entries) {
    Block b;
    for (const auto& [i, v] : entries) b.v[i] = static_cast<int16_t>(v);
    return b;
  };
  // Row 0 and row 5 (which drives the odd part hardest): E + O + O/4 is
  // 34755, past the bound, yet E + O + O/8 is 32755; a sum of the column
  // step leaves 16 bits, so only the checked step gets 525 at output 48.
  cases.push_back({"rows 0 and 5 past the bound by O/4 only", block({{0, 1840}, {40, 1701}}), 48, 525});
  // The same in row 3, within the short forms' rows.
  cases.push_back({"rows 0 and 3 past the bound by O/4 only", block({{0, 1840}, {24, 1701}})});
  // Row 1's result saturates (33290) and the other odd rows hold it so that
  // no other value of the checked step is extreme: only the check of row 1
  // itself sends the block to the portable transform (-522 at output 0).
  cases.push_back({"row 1 saturated, nothing else extreme", block({{8, 3000}, {24, -638}, {40, 957}, {56, -541}}), 0, -522});
  // Each row's result just past 16 bits alone, and with the other rows small.
  for (int r = 1; r < 8; ++r) {
    int c = 1;
    while (RowResultOfFirst(r, c) <= 32767) ++c;
    cases.push_back({"row " + std::to_string(r) + " result " + std::to_string(RowResultOfFirst(r, c)) + " alone",
                     block({{8 * r, c}})});
    cases.push_back({"row " + std::to_string(r) + " result " + std::to_string(RowResultOfFirst(r, -c - 1)) +
                         " among small rows",
                     block({{0, 40}, {8 * ((r + 1) % 8), -30}, {8 * r, -c - 1}, {8 * ((r + 3) % 8), 25}})});
  }
  // The family at the bound: rows 0 and 2 (E) against row 5 or row 1 (O)
  // with E + O + floor(O / 4) at 32760 (the fast step) and 32761 (the
  // checked step), both signs of the odd row.
  for (const int target : {32760, 32761}) {
    for (const int odd_row : {5, 1}) {
      int found = 0;
      // One block per odd coefficient and sign, O from about 1000 to 18000.
      for (int c_odd = 100; c_odd < 1800; c_odd += 97) {
        for (const int sign : {1, -1}) {
          for (int c2 = 0; c2 < 8; ++c2) {
            // Rows 1 and 2 without coefficients give 1 in every column.
            const int x_odd = std::abs(RowResultOfFirst(odd_row, sign * c_odd));
            const int O = x_odd + (odd_row == 1 ? 0 : 1);
            const int x2 = std::abs(RowResultOfFirst(2, c2));
            const int x0 = target - O - O / 4 - x2;
            if (x0 < 32 || (x0 - 32) % 8 != 0) continue;
            const int c0 = (x0 - 32) / 8;
            cases.push_back({"E + O + O/4 = " + std::to_string(target) + ": rows 0 = " + std::to_string(c0) +
                                 ", 2 = " + std::to_string(c2) + ", " + std::to_string(odd_row) + " = " +
                                 std::to_string(sign * c_odd),
                             block({{0, c0}, {16, c2}, {8 * odd_row, sign * c_odd}})});
            ++found;
            break;
          }
        }
      }
      EXPECT_GT(found, 0) << "no block at " << target << " with row " << odd_row;
    }
  }
  return cases;
}

TEST(SSE2Idct, SixteenBitProofAtItsEdges) {
  for (const EdgeCase& k : SixteenBitEdgeCases()) {
    int rows = 0;  // rows the block needs
    for (int i = 0; i < 64; ++i) {
      if (k.in.v[i] != 0) rows = std::max(rows, i / 8 + 1);
    }
    Block weighed;  // coefficients that weigh to k.in
    for (int i = 0; i < 64; ++i) weighed.v[i] = Unweigh(k.in.v[i], i / 8, i % 8);
    Block check;
    C_IEEE_ANTI_GIBS(weighed.v, check.v);
    ASSERT_EQ(check, k.in) << k.what << ": weighing back";

    Block want;
    C_IEEE_IDCT_NoAntiGibbs(k.in.v, want.v);
    Block portable_weighted;
    C_IEEE_IDCT(weighed.v, portable_weighted.v);
    ASSERT_EQ(portable_weighted, want) << k.what;
    if (k.pin >= 0) {
      EXPECT_EQ(want.v[k.pin], k.pinned) << k.what << ": portable output " << k.pin;
    }

    auto expect = [&](const Block& got, const std::string& form) {
      EXPECT_EQ(got, want) << form << ", " << k.what << "\nform:\n" << Show(got) << "portable:\n" << Show(want);
    };
    Block out;
    SSE2_IEEE_IDCT_NoAntiGibbs(k.in.v, out.v);
    expect(out, "IDCT_NoAntiGibbs");
    SSE2_IEEE_idct(weighed.v, out.v);
    expect(out, "idct");
    for (auto* fn : {idct8x8_sse2_intr, idct8x8_sse2_intrT}) {
      out = k.in;
      fn(out.v);
      expect(out, "idct8x8_sse2_intr");
    }
    // The forms that take a count of rows: the block's own count, one more
    // and the whole block.
    for (const int r : {rows, rows + 1, 8}) {
      if (r < 1 || r > 8 || (r == 8 && rows + 1 == 8)) continue;
      SSE2_IEEE_IDCT_NoAntiGibbs_rows(k.in.v, out.v, r);
      expect(out, "NoAntiGibbs_rows " + std::to_string(r));
      SSE2_IEEE_idct_rows(weighed.v, out.v, r);
      expect(out, "idct_rows " + std::to_string(r));
    }
    if (rows <= 4) {
      SSE2_IEEE_idct_short(weighed.v, out.v);
      expect(out, "idct_short");
      for (auto* fn : {idct8x8_sse2_intr_short, idct8x8_sse2_intr_shortT}) {
        out = k.in;
        fn(out.v);
        expect(out, "idct8x8_sse2_intr_short");
      }
    }
  }
}

TEST(SSE2Idct, ShortFormIgnoresRowsFourToSeven) {
  std::mt19937 rng(11);
  for (int it = 0; it < 200; ++it) {
    Block in, noisy, a, b, full;
    for (int i = 0; i < 32; ++i) in.v[i] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
    noisy = in;
    for (int i = 32; i < 64; ++i) noisy.v[i] = static_cast<int16_t>(rng());
    SSE2_IEEE_idct_short(in.v, a.v);
    SSE2_IEEE_idct_short(noisy.v, b.v);
    SSE2_IEEE_idct(in.v, full.v);
    ASSERT_EQ(a, b) << "rows 4 to 7 changed the result";
    ASSERT_EQ(a, full) << "short form differs from the full one on a block with empty rows 4 to 7";
  }
}

TEST(SSE2Idct, ShortToBytesClampsEveryValue) {
  Block in;
  const int16_t kValues[] = {-1, 256, -32768, 32767, 0, 255, 128, 639, -512, 1000};
  for (int i = 0; i < 64; ++i) in.v[i] = kValues[i % 10];
  uint8_t got[8 * 13], want[8 * 13];
  std::memset(got, 0xAB, sizeof got);
  std::memset(want, 0xAB, sizeof want);
  SSE2_SHORT2BYTE(in.v, got, 13);
  zorl::test::ModelShort2Byte(in.v, want, 13);
  EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 255);
  EXPECT_EQ(got[2], 0);
  EXPECT_EQ(got[3], 255);
  EXPECT_EQ(got[8], 0xAB) << "wrote between rows";
}

// ---- in place ----

TEST(SSE2Transforms, InPlaceEqualsSeparateBlocks) {
  using Fn = void (*)(const int16_t*, int16_t*);
  const Fn kForms[] = {SSE2_IEEE_fdct, SSE2_IEEE_idct, SSE2_IEEE_idct_short, SSE2_IEEE_IDCT_NoAntiGibbs, SSE2_ANTI_GIBS,
                       SSE2_ANTI_GIBS_short};
  using InPlace = void (*)(int16_t*);
  const struct {
    InPlace fn;
    Fn twin;
  } kBlockForms[] = {{idct8x8_sse2_intr, SSE2_IEEE_IDCT_NoAntiGibbs},
                     {idct8x8_sse2_intrT, SSE2_IEEE_IDCT_NoAntiGibbs},
                     {idct8x8_sse2_intr_short, nullptr},
                     {idct8x8_sse2_intr_shortT, nullptr}};
  std::mt19937 rng(17);
  for (int it = 0; it < 300; ++it) {
    Block in;
    for (int16_t& v : in.v) v = static_cast<int16_t>(it % 2 ? rng() : rng() % 512 - 256);
    for (size_t f = 0; f < std::size(kForms); ++f) {
      Block sep, same = in;
      const Block keep = in;
      kForms[f](in.v, sep.v);
      kForms[f](same.v, same.v);
      ASSERT_EQ(same, sep) << "form " << f;
      ASSERT_EQ(in, keep) << "form " << f << " changed its source";
    }
    for (const auto& b : kBlockForms) {
      Block block = in, want;
      b.fn(block.v);
      if (b.twin != nullptr) {
        b.twin(in.v, want.v);
      } else {
        Block upper = in;
        std::fill(upper.v + 32, upper.v + 64, int16_t{0});
        SSE2_IEEE_IDCT_NoAntiGibbs(upper.v, want.v);
      }
      ASSERT_EQ(block, want);
    }
  }
}

// ---- against the model and the portable kernels ----

// Blocks over the whole 16-bit range and the narrower ranges real data
// takes, with runs of extremes that drive every saturation.
Block Draw(std::mt19937& rng, int it) {
  Block b;
  static constexpr int kRanges[][2] = {{-32768, 32767}, {-512, 511}, {-256, 255}, {-2048, 2047}, {-16384, 16383},
                                       {-64, 63}};
  const auto& range = kRanges[it % std::size(kRanges)];
  std::uniform_int_distribution<int> value(range[0], range[1]);
  const int pattern = (it / 6) % 4;
  for (int i = 0; i < 64; ++i) {
    int v = value(rng);
    if (pattern == 1 && rng() % 3 == 0) v = rng() % 2 ? 32767 : -32768;
    if (pattern == 2 && rng() % 2 == 0) v = 0;  // sparse, as coded blocks are
    if (pattern == 3 && i >= 16) v = 0;         // low frequencies only
    b.v[i] = static_cast<int16_t>(v);
  }
  return b;
}

TEST(SSE2TransformsAgainstModel, EveryFormIsTheModelBitForBit) {
  std::mt19937 rng(23);
  for (int it = 0; it < 30000; ++it) {
    const Block in = Draw(rng, it);
    Block simd, model;
    SSE2_IEEE_fdct(in.v, simd.v);
    zorl::test::ModelForward(in.v, model.v);
    ASSERT_EQ(simd, model) << "fdct\n" << Show(in);
    for (const InverseForm& f : kInverse) {
      f.simd(in.v, simd.v);
      zorl::test::ModelInverse(f.kind, in.v, model.v);
      ASSERT_EQ(simd, model) << f.name << "\n" << Show(in);
    }
    for (int r = 0; r < 8; ++r) {
      alignas(16) int16_t row[8];
      std::memcpy(row, in.v + 8 * r, sizeof row);
      FDCT_ROW_XMM2(row, xTAB_frw_L1234567 + 32 * r);
      int16_t want[8];
      zorl::test::ModelForwardRow(in.v + 8 * r, r, want);
      ASSERT_EQ(0, std::memcmp(row, want, sizeof row)) << "row step, row " << r;
    }
    Block weighted, weighted_short;
    SSE2_ANTI_GIBS(in.v, weighted.v);
    SSE2_ANTI_GIBS_short(in.v, weighted_short.v);
    for (int i = 0; i < 64; ++i) {
      const int16_t w = zorl::test::ModelWeigh(in.v[i], i / 8, i % 8);
      ASSERT_EQ(weighted.v[i], w) << "weighting at " << i << " of " << in.v[i];
      ASSERT_EQ(weighted_short.v[i], i < 32 ? w : 0) << "short weighting at " << i;
    }
    uint8_t got[64], want[64];
    SSE2_SHORT2BYTE(in.v, got, 8);
    zorl::test::ModelShort2Byte(in.v, want, 8);
    ASSERT_EQ(0, std::memcmp(got, want, 64));
  }
}

TEST(SSE2TransformsAgainstModel, ModelIsThePortableKernelOnTheAgreementRange) {
  std::mt19937 rng(29);
  int forward_agree = 0, forward_differ = 0;
  for (int it = 0; it < 30000; ++it) {
    const Block in = Draw(rng, it);
    Block model, port;
    if (zorl::test::ModelForward(in.v, model.v)) {
      C_IEEE_FDCT(in.v, port.v);
      ASSERT_EQ(model, port) << "fdct\n" << Show(in);
      ++forward_agree;
    } else {
      // Outside the range only the odd rows may differ.
      C_IEEE_FDCT(in.v, port.v);
      for (int r = 0; r < 8; r += 2) {
        ASSERT_EQ(0, std::memcmp(model.v + 8 * r, port.v + 8 * r, 16)) << "even row " << r << "\n" << Show(in);
      }
      forward_differ += !(model == port);
    }
    for (const InverseForm& f : kInverse) {
      Block src = in;
      if (f.kind == ModelInverseKind::kWeightedShort) {
        // The short kernels see only blocks whose coefficients lie in the
        // ten first scan positions (row + column <= 3).
        for (int i = 0; i < 64; ++i) {
          if (i / 8 + i % 8 > 3) src.v[i] = 0;
        }
      }
      zorl::test::ModelInverse(f.kind, src.v, model.v);
      f.portable(src.v, port.v);
      ASSERT_EQ(model, port) << f.name << "\n" << Show(src);
    }
  }
  // Both sides of the boundary were really exercised.
  EXPECT_GT(forward_agree, 10000);
  EXPECT_GT(forward_differ, 1000);
}

TEST(SSE2TransformsAgainstModel, SamplesOfNineBitsAlwaysAgree) {
  // Any block of samples in -512..511 lies in the forward agreement range,
  // extremes included.
  std::mt19937 rng(31);
  for (int it = 0; it < 20000; ++it) {
    Block in, simd, port;
    for (int16_t& v : in.v) v = static_cast<int16_t>(it % 3 == 0 ? (rng() % 2 ? 511 : -512) : rng() % 1024 - 512);
    SSE2_IEEE_fdct(in.v, simd.v);
    C_IEEE_FDCT(in.v, port.v);
    ASSERT_EQ(simd, port) << Show(in);
  }
}

}  // namespace
