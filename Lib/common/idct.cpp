#include "Lib/common/idct.h"

#include <cstring>

#include "Lib/common/lookup_tables.h"

namespace {

// Sums and products are taken modulo 2^32 as the format defines them; they
// are formed in 64 bits and reduced here so that no signed overflow occurs.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// High half of the 32-bit product v * k (arithmetic shift, rounds down).
inline int32_t H(int32_t v, int32_t k) { return Wrap32(static_cast<int64_t>(v) * k) >> 16; }

// Column-pass constants: tan(pi/16), tan(2pi/16), tan(3pi/16) - 1 in Q16 and
// cos(pi/4) in Q15 (applied as twice a high half).
constexpr int32_t kT1 = 13036;
constexpr int32_t kT2 = 27146;
constexpr int32_t kT3 = -21746;
constexpr int32_t kC4 = 23170;

void InverseRow(int16_t* row, const int16_t* t, int32_t rounding, bool short_form) {
  const int32_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
  const int32_t x4 = short_form ? 0 : row[4];
  const int32_t x5 = short_form ? 0 : row[5];
  const int32_t x6 = short_form ? 0 : row[6];
  const int32_t x7 = short_form ? 0 : row[7];
  if ((x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
    // Every sum is zero: only the rounding term remains.
    const int16_t v = static_cast<int16_t>(rounding >> 11);
    for (int k = 0; k < 8; ++k) row[k] = v;
    return;
  }
  int64_t a0 = int64_t{t[0]} * x0 + int64_t{t[4]} * x2;
  int64_t a1 = int64_t{t[2]} * x0 + int64_t{t[6]} * x2;
  int64_t a2 = int64_t{t[8]} * x0 + int64_t{t[12]} * x2;
  int64_t a3 = int64_t{t[10]} * x0 + int64_t{t[14]} * x2;
  int64_t b0 = int64_t{t[16]} * x1 + int64_t{t[20]} * x3;
  int64_t b1 = int64_t{t[18]} * x1 + int64_t{t[22]} * x3;
  int64_t b2 = int64_t{t[24]} * x1 + int64_t{t[28]} * x3;
  int64_t b3 = int64_t{t[26]} * x1 + int64_t{t[30]} * x3;
  if ((x4 | x5 | x6 | x7) != 0) {
    a0 += int64_t{t[1]} * x4 + int64_t{t[5]} * x6;
    a1 += int64_t{t[3]} * x4 + int64_t{t[7]} * x6;
    a2 += int64_t{t[9]} * x4 + int64_t{t[13]} * x6;
    a3 += int64_t{t[11]} * x4 + int64_t{t[15]} * x6;
    b0 += int64_t{t[17]} * x5 + int64_t{t[21]} * x7;
    b1 += int64_t{t[19]} * x5 + int64_t{t[23]} * x7;
    b2 += int64_t{t[25]} * x5 + int64_t{t[29]} * x7;
    b3 += int64_t{t[27]} * x5 + int64_t{t[31]} * x7;
  }
  auto out = [rounding](int64_t v) { return static_cast<int16_t>(Wrap32(v + rounding) >> 11); };
  row[0] = out(a0 + b0);
  row[1] = out(a1 + b1);
  row[2] = out(a2 + b2);
  row[3] = out(a3 + b3);
  row[4] = out(a3 - b3);
  row[5] = out(a2 - b2);
  row[6] = out(a1 - b1);
  row[7] = out(a0 - b0);
}

void InverseColumn(int16_t* col, bool short_form) {
  const int32_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int32_t x4 = short_form ? 0 : col[32];
  const int32_t x5 = short_form ? 0 : col[40];
  const int32_t x6 = short_form ? 0 : col[48];
  const int32_t x7 = short_form ? 0 : col[56];

  const int32_t tp17 = x1 + H(x7, kT1);
  const int32_t tm17 = H(x1, kT1) - x7;
  const int32_t tp35 = x3 + x5 + H(x5, kT3);
  const int32_t tm35 = x3 + H(x3, kT3) - x5;
  const int32_t b0 = tp17 + tp35;
  const int32_t b3 = tm17 - tm35;
  const int32_t u = tp17 - tp35;
  const int32_t w = tm17 + tm35;
  const int32_t b1 = 2 * H(u + w, kC4);
  const int32_t b2 = 2 * H(u - w, kC4);

  const int32_t tp26 = x2 + H(x6, kT2);
  const int32_t tm26 = H(x2, kT2) - x6;
  const int32_t a0 = x0 + x4 + tp26;
  const int32_t a3 = x0 + x4 - tp26;
  const int32_t a1 = x0 - x4 + tm26;
  const int32_t a2 = x0 - x4 - tm26;

  // The +32 that rounds the shift arrived through row 0's rounding term.
  col[0] = static_cast<int16_t>((a0 + b0) >> 6);
  col[8] = static_cast<int16_t>((a1 + b1) >> 6);
  col[16] = static_cast<int16_t>((a2 + b2) >> 6);
  col[24] = static_cast<int16_t>((a3 + b3) >> 6);
  col[32] = static_cast<int16_t>((a3 - b3) >> 6);
  col[40] = static_cast<int16_t>((a2 - b2) >> 6);
  col[48] = static_cast<int16_t>((a1 - b1) >> 6);
  col[56] = static_cast<int16_t>((a0 - b0) >> 6);
}

void InverseTransformInPlace(int16_t* block) {
  for (int r = 0; r < 8; ++r) InverseRow(block + 8 * r, kInverseRowTable[r], kInverseRowRounding[r], false);
  for (int c = 0; c < 8; ++c) InverseColumn(block + c, false);
}

// Rows 4..7 of the row pass would all come out as their rounding term >> 11,
// which is 0 for each of them, so only rows 0..3 are computed and the column
// pass takes the lower half as zero.
void ShortInverseTransformInPlace(int16_t* block) {
  for (int r = 0; r < 4; ++r) InverseRow(block + 8 * r, kInverseRowTable[r], kInverseRowRounding[r], true);
  for (int c = 0; c < 8; ++c) InverseColumn(block + c, true);
}

inline int16_t Weight(int16_t v, uint16_t w) {
  return static_cast<int16_t>((int32_t{v} * int32_t{w}) >> 15);
}

// The transform of a block whose rows from `rows` on are zero (rows 0: the DC
// alone), reading nothing else. A row of zeros needs no multiplications: its
// results are its rounding term >> 11, as the row step gives them. That is
// the transform's own rule, not an approximation: a zero row 1 or 2 gives 1
// in every column, a zero row 3 to 7 gives 0, so those rows are exact when
// left out of the sums. The
// weighted form weights what it reads (the DC keeps its value under its
// weight of 1.0).
void InverseByRows(const int16_t* coeffs, int16_t* out, int32_t rows, bool weighted) {
  // Each entry is read before it is written, so coeffs may be out.
  if (rows <= 0) {
    out[0] = coeffs[0];
    for (int i = 1; i < 8; ++i) out[i] = 0;
    rows = 1;
  } else {
    if (rows > 8) rows = 8;
    if (weighted) {
      for (int i = 0; i < 8 * rows; ++i) out[i] = Weight(coeffs[i], IEEE_ANTI_GIBBS[i]);
    } else if (out != coeffs) {
      std::memcpy(out, coeffs, static_cast<size_t>(8 * rows) * sizeof(int16_t));
    }
  }
  for (int r = 0; r < rows; ++r) InverseRow(out + 8 * r, kInverseRowTable[r], kInverseRowRounding[r], false);
  for (int r = rows; r < 8; ++r) {
    const auto v = static_cast<int16_t>(kInverseRowRounding[r] >> 11);
    for (int k = 0; k < 8; ++k) out[8 * r + k] = v;
  }
  // Zero rows from 3 on come out as 0 (zero rows 1 and 2 as 1); the short
  // column step leaves rows 4 to 7 out, which is exact when they are zero.
  for (int c = 0; c < 8; ++c) InverseColumn(out + c, rows <= 4);
}

}  // namespace

const uint16_t IEEE_ANTI_GIBBS[64] = {
    32768, 32557, 31932, 30905, 29501, 27752, 25697, 23382,  //
    32557, 32349, 31727, 30707, 29312, 27574, 25532, 23232,  //
    31932, 31727, 31117, 30117, 28749, 27044, 25041, 22786,  //
    30905, 30707, 30117, 29149, 27824, 26174, 24236, 22053,  //
    29501, 29312, 28749, 27824, 26560, 24985, 23135, 21051,  //
    27752, 27574, 27044, 26174, 24985, 23504, 21763, 19803,  //
    25697, 25532, 25041, 24236, 23135, 21763, 20151, 18337,  //
    23382, 23232, 22786, 22053, 21051, 19803, 18337, 16685,
};

// The 32 weights of one row set in the order the row operation reads them.
#define ZORL_INVERSE_ROW_SET(C4, C2, C6, C1, C3, C5, C7)                                         \
  {C4, C4, C4, -C4, C2, C6, C6, -C2, C4, -C4, C4, C4, -C6, C2, -C2, -C6,                          \
   C1, C5, C3, -C1, C3, C7, -C7, -C5, C5, C7, C7, C3, -C1, C3, -C5, -C1}

const int16_t tab_i_04[32] = ZORL_INVERSE_ROW_SET(16384, 21407, 8867, 22725, 19266, 12873, 4520);
const int16_t tab_i_17[32] = ZORL_INVERSE_ROW_SET(22725, 29692, 12299, 31521, 26722, 17855, 6270);
const int16_t tab_i_26[32] = ZORL_INVERSE_ROW_SET(21407, 27969, 11585, 29692, 25172, 16819, 5906);
const int16_t tab_i_35[32] = ZORL_INVERSE_ROW_SET(19266, 25172, 10426, 26722, 22654, 15137, 5315);

#undef ZORL_INVERSE_ROW_SET

const int16_t* const kInverseRowTable[8] = {tab_i_04, tab_i_17, tab_i_26, tab_i_35,
                                            tab_i_04, tab_i_35, tab_i_26, tab_i_17};
// Row 0 carries the column pass's +32 (32 * 2048) into every output; the
// other terms are small fixed offsets of their rows.
const int32_t kInverseRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

void C_IEEE_ANTI_GIBS(const int16_t* src, int16_t* dst) {
  for (int i = 0; i < 64; ++i) dst[i] = Weight(src[i], IEEE_ANTI_GIBBS[i]);
}

void C_IEEE_ANTI_GIBS_short(const int16_t* src, int16_t* dst) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int i = 8 * r + c;
      dst[i] = (r + c <= 3) ? Weight(src[i], IEEE_ANTI_GIBBS[i]) : int16_t{0};
    }
  }
}

void C_IEEE_IDCT(const int16_t* coeffs, int16_t* out) {
  C_IEEE_ANTI_GIBS(coeffs, out);
  InverseTransformInPlace(out);
}

void C_IEEE_IDCT_short(const int16_t* coeffs, int16_t* out) {
  C_IEEE_ANTI_GIBS_short(coeffs, out);
  ShortInverseTransformInPlace(out);
}

void C_IEEE_IDCT_NoAntiGibbs(const int16_t* coeffs, int16_t* out) {
  // A plain copy gives what the slot Copy64Short gives and keeps the
  // portable transform independent of the other slots.
  if (coeffs != out) std::memcpy(out, coeffs, 64 * sizeof(int16_t));
  InverseTransformInPlace(out);
}

void C_IEEE_IDCT_rows(const int16_t* coeffs, int16_t* out, int32_t rows) {
  InverseByRows(coeffs, out, rows, true);
}

void C_IEEE_IDCT_NoAntiGibbs_rows(const int16_t* coeffs, int16_t* out, int32_t rows) {
  InverseByRows(coeffs, out, rows, false);
}

void C_SHORT2BYTE(const int16_t* samples, uint8_t* dst, int32_t stride) {
  for (int y = 0; y < 8; ++y) {
    uint8_t* line = dst + static_cast<intptr_t>(y) * stride;
    for (int x = 0; x < 8; ++x) {
      const int32_t v = samples[8 * y + x];
      // The clip table covers -512..639; anything further out is clamped the
      // same way.
      line[x] = (v >= -512 && v <= 639) ? CLIP_BYTE[512 + v] : (v < 0 ? uint8_t{0} : uint8_t{255});
    }
  }
}

void C_DCT_8_INV_ROW_1(int16_t* row, const int16_t* table, int32_t rounding) {
  InverseRow(row, table, rounding, false);
}

void C_DCT_8_INV_ROW_1_short(int16_t* row, const int16_t* table, int32_t rounding) {
  InverseRow(row, table, rounding, true);
}

void C_DCT_8_INV_COL_1(int16_t* column) { InverseColumn(column, false); }

void C_DCT_8_INV_COL_1_short(int16_t* column) { InverseColumn(column, true); }
