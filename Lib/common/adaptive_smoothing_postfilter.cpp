/*
 * Smooths each quarter of a block by an amount looked up from its local variance. The init
 * function fills the two weight tables and their record counts, and has to run before filtering
 * has any effect. The macroblock function then hands each block its table, count and quantiser.
 * The kernel turns variance and quantiser into a record index, and an index beyond the count
 * leaves the quarter as it is.
 */
#include "Lib/common/adaptive_smoothing_postfilter.h"

#include <algorithm>
#include <cstring>

#include "Lib/common/kernel_slots.h"

namespace {

constexpr int kStride = 10;
// Top-left corners of the quarters' 6x6 windows in the bordered block.
constexpr int kQuarterWindow[4] = {0, 4, 40, 44};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// 24 pixels: the quarter's 16 and the two middle pixels beyond each side.
int32_t VarianceIndex(const uint8_t* w, int32_t divisor) {
  static constexpr int kRegion[24] = {
      2,  3,                                               // above
      11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34, 41, 42, 43, 44,  // the quarter
      52, 53,                                              // below
      20, 30,                                              // left
      25, 35,                                              // right
  };
  // The sums fit 32 bits: 24 pixels of 255 give 37454400 for both 24 Q and S^2. The difference is
  // never negative, so neither is the index. With twelve pixels at 100 and twelve at 110 it is
  // 14400; divisor 33 (quantiser 8) gives 436, and 436 / 57 gives index 7.
  int32_t sum = 0;
  int32_t squares = 0;
  for (int p : kRegion) {
    sum += w[p];
    squares += w[p] * w[p];
  }
  // 24 Q - S^2 is 576 times the region's variance.
  return ((24 * squares - sum * sum) / divisor) / 57;
}

}  // namespace

void C_Smooth24BlockMsk(uint8_t* block, const int32_t* table, int32_t count, uint8_t quant) {
  // Every read comes from the unfiltered copy, so no result feeds another.
  uint8_t src[100];
  std::memcpy(src, block, sizeof src);
  // The added 1 keeps the divisor above zero for quantiser 0. A coarser quantiser lowers the index
  // for the same variance.
  const int32_t divisor = 4 * quant + 1;
  for (int window : kQuarterWindow) {
    const int32_t index = VarianceIndex(src + window, divisor);
    // A count of 0 skips every quarter, since the index is at least 0.
    if (index >= count) continue;
    const int32_t* record = table + 4 * index;
    const int32_t cross = record[0], diagonal = record[1], centre = record[2];
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 4; ++c) {
        const int p = window + r * kStride + c;
        const int32_t crossSum = src[p - kStride] + src[p + kStride] + src[p - 1] + src[p + 1];
        const int32_t diagonalSum = src[p - kStride - 1] + src[p - kStride + 1] + src[p + kStride - 1] +
                                    src[p + kStride + 1];
        // The weights are fixed point with 12 fraction bits, and 2048 is the rounding half. Where
        // the nine weights add up to 4096, a flat area keeps its value: 100 gives (409600 + 2048)
        // >> 12 = 100.
        block[p] = Clamp255((cross * crossSum + diagonal * diagonalSum + centre * src[p] + 2048) >> 12);
      }
    }
  }
}

void InitPostfilterSmooth24Msk(PostfilterSmoothTables& tables, int32_t lumaStrength, int32_t chromaStrength) {
  tables.MaxDispY = InitFilterAdaptiveBlock4x4Smooth(static_cast<double>(lumaStrength), tables.FilterAdaptiveTableY);
  tables.MaxDispUV =
      InitFilterAdaptiveBlock4x4Smooth(static_cast<double>(chromaStrength), tables.FilterAdaptiveTableUV);
}

void PostfilterSmooth24Msk(const PostfilterSmoothTables& tables, uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3,
                           uint8_t* cb, uint8_t* cr, int32_t q0, int32_t q1, int32_t q2, int32_t q3, int32_t qCb,
                           int32_t qCr) {
  const int32_t* lumaTable = tables.FilterAdaptiveTableY[0];
  const int32_t* chromaTable = tables.FilterAdaptiveTableUV[0];
  Smooth24BlockMsk(y0, lumaTable, tables.MaxDispY, static_cast<uint8_t>(q0));
  Smooth24BlockMsk(y1, lumaTable, tables.MaxDispY, static_cast<uint8_t>(q1));
  Smooth24BlockMsk(y2, lumaTable, tables.MaxDispY, static_cast<uint8_t>(q2));
  Smooth24BlockMsk(y3, lumaTable, tables.MaxDispY, static_cast<uint8_t>(q3));
  Smooth24BlockMsk(cb, chromaTable, tables.MaxDispUV, static_cast<uint8_t>(qCb));
  Smooth24BlockMsk(cr, chromaTable, tables.MaxDispUV, static_cast<uint8_t>(qCr));
}

void ReleasePostfilterSmooth24Msk(PostfilterSmoothTables&) {}
