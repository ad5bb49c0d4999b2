// Older prediction builders: the whole-frame prediction split by plane group
// or by block, with the rules of the whole-frame builder. Nothing in the
// codec's own frame paths calls them.
#include <cstdint>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/prediction_internal.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"

using zorl::pred::BlockTarget;
using zorl::pred::BuildBlock;
using zorl::pred::kChromaLeft;
using zorl::pred::kLumaLeft;

namespace {

const BlockMotionRecord& RecordAt(const _CodecInstanceStruct* inst, int32_t bx, int32_t by) {
  return inst->MotionRecords[static_cast<intptr_t>(by) * (inst->Width / 8) + bx];
}

// Work blocks of the two-reference average that the overlapped-block pass
// leaves unused (it takes the first five).
constexpr int kInterBlockA = 5;
constexpr int kInterBlockB = 6;

}  // namespace

int32_t ConstrApprLumaOnly(_CodecInstanceStruct* inst, uint8_t* Y) {
  const int32_t W = inst->Width;
  for (int32_t by = 0; by < inst->Height / 8; ++by) {
    for (int32_t bx = 0; bx < W / 8; ++bx) {
      BlockTarget t;
      t.y = Y + static_cast<intptr_t>(8 * by) * W + 8 * bx;
      t.yPitch = W;
      BuildBlock(inst, bx, by, RecordAt(inst, bx, by), t);
    }
  }
  return 0;
}

int32_t ConstrApprChromaOnly(_CodecInstanceStruct* inst, uint8_t* /*unused*/, uint8_t* U, uint8_t* V) {
  const int32_t W = inst->Width;
  const int32_t cw = W / 2;
  // Blocks are laid out as in 4:2:0 whatever the chroma code; only the step
  // from one block row to the next follows the code: the row's width plus
  // three lines of that code's chroma width.
  int32_t codeWidth;
  switch (inst->ChromaFormat) {
    case kChroma420:
    case kChroma422:
      codeWidth = W / 2;
      break;
    case kChroma411:
      codeWidth = W / 4;
      break;
    case kChroma444:
      codeWidth = W;
      break;
    default:
      return 0;
  }
  const intptr_t rowStep = static_cast<intptr_t>(cw) + 3 * static_cast<intptr_t>(codeWidth);
  for (int32_t by = 0; by < inst->Height / 8; ++by) {
    const intptr_t rowBase = by * rowStep;
    for (int32_t bx = 0; bx < W / 8; ++bx) {
      BlockTarget t;
      t.u = U + rowBase + 4 * bx;
      t.v = V + rowBase + 4 * bx;
      t.cPitch = cw;
      BuildBlock(inst, bx, by, RecordAt(inst, bx, by), t);
    }
  }
  return 0;
}

int32_t Constr_OutBlockLuma(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dst, int32_t offset,
                            const BlockMotionRecord* rec, int32_t dstPitch) {
  BlockTarget t;
  t.y = dst + offset;
  t.yPitch = dstPitch;
  return (BuildBlock(inst, col, row, *rec, t) & kLumaLeft) ? 1 : 0;
}

int32_t Constr_OutBlockChroma420(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstU, uint8_t* dstV,
                                 int32_t chromaOffset, const BlockMotionRecord* rec, int32_t lumaPitch) {
  BlockTarget t;
  t.u = dstU + chromaOffset;
  t.v = dstV + chromaOffset;
  t.cPitch = lumaPitch / 2;
  return (BuildBlock(inst, col, row, *rec, t) & kChromaLeft) ? 1 : 0;
}

namespace {

int32_t OutBlock(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                 int32_t lumaOffset, int32_t chromaOffset, const BlockMotionRecord* rec, bool chroma422) {
  BlockTarget t;
  t.y = dstY + lumaOffset;
  t.yPitch = inst->Width;
  t.u = dstU + chromaOffset;
  t.v = dstV + chromaOffset;
  t.cPitch = inst->Width / 2;
  t.chroma422 = chroma422;
  return BuildBlock(inst, col, row, *rec, t) != 0 ? 1 : 0;
}

}  // namespace

int32_t Constr_OutBlock(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstY, uint8_t* dstU,
                        uint8_t* dstV, int32_t lumaOffset, int32_t chromaOffset, const BlockMotionRecord* rec) {
  return OutBlock(inst, col, row, dstY, dstU, dstV, lumaOffset, chromaOffset, rec, false);
}

int32_t Constr_OutBlock422(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstY, uint8_t* dstU,
                           uint8_t* dstV, int32_t lumaOffset, int32_t chromaOffset, const BlockMotionRecord* rec) {
  return OutBlock(inst, col, row, dstY, dstU, dstV, lumaOffset, chromaOffset, rec, true);
}

void CookBlock8x8inter(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* refA, const uint8_t* refB, int32_t x1,
                       int32_t y1, int32_t x2, int32_t y2, int32_t bx, int32_t by, int32_t /*unused*/,
                       int32_t dstPitch) {
  uint8_t* const first = inst->ObmcBlocks[kInterBlockA];
  uint8_t* const second = inst->ObmcBlocks[kInterBlockB];
  iCookBlock8x8(inst, first, refA, x1, y1, bx, by, 8);
  iCookBlock8x8(inst, second, refB, x2, y2, bx, by, 8);
  Block8x8Inter(dst, first, second, dstPitch);
}
