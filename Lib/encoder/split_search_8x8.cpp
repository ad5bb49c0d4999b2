// The 8x8 split: after the frame search each macroblock tries four vectors
// of its own 8x8 blocks, each into the first or the second reference, and
// keeps them only when they pay for the three extra vectors.
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/block_diamond.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"

namespace {

using zorl::search::PredictComponent;

// Above this a block search that ended without reaching T does not trust
// its vector and takes the zero vector with its error.
constexpr int32_t kTrusted8x8Cost = 3200;

// The candidate test of one block as the diamonds drive it.
struct BlockTest {
  _CodecInstanceStruct* inst;
  const uint8_t* src;
  BlockMotionRecord* rec;
  int32_t x, y, T;
  bool Try(int32_t cx, int32_t cy) { return MVTest8x8F(inst, src, rec, x, y, cx, cy, T) != 0; }
  int32_t X() const { return rec->VecX; }
  int32_t Y() const { return rec->VecY; }
  int32_t Cost() const { return rec->BlockCost; }
};

void FallBack8x8(BlockMotionRecord* rec) {
  if (rec->BlockCost >= kTrusted8x8Cost) {
    rec->BlockCost = rec->BlockZeroCost;
    rec->VecX = kZeroVector;
    rec->VecY = kZeroVector;
  }
}

}  // namespace

int32_t MVTest8x8F(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t x, int32_t y,
                   int32_t cx, int32_t cy, int32_t T) {
  const int32_t e = Get8x8PredictionError(inst, inst->SearchRef, src, cx, cy, x, y);
  if (e == kNoCandidate) return 0;
  if (!(static_cast<int64_t>(e) + T < rec->BlockCost)) return 0;
  rec->VecX = static_cast<int16_t>(cx);
  rec->VecY = static_cast<int16_t>(cy);
  rec->BlockCost = e;
  return 1;
}

int32_t Find8x8VectorF(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                       const BlockMotionRecord* outside, int32_t T) {
  const int32_t W = inst->Width;
  const int32_t x = 8 * bx, y = 8 * by;
  uint8_t* src = inst->SearchBlocks[0];
  Get8x8Block(inst->InputY + static_cast<intptr_t>(y) * W + x, src, W);
  rec->BlockCost = kNoCandidate;
  inst->SearchRef = rec->AltRef != 0 ? inst->PrevY : inst->RefY;
  // R frames never search the second reference.
  if (inst->RefreshMode != 0 && rec->AltRef != 0) {
    rec->BlockZeroCost = kNoCandidate;
    return kNoCandidate;
  }
  BlockTest test{inst, src, rec, x, y, T};
  test.Try(kZeroVector, kZeroVector);
  rec->BlockZeroCost = rec->BlockCost;
  if (rec->BlockCost <= T) return rec->BlockCost;
  test.Try(rec->VecX, rec->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;

  const int32_t cols = W / 8;
  const BlockMotionRecord* left = bx > 0 ? rec - 1 : outside;
  const BlockMotionRecord* up = by > 0 ? rec - cols : outside;
  test.Try(PredictComponent(left->VecX, up->VecX), PredictComponent(left->VecY, up->VecY));
  if (rec->BlockCost <= T) return rec->BlockCost;
  test.Try(left->VecX, left->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;
  test.Try(up->VecX, up->VecY);
  if (rec->BlockCost <= T) return rec->BlockCost;

  if (zorl::search::SmallBlockDiamond(test, 64, T)) return rec->BlockCost;
  FallBack8x8(rec);
  return rec->BlockCost;
}

int32_t Find8x8Vector(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                      const BlockMotionRecord* outside, int32_t T) {
  rec->FieldVectors = 0;
  rec->AltRef = 0;
  const int32_t first = Find8x8VectorF(inst, rec, bx, by, outside, T);
  const int16_t vx = rec->VecX, vy = rec->VecY;
  rec->AltRef = 1;
  const int32_t second = Find8x8VectorF(inst, rec, bx, by, outside, 2 * T);
  if (static_cast<int64_t>(second) + 2 * static_cast<int64_t>(T) < first) return rec->BlockCost;
  rec->AltRef = 0;
  rec->VecX = vx;
  rec->VecY = vy;
  rec->BlockCost = first;
  return first;
}

int32_t MVPreciseLoop8x8(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t bx,
                         int32_t by, int32_t level, int32_t T) {
  BlockTest test{inst, src, rec, 8 * bx, 8 * by, T};
  if (zorl::search::LevelBlockDiamond(test, level, T)) return 1;
  FallBack8x8(rec);
  return 1;
}

int32_t MVSearchLoopNew8x8(_CodecInstanceStruct* inst) {
  const int32_t W = inst->Width, H = inst->Height;
  if (H < 8 || W < 16) return 0;
  const int32_t T8 = MotionBiasThreshold(inst, 20.0);
  const int32_t Tsplit = MotionBiasThreshold(inst, 100.0);
  const int32_t cols = W / 8;

  // Stands in for a neighbour beyond the picture edge.
  BlockMotionRecord outside{};
  outside.VecX = kZeroVector;
  outside.VecY = kZeroVector;

  BlockMotionRecord* records = inst->MotionRecords;
  for (int32_t r = 0; r < (H >> 4); ++r) {
    for (int32_t c = 0; c < (W >> 4); ++c) {
      const int32_t bx = 2 * c, by = 2 * r;
      BlockMotionRecord* head = &records[static_cast<intptr_t>(by) * cols + bx];
      const uint8_t savedDual = head->FieldVectors;
      const uint8_t savedAlt = head->AltRef;
      int64_t sum = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = bx + (k & 1), y = by + (k >> 1);
        sum += Find8x8Vector(inst, &records[static_cast<intptr_t>(y) * cols + x], x, y, &outside, T8);
      }
      if (inst->InterlacedCoding != 0 && savedDual == 1) sum -= T8;
      if (sum + Tsplit < head->Cost) {
        head->Cost = static_cast<int32_t>(sum);
        head->Mode = 0;
        head[1].Mode = 0;
        head[cols].Mode = 0;
        head[cols + 1].Mode = 0;
      } else {
        head->FieldVectors = savedDual;
        head->AltRef = savedAlt;
      }
    }
  }
  return 0;
}
