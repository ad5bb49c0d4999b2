/*
 * Computes reference results for the 8x8 transforms in scalar code. The forward path runs a
 * butterfly over each column into an intermediate block, then a weighted sum over each row; the
 * inverse weighs the coefficients if asked, then does the rows first and the columns last. Both
 * take their row weights from one table, chosen by row group. Where a sum is wrapped or shifted is
 * part of the result, so steps can't be merged or reordered freely.
 */
#include "tests/support/transform_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorl::test {
namespace {

// Keeps the low 16 bits as a signed value: 40000 becomes -25536.
int32_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }
// floor(a * b / 65536) for 16-bit a and b.
int32_t Hi(int32_t a, int32_t b) { return (a * b) >> 16; }

}  // namespace

// Rows r and 8 - r share a group, and rows 0 and 4 share group 0; r must be 0..7.
int ModelRowGroup(int r) {
  constexpr int kGroups[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  return kGroups[r];
}

namespace {

// Weights are scaled by 16384: group 0, k 1, n 0 gives 22725. The largest, 31521 at group 1, k 1,
// n 0, still fits int16_t.
int16_t WeightFromFormula(int group, int k, int n) {
  const double pi = std::numbers::pi;
  const double s = group == 0 ? 1.0 : std::sqrt(2.0) * std::cos(group * pi / 16);
  const double a = k == 0 ? 1.0 : std::sqrt(2.0);
  return static_cast<int16_t>(std::lround(16384.0 * s * a * std::cos((2 * n + 1) * k * pi / 16)));
}

}  // namespace

int16_t ModelTransformWeight(int group, int k, int n) {
  // Worked out once: the model runs on many blocks.
  static const struct Table {
    int16_t v[4][8][8];
    Table() {
      for (int g = 0; g < 4; ++g)
        for (int kk = 0; kk < 8; ++kk)
          for (int nn = 0; nn < 8; ++nn) v[g][kk][nn] = WeightFromFormula(g, kk, nn);
    }
  } table;
  return table.v[group][k][n];
}

uint16_t ModelAntiGibbsWeight(int u, int v) {
  // The formula comes out just above 20152 here, so its floor would be one too high.
  if (u == 6 && v == 6) return 20151;
  auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
  // At (0, 0) this is 32768, which fits only because the type is unsigned.
  return static_cast<uint16_t>(std::floor(32768.0 * sinc(u / 16.0) * sinc(v / 16.0)));
}

void ModelForwardRow(const int16_t* row, int r, int16_t* out) {
  const int g = ModelRowGroup(r);
  for (int u = 0; u < 8; ++u) {
    int64_t sum = 0;
    for (int n = 0; n < 4; ++n) {
      // The cosine at 7 - n equals the one at n for even u and its negative for odd u, so four
      // sums or differences stand for eight products. They wrap to 16 bits before the
      // multiplication.
      const int32_t v = (u % 2 == 0) ? Wrap16(row[n] + row[7 - n]) : Wrap16(row[n] - row[7 - n]);
      sum += int64_t{v} * ModelTransformWeight(g, u, n);
    }
    // Adding half of 2^20 rounds to nearest. Eight samples of 1024 in row 0 sum to 2^27 at u = 0
    // and give 128.
    out[u] = static_cast<int16_t>(Wrap32(Wrap32(sum) + int64_t{1 << 19}) >> 20);
  }
}

bool ModelForward(const int16_t* samples, int16_t* coeffs) {
  int32_t z[64];
  bool agrees = true;
  for (int c = 0; c < 8; ++c) {
    int32_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = samples[8 * r + c];
    const int32_t t0 = Wrap16((x[0] + x[7]) * 8), t7 = Wrap16((x[0] - x[7]) * 8);
    const int32_t t1 = Wrap16((x[1] + x[6]) * 8), t2 = Wrap16((x[2] + x[5]) * 8);
    const int32_t t3 = Wrap16((x[3] + x[4]) * 8), t4 = Wrap16((x[3] - x[4]) * 8);
    // These two get twice the scale of the others, because Hi with 23170 multiplies by only half
    // of cos(pi/4).
    const int32_t t5 = Wrap16((x[1] - x[6]) * 16), t6 = Wrap16((x[2] - x[5]) * 16);
    // A wrap here only clears the flag; the coefficients are still worked out from the wrapped
    // values.
    if (t5 + t6 != Wrap16(t5 + t6) || t5 - t6 != Wrap16(t5 - t6)) agrees = false;
    const int32_t tp65 = Hi(Wrap16(t5 + t6), 23170) | 1;
    const int32_t tm65 = Hi(Wrap16(t5 - t6), 23170);
    const int32_t tp03 = Wrap16(t0 + t3), tm03 = Wrap16(t0 - t3);
    const int32_t tp12 = Wrap16(t1 + t2), tm12 = Wrap16(t1 - t2);
    const int32_t tp765 = Wrap16(t7 + tp65), tm765 = Wrap16(t7 - tp65);
    const int32_t tp465 = Wrap16(t4 + tm65), tm465 = Wrap16(t4 - tm65);
    z[0 + c] = Wrap16(tp03 + tp12);
    z[32 + c] = Wrap16(tp03 - tp12);
    z[16 + c] = Wrap16(tm03 + Hi(tm12, 27146)) | 1;
    z[48 + c] = Wrap16(Hi(tm03, 27146) - tm12) | 1;
    z[8 + c] = Wrap16(tp765 + Hi(tp465, 13036)) | 1;
    z[56 + c] = Wrap16(Hi(tp765, 13036) - tp465);
    // -21746 + 65536 is 43790, too large for a signed 16-bit factor, so the operand is added back
    // after Hi to multiply by 43790 / 65536.
    z[24 + c] = Wrap16(tm765 - Wrap16(tm465 + Hi(tm465, -21746)));
    z[40 + c] = Wrap16(Hi(tm765, -21746) + Wrap16(tm465 + tm765));
  }
  for (int r = 0; r < 8; ++r) {
    int16_t row[8];
    for (int c = 0; c < 8; ++c) row[c] = static_cast<int16_t>(z[8 * r + c]);
    ModelForwardRow(row, r, coeffs + 8 * r);
  }
  return agrees;
}

int16_t ModelWeigh(int16_t c, int u, int v) {
  if (u == 0 && v == 0) return c;
  // The shift rounds down, also below zero: at (6, 6), 100 becomes 61 and -100 becomes -62.
  return static_cast<int16_t>(Wrap16((int64_t{c} * ModelAntiGibbsWeight(u, v)) >> 15));
}

void ModelInverse(ModelInverseKind kind, const int16_t* coeffs, int16_t* out) {
  constexpr int32_t kRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  // In the short kind rows 4 to 7 of x stay 0, and their rounding terms are below 2048, so they
  // also leave the row step as 0.
  const int rows = kind == ModelInverseKind::kWeightedShort ? 4 : 8;
  int32_t x[64] = {};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int16_t v = coeffs[8 * r + c];
      if (kind == ModelInverseKind::kUnweighted) {
        x[8 * r + c] = v;
        continue;
      }
      x[8 * r + c] = ModelWeigh(v, r, c);
    }
  }
  // floor(a * k / 65536) of the low 32 bits of the product.
  auto hi = [](int64_t a, int32_t k) { return Wrap32(a * k) >> 16; };
  int32_t R[64];
  for (int r = 0; r < 8; ++r) {
    const int g = ModelRowGroup(r);
    for (int n = 0; n < 8; ++n) {
      int64_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += int64_t{x[8 * r + k]} * ModelTransformWeight(g, k, n);
      // Row 0's term of 65536 is 32 after the shift, half of the 64 that the closing >> 6 divides
      // by, so it rounds the column results.
      R[8 * r + n] = Wrap16(Wrap32(Wrap32(sum) + int64_t{kRounding[r]}) >> 11);
    }
  }
  for (int n = 0; n < 8; ++n) {
    int32_t y[8];
    for (int r = 0; r < 8; ++r) y[r] = R[8 * r + n];
    const int64_t tp17 = hi(y[7], 13036) + y[1];
    const int64_t tm17 = hi(y[1], 13036) - y[7];
    const int64_t tp35 = hi(y[5], -21746) + y[3] + y[5];
    const int64_t tm35 = hi(y[3], -21746) + y[3] - y[5];
    const int64_t b0 = tp17 + tp35, t1 = tp17 - tp35;
    const int64_t t2 = tm17 + tm35, b3 = tm17 - tm35;
    // The doubling makes up for 23170 / 65536 being half of cos(pi/4). It follows the floor, so b1
    // and b2 are even.
    const int64_t b1 = 2 * int64_t{hi(t1 + t2, 23170)};
    const int64_t b2 = 2 * int64_t{hi(t1 - t2, 23170)};
    const int64_t tp26 = hi(y[6], 27146) + y[2];
    const int64_t tm26 = hi(y[2], 27146) - y[6];
    const int64_t tp04 = int64_t{y[0]} + y[4], tm04 = int64_t{y[0]} - y[4];
    const int64_t a0 = tp04 + tp26, a3 = tp04 - tp26;
    const int64_t a1 = tm04 + tm26, a2 = tm04 - tm26;
    const int64_t col[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
    for (int r = 0; r < 8; ++r) out[8 * r + n] = static_cast<int16_t>(Wrap16(col[r] >> 6));
  }
}

void ModelShort2Byte(const int16_t* samples, uint8_t* dst, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      dst[static_cast<intptr_t>(r) * stride + c] = static_cast<uint8_t>(std::clamp<int>(samples[8 * r + c], 0, 255));
    }
  }
}

}  // namespace zorl::test
