// In-loop deblocking of reconstructed planes.
//
// The residual decoder and the encoder's local reconstruction call a schedule
// after each 8x8 block is written; the schedule filters every block of the
// plane exactly once, as soon as its right, lower and lower-right neighbours
// exist: first the inside of the block against ringing, then its top edge,
// then its left edge. The filtered picture is the next frame's reference, so
// encoder and decoder must take the same decisions in the same order.
//
// Block arguments: `d` is the BlockDescriptor of block (x, y) of a plane with
// `bpr` blocks per row and `rows` block rows, `pixel` its top-left pixel (line
// 8y, column 8x of a plane whose pitch is its width, 8 * bpr).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/common/block_descriptor.h"

struct _CodecInstanceStruct;

// Schedule of I and P frames. `intraFrame` tells the filter that the plane
// held nothing of this frame before its blocks were written (an I frame):
// samples not yet reconstructed, and the margin lines mirrored from them
// before the first block, are then left over from an earlier picture, and a
// field-order block's window takes the lines that would reach them from
// inside the block instead. In P frames the prediction has already filled the
// plane and its margins, and the window reads them as they stand.
inline void FilterBlock(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                        bool intraFrame = false);
// Schedule of rolling-refresh (R) frames: filters only the blocks the
// instance's RefreshMap allows.
void FilterBlock_New(const _CodecInstanceStruct* inst, const BlockDescriptor* d, uint8_t* pixel, int32_t bpr,
                     int32_t rows, int32_t x, int32_t y);
// Filters block (x, y) in place: mosquito filter, top edge, left edge.
// `intraFrame` as for FilterBlock.
void FilterBlockA(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                  bool intraFrame = false);

// The R-frame gate: true when the refresh map lets block (x, y) of `plane`
// (0 Y, 1 U, 2 V) be filtered. Blocks in the first and last macroblock
// columns never are; a block of a not-yet-refreshed macroblock only when its
// left and upper macroblocks are not refreshed either; any other block only
// when none of its eight neighbouring macroblocks is still unrefreshed.
bool RefreshMapAllowsFiltering(const _CodecInstanceStruct* inst, int32_t plane, int32_t x, int32_t y);

// Edge-line mirroring that keeps the deblocking independent of memory the
// stream does not define. A field-order luma block of the first macroblock
// row filters its top edge with a doubled pitch: its six taps before the edge
// reach picture line -12. Before any block of a frame is written, the decoder
// and the encoder's reconstruction both mirror, for k = 1 .. n:
//   line -k        <- line k
//   line (h-1) + k <- line (h-1) - k
// over the full plane width, with n = kDeblockMirrorLinesLuma for luma and
// kDeblockMirrorLinesChroma for chroma (whose blocks are always in frame order
// and read nothing above or below the picture that survives the ring
// replication). Mirroring about the first line keeps each field on its own
// lines: line -2k is a copy of line 2k.
inline constexpr int32_t kDeblockMirrorLinesLuma = 12;
inline constexpr int32_t kDeblockMirrorLinesChroma = 3;

// Which margins a mirror writes. Each side reads only lines inside the
// picture near its own edge, so a decoder that builds the picture from the top
// down may mirror the top once the first lines are final and the bottom once
// the last ones are.
enum class PictureEdges { kBoth, kTop, kBottom };

// Mirrors `lines` lines above and below a plane of `height` rows whose pitch is
// its width; the plane's margins must hold that many lines. `lines` is capped
// at height - 1.
void MirrorPlaneEdgeLines(uint8_t* plane, int32_t width, int32_t height, int32_t lines,
                          PictureEdges edges = PictureEdges::kBoth);
// The three planes of a picture of luma size width x height in the given
// chroma format: luma, then U, then V.
void MirrorPictureEdgeLines(uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                            int32_t chromaFormat, PictureEdges edges = PictureEdges::kBoth);

namespace zorl::deblock {

// A block the filters treat as coded: it carries coefficients, or it is part
// of a half-resolution macroblock.
inline bool CodedOrHalfRes(const BlockDescriptor& b) { return b.Coded != 0 || b.HalfRes != 0; }

// Whether InnerStep on block `t` (inside the plane, `bpr` records a row) has
// anything to do. An uncoded block is neither filtered against mosquito
// noise nor in field order, and its index is not doubled; each of its edges
// is filtered only when the block across it is coded and the edge's strength,
// the larger of the two indices, is above 3 (the OR of the two indices is).
// Most blocks of a P frame at a low rate have no work, and so have many
// uncoded blocks next to finely quantised ones. The test takes no branch of
// its own: whether the step has work follows the picture, and one branch
// mispredicts less often than several. Always inlined: the block loops of a
// large unit can run out of the compiler's inlining budget, and a call per
// block costs more than the test.
[[gnu::always_inline]] inline bool InnerStepHasWork(const BlockDescriptor* t, std::ptrdiff_t bpr) {
  const BlockDescriptor& A = t[-bpr];
  const BlockDescriptor& L = t[-1];
  const uint32_t q = t->QuantIndex;
  const bool top = ((A.Coded | A.HalfRes) != 0) & ((q | A.QuantIndex) > 3);
  const bool left = ((L.Coded | L.HalfRes) != 0) & ((q | L.QuantIndex) > 3);
  return ((t->Coded | t->HalfRes) != 0) | top | left;
}

// FilterBlock's two out-of-line halves. InnerStep filters block (x, y) with
// 1 <= x <= bpr - 2 and 1 <= y <= rows - 2, which has neighbours on all four
// sides; PlaneEdgeStep is the whole schedule step for a block (x, y) in the
// first or last row or column.
void InnerStep(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
               bool intraFrame);
void PlaneEdgeStep(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                   bool intraFrame);

}  // namespace zorl::deblock

// Inline so that the usual step over a block with nothing to filter costs its
// caller a few loads and no call: inside the plane the step filters only the
// upper-left neighbour, left as it is when InnerStepHasWork says so.
inline void FilterBlock(const BlockDescriptor* d, uint8_t* pixel, int32_t bpr, int32_t rows, int32_t x, int32_t y,
                        bool intraFrame) {
  if (x > 1 && y > 1 && x < bpr - 1 && y < rows - 1) {
    const BlockDescriptor* t = d - bpr - 1;
    if (!zorl::deblock::InnerStepHasWork(t, bpr)) return;
    zorl::deblock::InnerStep(t, pixel - 8 * (static_cast<std::ptrdiff_t>(bpr) * 8 + 1), bpr, rows, x - 1, y - 1,
                             intraFrame);
    return;
  }
  zorl::deblock::PlaneEdgeStep(d, pixel, bpr, rows, x, y, intraFrame);
}
