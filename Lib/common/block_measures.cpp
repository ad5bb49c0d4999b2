/*
 * Computes simple statistics on sample blocks and pictures, and picks an inverse transform by
 * coefficient count. IsEdgeBlock builds on GetVariance2x2; the other functions stand alone, and
 * none of them keeps state.
 */
#include "Lib/common/block_measures.h"

#include <cmath>

#include "Lib/common/idct_byte.h"
#include "Lib/common/kernel_slots.h"

// Rounding is symmetric around the bias: 4097 and 4098 give 4098, while 4095 and 4094 give 4094.
int32_t AVRMV(int32_t a, int32_t b) { return AverageBiasedComponents(a, b); }

// Deviations are taken at four times scale to avoid fractions, and the final shift by 4 removes
// the squared scale. The result is the sum of squared deviations, not their mean: 0, 0, 0, 4 gives
// 192 + 8 >> 4 = 12.
int32_t GetVariance2x2(const int16_t* block) {
  const int32_t a = block[0], b = block[1], c = block[8], d = block[9];
  const int32_t s = a + b + c + d;
  const int32_t da = 4 * a - s, db = 4 * b - s, dc = 4 * c - s, dd = 4 * d - s;
  return (da * da + db * db + dc * dc + dd * dd + 8) >> 4;
}

int32_t IsEdgeBlock(const int16_t* block) {
  int32_t max = 0;
  int32_t min = 10000000;
  int flat = 0;
  for (int by = 0; by < 8; by += 2) {
    for (int bx = 0; bx < 8; bx += 2) {
      const int32_t v = GetVariance2x2(block + by * 8 + bx);
      if (v > max) max = v;
      // Zero spread counts as flat but stays out of min, which keeps the division below valid. For
      // a fully flat block, max is 0 and the result is 0.
      if (v != 0 && v < min) min = v;
      if (v < 15) ++flat;
    }
  }
  return (flat >= 2 && max / min > 100) ? 1 : 0;
}

int32_t GetMean64(const int16_t* block) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  return sum;
}

float PSNR_pitch(const uint8_t* a, const uint8_t* b, int rows, int width, int pitch) {
  // Row sums are split into their low 16 bits and the rest so that large
  // pictures cannot overflow the totals.
  int64_t low_total = 0;
  int64_t high_total = 0;
  int peak = 255;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* ra = a + static_cast<int64_t>(y) * pitch;
    const uint8_t* rb = b + static_cast<int64_t>(y) * pitch;
    int64_t row_sum = 0;
    for (int x = 0; x < width; ++x) {
      const int d = ra[x] - rb[x];
      row_sum += d * d;
      if (ra[x] > peak) peak = ra[x];
    }
    low_total += row_sum & 0xFFFF;
    high_total += row_sum >> 16;
  }
  // An empty picture returns the same 100 as an identical pair, before the division by its area.
  if (rows <= 0 || width <= 0) return 100.0f;
  const float total = static_cast<float>(static_cast<double>(high_total) * 65536.0 + static_cast<double>(low_total));
  const float mse = total / static_cast<float>(static_cast<int64_t>(rows) * width);
  if (mse > 0) {
    const float ratio = static_cast<float>(peak * peak) / mse;
    return static_cast<float>(10.0 * std::log10(static_cast<double>(ratio)));
  }
  return 100.0f;
}

// A selector of 0 overrides the count; otherwise counts from 10 up take the full transform.
void select_IDCT(int32_t selector, int32_t count, const int16_t* coeffs, int16_t* out) {
  if (selector == 0) {
    IDCT_NoAntiGibbs(coeffs, out);
  } else if (count >= 10) {
    IDCT(coeffs, out);
  } else {
    IDCT_short(coeffs, out);
  }
}

void select_IDCT_BYTE(int32_t word, int32_t count, const int16_t* coeffs, uint8_t* dst, int32_t pitch) {
  if (count >= 10) {
    IDCT_BYTE(word, coeffs, dst, pitch);
  } else {
    IDCT_BYTE_short(word, coeffs, dst, pitch);
  }
}
