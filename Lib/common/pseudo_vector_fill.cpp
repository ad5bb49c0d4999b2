// Pseudo-vector blocks of R frames in 8x8-vector mode: flat blocks that are
// filled with the value carried in their record, shaped with a smooth wave
// from their neighbours on one side towards those on the other (keeping
// their mean), and, once the residual is in, averaged across the seams
// between adjacent pseudo-vector blocks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"

namespace {

constexpr int32_t kLumaLimit = 8;
constexpr int32_t kChromaLimit = 4;
constexpr uint8_t kNotRefreshed = 3;  // refresh-map value of a macroblock the cycle has not reached

}  // namespace

int32_t Filter_Pseudo_MV__Wave_Variable(uint8_t* p, int32_t step, int32_t m0, int32_t f, int32_t limit,
                                        int32_t half) {
  int32_t x[8];
  int32_t sum = 0, lo = 255, hi = 0;
  for (int k = 0; k < 8; ++k) {
    x[k] = p[static_cast<intptr_t>(k) * step];
    sum += x[k];
    lo = std::min(lo, x[k]);
    hi = std::max(hi, x[k]);
  }
  const int32_t w = (sum + 4) >> 3;
  const int32_t t = half ? (f + w) >> 1 : f;
  if (w == m0 || w == t) return 0;
  // No sample may leave 0..255.
  const int32_t cap = std::min({lo, 255 - hi, limit});

  int32_t a;
  bool symmetric;  // both ends bend towards neighbours on the same side of the mean
  int32_t sign;    // +1: the near end rises
  if (w < m0 && w < t) {
    a = std::min({m0 - w, t - w, cap});
    symmetric = true;
    sign = 1;
  } else if (w < m0 && w > t) {
    a = std::min({m0 - w, w - t, cap});
    symmetric = false;
    sign = 1;
  } else if (w > m0 && w < t) {
    a = std::min({w - m0, t - w, cap});
    symmetric = false;
    sign = -1;
  } else {
    a = std::min({w - m0, w - t, cap});
    symmetric = true;
    sign = -1;
  }
  if (a < 2) return 0;

  int32_t d[8];
  if (symmetric) {
    const int32_t K = (207 * a) >> 8, L = (79 * a) >> 8;
    const int32_t pattern[8] = {K, L, -L, -K, -K, -L, L, K};
    std::copy(pattern, pattern + 8, d);
  } else {
    const int32_t I = (243 * a) >> 8, H = (207 * a) >> 8, G = (150 * a) >> 8, F = (79 * a) >> 8;
    const int32_t pattern[8] = {I, H, G, F, -F, -G, -H, -I};
    std::copy(pattern, pattern + 8, d);
  }
  for (int k = 0; k < 8; ++k) p[static_cast<intptr_t>(k) * step] = static_cast<uint8_t>(x[k] + sign * d[k]);
  return a;
}

namespace {

enum class Edge { kFirst, kInterior, kLast };

// Shapes 8 runs of 8 samples: runs start `across` apart, samples within a run
// are `along` apart (columns: across 1, along pitch; lines: the reverse).
// Where the block touches the picture edge the missing neighbour is mirrored
// about a running mean of the runs shaped so far.
void ShapeRuns(uint8_t* block, intptr_t across, int32_t along, Edge edge, int32_t limit, int32_t half) {
  int32_t m = 0;
  for (int k = 0; k < 8; ++k) {
    uint8_t* run = block + k * across;
    int32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += run[static_cast<intptr_t>(i) * along];
    m = (m + sum + 4) >> 3;
    const int32_t before = edge == Edge::kFirst ? 0 : run[-along];
    const int32_t after = edge == Edge::kLast ? 0 : run[static_cast<intptr_t>(8) * along];
    switch (edge) {
      case Edge::kFirst:
        Filter_Pseudo_MV__Wave_Variable(run, along, 2 * m - after, after, limit, half);
        break;
      case Edge::kLast:
        Filter_Pseudo_MV__Wave_Variable(run, along, before, 2 * m - before, limit, half);
        break;
      case Edge::kInterior:
        Filter_Pseudo_MV__Wave_Variable(run, along, before, after, limit, half);
        break;
    }
  }
}

}  // namespace

void Filter_Pseudo_MV__Wave_Y_Top(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, 1, pitch, Edge::kFirst, limit, half);
}
void Filter_Pseudo_MV__Wave_Y_Bot(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, 1, pitch, Edge::kLast, limit, half);
}
void Filter_Pseudo_MV__Wave_Y(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, 1, pitch, Edge::kInterior, limit, half);
}
void Filter_Pseudo_MV__Wave_X_Left(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, pitch, 1, Edge::kFirst, limit, half);
}
void Filter_Pseudo_MV__Wave_X_Right(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, pitch, 1, Edge::kLast, limit, half);
}
void Filter_Pseudo_MV__Wave_X(uint8_t* block, int32_t pitch, int32_t limit, int32_t half) {
  ShapeRuns(block, pitch, 1, Edge::kInterior, limit, half);
}

void Filter_Pseudo_MV__Mix(uint8_t* first, uint8_t* second, int32_t step) {
  for (int k = 0; k < 8; ++k) {
    const intptr_t o = static_cast<intptr_t>(k) * step;
    const uint8_t avg = static_cast<uint8_t>((first[o] + second[o] + 1) >> 1);
    first[o] = avg;
    second[o] = avg;
  }
}

namespace {

// The block grid one plane operation works on. Luma: one block per record.
// Chroma: one 8x8 block per macroblock (4:2:0) or per 16x8 area (4:2:2),
// described by the record of its top-left luma block.
struct PseudoGrid {
  const _CodecInstanceStruct* inst;
  const BlockDescriptor* desc;  // coded flags, one per block of this grid
  int32_t cols, rows;           // blocks of this grid
  int32_t lumaColStep;          // luma block columns per grid column
  int32_t lumaRowStep;          // luma block rows per grid row

  const BlockMotionRecord& LumaRecord(int32_t lbx, int32_t lby) const {
    return inst->MotionRecords[static_cast<intptr_t>(lby) * (inst->Width / 8) + lbx];
  }
  const BlockMotionRecord& Record(int32_t bx, int32_t by) const {
    return LumaRecord(bx * lumaColStep, by * lumaRowStep);
  }
  bool Pseudo(int32_t bx, int32_t by) const { return Record(bx, by).AltRef != 0; }
  uint8_t Map(int32_t bx, int32_t by) const {
    const int32_t mx = (bx * lumaColStep) / 2;
    const int32_t my = (by * lumaRowStep) / 2;
    return inst->RefreshMap[static_cast<intptr_t>(mx) * (inst->Height / 16) + my];
  }
  bool Coded(int32_t bx, int32_t by) const { return desc[static_cast<intptr_t>(by) * cols + bx].Coded != 0; }

  // Pass 1 permissions: a block in a macroblock the cycle has not reached
  // is shaped both ways; otherwise a direction is shaped only when its
  // first side does not face an unreached ordinary block, and not when its
  // far side does.
  void Permissions(int32_t bx, int32_t by, bool* vertical, bool* horizontal) const {
    if (Map(bx, by) == kNotRefreshed) {
      *vertical = *horizontal = true;
      return;
    }
    bool v = by == 0 || Pseudo(bx, by - 1) || Map(bx, by - 1) != kNotRefreshed;
    if (by + 1 < rows && !Pseudo(bx, by + 1) && Map(bx, by + 1) == kNotRefreshed) v = false;
    bool h = bx == 0 || Pseudo(bx - 1, by) || Map(bx - 1, by) != kNotRefreshed;
    if (bx + 1 < cols && !Pseudo(bx + 1, by) && Map(bx + 1, by) == kNotRefreshed) h = false;
    *vertical = v;
    *horizontal = h;
  }
};

// Pass 2 on one seam: the two runs next to the seam are averaged when
// `seam`; then, inside each block that carries no residual, the cascade of
// averages moves three runs away from the seam. `step` goes from one run to
// the next away from the seam, `along` along a run.
void MixSeam(uint8_t* block, intptr_t step, int32_t along, bool seam, bool thisFree, bool otherFree) {
  if (seam) Filter_Pseudo_MV__Mix(block, block - step, along);
  for (int i = 0; i < 3; ++i) {
    if (thisFree) Filter_Pseudo_MV__Mix(block + i * step, block + (i + 1) * step, along);
    if (otherFree) Filter_Pseudo_MV__Mix(block - (1 + i) * step, block - (2 + i) * step, along);
  }
}

bool PseudoFillActive(const _CodecInstanceStruct* inst) { return inst->RefreshMode && inst->Vector8x8Mode; }

}  // namespace

int32_t Filter_Pseudo_MV_CurY(_CodecInstanceStruct* inst, uint8_t* Y, int32_t afterResidual) {
  if (!PseudoFillActive(inst)) return 0;
  const int32_t W = inst->Width;
  const PseudoGrid g{inst, inst->BlockDescY, W / 8, inst->Height / 8, 1, 1};
  auto blockAt = [&](int32_t bx, int32_t by) { return Y + static_cast<intptr_t>(8 * by) * W + 8 * bx; };

  for (int32_t by = 0; by < g.rows; ++by) {
    for (int32_t bx = 0; bx < g.cols; ++bx) {
      if (!g.Pseudo(bx, by)) continue;
      if (afterResidual && g.Coded(bx, by)) continue;
      uint8_t* blk = blockAt(bx, by);
      const uint8_t value = static_cast<uint8_t>(g.Record(bx, by).VecY);
      for (int r = 0; r < 8; ++r) std::memset(blk + static_cast<intptr_t>(r) * W, value, 8);
      bool vertical, horizontal;
      g.Permissions(bx, by, &vertical, &horizontal);
      if (vertical) {
        if (by == 0) {
          Filter_Pseudo_MV__Wave_Y_Top(blk, W, kLumaLimit, 1);
        } else if (by == g.rows - 1) {
          Filter_Pseudo_MV__Wave_Y_Bot(blk, W, kLumaLimit, 0);
        } else {
          Filter_Pseudo_MV__Wave_Y(blk, W, kLumaLimit, 1);
        }
      }
      if (horizontal) {
        if (bx == 0) {
          Filter_Pseudo_MV__Wave_X_Left(blk, W, kLumaLimit, 1);
        } else if (bx == g.cols - 1) {
          Filter_Pseudo_MV__Wave_X_Right(blk, W, kLumaLimit, 0);
        } else {
          Filter_Pseudo_MV__Wave_X(blk, W, kLumaLimit, 1);
        }
      }
    }
  }
  if (!afterResidual) return 0;

  for (int32_t by = 0; by < g.rows; ++by) {
    for (int32_t bx = 0; bx < g.cols; ++bx) {
      if (!g.Pseudo(bx, by)) continue;
      uint8_t* blk = blockAt(bx, by);
      const bool thisFree = !g.Coded(bx, by);
      if (by > 0 && g.Pseudo(bx, by - 1)) {
        const bool aboveFree = !g.Coded(bx, by - 1);
        MixSeam(blk, W, 1, thisFree || aboveFree, thisFree, aboveFree);
      }
      if (bx > 0 && g.Pseudo(bx - 1, by)) {
        const bool leftFree = !g.Coded(bx - 1, by);
        MixSeam(blk, 1, W, thisFree || leftFree, thisFree, leftFree);
      }
    }
  }
  return 0;
}

int32_t Filter_Pseudo_MV_CurUV(_CodecInstanceStruct* inst, uint8_t* plane, int32_t afterResidual,
                               int32_t selector) {
  if (!PseudoFillActive(inst)) return 0;
  // The chroma grid below is that of 4:2:0 and 4:2:2 planes; planes of other
  // layouts are not shaped (a 4:1:1 plane is too small for it).
  if (inst->ChromaFormat != kChroma420 && inst->ChromaFormat != kChroma422) return 0;
  const bool is422 = inst->ChromaFormat == kChroma422;
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t cw = W / 2;
  const BlockDescriptor* desc = selector ? inst->BlockDescU : inst->BlockDescV;
  const PseudoGrid g{inst, desc, W / 16, is422 ? H / 8 : H / 16, 2, is422 ? 1 : 2};
  auto blockAt = [&](int32_t bx, int32_t by) { return plane + static_cast<intptr_t>(8 * by) * cw + 8 * bx; };
  auto fillValue = [&](const BlockMotionRecord& r) { return static_cast<uint8_t>(selector ? r.Vec2X : r.Vec2Y); };

  for (int32_t by = 0; by < g.rows; ++by) {
    const int32_t lumaLine = 8 * g.lumaRowStep * by;
    for (int32_t bx = 0; bx < g.cols; ++bx) {
      if (!g.Pseudo(bx, by)) continue;
      if (afterResidual && g.Coded(bx, by)) continue;
      uint8_t* blk = blockAt(bx, by);
      // Only the first line: the rest keeps the per-block fills of the
      // prediction, or what the residual made of them.
      std::memset(blk, fillValue(g.Record(bx, by)), 8);
      bool vertical, horizontal;
      g.Permissions(bx, by, &vertical, &horizontal);
      if (vertical) {
        if (by == 0) {
          Filter_Pseudo_MV__Wave_Y_Top(blk, cw, kChromaLimit, 1);
        } else if (lumaLine + 16 < H) {
          Filter_Pseudo_MV__Wave_Y(blk, cw, kChromaLimit, 1);
        } else {
          Filter_Pseudo_MV__Wave_Y_Bot(blk, cw, kChromaLimit, 0);
        }
      }
      if (horizontal) {
        // The last column takes the interior rule too: its right neighbour
        // is the sample that follows the line in memory.
        if (bx == 0) {
          Filter_Pseudo_MV__Wave_X_Left(blk, cw, kChromaLimit, 1);
        } else {
          Filter_Pseudo_MV__Wave_X(blk, cw, kChromaLimit, 1);
        }
      }
    }
  }
  if (!afterResidual) return 0;

  for (int32_t by = 0; by < g.rows; ++by) {
    const int32_t lumaRow = g.lumaRowStep * by;
    for (int32_t bx = 0; bx < g.cols; ++bx) {
      if (!g.Pseudo(bx, by)) continue;
      uint8_t* blk = blockAt(bx, by);
      const bool thisFree = !g.Coded(bx, by);
      // Neighbours: the luma block right above (left of) the area's
      // top-left block, with the chroma descriptor of the area above (left).
      if (by > 0 && g.LumaRecord(2 * bx, lumaRow - 1).AltRef) {
        const bool aboveFree = !g.Coded(bx, by - 1);
        MixSeam(blk, cw, 1, thisFree || aboveFree, thisFree, aboveFree);
      }
      if (bx > 0 && g.LumaRecord(2 * bx - 1, lumaRow).AltRef) {
        const bool leftFree = !g.Coded(bx - 1, by);
        MixSeam(blk, 1, cw, true, thisFree, leftFree);
      }
    }
  }
  return 0;
}
