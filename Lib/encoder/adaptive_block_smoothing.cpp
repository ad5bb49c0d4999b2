/*
 * Replaces samples with a 3x3 weighted sum whose weights are looked up by the local variance, for
 * whole 8-bit planes and for single 8x8 blocks of 16-bit values. Both filters measure a 4x4 area
 * plus some samples around it, use the variance as an index into the table, and leave the area
 * alone when the index reaches the limit. The plane filter writes in place and so reads from a
 * rolling copy of the original rows; the block filter collects its results in a local copy. The
 * prefilter functions keep their tables and limits in file-level variables, which must be built
 * before a picture is filtered.
 */
#include "Lib/encoder/adaptive_block_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

inline uint8_t ClipByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Keeps every index below the limit inside the table; a negative limit becomes 0, which the
// filters treat as nothing to do.
int32_t CappedLimit(std::span<const SmoothWeightRecord> table, int32_t limit) {
  return std::clamp<int64_t>(limit, 0, static_cast<int64_t>(table.size()));
}

// Six buffered rows: the row above a band of four, the band, the row below.
// A buffered row keeps a copy of the leftmost sample before its samples and
// a copy of the rightmost one after them, so columns -1 and width read the
// edge copies.
constexpr int32_t kRollingRows = 6;
constexpr int32_t kLeadBytes = 4;

class RollingRows {
 public:
  explicit RollingRows(int32_t width)
      : width_(width), stride_(static_cast<size_t>(width) + kLeadBytes + 4), bytes_(kRollingRows * stride_) {}

  // Plane row k (k may be -1) lives in buffer row (k + 1) mod 6.
  void Load(int32_t k, const uint8_t* line) {
    // The copies at both ends let the 3x3 window read columns -1 and width without a test in the
    // inner loop.
    uint8_t* b = Row(k);
    std::copy(line, line + width_, b);
    b[-1] = line[0];
    b[width_] = line[width_ - 1];
  }
  // Sample at column c (-1..width) of plane row k.
  const uint8_t* Row(int32_t k) const { return bytes_.data() + Slot(k) * stride_ + kLeadBytes; }
  uint8_t* Row(int32_t k) { return bytes_.data() + Slot(k) * stride_ + kLeadBytes; }

 private:
  // The second modulo keeps the slot non-negative for negative k. Rows -1 and 5 share slot 0, so
  // loading rows 5 to 8 for the second band overwrites rows -1 to 2 and keeps 3 and 4.
  static size_t Slot(int32_t k) { return static_cast<size_t>(((k + 1) % kRollingRows + kRollingRows) % kRollingRows); }
  int32_t width_;
  // Must stay declared before bytes_, whose size is computed from it during construction.
  size_t stride_;
  std::vector<uint8_t> bytes_;
};

// The stand-alone prefilter's tables.
SmoothWeightRecord FilterAdaptiveTableY[kSmoothTableRecords];
SmoothWeightRecord FilterAdaptiveTableUV[kSmoothTableRecords];
// Zero until the tables are built, so filtering before then changes nothing.
int32_t MaxDispY = 0;
int32_t MaxDispUV = 0;

constexpr int32_t kBlockTableBytes = 16000;

}  // namespace

void ByBlock24DispSmoothCnannel(uint8_t* plane, int32_t rows, int32_t width, std::span<const SmoothWeightRecord> table,
                                int32_t limit) {
  if (plane == nullptr || rows < 3 || width <= 0) return;
  limit = CappedLimit(table, limit);
  if (limit == 0) return;
  RollingRows buf(width);
  // The row above the picture is a copy of its first row.
  buf.Load(-1, plane);
  buf.Load(0, plane);
  for (int32_t b = 0; b < rows / 4; ++b) {
    // Loaded before the band is written. Rows top - 1 and top are still buffered from the previous
    // band with their original samples, although the plane's row top - 1 is already smoothed. With
    // 8 rows, k = 8 reads row 7 again.
    for (int32_t k = 4 * b + 1; k <= 4 * b + 4; ++k) {
      buf.Load(k, plane + static_cast<int64_t>(std::min(k, rows - 1)) * width);
    }
    const int32_t top = 4 * b;
    for (int32_t j = 0; j < width / 4; ++j) {
      const int32_t left = 4 * j;
      int32_t S = 0, Q = 0;
      const auto take = [&](int32_t r, int32_t c) {
        const int32_t p = buf.Row(top + r)[left + c];
        S += p;
        Q += p * p;
      };
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) take(r, c);
      }
      // Adds the two middle neighbours on each side, making 24 samples with the block's 16.
      for (int32_t i = 1; i <= 2; ++i) {
        take(-1, i);
        take(4, i);
        take(i, -1);
        take(i, 4);
      }
      // Variance as (24Q - S^2) / 24^2, truncated. Twelve samples of 100 and twelve of 110 give S
      // = 2520, Q = 265200 and v = 14400 / 576 = 25.
      const int32_t v = (24 * Q - S * S) / 576;
      if (v >= limit) continue;
      const int32_t A = table[v][0];
      const int32_t B = table[v][1];
      const int32_t M = table[v][2];
      for (int32_t r = 0; r < 4; ++r) {
        const uint8_t* up = buf.Row(top + r - 1) + left;
        const uint8_t* mid = buf.Row(top + r) + left;
        const uint8_t* down = buf.Row(top + r + 1) + left;
        uint8_t* out = plane + static_cast<int64_t>(top + r) * width + left;
        for (int32_t c = 0; c < 4; ++c) {
          const int32_t cross = up[c] + down[c] + mid[c - 1] + mid[c + 1];
          const int32_t diag = up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1];
          // The weights are in units of 1/4096 and 2048 rounds to nearest; a flat area keeps its
          // value when 4A + 4B + M is 4096.
          out[c] = ClipByte((A * cross + B * diag + M * mid[c] + 2048) >> 12);
        }
      }
    }
  }
}

void InitPrefilterSmooth24Msk(int32_t strengthY, int32_t strengthUV) {
  // The strength is an integer, so the test passes from 1 upwards.
  MaxDispY = strengthY >= 0.01 ? InitFilterAdaptiveBlock4x4Smooth(strengthY, FilterAdaptiveTableY) : 0;
  MaxDispUV = strengthUV >= 0.01 ? InitFilterAdaptiveBlock4x4Smooth(strengthUV, FilterAdaptiveTableUV) : 0;
}

void PrefilterSmooth24Msk(uint8_t* Y, uint8_t* U, uint8_t* V, int32_t width, int32_t height) {
  ByBlock24DispSmoothCnannel(Y, height, width, FilterAdaptiveTableY, MaxDispY);
  ByBlock24DispSmoothCnannel(U, height / 2, width / 2, FilterAdaptiveTableUV, MaxDispUV);
  ByBlock24DispSmoothCnannel(V, height / 2, width / 2, FilterAdaptiveTableUV, MaxDispUV);
}

void ReleasePrefilterSmooth24Msk() {}

void Smooth4x4Block8x8_Ex(int16_t* block, std::span<const SmoothWeightRecord> table, int32_t limit) {
  limit = CappedLimit(table, limit);
  if (block == nullptr || limit == 0) return;
  const auto p = [&](int32_t r, int32_t c) -> int32_t { return block[8 * r + c]; };

  // Edge mask of the inner 6x6 samples; border samples take the flag of
  // the nearest inner one.
  const auto T = [](int32_t a, int32_t b) { return a > 140 || b > 140 || (a > 70 && b > 70); };
  // Differences of 80 and 75 on either side of a sample flag it, 80 and 60 do not, and 141 alone
  // does.
  bool inner[8][8] = {};
  for (int32_t r = 1; r <= 6; ++r) {
    int32_t d[8];
    for (int32_t k = 1; k <= 6; ++k) d[k] = std::abs(p(r, k) - p(r, k + 1));
    // d[k] spans columns k and k + 1, so column 1 has only its right-hand difference here and the
    // paired test cannot apply.
    inner[r][1] = d[1] > 140;
    for (int32_t k = 2; k <= 6; ++k) inner[r][k] = T(d[k - 1], d[k]);
  }
  for (int32_t k = 1; k <= 6; ++k) {
    int32_t d[8];
    for (int32_t r = 1; r <= 6; ++r) d[r] = std::abs(p(r, k) - p(r + 1, k));
    // The vertical pass only sets flags, so edges found by the horizontal pass survive.
    if (d[1] > 140) inner[1][k] = true;
    for (int32_t r = 2; r <= 6; ++r) {
      if (T(d[r - 1], d[r])) inner[r][k] = true;
    }
  }
  const auto flagged = [&](int32_t r, int32_t c) { return inner[std::clamp(r, 1, 6)][std::clamp(c, 1, 6)]; };

  int16_t out[64];
  std::copy(block, block + 64, out);
  for (int32_t y0 = 0; y0 <= 4; y0 += 4) {
    for (int32_t x0 = 0; x0 <= 4; x0 += 4) {
      // 64 bits, because the squares of 16-bit samples summed and multiplied by 22 can exceed 32
      // bits.
      int64_t S = 0, Q = 0;
      const auto take = [&](int32_t r, int32_t c) {
        const int64_t v = p(r, c);
        S += v;
        Q += v * v;
      };
      for (int32_t r = y0; r < y0 + 4; ++r) {
        for (int32_t c = x0; c < x0 + 4; ++c) take(r, c);
      }
      // Three samples each from the adjoining column and row of the neighbouring quarters bring
      // the count to 22. For the top left quarter these are rows 1 to 3 of column 4 and columns 1
      // to 3 of row 4.
      const int32_t innerCol = x0 == 0 ? 4 : 3;
      const int32_t innerRow = y0 == 0 ? 4 : 3;
      const int32_t firstRow = y0 == 0 ? 1 : 4;
      const int32_t firstCol = x0 == 0 ? 1 : 4;
      for (int32_t i = 0; i < 3; ++i) {
        take(firstRow + i, innerCol);
        take(innerRow, firstCol + i);
      }
      // Variance over 22 samples; 484 is 22^2, and adding 242 rounds to nearest.
      const int64_t v = (22 * Q - S * S + 242) / 484;
      if (v >= limit) continue;
      const int64_t A = table[v][0];
      const int64_t B = table[v][1];
      const int64_t M = table[v][2];
      for (int32_t r = y0; r < y0 + 4; ++r) {
        for (int32_t c = x0; c < x0 + 4; ++c) {
          // A flagged sample keeps the value already copied into out.
          if (flagged(r, c)) continue;
          const auto q = [&](int32_t rr, int32_t cc) -> int64_t { return p(std::clamp(rr, 0, 7), std::clamp(cc, 0, 7)); };
          const int64_t sum = A * (q(r - 1, c) + q(r + 1, c) + q(r, c - 1) + q(r, c + 1)) +
                              B * (q(r - 1, c - 1) + q(r - 1, c + 1) + q(r + 1, c - 1) + q(r + 1, c + 1)) + M * q(r, c);
          // Rounds halves away from zero for both signs: 6144 gives 2 and -6144 gives -2.
          const int64_t value = sum >= 0 ? (sum + 2048) / 4096 : (sum - 2048) / 4096;
          out[8 * r + c] = static_cast<int16_t>(value);
        }
      }
    }
  }
  std::copy(out, out + 64, block);
}

int32_t GetMemSizeSmooth4x4Block8x8_Ex() { return kBlockTableBytes; }

// Adding the half in double keeps a float just below 0.5 from rounding up to 1. The result must
// fit 32 bits.
int32_t Round(float x) {
  const double d = x;
  return static_cast<int32_t>(x > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5));
}
