#include "Lib/common/obmc_kernels.h"

#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/lookup_tables.h"

// clang-format off
const int32_t _H0[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,
    5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5,
    4, 5, 5, 5, 5, 5, 5, 4,
};
const int32_t _H1[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 2, 2, 2, 2, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2,
};
const int32_t _H2[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 1, 1, 1, 1, 1, 1, 2,
};

namespace zorl {

const int32_t kObmcChromaOwn[16] = {
    4, 5, 5, 4,
    5, 6, 6, 5,
    5, 6, 6, 5,
    4, 5, 5, 4,
};
const int32_t kObmcChromaVertical[16] = {
    2, 2, 2, 2,
    1, 1, 1, 1,
    1, 1, 1, 1,
    2, 2, 2, 2,
};
const int32_t kObmcChromaHorizontal[16] = {
    2, 1, 1, 2,
    2, 1, 1, 2,
    2, 1, 1, 2,
    2, 1, 1, 2,
};
// clang-format on

}  // namespace zorl

namespace {

// Builds the vertical neighbour prediction in `above` (upper half from above,
// lower half from below) and the horizontal one in `left` (left half from
// left, right half from right), for an n x n block of stride n.
void MergeNeighbours(int n, uint8_t* above, const uint8_t* below, uint8_t* left, const uint8_t* right) {
  const int half = n / 2;
  for (int i = half * n; i < n * n; ++i) above[i] = below[i];
  for (int r = 0; r < n; ++r) {
    for (int c = half; c < n; ++c) left[r * n + c] = right[r * n + c];
  }
}

}  // namespace

void C_Block8x8_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right) {
  MergeNeighbours(8, above, below, left, right);
  for (int i = 0; i < 64; ++i) {
    const int32_t sum = own[i] * _H0[i] + above[i] * _H1[i] + left[i] * _H2[i];
    out[i] = static_cast<uint8_t>((sum + 4) >> 3);
  }
}

// Chroma halves round away from 128 through the shared rounding table, so
// chroma blends stay symmetric about the neutral value.
void C_Block4x4_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below, uint8_t* left,
                     const uint8_t* right) {
  MergeNeighbours(4, above, below, left, right);
  for (int i = 0; i < 16; ++i) {
    const int32_t sum = own[i] * zorl::kObmcChromaOwn[i] + above[i] * zorl::kObmcChromaVertical[i] +
                        left[i] * zorl::kObmcChromaHorizontal[i];
    out[i] = SIGN_SHIFT_ROUND3[sum];
  }
}

namespace {

// Source address and table entry of one half-pel fetch. The half-pel
// position rounds to the right-hand / lower pixel of its pair, which the
// interpolating kernels average with its left / upper neighbour.
struct HalfPelFetch {
  const uint8_t* src;
  int entry;
};

HalfPelFetch Locate(const uint8_t* plane, int32_t pitch, int32_t vx, int32_t vy, int32_t x, int32_t y) {
  const int32_t hx = vx & 1;
  const int32_t hy = vy & 1;
  const intptr_t row = static_cast<intptr_t>(y) + (vy >> 1) - 2048 + hy;
  const intptr_t col = static_cast<intptr_t>(x) + (vx >> 1) - 2048 + hx;
  return {plane + row * pitch + col, 3 - hx - 2 * hy};
}

void CookBlock4x4(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                  int32_t x, int32_t y, int32_t dstPitch) {
  const int32_t pitch = inst->Width >> 1;
  const HalfPelFetch f = Locate(plane, pitch, vx, vy, x, y);
  getBlock4x4[f.entry](f.src, dst, pitch, dstPitch);
}

}  // namespace

void CookBlock8x8(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                  int32_t x, int32_t y, int32_t dstPitch) {
  const int32_t pitch = inst->Width;
  const HalfPelFetch f = Locate(plane, pitch, vx, vy, x, y);
  getBlock8x8[f.entry](f.src, dst, pitch, dstPitch);
}

void CookBlock4x4U(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                   int32_t x, int32_t y, int32_t dstPitch) {
  CookBlock4x4(inst, dst, plane, vx, vy, x, y, dstPitch);
}

void CookBlock4x4V(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* plane, int32_t vx, int32_t vy,
                   int32_t x, int32_t y, int32_t dstPitch) {
  CookBlock4x4(inst, dst, plane, vx, vy, x, y, dstPitch);
}

void CookBlockOBMC(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* plane, const int32_t vectors[10],
                   int32_t x, int32_t y) {
  uint8_t* const* blocks = inst->ObmcBlocks;
  for (int k = 0; k < 5; ++k) CookBlock8x8(inst, blocks[k], plane, vectors[2 * k], vectors[2 * k + 1], x, y, 8);
  Block8x8_OBMC(out, blocks[0], blocks[1], blocks[2], blocks[3], blocks[4]);
}
