// The frame motion search: macroblock rows split into bands that run in
// parallel, each macroblock decided in raster order inside its band and its
// result spread over its four motion records.
//
// A band never reads a record of another band: its first row sees a fixed
// default neighbour above and at its left edge. So the records depend on
// the band count but never on timing.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/prediction_edge.h"
#include "Lib/encoder/macroblock_vector_decision.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/parallel_team.h"

int32_t MotionSearchThreshold(const _CodecInstanceStruct* inst) {
  const float perFrame = static_cast<float>(static_cast<int64_t>(inst->BitRate) * 1024) / inst->FrameRate;
  const int64_t area = (static_cast<int64_t>(inst->Width) * inst->Height) >> 8;
  const double h = static_cast<double>(perFrame) * 0.3 / static_cast<double>(area);
  const double t = std::floor(static_cast<double>(10 * static_cast<int64_t>(inst->Quantizer)) / h + 0.5);
  if (std::isnan(t)) return 128;
  if (t < 10.0) return 10;
  if (t > 128.0) return 128;
  return static_cast<int32_t>(t);
}

int32_t FieldPairPenalty(int32_t T) { return 4 * T >= 253 ? 256 : 4 * T; }

int32_t MotionSearchBands(int32_t threads, int32_t rows, int32_t bands[9]) {
  const int32_t n = threads <= 0 ? 1 : threads <= 3 ? 2 : threads <= 7 ? 4 : 8;
  for (int32_t k = 0; k <= n; ++k) bands[k] = static_cast<int32_t>(static_cast<int64_t>(k) * rows / n);
  return n;
}

namespace {

using zorl::search::Macroblock;

// Builds the prediction of block (bx, by) with its record, as the coder
// would after the search.
void BuildBlock(_CodecInstanceStruct* inst, int32_t bx, int32_t by) {
  const int32_t W = inst->Width;
  const int32_t S = inst->ChromaFormat == kChroma422 ? 4 * W : (W / 2) * 4;
  BlockMotionRecord* rec = &inst->MotionRecords[static_cast<intptr_t>(by) * (W / 8) + bx];
  Constr1_OutBlock(inst, bx, by, inst->CurY, inst->CurU, inst->CurV, by * 8 * W + bx * 8, by * S + bx * 4, rec);
}

void CompleteMacroblock(BlockMotionRecord* head, int32_t blocksPerRow) {
  head->VecX = head->Vec16X;
  head->VecY = head->Vec16Y;
  if (head->FieldVectors == 0 && head->AltRef == 0) {
    head->Vec2X = head->Vec16X;
    head->Vec2Y = head->Vec16Y;
  }
  BlockMotionRecord* others[3] = {head + 1, head + blocksPerRow, head + blocksPerRow + 1};
  for (BlockMotionRecord* o : others) {
    o->VecX = head->VecX;
    o->VecY = head->VecY;
    o->FieldVectors = head->FieldVectors;
    o->Vec2X = head->Vec2X;
    o->Vec2Y = head->Vec2Y;
    o->AltRef = head->AltRef;
    o->Mode = 0;
  }
}

}  // namespace

int32_t MVSearchLoopFast16x16_half(_CodecInstanceStruct* inst, int32_t firstRow, int32_t endRow) {
  if (firstRow >= endRow) return 0;
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t mbCols = W >> 4;
  const int32_t blocksPerRow = W / 8;
  const bool build = inst->PredictionBuilt != 0;
  const int32_t T = MotionSearchThreshold(inst);

  // Stands in for a neighbour outside the band; never written.
  BlockMotionRecord outside{};
  outside.Vec16X = kZeroVector;
  outside.Vec16Y = kZeroVector;
  outside.Vec2X = kZeroVector;
  outside.Vec2Y = kZeroVector + 2;
  outside.Mode = 1;
  outside.FieldVectors = 1;

  alignas(16) uint8_t block[256];
  alignas(16) uint8_t fieldBlock[128];
  alignas(16) uint8_t second[256];
  alignas(16) uint8_t predictions[512];

  Macroblock mb{};
  mb.inst = inst;
  mb.P0 = inst->RefY;
  mb.P1 = inst->PrevY;
  mb.source = inst->InputY;
  mb.W = W;
  mb.H = H;
  mb.T = T;
  mb.fieldPenalty = FieldPairPenalty(T);
  mb.block = block;
  mb.fieldBlock = fieldBlock;
  mb.second = second;
  mb.predictions = predictions;

  for (int32_t r = firstRow; r < endRow; ++r) {
    const bool bandFirstRow = r == firstRow;
    for (int32_t c = 0; c < mbCols; ++c) {
      const int32_t x = 16 * c, y = 16 * r;
      BlockMotionRecord* head = &inst->MotionRecords[static_cast<intptr_t>(2 * r) * blocksPerRow + 2 * c];
      // 1. Set-up of the four records.
      for (BlockMotionRecord* o : {head + 1, head + blocksPerRow, head + blocksPerRow + 1}) {
        o->FieldVectors = 0;
        o->ObmcLuma = 0;
        o->ObmcChroma = 0;
      }
      head->Mode = 1;
      head->FieldVectors = 0;
      head->ObmcLuma = 0;
      head->ObmcChroma = 0;
      head->AltRef = 0;
      head->Cost = kNoCandidate;
      head->Vec16X = -1;
      head->Vec16Y = -1;

      // 2. Neighbours.
      const BlockMotionRecord* left;
      const BlockMotionRecord* up;
      if (!bandFirstRow) {
        up = head - 2 * blocksPerRow;
        left = c > 0 ? head - 2 : up;
      } else {
        left = c > 0 ? head - 2 : &outside;
        up = left;
      }

      if (inst->SearchMode < -1) {
        // 3. No search.
        head->Cost = head->ZeroCost;
        head->Vec16X = kZeroVector;
        head->Vec16Y = kZeroVector;
        head->FieldVectors = 0;
        head->AltRef = 0;
      } else {
        // 4. The decision on the macroblock copied to a contiguous block.
        Get16x16Block(inst->InputY + static_cast<intptr_t>(y) * W + x, block, W);
        mb.x = x;
        mb.y = y;
        mb.bandFirstRow = bandFirstRow;
        mb.head = head;
        mb.left = left;
        mb.up = up;
        zorl::search::DecideMacroblockVector(mb);
        // 5. Nothing acceptable: the zero vector.
        if (head->Cost >= kNoCandidate) {
          head->Cost = head->ZeroCost;
          head->Vec16X = kZeroVector;
          head->Vec16Y = kZeroVector;
          head->AltRef = 0;
          head->FieldVectors = 0;
        }
      }
      // 6. Completion.
      CompleteMacroblock(head, blocksPerRow);
      // 7. The upper blocks' prediction at once.
      if (build) {
        BuildBlock(inst, 2 * c, 2 * r);
        BuildBlock(inst, 2 * c + 1, 2 * r);
      }
    }
    if (build) {
      for (int32_t c = 0; c < mbCols; ++c) {
        BuildBlock(inst, 2 * c, 2 * r + 1);
        BuildBlock(inst, 2 * c + 1, 2 * r + 1);
      }
    }
  }
  return 0;
}

int32_t MVSearchLoopFast16x16(_CodecInstanceStruct* inst) {
  const int32_t rows = inst->Height >> 4;
  int32_t bands[9];
  const int32_t n = MotionSearchBands(inst->Threads, rows, bands);
  if (n == 1) {
    MVSearchLoopFast16x16_half(inst, 0, rows);
  } else {
#pragma omp parallel for schedule(static) num_threads(EncoderTeam(inst->Threads))
    for (int32_t i = 0; i < n; ++i) {
      // Four bands run in reverse order of iterations.
      const int32_t k = n == 4 ? 3 - i : i;
      MVSearchLoopFast16x16_half(inst, bands[k], bands[k + 1]);
    }
  }
  return (inst->Width >> 4) * (inst->Height >> 4);
}
