/*
 * Scores how far picture b lies from picture a, with a higher result for a smaller measured error.
 * The plain PSNR functions add squared differences row by row into an ErrorSum and turn the mean
 * into decibels through PsnrOf; the block measures look instead at the worst tile, at steps on the
 * 8x8 grid, at masked block errors or at DCT coefficients. Planes are read as tightly packed, with
 * the width as the distance between rows. No state is kept between calls.
 */
#include "Lib/encoder/picture_quality.h"

#include <cmath>
#include <cstdlib>

#include "Lib/common/kernel_slots.h"

// Divisors for GetVQM's coefficient differences, in the same order as the FDCT output; a larger
// entry makes a difference at that position count less.
const int32_t VQM_mat[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};

namespace {

constexpr double kPeakSquared = 65025.0;  // 255 squared
// The score when there is no error or nothing to measure. It is not a ceiling: a single difference
// of 1 in a 1920x1080 plane gives about 111.
constexpr float kNoError = 100.0f;

// Squared differences summed per unit (a row, a column group): each unit's
// 32-bit sum goes to a low sum (its low 16 bits) and a high sum (the rest),
// and the total is put together in double precision and then rounded to
// single precision, so that whole pictures add up exactly.
class ErrorSum {
 public:
  // A unit of 70000 adds 4464 to the low sum and 1 to the high sum, as 65536 + 4464 = 70000.
  void AddUnit(int32_t unit) {
    low_ += unit & 0xFFFF;
    high_ += unit >> 16;
  }
  float Total() const { return static_cast<float>(static_cast<double>(high_) * 65536.0 + static_cast<double>(low_)); }

 private:
  int64_t low_ = 0;
  int64_t high_ = 0;
};

// The 32-bit sum holds rows of up to 33025 samples even if each one differs by the full 255.
int32_t RowError(const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

void AddPlane(ErrorSum& sum, const uint8_t* a, const uint8_t* b, int32_t rows, int32_t width) {
  for (int32_t r = 0; r < rows; ++r) {
    const intptr_t at = static_cast<intptr_t>(r) * width;
    sum.AddUnit(RowError(a + at, b + at, width));
  }
}

// PSNR of a mean squared error; 100 when it is not above 0 (which also
// covers an empty count).
float PsnrOf(float mse) {
  // Written as a negated test so that a NaN also ends here. An mse of 65.025 gives 10 *
  // log10(1000) = 30.
  if (!(mse > 0.0f)) return kNoError;
  return static_cast<float>(10.0 * std::log10(kPeakSquared / static_cast<double>(mse)));
}

float PsnrOf(const ErrorSum& sum, int64_t count) {
  if (count <= 0) return kNoError;
  return PsnrOf(sum.Total() / static_cast<float>(count));
}

}  // namespace

void InitPSNR() {}

float C_PSNR(const uint8_t* a, const uint8_t* b, int32_t rows, int32_t width) {
  ErrorSum sum;
  AddPlane(sum, a, b, rows, width);
  return PsnrOf(sum, static_cast<int64_t>(rows) * width);
}

// Pools the errors of the three planes before taking one logarithm, so each plane weighs by its
// number of samples. By default chroma is halved both ways: a 16x8 picture has 128 + 2 * 32 = 192
// samples.
float C_PSNRYUV(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* u2, const uint8_t* v,
                const uint8_t* v2, int32_t width, int32_t height, int32_t chroma) {
  int32_t cw = width >> 1;
  int32_t ch = height >> 1;
  switch (chroma) {
    case 1:
      ch = height;
      break;
    case 2:
      cw = width >> 2;
      ch = height;
      break;
    case 3:
      cw = width;
      ch = height;
      break;
    default:
      break;
  }
  ErrorSum sum;
  AddPlane(sum, y, y2, height, width);
  AddPlane(sum, u, u2, ch, cw);
  AddPlane(sum, v, v2, ch, cw);
  return PsnrOf(sum, static_cast<int64_t>(width) * height + 2 * static_cast<int64_t>(cw) * ch);
}

// Returns the PSNR of the worst whole 64x64 tile. Partial tiles at the right and bottom are left
// out, so a width of 100 has one tile column, and a picture under 64 in either direction scores
// 100.
float LocalPSNR(const uint8_t* a, const uint8_t* b, int32_t height, int32_t width) {
  constexpr int32_t kTile = 64;
  float worst = kNoError;
  for (int32_t t = 0; kTile * t + kTile - 1 < height; ++t) {
    for (int32_t s = 0; kTile * s + kTile - 1 < width; ++s) {
      ErrorSum sum;
      for (int32_t r = 0; r < kTile; ++r) {
        const intptr_t at = static_cast<intptr_t>(kTile * t + r) * width + kTile * s;
        sum.AddUnit(RowError(a + at, b + at, kTile));
      }
      const float psnr = PsnrOf(sum.Total() * (1.0f / 4096.0f));
      // Starting from 100 loses nothing: the smallest non-zero tile error, 1/4096, already gives
      // about 84.3.
      if (psnr < worst) worst = psnr;
    }
  }
  return worst;
}

// Measures the error only at the first sample after a vertical or horizontal line of the 8x8 grid,
// and only where b steps by at least 6 across that line. Steps in a do not decide which samples
// count.
float BlockPSNR(const void*, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width) {
  constexpr int32_t kEdgeStep = 6;
  ErrorSum sum;
  // Starts at 1 so the mean has a divisor even when no sample passes the step test; the sum is
  // then 0 and the score 100.
  int64_t count = 1;
  const auto at = [width](int32_t row, int32_t col) { return static_cast<intptr_t>(row) * width + col; };
  if (width >= 16) {
    // The bound keeps to lines followed by a whole block: width 24 gives x = 8 and 16, width 20
    // only x = 8.
    for (int32_t k = 1; k <= (width - 8) / 8; ++k) {
      const int32_t x = 8 * k;
      int32_t unit = 0;
      for (int32_t row = 0; row < height; ++row) {
        if (std::abs(b[at(row, x)] - b[at(row, x - 1)]) < kEdgeStep) continue;
        const int32_t d = a[at(row, x)] - b[at(row, x)];
        unit += d * d;
        ++count;
      }
      sum.AddUnit(unit);
    }
  }
  if (height >= 16) {
    for (int32_t k = 1; k <= (height - 8) / 8; ++k) {
      const int32_t y = 8 * k;
      int32_t unit = 0;
      for (int32_t col = 0; col < width; ++col) {
        if (std::abs(b[at(y, col)] - b[at(y - 1, col)]) < kEdgeStep) continue;
        const int32_t d = a[at(y, col)] - b[at(y, col)];
        unit += d * d;
        ++count;
      }
      sum.AddUnit(unit);
    }
  }
  return PsnrOf(sum, count);
}

float BlockPSNR_3(const void*, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width) {
  // Whole blocks only: the measure is defined on sizes that are multiples of
  // 8, and a partial block would reach past the planes.
  const int32_t blockRows = height / 8;
  const int32_t blockCols = width / 8;
  if (blockRows <= 0 || blockCols <= 0) return kNoError;
  alignas(16) int16_t sa[64];
  alignas(16) int16_t sb[64];
  const auto block = [width](const uint8_t* p, int32_t br, int32_t bc) {
    return p + static_cast<intptr_t>(8 * br) * width + 8 * bc;
  };

  // The mean variance of a must be known before any block can be weighted, so a is walked twice.
  double varianceSum = 0.0;
  for (int32_t br = 0; br < blockRows; ++br)
    for (int32_t bc = 0; bc < blockCols; ++bc) {
      Get8x8toShort(block(a, br, bc), sa, width);
      varianceSum += GetVariance(sa);
    }
  const double m = varianceSum / (static_cast<double>(blockRows) * blockCols);

  double worst = 0.0;
  for (int32_t br = 0; br < blockRows; ++br)
    for (int32_t bc = 0; bc < blockCols; ++bc) {
      Get8x8toShort(block(a, br, bc), sa, width);
      Get8x8toShort(block(b, br, bc), sb, width);
      const int32_t va = GetVariance(sa);
      for (int i = 0; i < 64; ++i) sb[i] = static_cast<int16_t>(sb[i] - sa[i]);
      const int32_t e = GetMSE64(sb);
      // Errors weigh more in flat blocks than in busy ones. With m above 0, the factor is 2 for a
      // block of variance 0, 1 at the mean, and falls towards one half as va grows.
      const double v = (2.0 * m + va) * e / (2.0 * va + m);
      if (v > worst) worst = v;
    }
  if (worst == 0.0) return kNoError;
  return static_cast<float>(10.0 * std::log10(kPeakSquared / worst));
}

// Finds the largest amount by which a 2x2 sum of a exceeds that of b and maps it on a straight
// line, not a logarithm: 0 gives 100, 511 gives 0, and larger values go negative.
float BlockPSNR_4(const void*, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width) {
  int32_t largest = 0;
  for (int32_t r = 0; r + 1 < height; r += 2) {
    for (int32_t c = 0; c + 1 < width; c += 2) {
      const intptr_t p = static_cast<intptr_t>(r) * width + c;
      const intptr_t q = p + width;
      const int32_t s = (a[p] + a[p + 1] + a[q] + a[q + 1]) - (b[p] + b[p + 1] + b[q] + b[q + 1]);
      if (s > largest) largest = s;
    }
  }
  return static_cast<float>(51100 - 100 * largest) / 511.0f;
}

float GetVQM(const uint8_t* a, const uint8_t* b, int32_t height, int32_t width) {
  alignas(16) int16_t sa[64];
  alignas(16) int16_t sb[64];
  alignas(16) int16_t ca[64];
  alignas(16) int16_t cb[64];
  double total = 0.0;
  float largest = 0.0f;
  for (int32_t r = 0; r + 8 <= height; r += 8) {
    for (int32_t c = 0; c + 8 <= width; c += 8) {
      const intptr_t at = static_cast<intptr_t>(r) * width + c;
      Get8x8toShort(a + at, sa, width);
      Get8x8toShort(b + at, sb, width);
      FDCT(sa, ca);
      FDCT(sb, cb);
      // Errors are masked by the block's own brightness.
      const int32_t dc = std::abs(static_cast<int32_t>(ca[0]));
      // The factor falls as the DC of a's block rises, so the same difference counts less in a
      // block with a larger DC; at dc = 1024 it is 1/1024. A zero DC takes 1 to avoid the
      // division.
      const float w =
          dc == 0 ? 1.0f : static_cast<float>(std::pow(static_cast<double>(dc) / 1024.0, 0.65) / dc);
      float blockSum = 0.0f;
      for (int i = 0; i < 64; ++i) {
        const float e = static_cast<float>(8 * std::abs(ca[i] - cb[i])) * w / static_cast<float>(VQM_mat[i]);
        blockSum += e;
        if (e > largest) largest = e;
      }
      total += static_cast<double>(blockSum * 0.015625f);
    }
  }
  const int32_t blocks = (height * width) / 64;
  if (blocks <= 0) return kNoError;  // no whole block to measure
  // The single worst coefficient is added to the block mean with a small weight: a mean of 0.01
  // alone scores 20, and with a largest error of 2 the sum is 0.02 and the score about 17.
  return static_cast<float>(10.0 * std::log10(1.0 / (total / blocks + 0.005 * largest)));
}
