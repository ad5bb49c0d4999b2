/*
 * Smooths the flat quarters of bordered 10x10 pixel blocks while leaving pixels near edges as they
 * are. Prepare copies the block, measures its four quarters and, if the block qualifies, fills a
 * mask by one of two rules. Both kernels then write into the caller's block but read from the copy
 * alone, so a smoothed pixel does not feed its neighbours. One kernel takes its weights from a
 * table indexed by a quarter's variance measure, the other from two fixed weightings. The tables
 * must be built before the macroblock entry point runs.
 */
#include "Lib/common/deringing_postfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Lib/common/kernel_slots.h"

namespace {

constexpr int kStride = 10;
// Offsets that move the loops' r and c of 1 to 4 onto each 4x4 quarter: with 44, r = c = 1 gives
// position 55, which is row 5, column 5.
constexpr int kQuarterWindow[4] = {0, 4, 40, 44};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The edge rule: either gradient beyond 2a, or both beyond a. The threshold
// is carried in 64 bits so that an extreme bias cannot wrap it.
inline bool EdgeRule(int32_t g1, int32_t g2, int64_t a) {
  // With a = 16 the pair 33 and 0 is marked, as is 17 and 17, but 17 and 16 is not. A negative a
  // marks every position tested, since a gradient of 0 already exceeds 2a.
  return g1 > 2 * a || g2 > 2 * a || (g1 > a && g2 > a);
}

void GradientMask(const uint8_t* block, uint8_t* mask, int64_t a) {
  // This pass assigns, so it has to run before the vertical one, which only sets marks. It walks
  // straight across row ends: position 19 is compared with 20 in the next row, but that affects
  // ring columns 0 and 9 alone.
  for (int p = 10; p <= 91; ++p) {
    const int32_t left = p == 10 ? 0 : std::abs(block[p - 1] - block[p]);
    const int32_t right = std::abs(block[p] - block[p + 1]);
    mask[p] = EdgeRule(left, right, a) ? 1 : 0;
  }
  for (int c = 1; c <= 8; ++c) {
    // Row 0 has no upper neighbour, so one gradient is passed as 0 and, for a of 0 or more, the
    // other must exceed 2a by itself.
    if (EdgeRule(0, std::abs(block[c] - block[kStride + c]), a)) mask[c] = 1;
    for (int r = 1; r <= 8; ++r) {
      const int p = r * kStride + c;
      const int32_t upper = std::abs(block[p - kStride] - block[p]);
      const int32_t lower = std::abs(block[p] - block[p + kStride]);
      if (EdgeRule(upper, lower, a)) mask[p] = 1;
    }
  }
}

void BinarisationMask(const uint8_t* block, uint8_t* mask) {
  int32_t least = 255, greatest = 0;
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      least = std::min<int32_t>(least, block[r * kStride + c]);
      greatest = std::max<int32_t>(greatest, block[r * kStride + c]);
    }
  }
  const int32_t t = (greatest + least + 1) >> 1;
  bool above[100];
  // The ring is classed too, against a threshold taken from inner pixels alone, so an edge just
  // outside the 8x8 block still marks pixels along its border. A pixel equal to t counts as not
  // above.
  for (int p = 0; p < 100; ++p) above[p] = block[p] > t;
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      const int p = r * kStride + c;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) count += above[p + dy * kStride + dx] ? 1 : 0;
      mask[p] = (count == 0 || count == 9) ? 0 : 1;
    }
  }
}

struct QuarterStats {
  int32_t sum[4];
  int32_t index[4];  // two thirds of the quarter's variance, never negative
  int32_t smin, smax, vmin, vmax;
};

QuarterStats Measure(const uint8_t* src) {
  QuarterStats q{};
  for (int k = 0; k < 4; ++k) {
    const uint8_t* w = src + kQuarterWindow[k];
    int32_t sum = 0, squares = 0;
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        const int32_t v = w[r * kStride + c];
        sum += v;
        squares += v * v;
      }
    q.sum[k] = sum;
    // The numerator is 256 times the variance, and 256 / 384 gives the two thirds. Eight pixels of
    // 0 and eight of 255 give 4161600 / 384 = 10837, so 32 bits suffice.
    q.index[k] = (16 * squares - sum * sum) / 384;
  }
  q.smin = *std::min_element(q.sum, q.sum + 4);
  q.smax = *std::max_element(q.sum, q.sum + 4);
  q.vmin = *std::min_element(q.index, q.index + 4);
  q.vmax = *std::max_element(q.index, q.index + 4);
  return q;
}

// Steps shared by both kernels: copy the block, classify it, build the mask.
// Returns false when the block does not qualify and stays as it is.
bool Prepare(const uint8_t* block, uint8_t* src, uint8_t* mask, QuarterStats& q, int32_t limit, int32_t bias,
             int32_t maskKind) {
  std::memcpy(src, block, 100);
  q = Measure(src);
  // The test on vmax also keeps the division by it below from meeting zero. A block whose vmin
  // equals limit passes, yet the kernels skip all its quarters.
  if (!(q.vmin <= limit && q.vmax - q.vmin >= 100 && q.vmax >= 150)) return false;
  std::memset(mask, 0, 100);
  if (maskKind == 0) {
    int64_t capped = 0;
    // With indexes 30, 40, 300 and 600, limit 400 and bias 0, capped is 770 and 3 * 770 / 600
    // gives 3; a brightness spread of 1280 adds 10, so a = 10 + 16 - 3 = 23.
    for (int32_t v : q.index) capped += std::min(v, limit);
    // A wide spread of quarter brightness raises the threshold; a larger
    // bias lowers it, protecting more pixels.
    const int64_t a = (q.smax - q.smin) / 128 + 16 - (3 * (capped + bias)) / q.vmax;
    GradientMask(src, mask, a);
  } else {
    BinarisationMask(src, mask);
  }
  return true;
}

inline int32_t CrossSum(const uint8_t* s, int p) { return s[p - kStride] + s[p + kStride] + s[p - 1] + s[p + 1]; }
inline int32_t DiagonalSum(const uint8_t* s, int p) {
  return s[p - kStride - 1] + s[p - kStride + 1] + s[p + kStride - 1] + s[p + kStride + 1];
}

}  // namespace

void Block10x10DeringingMakeMask(const uint8_t* block, uint8_t* mask, int32_t a) { GradientMask(block, mask, a); }

void Block10x10DeringingMakeMask2(const uint8_t* block, uint8_t* mask) { BinarisationMask(block, mask); }

void C_Smooth24BlockMskDering(uint8_t* block, const int32_t* table, int32_t count, int32_t maskKind) {
  uint8_t src[100];
  uint8_t mask[100];
  QuarterStats q;
  if (!Prepare(block, src, mask, q, count, 0, maskKind)) return;
  for (int k = 0; k < 4; ++k) {
    // Here count bounds the table as well as the variance, because an index of count or more lies
    // past the last valid record.
    if (q.index[k] >= count) continue;
    const int32_t* record = table + 4 * q.index[k];
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        const int p = kQuarterWindow[k] + r * kStride + c;
        if (mask[p]) continue;
        // Weights are in units of 1/4096 and 2048 rounds to nearest. A flat area keeps its value
        // when four times record[0], four times record[1] and record[2] add up to 4096.
        block[p] = Clamp255((record[0] * CrossSum(src, p) + record[1] * DiagonalSum(src, p) + record[2] * src[p] +
                             2048) >> 12);
      }
  }
}

void C_Block10x10DeringingCombo(uint8_t* block, int32_t bias, int32_t maskKind) {
  constexpr int32_t kLimit = 400;
  uint8_t src[100];
  uint8_t mask[100];
  QuarterStats q;
  if (!Prepare(block, src, mask, q, kLimit, bias, maskKind)) return;
  for (int k = 0; k < 4; ++k) {
    const int32_t v = q.index[k];
    if (v >= kLimit) continue;
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        const int p = kQuarterWindow[k] + r * kStride + c;
        if (mask[p]) continue;
        // The flatter the quarter, the stronger the smoothing: the centre weighs 4 of 16 below 200
        // and 4 of 8 from there on. A centre of 100 among neighbours of 108 becomes 106 or 104.
        const int32_t value = v < 200 ? (4 * src[p] + 2 * CrossSum(src, p) + DiagonalSum(src, p) + 8) >> 4
                                      : (4 * src[p] + CrossSum(src, p) + 4) >> 3;
        block[p] = Clamp255(value);
      }
  }
}

void InitPostfilterSmooth24MskDering(DeringingTables& tables, int32_t lumaStrength, int32_t chromaStrength) {
  tables.DrMaxDispY =
      InitFilterAdaptiveBlock4x4Smooth(static_cast<double>(lumaStrength), tables.DrFilterAdaptiveTableY);
  tables.DrMaxDispUV =
      InitFilterAdaptiveBlock4x4Smooth(static_cast<double>(chromaStrength), tables.DrFilterAdaptiveTableUV);
}

void PostfilterSmooth24MskDering(const DeringingTables& tables, uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3,
                                 uint8_t* cb, uint8_t* cr, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  // Element 0 of the record array is passed as a plain int32_t pointer, which the kernel steps
  // through four values per record.
  const int32_t* lumaTable = tables.DrFilterAdaptiveTableY[0];
  const int32_t* chromaTable = tables.DrFilterAdaptiveTableUV[0];
  for (uint8_t* block : {y0, y1, y2, y3}) Smooth24BlockMskDering(block, lumaTable, tables.DrMaxDispY, 1);
  for (uint8_t* block : {cb, cr}) Smooth24BlockMskDering(block, chromaTable, tables.DrMaxDispUV, 1);
}
