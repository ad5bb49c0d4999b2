#include "Lib/common/wiener_filters.h"

#include <algorithm>

#include "Lib/common/kernel_slots.h"

namespace {

struct Reciprocals {
  int16_t v[65536];
};

// Built by the compiler: 65,536 divisions and 128 kB written at every
// start-up cost more than reading the pages of the program that hold them.
constexpr Reciprocals MakeReciprocals() {
  Reciprocals t{};
  t.v[0] = 1;
  for (int i = 1; i < 65536; ++i) t.v[i] = static_cast<int16_t>(16384 / i);
  return t;
}

constexpr Reciprocals kReciprocals = MakeReciprocals();

}  // namespace

const int16_t (&DivTable)[65536] = kReciprocals.v;

namespace {

constexpr int kStride = 10;
// 7282 / 65536 stands for one ninth; the addend rounds upward.
constexpr int64_t kNinth = 7282;
constexpr int64_t kNinthRound = 65535;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The noise indexes DivTable: a value outside its 65,536 entries is taken as
// the nearest one the table holds instead of reading beyond it.
inline int32_t NoiseIndex(int32_t noise) { return std::clamp(noise, 0, 65535); }

// Adjustment toward the sample: (v - noise)+ x d / v through the reciprocal
// table, truncated toward zero.
inline int32_t Adjustment(int32_t variance, int32_t noise, int32_t deviation) {
  int64_t g = static_cast<int64_t>(std::max(variance - noise, 0)) * deviation;
  int64_t t = static_cast<int64_t>(DivTable[std::max(variance, noise)]) * g;
  return static_cast<int32_t>(g > 0 ? (t >> 14) : -((-t) >> 14));
}

// Luma filter of one pixel from the sum and the sum of squares of its
// nine-pixel window.
inline uint8_t LumaPixel(int32_t x, int32_t sum, int32_t squares, int32_t noise) {
  auto mean = static_cast<int32_t>((sum * kNinth + kNinthRound) >> 16);
  auto meanSquare = static_cast<int32_t>((squares * kNinth + kNinthRound) >> 16);
  int32_t variance = meanSquare - mean * mean;
  return Clamp255(mean + Adjustment(variance, noise, x - mean));
}

}  // namespace

void InitWiener() {}

void C_WienerFilter10x10_Luma(const uint8_t* src, uint8_t* dst, int32_t noise) {
  noise = NoiseIndex(noise);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int32_t sum = 0;
      int32_t squares = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int32_t p = src[(r + dy) * kStride + c + dx];
          sum += p;
          squares += p * p;
        }
      }
      dst[r * kStride + c] = LumaPixel(src[r * kStride + c], sum, squares, noise);
    }
  }
}

void C_WienerFilter10x10_Chroma(const uint8_t* src, uint8_t* dst, int32_t noise) {
  noise = NoiseIndex(noise);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int32_t sum = 0;
      int32_t squares = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int32_t p = src[(r + dy) * kStride + c + dx] - 128;
          sum += p;
          squares += p * p;
        }
      }
      // Samples centred on 128; the shifts of negative values are arithmetic.
      auto mean = static_cast<int32_t>((sum * kNinth + kNinthRound) >> 16);
      auto meanSquare = static_cast<int32_t>((squares * kNinth + kNinthRound) >> 16);
      int32_t variance = meanSquare - mean * mean;
      int32_t x = src[r * kStride + c] - 128;
      dst[r * kStride + c] = Clamp255(mean + Adjustment(variance, noise, x - mean) + 128);
    }
  }
}

void C_WienerFilterPost(uint8_t* pos, int32_t stride, int32_t noise) {
  noise = NoiseIndex(noise);
  uint8_t* top = pos - 4 * static_cast<intptr_t>(stride);
  uint8_t out[8][8];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t sum = 0;
      int32_t squares = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const uint8_t* line = top + (r + dy) * static_cast<intptr_t>(stride);
        for (int dx = -1; dx <= 1; ++dx) {
          int32_t p = line[c + dx];
          sum += p;
          squares += p * p;
        }
      }
      out[r][c] = LumaPixel(top[r * static_cast<intptr_t>(stride) + c], sum, squares, noise);
    }
  }
  // The whole block is computed from unfiltered pixels before any is stored.
  for (int r = 0; r < 8; ++r) {
    std::copy(out[r], out[r] + 8, top + r * static_cast<intptr_t>(stride));
  }
}

void C_F6_10x10(const uint8_t* src, uint8_t* dst) {
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int32_t total = 5 * src[r * kStride + c];  // the ninth share is in the loop
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) total += src[(r + dy) * kStride + c + dx];
      }
      // 73 / 1024 stands for one fourteenth; the last shift rounds to nearest.
      dst[r * kStride + c] = Clamp255((((total * 73) >> 9) + 1) >> 1);
    }
  }
}
