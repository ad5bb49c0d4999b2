#include "Lib/common/prediction_edge.h"

#include <cstdint>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"

namespace {

// Smooths positions lo..hi of one line through a seam at position 0; step is
// the distance between neighbouring positions (1 along a row, the pitch down
// a column). Each output uses the value just written before it and the
// original value after it.
inline void SmoothAcrossSeam(uint8_t* seam, intptr_t step, int lo, int hi) {
  for (int k = lo; k <= hi; ++k) {
    uint8_t* p = seam + k * step;
    p[0] = static_cast<uint8_t>((p[-step] + 2 * p[0] + p[step] + 1) >> 2);
  }
}

}  // namespace

void C_mFilterVertL(uint8_t* seam, int32_t pitch) {
  for (int row = 0; row < 8; ++row) SmoothAcrossSeam(seam + static_cast<intptr_t>(row) * pitch, 1, -4, 3);
}

void C_mFilterVertC(uint8_t* seam, int32_t pitch) {
  for (int row = 0; row < 4; ++row) SmoothAcrossSeam(seam + static_cast<intptr_t>(row) * pitch, 1, -3, 2);
}

void C_mFilterHorC(uint8_t* seam, int32_t pitch) {
  for (int col = 0; col < 4; ++col) SmoothAcrossSeam(seam + col, pitch, -3, 2);
}

void C_mFilterVertC_UV(uint8_t* u, uint8_t* v, int32_t pitch) {
  C_mFilterVertC(u, pitch);
  C_mFilterVertC(v, pitch);
}

void C_mFilterHorC_UV(uint8_t* u, uint8_t* v, int32_t pitch) {
  C_mFilterHorC(u, pitch);
  C_mFilterHorC(v, pitch);
}

// ---- Single-block prediction ----

namespace {

using BlockFetch = GetInter8x8_x_y_fn;  // the 8x8, 8x4 and 4x4 tables share one kernel type

// Whole-pixel part of a biased half-pel component: the half-pel position
// rounds to the right-hand / lower pixel of its pair.
inline int32_t WholeOffset(int32_t v) { return (v >> 1) + (v & 1) - 2048; }

// One fetch through a half-pel kernel table at (x, y) of a plane displaced by
// (vx, vy); the vector always displaces in rows of `rowPitch`, while the
// kernel steps by `srcPitch` (twice that for one field).
void Fetch(const BlockFetch* table, const uint8_t* plane, int32_t rowPitch, int32_t srcPitch, int32_t vx, int32_t vy,
           int32_t x, int32_t y, uint8_t* dst, int32_t dstPitch) {
  const intptr_t row = static_cast<intptr_t>(y) + WholeOffset(vy);
  const intptr_t col = static_cast<intptr_t>(x) + WholeOffset(vx);
  table[3 - (vx & 1) - 2 * (vy & 1)](plane + row * rowPitch + col, dst, srcPitch, dstPitch);
}

// Chroma vector of a luma component: the displacement halved, rounding
// towards minus infinity, with the bias kept.
inline int32_t ChromaComponent(int32_t v) { return (v >> 1) + 2048; }

inline int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

void FillRows(uint8_t* dst, int32_t pitch, int32_t width, int32_t rows, uint8_t value) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* d = dst + static_cast<intptr_t>(r) * pitch;
    for (int c = 0; c < width; ++c) d[c] = value;
  }
}

}  // namespace

int32_t Constr1_OutBlock(_CodecInstanceStruct* inst, int32_t bx, int32_t by, uint8_t* destY, uint8_t* destU,
                         uint8_t* destV, int32_t lumaOffset, int32_t chromaOffset, BlockMotionRecord* rec) {
  const int32_t w = inst->Width;
  const int32_t cw = w >> 1;
  const bool is422 = inst->ChromaFormat == kChroma422;
  const int halves = is422 ? 2 : 1;  // 4x4 chroma blocks per plane and luma block
  const int32_t x = 8 * bx;
  const int32_t y = 8 * by;
  const int32_t cx = 4 * bx;
  const int32_t cy = is422 ? 8 * by : 4 * by;
  uint8_t* const lumaDst = destY + lumaOffset;
  uint8_t* const uDst = destU + chromaOffset;
  uint8_t* const vDst = destV + chromaOffset;
  const intptr_t halfStep = static_cast<intptr_t>(4) * cw;  // destination distance of the lower 4:2:2 half

  const int32_t E = rec->VecX, F = rec->VecY, G = rec->Vec2X, H = rec->Vec2Y;

  // A pseudo-vector block is a flat fill; its values ride in the vector fields.
  if (inst->RefreshMode && inst->Vector8x8Mode && rec->AltRef) {
    FillRows(lumaDst, w, 8, 8, static_cast<uint8_t>(F));
    FillRows(uDst, cw, 4, 4 * halves, static_cast<uint8_t>(G));
    FillRows(vDst, cw, 4, 4 * halves, static_cast<uint8_t>(H));
    return 0;
  }

  int32_t ex = 1, ey = 1;
  if (inst->RefreshMode) {
    ex = FILTER_X_ON(inst, bx, by);
    ey = FILTER_Y_ON(inst, bx, by);
  }
  const bool leftSeams = ex && bx > 0;
  const bool upperSeams = ey && by > 0;
  const BlockMotionRecord* left = leftSeams ? rec - 1 : nullptr;
  const BlockMotionRecord* above = upperSeams ? rec - w / 8 : nullptr;

  if (inst->InterlacedCoding == 1 && rec->FieldVectors && !rec->AltRef) {
    // Field prediction from reference A: even lines with the first vector,
    // odd lines with the second; both displace in frame lines.
    if (!rec->ObmcLuma) {
      Fetch(getBlock8x4, inst->RefY, w, 2 * w, E, F, x, y, lumaDst, 2 * w);
      Fetch(getBlock8x4, inst->RefY, w, 2 * w, G, H, x, y, lumaDst + w, 2 * w);
    }
    if (left && AbsDiff(left->VecX, E) > 1) mFilterVertL(lumaDst, w);
    if (rec->ObmcChroma) return 1;

    // One chroma vector for both fields: the second field's horizontal
    // component, the mean of the two vertical ones.
    const int32_t cvx = ChromaComponent(G);
    const int32_t cvy = ((F + H) >> 2) + 2048;
    for (int half = 0; half < halves; ++half) {
      uint8_t* u = uDst + half * halfStep;
      uint8_t* v = vDst + half * halfStep;
      Fetch(getBlock4x4, inst->RefU, cw, cw, cvx, cvy, cx, cy + 4 * half, u, cw);
      Fetch(getBlock4x4, inst->RefV, cw, cw, cvx, cvy, cx, cy + 4 * half, v, cw);
      if (left && AbsDiff(left->VecX, G) > 2) {
        mFilterVertC(u, cw);
        mFilterVertC(v, cw);
      }
      if (above && AbsDiff(above->VecY, (F + H) >> 1) > 2) {
        mFilterHorC(u, cw);
        mFilterHorC(v, cw);
      }
    }
    return rec->ObmcLuma ? 1 : 0;
  }

  // Frame prediction, chroma first.
  const bool twoRefs = rec->FieldVectors && rec->AltRef;
  const uint8_t* refY = rec->AltRef ? inst->PrevY : inst->RefY;
  const uint8_t* refU = rec->AltRef ? inst->PrevU : inst->RefU;
  const uint8_t* refV = rec->AltRef ? inst->PrevV : inst->RefV;

  if (!rec->ObmcChroma) {
    const int32_t cx1 = ChromaComponent(E), cy1 = ChromaComponent(F);
    for (int half = 0; half < halves; ++half) {
      uint8_t* u = uDst + half * halfStep;
      uint8_t* v = vDst + half * halfStep;
      if (twoRefs) {
        // In 4:2:2 the upper half of a two-reference block is read at chroma
        // row 4 * by, as the whole-frame prediction reads it, so that a
        // prediction built here equals the decoder's.
        const int32_t srcRow = half == 0 ? 4 * by : cy + 4;
        const int32_t cx2 = ChromaComponent(G), cy2 = ChromaComponent(H);
        iCookBlock4x4U_i(inst, u, cx1, cy1, cx2, cy2, cx, srcRow, cw);
        iCookBlock4x4V_i(inst, v, cx1, cy1, cx2, cy2, cx, srcRow, cw);
      } else {
        Fetch(getBlock4x4, refU, cw, cw, cx1, cy1, cx, cy + 4 * half, u, cw);
        Fetch(getBlock4x4, refV, cw, cw, cx1, cy1, cx, cy + 4 * half, v, cw);
      }
      if (left && AbsDiff(left->VecX, E) > 2) {
        mFilterVertC(u, cw);
        mFilterVertC(v, cw);
      }
      if (above && AbsDiff(above->VecY, F) > 2) {
        mFilterHorC(u, cw);
        mFilterHorC(v, cw);
      }
    }
  }

  if (!rec->ObmcLuma) {
    if (twoRefs) {
      iCookBlock8x8_i(inst, lumaDst, E, F, G, H, x, y, w);
    } else {
      Fetch(getBlock8x8, refY, w, w, E, F, x, y, lumaDst, w);
    }
  }
  // The luma seam is smoothed even where the luma waits for overlapped
  // compensation, as the whole-frame prediction does.
  if (left && (AbsDiff(left->VecX, E) > 1 || (twoRefs && AbsDiff(left->Vec2X, G) > 1))) mFilterVertL(lumaDst, w);

  return (rec->ObmcLuma || rec->ObmcChroma) ? 1 : 0;
}
