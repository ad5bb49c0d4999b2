#include "Lib/common/fdct.h"

#include <cstring>

namespace {

inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// High half of the 32-bit product v * k (arithmetic shift, rounds down).
inline int32_t H(int32_t v, int32_t k) { return Wrap32(static_cast<int64_t>(v) * k) >> 16; }

// Column pass of C_IEEE_FDCT. Every intermediate is kept to 16 bits as it is
// formed; only the two products by cos(pi/4) see the full 32-bit sums.
void IeeeForwardColumn(int16_t* col) {
  const int32_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int32_t x4 = col[32], x5 = col[40], x6 = col[48], x7 = col[56];

  const int16_t t0 = Low16(8 * (x0 + x7));
  const int16_t t1 = Low16(8 * (x1 + x6));
  const int16_t t2 = Low16(8 * (x2 + x5));
  const int16_t t3 = Low16(8 * (x3 + x4));
  const int16_t t4 = Low16(8 * (x3 - x4));
  const int16_t t7 = Low16(8 * (x0 - x7));
  const int16_t t5 = Low16(16 * (x2 - x5));
  const int16_t t6 = Low16(16 * (x1 - x6));

  const int16_t tp03 = Low16(t0 + t3);
  const int16_t tm03 = Low16(t0 - t3);
  const int16_t tp12 = Low16(t1 + t2);
  const int16_t tm12 = Low16(t1 - t2);

  col[0] = Low16(tp03 + tp12);
  col[32] = Low16(tp03 - tp12);
  col[16] = Low16(tm03 + H(tm12, 27146));
  col[48] = Low16(H(tm03, 27146) - tm12);

  // The set bit offsets the downward truncation of the high-half products.
  const int16_t tp65 = Low16(H(t6 + t5, 23170) | 1);
  const int16_t tm65 = Low16(H(t6 - t5, 23170));

  const int16_t tp765 = Low16(t7 + tp65);
  const int16_t tm765 = Low16(t7 - tp65);
  const int16_t tp465 = Low16(t4 + tm65);
  const int16_t tm465 = Low16(t4 - tm65);

  col[8] = Low16(tp765 + H(tp465, 13036));
  col[56] = Low16(H(tp765, 13036) - tp465);
  col[40] = Low16(tm765 + H(tm765, -21746) + tm465);
  col[24] = Low16(tm765 - tm465 - H(tm465, -21746));
}

void IeeeForwardRow(int16_t* row, const int16_t* t) {
  const int32_t s0 = Low16(row[0] + row[7]), s1 = Low16(row[1] + row[6]);
  const int32_t s2 = Low16(row[2] + row[5]), s3 = Low16(row[3] + row[4]);
  const int32_t d0 = Low16(row[0] - row[7]), d1 = Low16(row[1] - row[6]);
  const int32_t d2 = Low16(row[2] - row[5]), d3 = Low16(row[3] - row[4]);

  auto weigh = [t](int a, int b, int c, int d, int32_t p, int32_t q, int32_t r, int32_t s) {
    const int64_t sum = int64_t{t[a]} * p + int64_t{t[b]} * q + int64_t{t[c]} * r + int64_t{t[d]} * s;
    int32_t v = Wrap32(sum + 524288) >> 20;
    if (v <= -2048) v = -2048;
    return Low16(v);
  };
  row[0] = weigh(0, 1, 4, 5, s0, s2, s1, s3);
  row[2] = weigh(2, 3, 6, 7, s0, s2, s1, s3);
  row[4] = weigh(8, 9, 12, 13, s0, s2, s1, s3);
  row[6] = weigh(10, 11, 14, 15, s0, s2, s1, s3);
  row[1] = weigh(16, 17, 20, 21, d0, d2, d1, d3);
  row[3] = weigh(18, 19, 22, 23, d0, d2, d1, d3);
  row[5] = weigh(24, 25, 28, 29, d0, d2, d1, d3);
  row[7] = weigh(26, 27, 30, 31, d0, d2, d1, d3);
}

}  // namespace

// The 32 weights of one constant set in the order the forward row pass reads
// them; the sets are those of the inverse transform.
#define ZORL_FORWARD_ROW_SET(C4, C2, C6, C1, C3, C5, C7)                                          \
  C4, C4, C2, -C6, C4, C4, C6, -C2, C4, -C4, C6, C2, -C4, C4, -C2, -C6,                            \
  C1, C5, C3, -C1, C3, C7, -C7, -C5, C5, C7, C7, C3, -C1, C3, -C5, -C1
#define ZORL_SET_04 ZORL_FORWARD_ROW_SET(16384, 21407, 8867, 22725, 19266, 12873, 4520)
#define ZORL_SET_17 ZORL_FORWARD_ROW_SET(22725, 29692, 12299, 31521, 26722, 17855, 6270)
#define ZORL_SET_26 ZORL_FORWARD_ROW_SET(21407, 27969, 11585, 29692, 25172, 16819, 5906)
#define ZORL_SET_35 ZORL_FORWARD_ROW_SET(19266, 25172, 10426, 26722, 22654, 15137, 5315)

const int16_t tab_frw_01234567[256] = {
    ZORL_SET_04, ZORL_SET_17, ZORL_SET_26, ZORL_SET_35,
    ZORL_SET_04, ZORL_SET_35, ZORL_SET_26, ZORL_SET_17,
};

#undef ZORL_SET_04
#undef ZORL_SET_17
#undef ZORL_SET_26
#undef ZORL_SET_35
#undef ZORL_FORWARD_ROW_SET

void C_IEEE_FDCT_inplace(int16_t* block) {
  for (int c = 0; c < 8; ++c) IeeeForwardColumn(block + c);
  // Rows 1, 2 and 6 get their lowest bit set, offsetting the downward
  // truncation of their high-half products.
  constexpr int kOddRows[3] = {1, 2, 6};
  for (int r : kOddRows) {
    for (int c = 0; c < 8; ++c) block[8 * r + c] = static_cast<int16_t>(block[8 * r + c] | 1);
  }
  for (int r = 0; r < 8; ++r) IeeeForwardRow(block + 8 * r, tab_frw_01234567 + 32 * r);
}

void C_IEEE_FDCT(const int16_t* samples, int16_t* coeffs) {
  // A plain copy: the result is that of the slot Copy64Short, and the
  // portable transform then works whatever the other slots hold (the
  // dispatch runs it to calibrate chroma_center_dct while installing them).
  if (samples != coeffs) std::memcpy(coeffs, samples, 64 * sizeof(int16_t));
  C_IEEE_FDCT_inplace(coeffs);
}

namespace {

// One stage of C_FDCT over eight values lying `step` apart. The row stage
// keeps 11 fractional bits in its outputs' odd and even parts alike; the
// column stage removes them together with the factor 8 of the 2-D scaling.
void LlmStage(const int16_t* in, int16_t* out, int step, bool column) {
  int32_t x[8];
  for (int k = 0; k < 8; ++k) x[k] = in[k * step];

  const int64_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int64_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];

  const int64_t z = (s07 + s16 - s25 - s34) * 1108;
  const int64_t e = (d16 + d25) * 2009;
  const int64_t p = e - d16 * 1609;
  const int64_t e2 = e - d25 * 2409;
  const int64_t f = (d07 + d34) * 1703;
  const int64_t g = f - d34 * 2841;
  const int64_t f2 = f - d07 * 565;

  int32_t y[8];
  if (!column) {
    y[0] = Wrap32(s07 + s16 + s25 + s34);
    y[4] = Wrap32(s07 + s34 - s16 - s25);
    y[2] = Wrap32(z + (s07 - s34) * 1568) >> 11;
    y[6] = Wrap32(z - (s16 - s25) * 3784) >> 11;
    y[1] = Wrap32(p + g + e2 + f2) >> 11;
    y[7] = Wrap32(p + g - e2 - f2) >> 11;
    y[3] = Wrap32(int64_t{Wrap32(g - p)} * 181) >> 18;
    y[5] = Wrap32(int64_t{Wrap32(f2 - e2)} * 181) >> 18;
  } else {
    y[0] = Wrap32(s07 + s16 + s25 + s34 + 4) >> 3;
    y[4] = Wrap32(s07 + s34 - s16 - s25 + 4) >> 3;
    y[2] = Wrap32(z + 4096 + (s07 - s34) * 1568) >> 14;
    y[6] = Wrap32(z + 4096 - (s16 - s25) * 3784) >> 14;
    y[1] = Wrap32(p + g + e2 + f2 + 4096) >> 14;
    y[7] = Wrap32(p + g - e2 - f2 + 4096) >> 14;
    y[3] = Wrap32(int64_t{Wrap32(g - p) >> 8} * 181 + 2048) >> 13;
    y[5] = Wrap32(int64_t{Wrap32(f2 - e2) >> 8} * 181 + 2048) >> 13;
  }
  for (int k = 0; k < 8; ++k) out[k * step] = Low16(y[k]);
}

}  // namespace

void C_FDCT(const int16_t* samples, int16_t* coeffs) {
  for (int r = 0; r < 8; ++r) LlmStage(samples + 8 * r, coeffs + 8 * r, 1, false);
  for (int c = 0; c < 8; ++c) LlmStage(coeffs + c, coeffs + c, 8, true);
}
