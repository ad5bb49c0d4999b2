/*
 * Doubles a 10x10 bordered block with separable filters: each table row holds the ten weights of
 * one output sample, and Scale2D applies the same table down the columns and then along the lines.
 * The two-dimensional entry points differ only in the table and the shift they pass, and round
 * once at the end. The one-direction functions share Doubled, which rounds at once, so chaining
 * them need not give the same bytes as the two-dimensional method.
 */
#include "Lib/convert/block_upscale_x2.h"

#include <algorithm>
#include <cstring>

// clang-format off
const UpscaleTaps kUpscaleTaps4Up = {
    // upper half: even n weigh s - 1 .. s + 2, odd n s - 1 .. s + 1 (s = n / 2 + 1)
    {3, 15, -3, 1, 0, 0, 0, 0, 0, 0},
    {-3, 16, 3, 0, 0, 0, 0, 0, 0, 0},
    {0, 3, 15, -3, 1, 0, 0, 0, 0, 0},
    {0, -3, 16, 3, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 15, -3, 1, 0, 0, 0, 0},
    {0, 0, -3, 16, 3, 0, 0, 0, 0, 0},
    {0, 0, 0, 3, 15, -3, 1, 0, 0, 0},
    {0, 0, 0, -3, 16, 3, 0, 0, 0, 0},
    // lower half: even n weigh s - 1 .. s + 1, odd n s - 2 .. s + 1
    {0, 0, 0, 0, 3, 16, -3, 0, 0, 0},
    {0, 0, 0, 1, -3, 15, 3, 0, 0, 0},
    {0, 0, 0, 0, 0, 3, 16, -3, 0, 0},
    {0, 0, 0, 0, 1, -3, 15, 3, 0, 0},
    {0, 0, 0, 0, 0, 0, 3, 16, -3, 0},
    {0, 0, 0, 0, 0, 1, -3, 15, 3, 0},
    {0, 0, 0, 0, 0, 0, 0, 3, 16, -3},
    {0, 0, 0, 0, 0, 0, 1, -3, 15, 3},
};

// Rows 2 to 13 equal those of kUpscaleTaps4Up. The two outermost rows at each end move weight from
// the block to the ring: in row 0 sample 0 gets 8 sixteenths instead of 3.
const UpscaleTaps kUpscaleTaps4UpLB = {
    {8, 10, -3, 1, 0, 0, 0, 0, 0, 0},
    {3, 10, 3, 0, 0, 0, 0, 0, 0, 0},
    {0, 3, 15, -3, 1, 0, 0, 0, 0, 0},
    {0, -3, 16, 3, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 15, -3, 1, 0, 0, 0, 0},
    {0, 0, -3, 16, 3, 0, 0, 0, 0, 0},
    {0, 0, 0, 3, 15, -3, 1, 0, 0, 0},
    {0, 0, 0, -3, 16, 3, 0, 0, 0, 0},
    {0, 0, 0, 0, 3, 16, -3, 0, 0, 0},
    {0, 0, 0, 1, -3, 15, 3, 0, 0, 0},
    {0, 0, 0, 0, 0, 3, 16, -3, 0, 0},
    {0, 0, 0, 0, 1, -3, 15, 3, 0, 0},
    {0, 0, 0, 0, 0, 0, 3, 16, -3, 0},
    {0, 0, 0, 0, 0, 1, -3, 15, 3, 0},
    {0, 0, 0, 0, 0, 0, 0, 3, 10, 3},
    {0, 0, 0, 0, 0, 0, 1, -3, 10, 8},
};

// The ring weights lie between those of the two tables above: 5 against 3 and 8 in row 0, -1
// against -3 and 3 in row 1. Each row still sums to 16, which the shift of 8 relies on.
const UpscaleTaps kUpscaleTaps4UpMI = {
    {5, 13, -3, 1, 0, 0, 0, 0, 0, 0},
    {-1, 14, 3, 0, 0, 0, 0, 0, 0, 0},
    {0, 3, 15, -3, 1, 0, 0, 0, 0, 0},
    {0, -3, 16, 3, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 15, -3, 1, 0, 0, 0, 0},
    {0, 0, -3, 16, 3, 0, 0, 0, 0, 0},
    {0, 0, 0, 3, 15, -3, 1, 0, 0, 0},
    {0, 0, 0, -3, 16, 3, 0, 0, 0, 0},
    {0, 0, 0, 0, 3, 16, -3, 0, 0, 0},
    {0, 0, 0, 1, -3, 15, 3, 0, 0, 0},
    {0, 0, 0, 0, 0, 3, 16, -3, 0, 0},
    {0, 0, 0, 0, 1, -3, 15, 3, 0, 0},
    {0, 0, 0, 0, 0, 0, 3, 16, -3, 0},
    {0, 0, 0, 0, 0, 1, -3, 15, 3, 0},
    {0, 0, 0, 0, 0, 0, 0, 3, 14, -1},
    {0, 0, 0, 0, 0, 0, 1, -3, 13, 5},
};

// Each row sums to 64. Rows n and 15 - n mirror each other except for 7 and 8, so flipping one
// half does not reproduce the other. Rows 3, 4, 11 and 12 weigh the ring as well as the two
// outermost rows at each end.
const UpscaleTaps kUpscaleTapsHB = {
    {16, 57, -14, 7, -2, 0, 0, 0, 0, 0},
    {-5, 64, 11, -6, 0, 0, 0, 0, 0, 0},
    {0, 12, 62, -14, 5, -1, 0, 0, 0, 0},
    {6, -14, 61, 12, 0, -1, 0, 0, 0, 0},
    {-1, 0, 12, 63, -14, 5, -1, 0, 0, 0},
    {0, 4, -13, 62, 12, -1, 0, 0, 0, 0},
    {0, 0, 0, 12, 62, -13, 4, 0, -1, 0},
    {0, 0, 4, -13, 62, 12, -1, 0, 0, 0},
    {0, 0, 0, 0, 12, 63, -12, 2, -1, 0},
    {0, -1, 0, 4, -13, 62, 12, 0, 0, 0},
    {0, 0, 0, 0, -1, 12, 62, -13, 4, 0},
    {0, 0, 0, -1, 5, -14, 63, 12, 0, -1},
    {0, 0, 0, 0, -1, 0, 12, 61, -14, 6},
    {0, 0, 0, 0, -1, 5, -14, 62, 12, 0},
    {0, 0, 0, 0, 0, 0, -6, 11, 64, -5},
    {0, 0, 0, 0, 0, -2, 7, -14, 57, 16},
};

// Only rows 0, 1, 14 and 15 differ from kUpscaleTapsHB; row 1, for example, weighs the ring sample
// +5 instead of -5.
const UpscaleTaps kUpscaleTapsLB = {
    {16, 48, 7, -7, 0, 0, 0, 0, 0, 0},
    {5, 48, 11, 0, 0, 0, 0, 0, 0, 0},
    {0, 12, 62, -14, 5, -1, 0, 0, 0, 0},
    {6, -14, 61, 12, 0, -1, 0, 0, 0, 0},
    {-1, 0, 12, 63, -14, 5, -1, 0, 0, 0},
    {0, 4, -13, 62, 12, -1, 0, 0, 0, 0},
    {0, 0, 0, 12, 62, -13, 4, 0, -1, 0},
    {0, 0, 4, -13, 62, 12, -1, 0, 0, 0},
    {0, 0, 0, 0, 12, 63, -12, 2, -1, 0},
    {0, -1, 0, 4, -13, 62, 12, 0, 0, 0},
    {0, 0, 0, 0, -1, 12, 62, -13, 4, 0},
    {0, 0, 0, -1, 5, -14, 63, 12, 0, -1},
    {0, 0, 0, 0, -1, 0, 12, 61, -14, 6},
    {0, 0, 0, 0, -1, 5, -14, 62, 12, 0},
    {0, 0, 0, 0, 0, 0, 0, 11, 48, 5},
    {0, 0, 0, 0, 0, 0, -7, 7, 48, 16},
};
// clang-format on

namespace {

constexpr int kStride = 10;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Vertical pass into the call's own scratch, kept exact; then the horizontal
// pass and one rounding at the end.
template <int kShift>
void Scale2D(const UpscaleTaps& taps, const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  // The absolute weights of a row add up to at most 96, so a vertical sum stays within 96 x 255 =
  // 24,480 and the final sum within 2,350,080, well inside 32 bits.
  int32_t vertical[16][10];
  for (int n = 0; n < 16; ++n)
    for (int c = 0; c < 10; ++c) {
      int32_t sum = 0;
      for (int j = 0; j < 10; ++j) sum += taps[n][j] * in[j * kStride + c];
      vertical[n][c] = sum;
    }
  uint8_t* const out[4] = {tl, tr, bl, br};
  // A flat area is multiplied by the row sum in both passes, so the shift must undo its square: 16
  // x 16 is 2^8, 64 x 64 is 2^12. A flat 100 with a 16-sum table gives 1,600, then 25,600, and
  // (25,600 + 128) >> 8 = 100.
  constexpr int32_t kRound = 1 << (kShift - 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int32_t sum = 0;
      for (int j = 0; j < 10; ++j) sum += taps[x][j] * vertical[y][j];
      out[(y / 8) * 2 + x / 8][(y % 8 + 1) * kStride + x % 8 + 1] = Clamp255((sum + kRound) >> kShift);
    }
  // Lines 0 and 9 of each output block come from scratch lines that no pass
  // fills: they are cleared.
  for (uint8_t* block : out) {
    std::memset(block + 1, 0, 8);
    std::memset(block + 9 * kStride + 1, 0, 8);
  }
}

// step is the distance between neighbouring input samples: kStride walks down a column, 1 along a
// line. The negative weights make the clamp necessary: samples 0, 255, 255 under row 1 sum to
// 4,845, which rounds to 303 and is stored as 255.
inline uint8_t Doubled(const uint8_t* in, int n, int step) {
  int32_t sum = 0;
  for (int j = 0; j < 10; ++j) sum += kUpscaleTaps4Up[n][j] * in[j * step];
  return Clamp255((sum + 8) >> 4);
}

}  // namespace

void ScaleBlock_10X10_X2_4_UP_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  Scale2D<8>(kUpscaleTaps4Up, in, tl, tr, bl, br);
}

void ScaleBlock_10X10_X2_4_UP_LB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  Scale2D<8>(kUpscaleTaps4UpLB, in, tl, tr, bl, br);
}

void ScaleBlock_10X10_X2_4_UP_MI_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  Scale2D<8>(kUpscaleTaps4UpMI, in, tl, tr, bl, br);
}

void ScaleBlock_10X10_X2_UP_HB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  Scale2D<12>(kUpscaleTapsHB, in, tl, tr, bl, br);
}

void ScaleBlock_10X10_X2_UP_LB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  Scale2D<12>(kUpscaleTapsLB, in, tl, tr, bl, br);
}

void ScaleBlock_10X10_X2_SelectMethod(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br) {
  ScaleBlock_10X10_X2_4_UP_C(in, tl, tr, bl, br);
}

// Columns 0 and 9 are doubled too, so the output keeps its side ring. Results are stored while in
// is still being read, so neither output block may overlap it.
void C_Scale2Block_10X10_X2_UPV(const uint8_t* in, uint8_t* upper, uint8_t* lower) {
  for (int c = 0; c < 10; ++c)
    for (int n = 0; n < 16; ++n) {
      uint8_t* block = n < 8 ? upper : lower;
      block[(n % 8 + 1) * kStride + c] = Doubled(in + c, n, kStride);
    }
}

void C_Scale2Block_10X10_X2_UPH(const uint8_t* in, uint8_t* left, uint8_t* right) {
  for (int r = 0; r < 10; ++r)
    for (int n = 0; n < 16; ++n) {
      // n = 10 goes to the right block at column 3.
      uint8_t* block = n < 8 ? left : right;
      block[r * kStride + n % 8 + 1] = Doubled(in + r * kStride, n, 1);
    }
}
