#include "Lib/encoder/local_reconstruction.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/half_resolution.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/inverse_by_rows.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/prefetch_lines.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/residual_analysis.h"
#include "Lib/encoder/parallel_team.h"
#include "Platform/cpu_features.h"

namespace {

struct Plane {
  uint8_t* base;
  int32_t width;  // also the pitch
  int32_t bpr;    // blocks per row
  int32_t rows;   // block rows
  BlockDescriptor* desc;
  const int16_t* levels;  // QuantizedBlocks entry of the plane's first block
  int32_t plane;
  InverseRowForms inverse;  // the row-count forms of the installed transforms
};

// A luma block in field order takes every other line of its macroblock.
uint8_t* Placement(const _CodecInstanceStruct* inst, const Plane& p, const BlockDescriptor* d, uint8_t* pixel,
                   int32_t y, int32_t* pitch) {
  *pitch = p.width;
  if (p.plane != 0 || inst->InterlacedCoding == 0 || d->FrameOrder != 0) return pixel;
  *pitch = 2 * p.width;
  return (y & 1) ? pixel - 7 * static_cast<std::ptrdiff_t>(p.width) : pixel;
}

// coeffs holds `rows` rows (see DequantizeBlockRowsF).
void PutIntra(const _CodecInstanceStruct* inst, const Plane& p, const BlockDescriptor* d, uint8_t* pixel, int32_t x,
              int32_t y, bool intraFrame, int32_t count, int32_t rows, const int16_t* coeffs) {
  if (d->HalfRes == 0) {
    // IDCT_BYTE and IDCT_BYTE_short are the same unweighted transform.
    int32_t pitch;
    uint8_t* dst = Placement(inst, p, d, pixel, y, &pitch);
    InverseToBytesByRows(p.inverse, rows, coeffs, dst, pitch);
    return;
  }
  alignas(16) int16_t samples[64];
  InverseTransformByRows(p.inverse, d->QuantIndex, count, rows, coeffs, samples);
  // As the decoder (its I-frame rules are listed above DecodeBlock in
  // Lib/decoder/residual_decode.cpp): in an I frame nothing left of the
  // picture's first column or above its first macroblock row belongs to the
  // frame yet.
  Put8x8ScaledBlock(pixel, samples, p.width, d->FrameOrder, intraFrame && x == 0, intraFrame && y == 0);
}

// Dequantises a coded block into the rows its count of rows names. Its DC
// level is the one the DC coder sent and stored in the descriptor (0 over a
// fill block of the 8x8-vector mode, which carries no DC), exactly what the
// decoder reads back.
int32_t Dequantise(_CodecInstanceStruct* inst, const Plane& p, const BlockDescriptor* d, std::ptrdiff_t index,
                   int32_t count, int16_t* coeffs) {
  return DequantizeBlockRowsF(inst, count, d->DC, p.levels + 64 * index, coeffs, d->QuantIndex, p.plane, d->Intra);
}

void ReconstructBlock(_CodecInstanceStruct* inst, const Plane& p, bool intraFrame, int32_t x, int32_t y) {
  const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(y) * p.bpr + x;
  BlockDescriptor* d = p.desc + index;
  uint8_t* pixel = p.base + static_cast<std::ptrdiff_t>(8 * y) * p.width + 8 * x;
  alignas(16) int16_t coeffs[64];

  if (intraFrame) {
    d->Intra = 1;
    // A block of an I frame that is not coded is a subordinate block of a
    // half-resolution macroblock: its first block wrote its area.
    if (d->Coded != 0) {
      const int32_t count = d->CoefCount;
      const int32_t rows = Dequantise(inst, p, d, index, count, coeffs);
      PutIntra(inst, p, d, pixel, x, y, true, count, rows, coeffs);
    }
    FilterBlock(d, pixel, p.bpr, p.rows, x, y, true);
    return;
  }

  if (d->Coded != 0 && d->NonZero != 0) {
    const int32_t count = d->CoefCount;
    const int32_t rows = Dequantise(inst, p, d, index, count, coeffs);
    if (d->Intra != 0) {
      PutIntra(inst, p, d, pixel, x, y, false, count, rows, coeffs);
    } else {
      if (d->HalfRes == 0) {
        int32_t pitch;
        uint8_t* dst = Placement(inst, p, d, pixel, y, &pitch);
        InverseAddByRows(p.inverse, d->QuantIndex, count, rows, coeffs, dst, pitch);
      } else {
        alignas(16) int16_t residual[64];
        InverseTransformByRows(p.inverse, d->QuantIndex, count, rows, coeffs, residual);
        Add8x8ScaledBlock(pixel, residual, p.width, d->FrameOrder);
      }
    }
  } else {
    // The prediction stays; the block's parameters become what the decoder
    // gives a block it was not sent.
    d->QuantIndex = 0;
    d->Intra = 0;
    d->Coded = 0;
    uint8_t order = x == 0 ? 1 : (d[-1].FrameOrder & 1);
    if (y > 0) order &= d[-p.bpr].FrameOrder;
    d->FrameOrder = p.plane == 0 ? order : 1;
  }

  if (inst->RefreshMode != 0) {
    FilterBlock_New(inst, d, pixel, p.bpr, p.rows, x, y);
  } else {
    FilterBlock(d, pixel, p.bpr, p.rows, x, y);
  }
}

// The plane's layout, or false when there is nothing to reconstruct.
bool PlaneOf(_CodecInstanceStruct* inst, int32_t plane, uint8_t* Y, uint8_t* U, uint8_t* V, Plane* out) {
  if (inst == nullptr || plane < 0 || plane > 2) return false;
  int32_t pw = 0, ph = 0;
  ResidualPlaneSize(inst, plane, &pw, &ph);
  BlockDescriptor* descs[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  uint8_t* bases[3] = {Y, U, V};
  if (pw <= 0 || ph <= 0 || descs[plane] == nullptr || bases[plane] == nullptr || inst->QuantizedBlocks == nullptr) {
    return false;
  }
  *out = Plane{bases[plane], pw, pw / 8, ph / 8, descs[plane],
               inst->QuantizedBlocks + 64 * (descs[plane] - inst->BlockDescriptorArea), plane,
               CurrentInverseRowForms()};
  return true;
}

// Luma goes by macroblock, the left 8-pixel column top to bottom first.
void ReconstructLumaMacroblock(_CodecInstanceStruct* inst, const Plane& p, bool intraFrame, int32_t mx, int32_t my) {
  for (int32_t k = 0; k < 4; ++k) ReconstructBlock(inst, p, intraFrame, 2 * mx + (k >> 1), 2 * my + (k & 1));
}

// Asks ahead for what rebuilding luma macroblock (mx, my) touches: its
// blocks' descriptors and sixteen lines of prediction, which it writes (for
// writing, see PrefetchForWriting), and its blocks' quantised levels. On a
// team the residual coders and the prediction wrote them on other cores:
// taken on demand, they made a macroblock's rebuild about a third slower.
// On one thread the levels were written a whole frame's quantisation and
// coding earlier and have left the caches too: the first look at a coded
// block's levels waited on memory.
void PrefetchLumaMacroblock(const Plane& p, int32_t mx, int32_t my, bool owned) {
  const int32_t x = 2 * mx, y = 2 * my;
  for (int32_t k = 0; k < 2; ++k) {
    const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(y + k) * p.bpr + x;
    PrefetchForWriting(p.desc + index, owned);
    PrefetchForWriting(p.desc + index + 1, owned);
    // Two blocks' levels, 64 two-byte levels each.
    for (int32_t j = 0; j < 4; ++j) __builtin_prefetch(p.levels + 64 * index + 32 * j);
  }
  uint8_t* pixel = p.base + static_cast<std::ptrdiff_t>(8 * y) * p.width + 8 * x;
  for (int32_t j = 0; j < 16; ++j) PrefetchForWriting(pixel + static_cast<std::ptrdiff_t>(j) * p.width, owned);
}

// A chroma plane goes block by block along its rows; a block asks for the
// descriptor and levels of the block kChromaBlocksAhead on (see
// PrefetchLumaMacroblock).
constexpr int32_t kChromaBlocksAhead = 4;

void ReconstructChromaPlane(_CodecInstanceStruct* inst, const Plane& p, bool intraFrame) {
  const bool owned = zorl::platform::HasPrefetchForWrite();
  for (int32_t y = 0; y < p.rows; ++y) {
    for (int32_t x = 0; x < p.bpr; ++x) {
      if (x + kChromaBlocksAhead < p.bpr) {
        const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(y) * p.bpr + x + kChromaBlocksAhead;
        PrefetchForWriting(p.desc + index, owned);
        __builtin_prefetch(p.levels + 64 * index);
        __builtin_prefetch(p.levels + 64 * index + 32);
      }
      ReconstructBlock(inst, p, intraFrame, x, y);
    }
  }
}

// The after-residual fill pass of the 8x8-vector mode, once a plane is done.
void FillPass(_CodecInstanceStruct* inst, int32_t plane, uint8_t* Y, uint8_t* U, uint8_t* V) {
  if (inst->Vector8x8Mode == 0) return;
  const FramePredictionSteps& steps = CodecFramePredictionSteps();
  if (plane == 0 && steps.Filter_Pseudo_MV_CurY != nullptr) steps.Filter_Pseudo_MV_CurY(inst, Y, 1);
  if (plane == 1 && steps.Filter_Pseudo_MV_CurUV != nullptr) steps.Filter_Pseudo_MV_CurUV(inst, U, 1, 1);
  if (plane == 2 && steps.Filter_Pseudo_MV_CurUV != nullptr) steps.Filter_Pseudo_MV_CurUV(inst, V, 1, 0);
}

// How many macroblocks a luma row keeps behind the row above it. A
// macroblock writes its own area and deblocks the blocks above-left of its
// blocks: writes reach the macroblock row above (two rows above for a
// field-order block, whose window and edge filters go at double pitch) and
// one block to the left; reads reach one sample further, right and below
// (the window's ring, the right-hand sample a scaled block reads above it).
// The row above, working three macroblocks ahead, neither writes what this
// row reads nor reads what it writes before the one-row-at-a-time order
// would have: every sample goes through the same steps in the same order.
constexpr int32_t kLumaRowLag = 3;
// A macroblock is rebuilt in about half a microsecond: a row publishes its
// progress every kPublishedMacroblocks (see LineWavefront).
constexpr int32_t kPublishedMacroblocks = 8;
constexpr int32_t kMacroblocksAhead = 2;

}  // namespace

void FastDCTReconstructComponent(_CodecInstanceStruct* inst, int32_t plane, uint8_t* Y, uint8_t* U, uint8_t* V) {
  Plane p;
  if (!PlaneOf(inst, plane, Y, U, V, &p)) return;
  const bool intraFrame = inst->FrameType == kFrameI;
  if (plane == 0) {
    const int32_t mbCols = p.bpr / 2;
    const bool owned = zorl::platform::HasPrefetchForWrite();
    for (int32_t my = 0; my < p.rows / 2; ++my) {
      for (int32_t mx = 0; mx < mbCols; ++mx) {
        if (mx + kMacroblocksAhead < mbCols) PrefetchLumaMacroblock(p, mx + kMacroblocksAhead, my, owned);
        ReconstructLumaMacroblock(inst, p, intraFrame, mx, my);
      }
    }
  } else {
    ReconstructChromaPlane(inst, p, intraFrame);
  }
  FillPass(inst, plane, Y, U, V);
}

int32_t FastDCTReconstruct(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V) {
  if (inst == nullptr || inst->Width <= 0 || inst->Height <= 0) return 0;
  // Before any block is written, as the decoder does, so that the deblocking
  // and the scaled blocks read margin lines the picture defines.
  MirrorPictureEdgeLines(Y, U, V, inst->Width, inst->Height, inst->ChromaFormat);

  if (CountLumaLen(inst) == 0) {
    // An empty residual: the decoder marks every block not coded and stops
    // there, with no deblocking and no after-residual fill pass.
    int32_t cw = 0, ch = 0;
    ResidualPlaneSize(inst, 1, &cw, &ch);
    const int64_t blocks = static_cast<int64_t>(inst->Width / 8) * (inst->Height / 8) + 2 * static_cast<int64_t>(cw / 8) * (ch / 8);
    if (inst->BlockDescriptorArea != nullptr) {
      for (int64_t i = 0; i < blocks; ++i) inst->BlockDescriptorArea[i].Coded = 0;
    }
    return 0;
  }

  Plane luma;
  if (inst->Threads > 0 && PlaneOf(inst, 0, Y, U, V, &luma)) {
    // The two chroma planes and pairs of luma macroblock rows are taken in
    // that order by whichever thread is free. A thread walks both rows of
    // its pair, the lower kLumaRowLag macroblocks behind the upper, and the
    // pairs run as a wavefront, each upper row kLumaRowLag macroblocks
    // behind the lower row of the pair above. With a thread per row, the
    // rows, all of one cost, kept catching up with the row above and
    // waiting; now only every other row waits for another thread. A row asks
    // for the macroblock kMacroblocksAhead on (see PrefetchLumaMacroblock).
    const bool intraFrame = inst->FrameType == kFrameI;
    const int32_t mbRows = luma.rows / 2, mbCols = luma.bpr / 2;
    const int32_t pairs = (mbRows + 1) / 2;
    LineWavefront wavefront(pairs, mbCols, kPublishedMacroblocks);
    const bool owned = zorl::platform::HasPrefetchForWrite();
    const auto rebuild = [&](int32_t mx, int32_t my) {
      if (mx + kMacroblocksAhead < mbCols) PrefetchLumaMacroblock(luma, mx + kMacroblocksAhead, my, owned);
      ReconstructLumaMacroblock(inst, luma, intraFrame, mx, my);
    };
    std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    for (int32_t item = next++; item < 2 + pairs; item = next++) {
      if (item < 2) {
        const int32_t plane = 1 + item;
        Plane p;
        if (PlaneOf(inst, plane, Y, U, V, &p)) ReconstructChromaPlane(inst, p, intraFrame);
        FillPass(inst, plane, Y, U, V);
        continue;
      }
      const int32_t pair = item - 2;
      const int32_t upper = 2 * pair;
      wavefront.WalkPair(
          pair, mbCols, kLumaRowLag, kLumaRowLag, upper + 1 < mbRows,
          [&](int32_t mx) { rebuild(mx, upper); }, [&](int32_t mx) { rebuild(mx, upper + 1); });
    }
    FillPass(inst, 0, Y, U, V);
  } else {
    for (int32_t plane = 0; plane < 3; ++plane) FastDCTReconstructComponent(inst, plane, Y, U, V);
  }
  return 0;
}
