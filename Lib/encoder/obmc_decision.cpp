/*
 * Chooses, block by block, between the prediction already in the planes and an overlapped blend
 * made with the neighbours' vectors. Both passes work alike: copy source and prediction into the
 * instance's small work blocks, measure, build the blend, measure again, then write the blend back
 * and flag the record if the gain is large enough. They share the compare blocks, so they must not
 * run at the same time on one instance.
 */
#include "Lib/encoder/obmc_decision.h"

#include <cstdint>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/obmc_kernels.h"
#include "Lib/common/prediction_internal.h"

using zorl::pred::ChromaVectors;
using zorl::pred::ObmcNeighbourVectors;


int32_t EncodeLumaAppr(_CodecInstanceStruct* inst, const uint8_t* srcY, uint8_t* predY) {
  const int32_t W = inst->Width;
  // Without a whole block row the function leaves before it clears any record's flag.
  if (inst->Height < 8) return 0;
  const int32_t cols = W / 8;
  const int32_t rows = inst->Height / 8;
  uint8_t* const source = inst->CompareBlocks[0];
  uint8_t* const prediction = inst->CompareBlocks[1];
  uint8_t* const blend = inst->ResultBlocks[0];
  int32_t count = 0;
  for (int32_t bx = 0; bx < cols; ++bx) {
    for (int32_t by = 0; by < rows; ++by) {
      BlockMotionRecord& rec = inst->MotionRecords[static_cast<intptr_t>(by) * cols + bx];
      // Cleared ahead of the skips below, so a block passed over now does not keep a flag from an
      // earlier run.
      rec.ObmcLuma = 0;
      const intptr_t offset = static_cast<intptr_t>(8 * by) * W + 8 * bx;
      Get8x8Block(srcY + offset, source, W);
      Get8x8Block(predY + offset, prediction, W);
      const int32_t e0 = Get8x8in8x8Error(source, prediction);
      // The gain must exceed 64, which a block with an error of 64 or less cannot reach, so its
      // blend is not built.
      if (e0 <= 64 || rec.FieldVectors) continue;
      int32_t vectors[10];
      zorl::pred::ObmcNeighbourVectors(inst, bx, by, vectors);
      CookBlockOBMC(inst, blend, inst->PredSourceY, vectors, 8 * bx, 8 * by);
      const int32_t e1 = Get8x8in8x8Error(source, blend);
      // With e0 = 200, a blend at 136 gains 64 and is dropped, while one at 135 gains 65 and is
      // taken.
      if (e0 - e1 > 64) {
        Put8x8Block(predY + offset, blend, W);
        rec.ObmcLuma = 1;
        ++count;
      }
    }
  }
  return count;
}

int32_t EncodeChromaAppr(_CodecInstanceStruct* inst, const uint8_t* srcU, const uint8_t* srcV, uint8_t* predU,
                         uint8_t* predV) {
  const int32_t W = inst->Width;
  if (inst->Height < 8) return 0;
  const int32_t cw = W / 2;
  const int32_t cols = W / 8;
  const int32_t rows = inst->Height / 8;
  // 4x4 blocks: source U and V in one compare block, predictions in the other.
  uint8_t* const sourceU = inst->CompareBlocks[0];
  uint8_t* const sourceV = inst->CompareBlocks[0] + 16;
  uint8_t* const predictionU = inst->CompareBlocks[1];
  uint8_t* const predictionV = inst->CompareBlocks[1] + 16;
  uint8_t* const blendU = inst->ResultBlocks[1];
  uint8_t* const blendV = inst->ResultBlocks[2];
  int32_t count = 0;
  for (int32_t by = 0; by < rows; ++by) {
    for (int32_t bx = 0; bx < cols; ++bx) {
      BlockMotionRecord& rec = inst->MotionRecords[static_cast<intptr_t>(by) * cols + bx];
      rec.ObmcChroma = 0;
      if (rec.FieldVectors) continue;
      // The record is that of the 8x8 luma block: with W = 16, block (1, 1) uses record 3 and its
      // chroma starts at 4 * 8 + 4 = 36.
      const intptr_t offset = static_cast<intptr_t>(4 * by) * cw + 4 * bx;
      Get4x4Block(sourceU, srcU + offset, cw);
      Get4x4Block(predictionU, predU + offset, cw);
      Get4x4Block(sourceV, srcV + offset, cw);
      Get4x4Block(predictionV, predV + offset, cw);
      const int32_t before = Get4x4in4x4Error(sourceU, predictionU) + Get4x4in4x4Error(sourceV, predictionV);
      if (before <= 20) continue;
      int32_t vectors[10], chroma[10];
      zorl::pred::ObmcNeighbourVectors(inst, bx, by, vectors);
      ChromaVectors(vectors, chroma);
      CookBlockOBMC4x4U(inst, blendU, inst->PredSourceU, chroma, 4 * bx, 4 * by);
      CookBlockOBMC4x4V(inst, blendV, inst->PredSourceV, chroma, 4 * bx, 4 * by);
      const int32_t after = Get4x4in4x4Error(blendU, sourceU) + Get4x4in4x4Error(blendV, sourceV);
      // U and V are judged and replaced together, so one may get worse if the other gains more: 30
      // + 10 before and 5 + 13 after is a gain of 22, and both are blended.
      if (before - after > 20) {
        // The block comes first and the plane second here, the reverse of Put8x8Block.
        Put4x4Block(blendU, predU + offset, cw);
        Put4x4Block(blendV, predV + offset, cw);
        rec.ObmcChroma = 1;
        ++count;
      }
    }
  }
  return count;
}

