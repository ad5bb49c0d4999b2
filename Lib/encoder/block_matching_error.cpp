// Portable block-matching error kernels of the motion searches: a block
// against a block, against a full-pel window (pitch 56) or against a half-pel
// grid (17x17 for an 8x8 area, 33x33 for a 16x16 area), plus the averaging
// (of a block, of four vectors) and residual statistics that sit beside
// them. None runs a parallel loop: the kernel slots refer to every kernel
// here, so whatever links the slots (the decoder tool too) links this file.
//
// Every kernel is a pure function of its inputs and reads exactly its
// footprint, so the processor forms can be checked against it on the same
// guarded buffers.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"

namespace {

constexpr int kWindowPitch = 56;
constexpr int kGrid17 = 17;
constexpr int kGrid33 = 33;

// Rounded mean of two pixels: the rounding of every averaged prediction.
inline int32_t Avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

template <typename T>
int32_t SumAbsDiff(const T* a, const T* b, int count) {
  int32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += std::abs(static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]));
  return sum;
}

// Error of an 8x8 or 16x16 block against the grid samples at odd positions
// offset by the half-pel displacement (x, y); with pred2 the grid sample is
// first averaged with the second prediction.
int32_t GridError(const uint8_t* grid, int gridPitch, const uint8_t* block, const uint8_t* pred2, int size,
                  int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int r = 0; r < size; ++r) {
    const uint8_t* row = grid + static_cast<intptr_t>(1 + y + 2 * r) * gridPitch + 1 + x;
    for (int c = 0; c < size; ++c) {
      int32_t p = row[2 * c];
      if (pred2 != nullptr) p = Avg(p, pred2[size * r + c]);
      sum += std::abs(p - block[size * r + c]);
    }
  }
  return sum;
}

}  // namespace

int32_t C_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) { return SumAbsDiff(a, b, 64); }

int32_t C_Get8x8in8x8ErrorShort(const int16_t* a, const int16_t* b) { return SumAbsDiff(a, b, 64); }

int32_t C_Get4x4in4x4Error(const uint8_t* a, const uint8_t* b) { return SumAbsDiff(a, b, 16); }

int32_t C_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b) {
  int32_t sumA = 0, sumB = 0;
  for (int i = 0; i < 64; ++i) {
    sumA += a[i];
    sumB += b[i];
  }
  // The means are truncated apart, so a brightness step that is not a whole
  // level still leaves its remainder in the per-pixel terms.
  const int32_t d = (sumB >> 6) - (sumA >> 6);
  int32_t sum = 3 * std::abs(d);
  for (int i = 0; i < 64; ++i) sum += std::abs(a[i] + d - b[i]) >> 1;
  return sum;
}

int32_t C_GetInterpolatedError(const uint8_t* src, const uint8_t* p1, const uint8_t* p2) {
  int32_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += std::abs(src[i] - Avg(p1[i], p2[i]));
  return sum;
}

int32_t C_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += std::abs(window[kWindowPitch * r + c] - block[8 * r + c]);
  return sum;
}

int32_t C_Get8x8in56x56ErrorB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      sum += std::abs(Avg(pred2[8 * r + c], window[kWindowPitch * r + c]) - block[8 * r + c]);
  return sum;
}

int32_t C_Get17x17in8x8Error(const uint8_t* grid, const uint8_t* block, int32_t x, int32_t y) {
  return GridError(grid, kGrid17, block, nullptr, 8, x, y);
}

int32_t C_Get17x17in8x8ErrorB(const uint8_t* grid, const uint8_t* block, const uint8_t* pred2, int32_t x, int32_t y) {
  return GridError(grid, kGrid17, block, pred2, 8, x, y);
}

int32_t C_Get33x33in16x16Error(int32_t x, const uint8_t* block, const uint8_t* grid, int32_t y) {
  return GridError(grid, kGrid33, block, nullptr, 16, x, y);
}

int32_t C_Get33x33in16x16ErrorB(int32_t x, const uint8_t* block, const uint8_t* pred2, const uint8_t* grid,
                                int32_t y) {
  return GridError(grid, kGrid33, block, pred2, 16, x, y);
}

int32_t C_CountResidualError(const int16_t* residual, const int16_t* q1, const int16_t* q2, int32_t* maxOut) {
  int32_t sum = 0;
  int32_t largest = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t v = std::abs(static_cast<int32_t>(residual[i])) + std::abs(q1[i] - q2[i]);
    sum += v;
    if (v > largest) largest = v;
  }
  *maxOut = largest;
  return sum;
}

int32_t C_GetStoredError(const int16_t* residual) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(static_cast<int32_t>(residual[i]));
  return sum;
}

int32_t C_GetFrameQuality(const uint8_t* a, const uint8_t*, const uint8_t*, const uint8_t* b, const uint8_t*,
                          const uint8_t*, int32_t width, int32_t height) {
  // Summed in 64 bits: a large picture with strong differences would carry
  // a 32-bit sum past its range; every sum that fits is unchanged.
  int64_t sum = 0;
  const auto diff = [&](int32_t i, int32_t j) {
    const intptr_t at = static_cast<intptr_t>(i) * width + j;
    return static_cast<int32_t>(a[at]) - b[at];
  };
  for (int32_t i = 1; i < height; ++i) {
    for (int32_t j = 1; j < width; ++j) {
      const int32_t d = diff(i, j);
      sum += std::abs(d - diff(i, j - 1)) + std::abs(d - diff(i - 1, j)) + std::abs(d - diff(i - 1, j - 1));
    }
  }
  return static_cast<int32_t>(sum / (static_cast<int64_t>(width) * height));
}

int32_t C_GetAverage8x8(const uint8_t* block) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  return CLIP_BYTE[512 + ((sum + 32) >> 6)];
}

int32_t C_GetAverageMV(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Tally of the distinct values in order of first appearance.
  int32_t value[4];
  int32_t count[4];
  int32_t n = 0;
  for (const int32_t v : {a, b, c, d}) {
    int32_t k = 0;
    while (k < n && value[k] != v) ++k;
    if (k == n) {
      value[n] = v;
      count[n] = 0;
      ++n;
    }
    ++count[k];
  }
  // Highest count first: a later tally with a strictly higher count moves up.
  for (int32_t i = 0; i < 3 && i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      if (count[j] > count[i]) {
        std::swap(value[i], value[j]);
        std::swap(count[i], count[j]);
      }
    }
  }
  if (count[0] >= 3) return value[0];
  if (count[0] == 2) return count[1] == 2 && value[1] > value[0] ? value[1] : value[0];
  return static_cast<int32_t>((static_cast<int64_t>(a) + b + c + d + 2) >> 2);
}
