// Whole-frame motion-compensated prediction and its per-block operations.
#include "Lib/common/frame_prediction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Lib/common/reference_borders.h"
#include "Lib/common/prediction_internal.h"
#include "Lib/common/prefetch_lines.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"

using zorl::pred::AbsDiff;
using zorl::pred::BlockTarget;
using zorl::pred::ChromaComponent;
using zorl::pred::FetchBlock;
using zorl::pred::kChromaLeft;
using zorl::pred::kLumaLeft;

// ---- Neutral blocks ----

namespace {

alignas(16) uint8_t tpnY8x8[64];
alignas(16) uint8_t tpnU8x8[64];
alignas(16) uint8_t tpnV8x8[64];
std::once_flag g_neutralOnce;

}  // namespace

const uint8_t* pnY8x8 = tpnY8x8;
const uint8_t* pnU8x8 = tpnU8x8;
const uint8_t* pnV8x8 = tpnV8x8;

// Filled once: instances predicting on several threads never write shared
// bytes.
void C_ConstrApprNewPreset() {
  std::call_once(g_neutralOnce, [] {
    std::memset(tpnY8x8, 0, sizeof tpnY8x8);
    std::memset(tpnU8x8, 128, sizeof tpnU8x8);
    std::memset(tpnV8x8, 128, sizeof tpnV8x8);
  });
}

// ---- Per-block operations ----

void iCookBlock8x8(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                   int32_t bx, int32_t by, int32_t dstPitch) {
  FetchBlock(getBlock8x8, ref, inst->Width, inst->Width, x, y, bx, by, dst, dstPitch);
}

void iCookBlock4x4U(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                    int32_t bx, int32_t by, int32_t dstPitch) {
  const int32_t cw = inst->Width >> 1;
  FetchBlock(getBlock4x4, ref, cw, cw, x, y, bx, by, dst, dstPitch);
}

void iCookBlock4x4V(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                    int32_t bx, int32_t by, int32_t dstPitch) {
  iCookBlock4x4U(inst, dst, ref, x, y, bx, by, dstPitch);
}

// The vector displaces in plane lines, the kernel steps two of them, so the
// half-pel line above is the one above in the same field.
void iCookBlock8x4(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                   int32_t bx, int32_t by, int32_t dstPitch) {
  const int32_t w = inst->Width;
  FetchBlock(getBlock8x4, ref, w, 2 * w, x, y, bx, by, dst, 2 * dstPitch);
}

void iCookBlock8x8_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     int32_t bx, int32_t by, int32_t dstPitch) {
  alignas(16) uint8_t first[64];
  alignas(16) uint8_t second[64];
  iCookBlock8x8(inst, first, inst->RefY, x1, y1, bx, by, 8);
  iCookBlock8x8(inst, second, inst->PrevY, x2, y2, bx, by, 8);
  Block8x8Inter(dst, first, second, dstPitch);
}

namespace {

// Reference A straight into the destination, then averaged in place with
// reference B.
void CookTwoRef4x4(const _CodecInstanceStruct* inst, const uint8_t* planeA, const uint8_t* planeB, uint8_t* dst,
                   int32_t cx1, int32_t cy1, int32_t cx2, int32_t cy2, int32_t bx, int32_t by, int32_t dstPitch) {
  uint8_t second[16];
  iCookBlock4x4U(inst, dst, planeA, cx1, cy1, bx, by, dstPitch);
  iCookBlock4x4U(inst, second, planeB, cx2, cy2, bx, by, 4);
  for (int r = 0; r < 4; ++r) {
    uint8_t* d = dst + static_cast<intptr_t>(r) * dstPitch;
    for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>((d[c] + second[4 * r + c] + 1) >> 1);
  }
}

// Whether the macroblocks holding blocks (bxA, byA) and (bxB, byB) are in
// the same refresh state. The map is stored column by column.
bool SameRefreshState(const _CodecInstanceStruct* inst, int32_t bxA, int32_t byA, int32_t bxB, int32_t byB) {
  const int32_t mbRows = inst->Height / 16;
  const uint8_t a = inst->RefreshMap[(bxA / 2) * mbRows + byA / 2];
  const uint8_t b = inst->RefreshMap[(bxB / 2) * mbRows + byB / 2];
  if (inst->Vector8x8Mode) return (a == 3) == (b == 3);
  return (a != 0) == (b != 0);
}

void FillRows(uint8_t* dst, int32_t pitch, int32_t width, int32_t rows, uint8_t value) {
  for (int r = 0; r < rows; ++r) std::memset(dst + static_cast<intptr_t>(r) * pitch, value, width);
}

}  // namespace

void iCookBlock4x4U_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t cx1, int32_t cy1, int32_t cx2,
                      int32_t cy2, int32_t bx, int32_t by, int32_t dstPitch) {
  CookTwoRef4x4(inst, inst->RefU, inst->PrevU, dst, cx1, cy1, cx2, cy2, bx, by, dstPitch);
}

void iCookBlock4x4V_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t cx1, int32_t cy1, int32_t cx2,
                      int32_t cy2, int32_t bx, int32_t by, int32_t dstPitch) {
  CookTwoRef4x4(inst, inst->RefV, inst->PrevV, dst, cx1, cy1, cx2, cy2, bx, by, dstPitch);
}

int32_t FILTER_X_ON(const _CodecInstanceStruct* inst, int32_t col, int32_t row) {
  if (col == 0) return 0;
  if (inst->Vector8x8Mode && inst->MotionRecords[row * (inst->Width / 8) + col - 1].AltRef) return 0;
  return SameRefreshState(inst, col, row, col - 1, row) ? 1 : 0;
}

int32_t FILTER_Y_ON(const _CodecInstanceStruct* inst, int32_t col, int32_t row) {
  if (row == 0) return 0;
  if (inst->Vector8x8Mode && inst->MotionRecords[(row - 1) * (inst->Width / 8) + col].AltRef) return 0;
  return SameRefreshState(inst, col, row, col, row - 1) ? 1 : 0;
}

// ---- One block ----

namespace {

// BuildBlock's work, inlined into the whole-frame row loop, where it runs
// for every block and the target's layout is the same for the whole row.
[[gnu::always_inline]] inline int BuildOneBlock(const _CodecInstanceStruct* inst, int32_t bx, int32_t by,
                                                const BlockMotionRecord& rec, const BlockTarget& t) {
  const int32_t blocksPerRow = inst->Width / 8;
  const int halves = t.chroma422 ? 2 : 1;
  const int32_t E = rec.VecX, F = rec.VecY, G = rec.Vec2X, H = rec.Vec2Y;

  if (inst->RefreshMode && inst->Vector8x8Mode && rec.AltRef) {
    // A pseudo-vector block: flat values that ride in the vector fields.
    if (t.y) FillRows(t.y, t.yPitch, 8, 8, static_cast<uint8_t>(F));
    if (t.u) {
      FillRows(t.u, t.cPitch, 4, 4 * halves, static_cast<uint8_t>(G));
      FillRows(t.v, t.cPitch, 4, 4 * halves, static_cast<uint8_t>(H));
    }
    return 0;
  }

  int32_t leftOn = 1, upOn = 1;
  if (inst->RefreshMode) {
    leftOn = FILTER_X_ON(inst, bx, by);
    upOn = FILTER_Y_ON(inst, bx, by);
  }
  const BlockMotionRecord* left =
      leftOn && bx > 0 ? &inst->MotionRecords[static_cast<intptr_t>(by) * blocksPerRow + bx - 1] : nullptr;
  const BlockMotionRecord* up =
      upOn && by > 0 ? &inst->MotionRecords[static_cast<intptr_t>(by - 1) * blocksPerRow + bx] : nullptr;

  const int32_t x = 8 * bx, y = 8 * by;
  const int32_t cx = 4 * bx;
  const int32_t cy = t.chroma422 ? 8 * by : 4 * by;
  const intptr_t halfStep = static_cast<intptr_t>(4) * t.cPitch;
  int left_for_obmc = 0;

  if (inst->InterlacedCoding == 1 && rec.FieldVectors && !rec.AltRef) {
    // Field prediction from reference A, luma first: even lines with the
    // first vector, odd lines with the second, both from the block's own
    // position (the second vector alone decides the odd lines' source).
    if (t.y) {
      if (rec.ObmcLuma) {
        left_for_obmc |= kLumaLeft;
      } else {
        iCookBlock8x4(inst, t.y, inst->RefY, E, F, x, y, t.yPitch);
        iCookBlock8x4(inst, t.y + t.yPitch, inst->RefY, G, H, x, y, t.yPitch);
      }
      if (left && AbsDiff(left->VecX, E) > 1) mFilterVertL(t.y, t.yPitch);
    }
    if (t.u) {
      if (rec.ObmcChroma) {
        left_for_obmc |= kChromaLeft;
      } else {
        // One vector for both fields: the second vector's horizontal
        // component, the mean of the two vertical ones.
        const int32_t ccx = ChromaComponent(G);
        const int32_t ccy = ((F + H) >> 2) + 2048;
        const int32_t meanY = (F + H) >> 1;
        for (int half = 0; half < halves; ++half) {
          uint8_t* u = t.u + half * halfStep;
          uint8_t* v = t.v + half * halfStep;
          iCookBlock4x4U(inst, u, inst->RefU, ccx, ccy, cx, cy + 4 * half, t.cPitch);
          iCookBlock4x4V(inst, v, inst->RefV, ccx, ccy, cx, cy + 4 * half, t.cPitch);
          if (left && AbsDiff(left->VecX, G) > 2) seamVertC_UV(u, v, t.cPitch);
          if (up && AbsDiff(up->VecY, meanY) > 2) seamHorC_UV(u, v, t.cPitch);
        }
      }
    }
    return left_for_obmc;
  }

  // Frame prediction, chroma first.
  const bool twoRefs = rec.FieldVectors && rec.AltRef;
  const uint8_t* refY = rec.AltRef ? inst->PrevY : inst->RefY;
  const uint8_t* refU = rec.AltRef ? inst->PrevU : inst->RefU;
  const uint8_t* refV = rec.AltRef ? inst->PrevV : inst->RefV;

  if (t.u) {
    if (rec.ObmcChroma) {
      left_for_obmc |= kChromaLeft;
    } else {
      const int32_t cx1 = ChromaComponent(E), cy1 = ChromaComponent(F);
      const int32_t cx2 = ChromaComponent(G), cy2 = ChromaComponent(H);
      for (int half = 0; half < halves; ++half) {
        uint8_t* u = t.u + half * halfStep;
        uint8_t* v = t.v + half * halfStep;
        if (twoRefs) {
          // The format reads the upper 4:2:2 half of a two-reference block
          // from chroma row 4 * by (the 4:2:0 row), the lower from 8 * by + 4.
          const int32_t srcRow = half == 0 ? 4 * by : cy + 4;
          iCookBlock4x4U_i(inst, u, cx1, cy1, cx2, cy2, cx, srcRow, t.cPitch);
          iCookBlock4x4V_i(inst, v, cx1, cy1, cx2, cy2, cx, srcRow, t.cPitch);
        } else {
          // U and V share the vector: one kernel and one offset for both.
          const int32_t cw = inst->Width >> 1;
          const intptr_t row = static_cast<intptr_t>(cy + 4 * half) + zorl::pred::WholeOffset(cy1);
          const intptr_t at = row * cw + cx + zorl::pred::WholeOffset(cx1);
          getChromaPair4x4[zorl::pred::TableEntry(cx1, cy1)](refU + at, refV + at, u, v, cw, t.cPitch);
        }
        if (left && AbsDiff(left->VecX, E) > 2) seamVertC_UV(u, v, t.cPitch);
        if (up && AbsDiff(up->VecY, F) > 2) seamHorC_UV(u, v, t.cPitch);
      }
    }
  }

  if (t.y) {
    if (rec.ObmcLuma) {
      left_for_obmc |= kLumaLeft;
    } else if (twoRefs) {
      iCookBlock8x8_i(inst, t.y, E, F, G, H, x, y, t.yPitch);
    } else {
      FetchBlock(getBlock8x8, refY, inst->Width, inst->Width, E, F, x, y, t.y, t.yPitch);
    }
    // The seam is smoothed even where the luma waits for the
    // overlapped-block pass.
    if (left && (AbsDiff(left->VecX, E) > 1 || (twoRefs && AbsDiff(left->Vec2X, G) > 1))) {
      mFilterVertL(t.y, t.yPitch);
    }
  }
  return left_for_obmc;
}

// What the row walk reads of the instance for every block, read once per
// row: every kernel writes picture bytes through a byte pointer, after which
// the compiler would read each field of the instance again.
struct RowWalk {
  const BlockMotionRecord* records;
  const uint8_t* refreshMap;
  const uint8_t* refY[2];  // reference A, reference B
  const uint8_t* refU[2];
  const uint8_t* refV[2];
  int32_t W, cw, blocksPerRow, mbRows;
  bool refresh, vector8x8;
};

[[gnu::always_inline]] inline RowWalk RowWalkOf(const _CodecInstanceStruct* inst) {
  RowWalk w;
  w.records = inst->MotionRecords;
  w.refreshMap = inst->RefreshMap;
  w.refY[0] = inst->RefY;
  w.refY[1] = inst->PrevY;
  w.refU[0] = inst->RefU;
  w.refU[1] = inst->PrevU;
  w.refV[0] = inst->RefV;
  w.refV[1] = inst->PrevV;
  w.W = inst->Width;
  w.cw = inst->Width >> 1;
  w.blocksPerRow = inst->Width / 8;
  w.mbRows = inst->Height / 16;
  w.refresh = inst->RefreshMode != 0;
  w.vector8x8 = inst->Vector8x8Mode != 0;
  return w;
}

// FILTER_X_ON and FILTER_Y_ON for a neighbour that is there (bx > 0, by > 0
// respectively), from the walk's copy of the fields.
[[gnu::always_inline]] inline bool SeamOnWith(const RowWalk& w, const BlockMotionRecord& other, int32_t bx,
                                              int32_t by, int32_t obx, int32_t oby) {
  if (!w.refresh) return true;
  if (w.vector8x8 && other.AltRef) return false;
  const uint8_t a = w.refreshMap[(bx / 2) * w.mbRows + by / 2];
  const uint8_t b = w.refreshMap[(obx / 2) * w.mbRows + oby / 2];
  if (w.vector8x8) return (a == 3) == (b == 3);
  return (a != 0) == (b != 0);
}

// BuildOneBlock's work for a block of a macroblock fetched whole (a
// whole-frame block, one vector, one reference): only its seams are left,
// in the same order. The blocks of the macroblock share the vector, so a
// seam between two of them never passes its threshold: only the left seam
// of the macroblock's left column and the upper seam of its upper row are
// looked at, and the lower right block has nothing to do. The vectors are
// compared first: most neighbours move alike, and then the refresh state
// is never asked.
[[gnu::always_inline]] inline void SmoothFetchedBlock(const RowWalk& w, int32_t bx, int32_t by,
                                                      const BlockMotionRecord& rec, const BlockTarget& t) {
  const bool leftOutside = (bx & 1) == 0 && bx > 0;
  const bool upOutside = (by & 1) == 0 && by > 0;
  if (!leftOutside && !upOutside) return;
  const int32_t E = rec.VecX, F = rec.VecY;
  const int32_t leftDiff = leftOutside ? AbsDiff((&rec)[-1].VecX, E) : 0;
  const int32_t upDiff = upOutside ? AbsDiff((&rec)[-w.blocksPerRow].VecY, F) : 0;
  const bool leftOn = leftDiff > 1 && SeamOnWith(w, (&rec)[-1], bx, by, bx - 1, by);
  const bool vertC = leftOn && leftDiff > 2;
  const bool horC = upDiff > 2 && SeamOnWith(w, (&rec)[-w.blocksPerRow], bx, by, bx, by - 1);
  if (vertC || horC) {
    const intptr_t halfStep = static_cast<intptr_t>(4) * t.cPitch;
    for (int half = 0; half < (t.chroma422 ? 2 : 1); ++half) {
      uint8_t* u = t.u + half * halfStep;
      uint8_t* v = t.v + half * halfStep;
      if (vertC) seamVertC_UV(u, v, t.cPitch);
      if (horC) seamHorC_UV(u, v, t.cPitch);
    }
  }
  if (leftOn) mFilterVertL(t.y, t.yPitch);
}

}  // namespace

namespace zorl::pred {

int BuildBlock(const _CodecInstanceStruct* inst, int32_t bx, int32_t by, const BlockMotionRecord& rec,
               const BlockTarget& t) {
  return BuildOneBlock(inst, bx, by, rec, t);
}

}  // namespace zorl::pred

// ---- Whole frame ----

namespace {

// A block predicted from one reference with one vector, whole: no fill, no
// field halves, no second reference, nothing left to the overlapped pass.
[[gnu::always_inline]] inline bool WholeFrameBlock(const RowWalk& w, const BlockMotionRecord& r) {
  if (w.refresh && w.vector8x8 && r.AltRef) return false;
  return !r.FieldVectors && !r.ObmcLuma && !r.ObmcChroma;
}

bool SameFetch(const BlockMotionRecord& a, const BlockMotionRecord& b) {
  return a.VecX == b.VecX && a.VecY == b.VecY && a.AltRef == b.AltRef;
}

// Whether the macroblock whose top-left block is (bx, by) is predicted by
// one fetch per plane: its four blocks are whole-frame blocks with one
// vector and one reference.
[[gnu::always_inline]] inline bool OneFetchMacroblock(const RowWalk& w, int32_t bx, int32_t by) {
  const BlockMotionRecord* r = &w.records[static_cast<intptr_t>(by) * w.blocksPerRow + bx];
  const BlockMotionRecord* below = r + w.blocksPerRow;
  return WholeFrameBlock(w, r[0]) && WholeFrameBlock(w, r[1]) && WholeFrameBlock(w, below[0]) &&
         WholeFrameBlock(w, below[1]) && SameFetch(r[0], r[1]) && SameFetch(r[0], below[0]) &&
         SameFetch(r[0], below[1]);
}

// The macroblock's luma as one 16x16 fetch and each chroma plane as one 8x8
// (two in 4:2:2, 8 wide and 16 high): the bytes of its four blocks' own
// fetches, which read only the references and write only their own blocks.
[[gnu::always_inline]] inline void FetchMacroblock(const RowWalk& w, const BlockMotionRecord& r, int32_t bx,
                                                   int32_t by, uint8_t* Y, uint8_t* U, uint8_t* V, bool is422) {
  const int32_t W = w.W, cw = w.cw;
  const int32_t E = r.VecX, F = r.VecY;
  const int which = r.AltRef ? 1 : 0;
  const uint8_t* refY = w.refY[which];
  const uint8_t* refU = w.refU[which];
  const uint8_t* refV = w.refV[which];
  const int32_t x = 8 * bx, y = 8 * by;
  {
    const intptr_t row = static_cast<intptr_t>(y) + zorl::pred::WholeOffset(F);
    const intptr_t col = static_cast<intptr_t>(x) + zorl::pred::WholeOffset(E);
    getBlock16x16[zorl::pred::TableEntry(E, F)](refY + row * W + col, Y + static_cast<intptr_t>(y) * W + x, W, W);
  }
  const int32_t cvx = ChromaComponent(E), cvy = ChromaComponent(F);
  const int32_t cx = 4 * bx;
  const int32_t cy = is422 ? 8 * by : 4 * by;
  // The lines being written are long out of the cache, and a macroblock row
  // writes 16 luma and 16 chroma lines at once, more streams than the
  // processor follows by itself: ask for each line two cache lines ahead,
  // once each new cache line starts (every fourth macroblock in luma, every
  // eighth in chroma). Only a hint: nothing read or written changes.
  if ((bx & 7) == 0 && x + 128 < W) {
    uint8_t* ahead = Y + static_cast<intptr_t>(y) * W + x + 128;
    for (int k = 0; k < 16; ++k) __builtin_prefetch(ahead + k * static_cast<intptr_t>(W), 1);
  }
  if ((bx & 15) == 0 && cx + 128 < cw) {
    for (int k = 0; k < (is422 ? 16 : 8); ++k) {
      __builtin_prefetch(U + static_cast<intptr_t>(cy + k) * cw + cx + 128, 1);
      __builtin_prefetch(V + static_cast<intptr_t>(cy + k) * cw + cx + 128, 1);
    }
  }
  for (int part = 0; part < (is422 ? 2 : 1); ++part) {
    const int32_t py = cy + 8 * part;
    uint8_t* u = U + static_cast<intptr_t>(py) * cw + cx;
    uint8_t* v = V + static_cast<intptr_t>(py) * cw + cx;
    FetchBlock(getChroma8x8, refU, cw, cw, cvx, cvy, cx, py, u, cw);
    FetchBlock(getChroma8x8, refV, cw, cw, cvx, cvy, cx, py, v, cw);
  }
}

// The reference lines that the macroblock four to the right will read, with
// the half-pel line above, asked for once every fourth macroblock (each new
// 64 luma columns). The references are pictures decoded a frame ago, far out
// of the cache, and the 16 luma and 8 or 16 chroma line streams of a
// macroblock row are more than the processor follows by itself: the fetches
// waited on their loads. Only a hint: nothing read or written changes.
[[gnu::always_inline]] inline void PrefetchReferenceAhead(const RowWalk& w, int32_t bx, int32_t by, bool is422) {
  constexpr int32_t kAheadBlocks = 8;
  const int32_t W = w.W, cw = w.cw;
  if (bx + kAheadBlocks >= w.blocksPerRow) return;
  const BlockMotionRecord& r = w.records[static_cast<intptr_t>(by) * w.blocksPerRow + bx + kAheadBlocks];
  if (!WholeFrameBlock(w, r)) return;
  const int which = r.AltRef ? 1 : 0;
  const intptr_t x = 8 * (bx + kAheadBlocks), y = 8 * by;
  const intptr_t cx = x / 2 + zorl::pred::WholeOffset(ChromaComponent(r.VecX));
  const intptr_t cy = (is422 ? 8 * by : 4 * by) + zorl::pred::WholeOffset(ChromaComponent(r.VecY)) - 1;
  PrefetchLines(w.refY[which], y + zorl::pred::WholeOffset(r.VecY) - 1, x + zorl::pred::WholeOffset(r.VecX), W,
                17);
  PrefetchLines(w.refU[which], cy, cx, cw, is422 ? 17 : 9);
  PrefetchLines(w.refV[which], cy, cx, cw, is422 ? 17 : 9);
}

}  // namespace

void C_ConstrApprNewClear(_CodecInstanceStruct* inst, uint8_t* U, uint8_t* V) {
  if (inst->ChromaFormat != kChroma422) return;
  // Whatever no block writes (chroma left to the overlapped-block pass)
  // reads as 0.
  const size_t planeBytes = static_cast<size_t>(inst->Width >> 1) * static_cast<size_t>(inst->Height);
  std::memset(U, 0, planeBytes);
  std::memset(V, 0, planeBytes);
}

namespace {

// Blocks [first, end) of block row by (C_ConstrApprNewRow's walk): a row
// walked in pieces, each starting where the last ended, builds what the
// whole walk builds. The whole row (kWholeRow, first and end ignored) is
// built with its bounds known, as the decoder walks it for every frame.
template <bool kWholeRow>
[[gnu::always_inline]] inline int32_t PredictRowBlocks(_CodecInstanceStruct* inst, int32_t by, int32_t endRow,
                                                       uint8_t* Y, uint8_t* U, uint8_t* V, uint8_t* whole,
                                                       const PredictionRowSync* sync, int32_t first, int32_t end) {
  const int32_t chroma = inst->ChromaFormat;
  if (chroma != kChroma420 && chroma != kChroma422) return 0;
  const bool is422 = chroma == kChroma422;
  const RowWalk walk = RowWalkOf(inst);
  const int32_t W = walk.W;
  const int32_t cw = walk.cw;
  const int32_t blocksPerRow = walk.blocksPerRow;
  const int32_t cy = is422 ? 8 * by : 4 * by;
  // Macroblocks of the pair of block rows fetched whole, each as the upper
  // row reaches it: its records and the lines it writes are then still in
  // the cache when its blocks' seams read them. Fetching the macroblock
  // before its upper blocks are smoothed, and before the lower row's blocks
  // run, changes nothing: a block's seams reach only into itself and the
  // blocks left of and above it, so no block done earlier reaches into it.
  // The lower row reads the mark of a macroblock only after the upper row
  // is done with its first block (the wait of C_ConstrApprNewRowNeeds).
  const bool upperOfPair = (by & 1) == 0;
  const bool fetchWhole = upperOfPair && by + 1 < endRow;
  const int32_t pairedBlocks = 2 * (blocksPerRow / 2);
  if constexpr (kWholeRow) {
    first = 0;
    end = blocksPerRow;
  }
  if (upperOfPair && first == 0) std::fill(whole, whole + (blocksPerRow + 1) / 2, uint8_t{0});
  const BlockMotionRecord* const row = walk.records + static_cast<intptr_t>(by) * blocksPerRow;
  auto targetOf = [&](int32_t bx) {
    BlockTarget t;
    t.y = Y + static_cast<intptr_t>(8 * by) * W + 8 * bx;
    t.yPitch = W;
    t.u = U + static_cast<intptr_t>(cy) * cw + 4 * bx;
    t.v = V + static_cast<intptr_t>(cy) * cw + 4 * bx;
    t.cPitch = cw;
    t.chroma422 = is422;
    return t;
  };
  int32_t anyLeft = 0;
  if constexpr (kWholeRow) {
    if (sync == nullptr) {
      // Nothing to wait for or publish between blocks: a macroblock's two
      // blocks of this row per step, in the order of the walk below.
      for (int32_t bx = 0; bx < pairedBlocks; bx += 2) {
        if (fetchWhole && (bx & 7) == 0) PrefetchReferenceAhead(walk, bx, by, is422);
        if (fetchWhole && OneFetchMacroblock(walk, bx, by)) {
          FetchMacroblock(walk, row[bx], bx, by, Y, U, V, is422);
          whole[bx / 2] = 1;
        }
        if (whole[bx / 2] != 0) {
          SmoothFetchedBlock(walk, bx, by, row[bx], targetOf(bx));
          SmoothFetchedBlock(walk, bx + 1, by, row[bx + 1], targetOf(bx + 1));
        } else {
          if (BuildOneBlock(inst, bx, by, row[bx], targetOf(bx)) != 0) anyLeft = 1;
          if (BuildOneBlock(inst, bx + 1, by, row[bx + 1], targetOf(bx + 1)) != 0) anyLeft = 1;
        }
      }
      // The last block of an odd row, which the walk below never fetches
      // with a neighbour either.
      if (pairedBlocks < blocksPerRow) {
        const int32_t bx = pairedBlocks;
        if (whole[bx / 2] != 0) {
          SmoothFetchedBlock(walk, bx, by, row[bx], targetOf(bx));
        } else if (BuildOneBlock(inst, bx, by, row[bx], targetOf(bx)) != 0) {
          anyLeft = 1;
        }
      }
      return anyLeft;
    }
  }
  for (int32_t bx = first; bx < end; ++bx) {
    if (sync != nullptr) sync->wait(sync->ctx, by, bx);
    if (fetchWhole && (bx & 7) == 0) PrefetchReferenceAhead(walk, bx, by, is422);
    if (fetchWhole && (bx & 1) == 0 && bx < pairedBlocks && OneFetchMacroblock(walk, bx, by)) {
      FetchMacroblock(walk, row[bx], bx, by, Y, U, V, is422);
      whole[bx / 2] = 1;
    }
    const BlockTarget t = targetOf(bx);
    const BlockMotionRecord& rec = row[bx];
    if (whole[bx / 2] != 0) {
      SmoothFetchedBlock(walk, bx, by, rec, t);
    } else if (BuildOneBlock(inst, bx, by, rec, t) != 0) {
      anyLeft = 1;
    }
    if (sync != nullptr) sync->done(sync->ctx, by, bx);
  }
  return anyLeft;
}

[[gnu::noinline]] int32_t PredictRowSpan(_CodecInstanceStruct* inst, int32_t by, int32_t endRow, uint8_t* Y,
                                         uint8_t* U, uint8_t* V, uint8_t* whole, const PredictionRowSync* sync,
                                         int32_t first, int32_t end) {
  return PredictRowBlocks<false>(inst, by, endRow, Y, U, V, whole, sync, first, end);
}

}  // namespace

int32_t C_ConstrApprNewRow(_CodecInstanceStruct* inst, int32_t by, int32_t endRow, uint8_t* Y, uint8_t* U,
                           uint8_t* V, uint8_t* whole, const PredictionRowSync* sync) {
  return PredictRowBlocks<true>(inst, by, endRow, Y, U, V, whole, sync, 0, 0);
}

int32_t C_ConstrApprNewRowPair(_CodecInstanceStruct* inst, int32_t by, int32_t endRow, uint8_t* Y, uint8_t* U,
                               uint8_t* V, uint8_t* whole, const PredictionRowSync* sync) {
  if ((by & 1) != 0 || by + 1 >= endRow) return C_ConstrApprNewRow(inst, by, endRow, Y, U, V, whole, sync);
  // The rows in turns of kSpan blocks, the lower row a block short of the
  // upper: lower block bx follows upper block bx + 1, the last upper block
  // its seams reach or that reaches into its upper neighbour, in the order
  // a row after row walk does them.
  constexpr int32_t kSpan = 8;
  const int32_t blocksPerRow = inst->Width / 8;
  int32_t anyLeft = 0;
  int32_t lowerDone = 0;
  for (int32_t first = 0; first < blocksPerRow; first += kSpan) {
    const int32_t end = std::min(first + kSpan, blocksPerRow);
    anyLeft |= PredictRowSpan(inst, by, endRow, Y, U, V, whole, sync, first, end);
    const int32_t lowerEnd = end == blocksPerRow ? end : end - 1;
    anyLeft |= PredictRowSpan(inst, by + 1, endRow, Y, U, V, whole, sync, lowerDone, lowerEnd);
    lowerDone = lowerEnd;
  }
  return anyLeft;
}

int32_t C_ConstrApprNewHalf(_CodecInstanceStruct* inst, int32_t firstRow, int32_t endRow, uint8_t* Y, uint8_t* U,
                            uint8_t* V) {
  const int32_t chroma = inst->ChromaFormat;
  if (chroma != kChroma420 && chroma != kChroma422) return 0;
  const int32_t blockRows = inst->Height / 8;
  C_ConstrApprNewClear(inst, U, V);
  firstRow = std::clamp(firstRow, 0, blockRows);
  endRow = std::clamp(endRow, firstRow, blockRows);

  // A lower row that starts the range finds no macroblock fetched whole.
  std::vector<uint8_t> whole(static_cast<size_t>(inst->Width / 16) + 1, 0);
  int32_t anyLeft = 0;
  for (int32_t by = firstRow; by < endRow; ++by) {
    if (C_ConstrApprNewRow(inst, by, endRow, Y, U, V, whole.data(), nullptr) != 0) anyLeft = 1;
  }
  return anyLeft;
}

int32_t C_ConstrApprNew(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V) {
  C_ConstrApprNewPreset();
  const int32_t result = C_ConstrApprNewHalf(inst, 0, inst->Height / 8, Y, U, V);
  Filter_Pseudo_MV_CurY(inst, Y, 0);
  Filter_Pseudo_MV_CurUV(inst, U, 0, 1);
  Filter_Pseudo_MV_CurUV(inst, V, 0, 0);
  return result;
}

// ---- Stream checks ----

namespace {

// Storage of one plane as the fetches see it: lines `pitch` apart, `lines`
// picture lines, kBorderLines more above and below.
struct PlaneExtent {
  int32_t pitch;
  int32_t lines;
};

// Whether a fetch of a w x n block at (x, y) displaced by (vx, vy), stepping
// srcPitch between its lines, reads only inside the extent. A half-pel
// component also reads the column left of the block and the line above it.
// Inlined: it runs for every fetch of every block of an inter frame.
[[gnu::always_inline]] inline bool FetchInside(const PlaneExtent& plane, int32_t srcPitch, int32_t w, int32_t n,
                                               int32_t vx, int32_t vy, int32_t x, int32_t y) {
  const int64_t row = static_cast<int64_t>(y) + zorl::pred::WholeOffset(vy);
  const int64_t col = static_cast<int64_t>(x) + zorl::pred::WholeOffset(vx);
  const int64_t start = row * plane.pitch + col;
  const int64_t lowest = start - static_cast<int64_t>(vy & 1) * srcPitch - (vx & 1);
  const int64_t highest = start + static_cast<int64_t>(n - 1) * srcPitch + (w - 1);
  return lowest >= -static_cast<int64_t>(kBorderLines) * plane.pitch &&
         highest < (static_cast<int64_t>(plane.lines) + kBorderLines) * plane.pitch;
}

// The planes' storage as the range check sees them.
struct RangeGeometry {
  int32_t W, cw;
  bool is422;
  int halves;
  PlaneExtent luma, chromaPlane;
};

// Whether every fetch that the prediction of block (bx, by) makes stays
// inside the planes' storage: the exact tests, out of line, for the few
// blocks the near-vector test in the loop does not settle.
[[gnu::noinline]] bool BlockFetchesInside(const _CodecInstanceStruct* inst, const RangeGeometry& g,
                                          const BlockMotionRecord& rec, int32_t bx, int32_t by) {
  const int32_t W = g.W, cw = g.cw;
  const bool is422 = g.is422;
  const int halves = g.halves;
  const PlaneExtent& luma = g.luma;
  const PlaneExtent& chromaPlane = g.chromaPlane;
  if (inst->RefreshMode && inst->Vector8x8Mode && rec.AltRef) return true;  // a flat fill reads nothing
  const int32_t E = rec.VecX, F = rec.VecY, G = rec.Vec2X, H = rec.Vec2Y;
  const int32_t x = 8 * bx, y = 8 * by, cx = 4 * bx;
  const int32_t cy = is422 ? 8 * by : 4 * by;
  bool inside = true;
  if (inst->InterlacedCoding == 1 && rec.FieldVectors && !rec.AltRef) {
    if (!rec.ObmcLuma) {
      inside = inside && FetchInside(luma, 2 * W, 8, 4, E, F, x, y) && FetchInside(luma, 2 * W, 8, 4, G, H, x, y);
    }
    if (!rec.ObmcChroma) {
      const int32_t ccx = ChromaComponent(G), ccy = ((F + H) >> 2) + 2048;
      for (int half = 0; half < halves; ++half) {
        inside = inside && FetchInside(chromaPlane, cw, 4, 4, ccx, ccy, cx, cy + 4 * half);
      }
    }
  } else {
    const bool twoRefs = rec.FieldVectors && rec.AltRef;
    if (!twoRefs && !rec.ObmcLuma && !rec.ObmcChroma) {
      // Most blocks move a few pixels: a whole-pixel offset of at most
      // kBorderLines - 2 lines down or up and cw - 2 columns across keeps
      // the luma fetch (and the chroma one, half as far) with its
      // half-pel line and column inside the borders wherever the block
      // is, so the exact bounds below are not needed.
      const int32_t wx = zorl::pred::WholeOffset(E), wy = zorl::pred::WholeOffset(F);
      if (wy >= -(kBorderLines - 2) && wy <= kBorderLines - 2 && wx >= -(cw - 2) && wx <= cw - 2) return true;
    }
    if (!rec.ObmcChroma) {
      const int32_t cx1 = ChromaComponent(E), cy1 = ChromaComponent(F);
      const int32_t cx2 = ChromaComponent(G), cy2 = ChromaComponent(H);
      for (int half = 0; half < halves; ++half) {
        const int32_t srcRow = twoRefs && half == 0 ? 4 * by : cy + 4 * half;
        inside = inside && FetchInside(chromaPlane, cw, 4, 4, cx1, cy1, cx, srcRow);
        if (twoRefs) inside = inside && FetchInside(chromaPlane, cw, 4, 4, cx2, cy2, cx, srcRow);
      }
    }
    if (!rec.ObmcLuma) {
      inside = inside && FetchInside(luma, W, 8, 8, E, F, x, y);
      if (twoRefs) inside = inside && FetchInside(luma, W, 8, 8, G, H, x, y);
    }
  }
  if (rec.ObmcLuma || rec.ObmcChroma) {
    // The overlapped-block pass fetches at this block with all five
    // vectors, chroma at 4:2:0 positions.
    int32_t vectors[10];
    zorl::pred::ObmcNeighbourVectors(inst, bx, by, vectors);
    for (int k = 0; k < 5; ++k) {
      const int32_t vx = vectors[2 * k], vy = vectors[2 * k + 1];
      if (rec.ObmcLuma) inside = inside && FetchInside(luma, W, 8, 8, vx, vy, x, y);
      if (rec.ObmcChroma) {
        inside = inside &&
                 FetchInside(chromaPlane, cw, 4, 4, ChromaComponent(vx), ChromaComponent(vy), cx, 4 * by);
      }
    }
  }
  return inside;
}

}  // namespace

int32_t ConstrApprVectorsInRange(const _CodecInstanceStruct* inst) {
  const int32_t chroma = inst->ChromaFormat;
  if (chroma != kChroma420 && chroma != kChroma422) return 1;  // nothing is fetched
  const bool is422 = chroma == kChroma422;
  const int32_t W = inst->Width;
  const int32_t cw = W >> 1;
  const RangeGeometry g{W, cw, is422, is422 ? 2 : 1, {W, inst->Height}, {cw, is422 ? inst->Height : inst->Height / 2}};
  const int32_t blocksPerRow = W / 8;
  const int32_t blockRows = inst->Height / 8;
  // Nearly every block has one vector, no overlapped pass and a whole-pixel
  // offset within the reach that BlockFetchesInside's own near-vector test
  // allows: that is settled here, and only the rest take the exact tests.
  // A whole-pixel offset (v + 1) >> 1 - 2048 lies within -reach..reach
  // exactly when the component v lies within 4095 - 2 reach .. 4096 +
  // 2 reach: tested on the component itself, as an unsigned span from the
  // low end. A picture with a block is at least 8 wide, so the across reach
  // is at least 2.
  const int32_t reachDown = kBorderLines - 2;
  const int32_t reachAcross = cw - 2;
  const int32_t lowDown = 4095 - 2 * reachDown, lowAcross = 4095 - 2 * reachAcross;
  const auto spanDown = static_cast<uint32_t>(4 * reachDown + 1);
  const auto spanAcross = static_cast<uint32_t>(4 * reachAcross + 1);
  const BlockMotionRecord* records = inst->MotionRecords;

  for (int32_t by = 0; by < blockRows; ++by) {
    const BlockMotionRecord* row = records + static_cast<intptr_t>(by) * blocksPerRow;
    for (int32_t bx = 0; bx < blocksPerRow; ++bx) {
      const BlockMotionRecord& rec = row[bx];
      const bool nearX = static_cast<uint32_t>(rec.VecX - lowAcross) <= spanAcross;
      const bool nearY = static_cast<uint32_t>(rec.VecY - lowDown) <= spanDown;
      const bool plain = (rec.FieldVectors | rec.ObmcLuma | rec.ObmcChroma) == 0;
      if (plain & nearX & nearY) [[likely]] continue;
      if (!BlockFetchesInside(inst, g, rec, bx, by)) return 0;
    }
  }
  return 1;
}
