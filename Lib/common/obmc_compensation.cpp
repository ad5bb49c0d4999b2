// Overlapped block motion compensation: a block's prediction blended from
// five predictions made with its own vector and its four neighbours'. The
// frame prediction leaves the blocks that ask for it; this pass fills them.
// It always predicts from reference A as given to the border padder, with
// the first vectors only.
#include <cstdint>
#include <cstring>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/prediction_internal.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/obmc_kernels.h"

namespace zorl::pred {

// A neighbour outside the picture, or one predicted with two vectors, lends
// the block its own vector.
void ObmcNeighbourVectors(const _CodecInstanceStruct* inst, int32_t bx, int32_t by, int32_t out[10]) {
  const int32_t cols = inst->Width / 8;
  const int32_t rows = inst->Height / 8;
  const BlockMotionRecord* records = inst->MotionRecords;
  const BlockMotionRecord& own = records[static_cast<intptr_t>(by) * cols + bx];
  auto take = [&](int k, bool exists, int32_t nbx, int32_t nby) {
    const BlockMotionRecord* r = &own;
    if (exists) {
      const BlockMotionRecord& n = records[static_cast<intptr_t>(nby) * cols + nbx];
      if (!n.FieldVectors) r = &n;
    }
    out[2 * k] = r->VecX;
    out[2 * k + 1] = r->VecY;
  };
  take(0, false, bx, by);
  take(1, by > 0, bx, by - 1);
  take(2, by + 1 < rows, bx, by + 1);
  take(3, bx > 0, bx - 1, by);
  take(4, bx + 1 < cols, bx + 1, by);
}

}  // namespace zorl::pred

namespace {

void CookBlockOBMC4x4(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* ref, const int32_t vectors[10],
                      int32_t bx, int32_t by) {
  uint8_t* const* p = inst->ObmcBlocks;
  for (int k = 0; k < 5; ++k) iCookBlock4x4U(inst, p[k], ref, vectors[2 * k], vectors[2 * k + 1], bx, by, 4);
  Block4x4_OBMC(out, p[0], p[1], p[2], p[3], p[4]);
}

void Store4x4(uint8_t* dst, int32_t pitch, const uint8_t* block) {
  for (int r = 0; r < 4; ++r) std::memcpy(dst + static_cast<intptr_t>(r) * pitch, block + 4 * r, 4);
}

}  // namespace

void CookBlockOBMC4x4U(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* refU, const int32_t vectors[10],
                       int32_t bx, int32_t by) {
  CookBlockOBMC4x4(inst, out, refU, vectors, bx, by);
}

void CookBlockOBMC4x4V(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* refV, const int32_t vectors[10],
                       int32_t bx, int32_t by) {
  CookBlockOBMC4x4(inst, out, refV, vectors, bx, by);
}

int32_t DecodeOBMCAppr(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V) {
  const int32_t W = inst->Width;
  const int32_t cw = W / 2;
  const int32_t cols = W / 8;
  const int32_t rows = inst->Height / 8;
  for (int32_t by = 0; by < rows; ++by) {
    for (int32_t bx = 0; bx < cols; ++bx) {
      const BlockMotionRecord& rec = inst->MotionRecords[static_cast<intptr_t>(by) * cols + bx];
      if (!rec.ObmcLuma && !rec.ObmcChroma) continue;
      int32_t vectors[10];
      zorl::pred::ObmcNeighbourVectors(inst, bx, by, vectors);
      if (rec.ObmcLuma) {
        CookBlockOBMC(inst, inst->ResultBlocks[0], inst->PredSourceY, vectors, 8 * bx, 8 * by);
        Put8x8Block(Y + static_cast<intptr_t>(8 * by) * W + 8 * bx, inst->ResultBlocks[0], W);
      }
      if (rec.ObmcChroma) {
        int32_t chroma[10];
        zorl::pred::ChromaVectors(vectors, chroma);
        const intptr_t offset = static_cast<intptr_t>(4 * by) * cw + 4 * bx;
        CookBlockOBMC4x4U(inst, inst->ResultBlocks[1], inst->PredSourceU, chroma, 4 * bx, 4 * by);
        Store4x4(U + offset, cw, inst->ResultBlocks[1]);
        CookBlockOBMC4x4V(inst, inst->ResultBlocks[2], inst->PredSourceV, chroma, 4 * bx, 4 * by);
        Store4x4(V + offset, cw, inst->ResultBlocks[2]);
      }
    }
  }
  return 0;
}
