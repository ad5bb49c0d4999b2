// Motion-compensated prediction of P and R frames.
//
// The whole-frame builder (slot ConstrApprNew, Lib/common/kernel_slots.h) predicts
// every 8x8 luma block and its chroma from the instance's motion records at
// half-pel precision, smooths across clearly different neighbouring vectors,
// and finishes with the pseudo-vector fills. The encoder's reconstruction and
// every decoder run exactly the same steps: every rule here, odd ones
// included, decides the pixels of the stream.
//
// Vectors are half-pel units biased by 4096 (4096 = no motion). A component v
// reads at the whole offset (v >> 1) + (v & 1) - 2048; an odd v interpolates
// with the sample on the left or the line above (table entry
// 3 - 2 * (y & 1) - (x & 1) of getBlock8x8 / getBlock8x4 / getBlock4x4). A
// chroma component is (v >> 1) + 2048: half the displacement, rounded down.
//
// Reference A is the instance's RefY/U/V, reference B its PrevY/U/V. A
// record's AltRef selects B; with FieldVectors as well the A and B
// predictions are averaged; FieldVectors alone (and the field-prediction
// setting InterlacedCoding == 1) predicts the even lines with the first
// vector and the odd lines with the second. In an R frame in 8x8-vector mode
// AltRef marks a pseudo-vector block instead, whose luma, U and V values are
// the low bytes of VecY, Vec2X and Vec2Y.
//
// Planes have no columns beside a line: a read left of column 0 meets the
// end of the line above. Above and below, the references carry the
// kBorderLines lines of the border padder (Lib/common/reference_borders.h).
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

struct _CodecInstanceStruct;
struct BlockMotionRecord;

// ---- Whole-frame prediction ----

// Predicts block rows [firstRow, endRow) into Y, U, V (pitches W and W / 2;
// the rows are clamped to the picture). Returns 1 when some block left its
// luma or chroma to the overlapped-block pass, else 0. Chroma codes other
// than 4:2:0 and 4:2:2 predict nothing and give 0. In 4:2:2 both chroma
// planes are cleared first.
int32_t C_ConstrApprNewHalf(_CodecInstanceStruct* inst, int32_t firstRow, int32_t endRow, uint8_t* Y, uint8_t* U,
                            uint8_t* V);

// The whole-frame build in pieces, for a caller that runs block rows on
// several threads. C_ConstrApprNewClear first (4:2:2 chroma planes cleared);
// then C_ConstrApprNewRow for each block row by of [0, endRow): an upper row
// of a macroblock row fetches the macroblocks predicted whole into both of
// its rows and marks them in `whole` (Width / 16 + 1 bytes, one a macroblock,
// the same for the pair of rows and apart from any other pair's), which its
// lower row reads. A block's seams reach into the block on its left and the
// block above, so block bx of row by may start once blocks 0..bx + 1 of row
// by - 1 are done (C_ConstrApprNewRowNeeds of them); with sync, wait(ctx,
// by, bx) is called before each block and done(ctx, by, bx) after it. Returns 1 when some block of the row left
// its luma or chroma to the overlapped-block pass. The pseudo-vector fills
// come after every row, as C_ConstrApprNew runs them.
struct PredictionRowSync {
  void (*wait)(void* ctx, int32_t by, int32_t bx);
  void (*done)(void* ctx, int32_t by, int32_t bx);
  void* ctx;
};
inline int32_t C_ConstrApprNewRowNeeds(int32_t bx, int32_t blocksPerRow) {
  return bx + 2 < blocksPerRow ? bx + 2 : blocksPerRow;
}
void C_ConstrApprNewClear(_CodecInstanceStruct* inst, uint8_t* U, uint8_t* V);
int32_t C_ConstrApprNewRow(_CodecInstanceStruct* inst, int32_t by, int32_t endRow, uint8_t* Y, uint8_t* U,
                           uint8_t* V, uint8_t* whole, const PredictionRowSync* sync);
// Both block rows of a macroblock row (by even, by + 1 below endRow) in one
// walk, the lower row in turns a few blocks behind the upper: the same
// bytes and result as C_ConstrApprNewRow for by and then by + 1, and sync
// called for each block of either row as that would call it. Any other by
// is C_ConstrApprNewRow's single row.
int32_t C_ConstrApprNewRowPair(_CodecInstanceStruct* inst, int32_t by, int32_t endRow, uint8_t* Y, uint8_t* U,
                               uint8_t* V, uint8_t* whole, const PredictionRowSync* sync);

// Neutral 8x8 blocks (luma 0, chroma 128), 16-byte aligned. Nothing reads
// them; they are ready once C_ConstrApprNewPreset or C_ConstrApprNew ran.
extern const uint8_t* pnY8x8;
extern const uint8_t* pnU8x8;
extern const uint8_t* pnV8x8;
void C_ConstrApprNewPreset();

// ---- Per-block operations, shared with the single-block builders ----

// Every other line of an 8x8 luma block: four lines fetched from ref at
// (bx + dx, by + dy) stepping two plane lines, written stepping 2 * dstPitch.
void iCookBlock8x4(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                   int32_t bx, int32_t by, int32_t dstPitch);
// Rounded average of the reference A prediction with (x1, y1) and the
// reference B prediction with (x2, y2) of the 8x8 luma block at (bx, by).
void iCookBlock8x8_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     int32_t bx, int32_t by, int32_t dstPitch);
// The same for one 4x4 U or V block; chroma vectors, chroma positions.
void iCookBlock4x4U_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t cx1, int32_t cy1, int32_t cx2,
                      int32_t cy2, int32_t bx, int32_t by, int32_t dstPitch);
void iCookBlock4x4V_i(const _CodecInstanceStruct* inst, uint8_t* dst, int32_t cx1, int32_t cy1, int32_t cx2,
                      int32_t cy2, int32_t bx, int32_t by, int32_t dstPitch);
// 1 when the seam on the left of (respectively above) block (col, row) may be
// smoothed in an R frame: never in column (row) 0, never against a
// pseudo-vector block, and otherwise only between macroblocks in the same
// refresh state.
int32_t FILTER_X_ON(const _CodecInstanceStruct* inst, int32_t col, int32_t row);
int32_t FILTER_Y_ON(const _CodecInstanceStruct* inst, int32_t col, int32_t row);

// ---- Stream checks ----

// 1 when every fetch the frame prediction (and, for blocks that ask for it,
// the overlapped-block pass) would make with the current motion records
// reads inside its reference plane and the kBorderLines lines that the
// border padder writes above and below it; else 0. A read is measured in
// the plane's own storage, where a column left of 0 or right of the last
// one is a sample of the neighbouring line. Decoders refuse a frame that
// fails this before they predict it.
int32_t ConstrApprVectorsInRange(const _CodecInstanceStruct* inst);

// ---- Pseudo-vector block fill (R frames in 8x8-vector mode only) ----

// Shapes x0..x7 (x0 = p[0], then every `step`) from the near value m0
// towards the far neighbour f, keeping their mean; `limit` bounds the
// amplitude, `half` takes the midpoint of f and the mean as the far target.
int32_t Filter_Pseudo_MV__Wave_Variable(uint8_t* p, int32_t step, int32_t m0, int32_t f, int32_t limit,
                                        int32_t half);
// Fills and shapes the luma pseudo-vector blocks; with afterResidual 1 the
// blocks that carry a residual are left alone in the shaping and the seams
// between adjacent pseudo-vector blocks are averaged.
int32_t Filter_Pseudo_MV_CurY(_CodecInstanceStruct* inst, uint8_t* Y, int32_t afterResidual);
// The same on one chroma plane; selector 1 = U (fill value Vec2X, U
// descriptors), 0 = V (Vec2Y, V descriptors). Only 4:2:0 and 4:2:2 planes
// are handled; other chroma codes leave the plane alone.
int32_t Filter_Pseudo_MV_CurUV(_CodecInstanceStruct* inst, uint8_t* plane, int32_t afterResidual, int32_t selector);

// The shaping loops and the seam average as operations of their own, on the
// 8x8 block at `block` (plane pitch `pitch`).
void Filter_Pseudo_MV__Wave_Y_Top(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
void Filter_Pseudo_MV__Wave_Y_Bot(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
void Filter_Pseudo_MV__Wave_Y(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
void Filter_Pseudo_MV__Wave_X_Left(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
void Filter_Pseudo_MV__Wave_X_Right(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
void Filter_Pseudo_MV__Wave_X(uint8_t* block, int32_t pitch, int32_t limit, int32_t half);
// Replaces each pair (first[k * step], second[k * step]), k = 0..7, by its
// rounded average.
void Filter_Pseudo_MV__Mix(uint8_t* first, uint8_t* second, int32_t step);

// ---- Overlapped block motion compensation ----

// Writes the five-vector blend of every block whose ObmcLuma / ObmcChroma
// asks for it into Y, U, V (the planes given to the frame prediction),
// predicting from the planes last given to the border padder. 4:2:0 chroma
// positions. Returns 0.
int32_t DecodeOBMCAppr(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V);
// Blends the five 4x4 predictions of the chroma block at (bx, by) (chroma
// pixels) into out (pitch 4); vectors are the own, above, below, left and
// right chroma vectors as (x, y) pairs.
void CookBlockOBMC4x4U(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* refU, const int32_t vectors[10],
                       int32_t bx, int32_t by);
void CookBlockOBMC4x4V(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* refV, const int32_t vectors[10],
                       int32_t bx, int32_t by);

// ---- Older prediction builders ----

// Whole-frame builders of one plane group (4:2:0 geometry); result 0.
int32_t ConstrApprLumaOnly(_CodecInstanceStruct* inst, uint8_t* Y);
int32_t ConstrApprChromaOnly(_CodecInstanceStruct* inst, uint8_t* unused, uint8_t* U, uint8_t* V);
// Single-block builders: the block's top-left pixels are at the destination
// plus the offset. Results: 1 when an overlapped-block flag left a part of
// the block unwritten, else 0.
int32_t Constr_OutBlockLuma(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dst, int32_t offset,
                            const BlockMotionRecord* rec, int32_t dstPitch);
int32_t Constr_OutBlockChroma420(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstU, uint8_t* dstV,
                                 int32_t chromaOffset, const BlockMotionRecord* rec, int32_t lumaPitch);
int32_t Constr_OutBlock(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstY, uint8_t* dstU,
                        uint8_t* dstV, int32_t lumaOffset, int32_t chromaOffset, const BlockMotionRecord* rec);
int32_t Constr_OutBlock422(_CodecInstanceStruct* inst, int32_t col, int32_t row, uint8_t* dstY, uint8_t* dstU,
                           uint8_t* dstV, int32_t lumaOffset, int32_t chromaOffset, const BlockMotionRecord* rec);
// Single fetches: one 8x8 luma block (source pitch W) or one 4x4 chroma block
// (source pitch W / 2) at (bx + dx, by + dy).
void iCookBlock8x8(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                   int32_t bx, int32_t by, int32_t dstPitch);
void iCookBlock4x4U(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                    int32_t bx, int32_t by, int32_t dstPitch);
void iCookBlock4x4V(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t x, int32_t y,
                    int32_t bx, int32_t by, int32_t dstPitch);
// Two-reference 8x8 average through two of the instance's work blocks.
void CookBlock8x8inter(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* refA, const uint8_t* refB, int32_t x1,
                       int32_t y1, int32_t x2, int32_t y2, int32_t bx, int32_t by, int32_t unused, int32_t dstPitch);
