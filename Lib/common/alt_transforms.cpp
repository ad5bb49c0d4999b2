#include "Lib/common/alt_transforms.h"

#include "Lib/common/quant.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// out[k * step] = low 16 bits of sum_j m[k][j] * in[j * step], for an n x n
// matrix m. in and out are distinct.
template <int n, typename M>
void ApplyMatrix(const M* m, const int16_t* in, int16_t* out, int step) {
  int32_t v[n];
  for (int j = 0; j < n; ++j) v[j] = in[j * step];
  for (int k = 0; k < n; ++k) {
    int32_t sum = 0;
    // 16-bit inputs times small matrix entries: the sum stays well inside 32
    // bits, and only its low 16 bits are kept.
    for (int j = 0; j < n; ++j) sum += static_cast<int32_t>(m[n * k + j]) * v[j];
    out[k * step] = Low16(sum);
  }
}

// Rows first, then columns, through a temporary so that src may be dst.
void Transform4x4(const int16_t* matrix, const int16_t* src, int16_t* dst) {
  int16_t rows[16];
  for (int i = 0; i < 4; ++i) ApplyMatrix<4>(matrix, src + 4 * i, rows + 4 * i, 1);
  int16_t cols[16];
  for (int i = 0; i < 4; ++i) ApplyMatrix<4>(matrix, rows + i, cols + i, 4);
  std::memcpy(dst, cols, sizeof(cols));
}

void Hadamard8x8(const int16_t* src, int16_t* dst) {
  int16_t cols[64];
  for (int i = 0; i < 8; ++i) ApplyMatrix<8>(hadamar88, src + i, cols + i, 8);
  for (int u = 0; u < 8; ++u) {
    int16_t row[8];
    ApplyMatrix<8>(hadamar88, cols + 8 * u, row, 1);
    // The sum wraps to 16 bits before the division, which truncates toward 0.
    for (int v = 0; v < 8; ++v) dst[8 * u + v] = static_cast<int16_t>(row[v] / 8);
  }
}

// Top-left corners of the four 4x4 blocks of an 8x8 block.
constexpr int kQuarterOrigin[4] = {0, 4, 32, 36};

void SplitQuarters(const int16_t* src, int16_t quarters[4][16]) {
  for (int j = 0; j < 4; ++j) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) quarters[j][4 * r + c] = src[kQuarterOrigin[j] + 8 * r + c];
    }
  }
}

void JoinQuarters(const int16_t quarters[4][16], int16_t* dst) {
  for (int j = 0; j < 4; ++j) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) dst[kQuarterOrigin[j] + 8 * r + c] = quarters[j][4 * r + c];
    }
  }
}

}  // namespace

const int16_t K4x4[16] = {
    1, 1, 1, 1,  //
    2, 1, -1, -2,  //
    1, -1, -1, 1,  //
    1, -2, 2, -1,
};

const int16_t IK4x4[16] = {
    5, 4, 5, 2,  //
    5, 2, -5, -4,  //
    5, -2, -5, 4,  //
    5, -4, 5, -2,
};

namespace {

// The matrix and, right behind it, the two masks of the vectorised forms:
// on eight 16-bit lanes, mask k is all ones in the lanes whose index has
// bit k set. A butterfly stage of pair distance 2^k is then
// swap(x) + ((x ^ mask) - mask), which negates x in those lanes; the stage
// of distance 4 pairs the two 64-bit halves and needs no mask.
struct HadamardTable {
  int32_t matrix[64];
  alignas(16) uint8_t masks[2][16];
};

alignas(16) constexpr HadamardTable kHadamardTable = {
    {
        1, 1,  1,  1,  1,  1,  1,  1,   //
        1, -1, 1,  -1, 1,  -1, 1,  -1,  //
        1, 1,  -1, -1, 1,  1,  -1, -1,  //
        1, -1, -1, 1,  1,  -1, -1, 1,   //
        1, 1,  1,  1,  -1, -1, -1, -1,  //
        1, -1, 1,  -1, -1, 1,  -1, 1,   //
        1, 1,  -1, -1, -1, -1, 1,  1,   //
        1, -1, -1, 1,  -1, 1,  1,  -1,
    },
    {
        {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF},
        {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
    },
};
static_assert(offsetof(HadamardTable, masks) == sizeof(int32_t) * 64, "the masks follow the matrix directly");

}  // namespace

const int32_t (&hadamar88)[64] = kHadamardTable.matrix;
const uint8_t (&hadamar88_masks)[2][16] = kHadamardTable.masks;

const int16_t scale_norm[16] = {
    10, 13, 10, 13,  //
    13, 16, 13, 16,  //
    10, 13, 10, 13,  //
    13, 16, 13, 16,
};

const int32_t zigzag4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
// Kept filled: the inverse of zigzag4x4, so no call has to build it.
const int32_t izigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// The alternative transforms scan in the codec's own 8x8 order.
const int16_t (&zigzag8x8)[64] = ZigZag;

int32_t AltRoundDiv8(int32_t v) {
  const int32_t q = (std::abs(v) + 4) / 8;
  return v < 0 ? -q : q;
}

int32_t AltRoundDiv4(int32_t v) {
  const int32_t q = (std::abs(v) + 2) / 4;
  return v < 0 ? -q : q;
}

int32_t AltOut(int32_t v) {
  // 163 / 8192 = 1 / 50.26; the offsets of the two signs differ.
  if (v >= 1) return (163 * v + 4238) / 8192;
  return -((4075 - 163 * v) / 8192);
}

void dct_4x4(const int16_t* src, int16_t* dst) { Transform4x4(K4x4, src, dst); }

void idct_4x4(const int16_t* src, int16_t* dst) { Transform4x4(IK4x4, src, dst); }

void dct4x4_row(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<4>(K4x4, src + 4 * i, dst + 4 * i, 1); }
void dct4x4_col(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<4>(K4x4, src + i, dst + i, 4); }
void idct4x4_row(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<4>(IK4x4, src + 4 * i, dst + 4 * i, 1); }
void idct4x4_col(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<4>(IK4x4, src + i, dst + i, 4); }
void hdct8x8_row(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<8>(hadamar88, src + 8 * i, dst + 8 * i, 1); }
void hdct8x8_col(const int16_t* src, int16_t* dst, int i) { ApplyMatrix<8>(hadamar88, src + i, dst + i, 8); }

void hdct_8x8(const int16_t* src, int16_t* dst) { Hadamard8x8(src, dst); }

void hidct_8x8(const int16_t* src, int16_t* dst) { Hadamard8x8(src, dst); }

void t_dct_8x8(const int16_t* src, int16_t* dst) {
  int16_t q[4][16];
  SplitQuarters(src, q);
  for (auto& block : q) dct_4x4(block, block);

  int16_t s[64];
  const int32_t d0 = Low16(AltRoundDiv8(q[0][0])), d1 = Low16(AltRoundDiv8(q[1][0]));
  const int32_t d2 = Low16(AltRoundDiv8(q[2][0])), d3 = Low16(AltRoundDiv8(q[3][0]));
  s[0] = Low16(d0 + d1 + d2 + d3);
  s[1] = Low16(d0 - d1 + d2 - d3);
  s[2] = Low16(d0 + d1 - d2 - d3);
  s[3] = Low16(d0 - d1 - d2 + d3);
  for (int k = 1; k < 16; ++k) {
    for (int j = 0; j < 4; ++j) s[4 * k + j] = Low16(AltRoundDiv8(q[j][izigzag4x4[k]]));
  }
  for (int p = 0; p < 64; ++p) dst[p] = s[zigzag8x8[p]];
}

void t_idct_8x8(const int16_t* src, int16_t* dst) {
  int16_t s[64];
  for (int p = 0; p < 64; ++p) s[zigzag8x8[p]] = src[p];

  int16_t q[4][16];
  const int32_t e = s[0], f = s[1], g = s[2], h = s[3];
  q[0][0] = Low16(AltRoundDiv4(e + f + g + h));
  q[1][0] = Low16(AltRoundDiv4((e - f) + (g - h)));
  q[2][0] = Low16(AltRoundDiv4((e + f) - (g + h)));
  q[3][0] = Low16(AltRoundDiv4((e - f) - (g - h)));
  for (int k = 1; k < 16; ++k) {
    for (int j = 0; j < 4; ++j) q[j][izigzag4x4[k]] = s[4 * k + j];
  }
  for (auto& block : q) {
    idct_4x4(block, block);
    for (int16_t& v : block) v = Low16(AltOut(v));
  }
  JoinQuarters(q, dst);
}

void t_null_gibs_8x8(const int16_t* src, int16_t* dst) {
  if (src != dst) std::memcpy(dst, src, 64 * sizeof(int16_t));
}
