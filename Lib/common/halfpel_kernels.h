// Portable half-pel block prediction kernels.
//
// The 8x8, 8x4 and 4x4 fetches, Block8x8Inter and the 8x8 error twins sit
// behind kernel slots (Lib/common/kernel_slots.h) and are reached through the
// getBlock tables of Lib/common/cpu_dispatch.h, entry 3 - 2 * (y & 1) - (x & 1).
//
// A half-pel fetch interpolates towards the sample on the left and the line
// above: the source pointer is the lower/right sample of each pair, so the
// kernels read column -1 and line -1 of the block.
//
// Rounding: luma (8x8, 8x4) halves round up, (a + b + 1) >> 1, and the
// diagonal is the rounded mean of two rounded horizontal means. Chroma (4x4)
// goes through SIGN_SHIFT_ROUND1/2, which round halves away from 128, and its
// diagonal is one four-sample mean.
//
// This header adds the 6-tap interpolation family, which has no slot.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// 6-tap half-pel samples (taps 1, -5, 20, 20, -5, 1, rounded, >> 5, clamped).
// H: between p[-1] and p[0] on one line (reads p[-3] .. p[2]).
int32_t GetInterX(const uint8_t* p);
// V: between the line above and p's line in one column (lines -3 .. +2).
int32_t GetInterY(const uint8_t* p, int32_t pitch);
// The half-half sample up and left of p: (the four neighbours + H of the line
// above + H of p's line + V of column -1 + V of p's column + 4) >> 3.
int32_t GetInterXY(const uint8_t* p, int32_t pitch);
// a * p[-2] + b * p[-1] + c * p[0] + d * p[1], neither rounded nor clamped.
int32_t InterS(const uint8_t* p, int32_t a, int32_t b, int32_t c, int32_t d);

// 8x8 blocks of H, V or half-half samples; same arguments as the slots'
// prediction kernels.
void C_GetInter8x8_x6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void C_GetInter8x8_y6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void C_GetInter8x8_x_y6(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);

// Sums of absolute differences between a block and the 6-tap prediction.
int32_t C_GetInter8x8_x_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch);
int32_t C_GetInter8x8_y_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch);
int32_t C_GetInter8x8_x_y_E6(const uint8_t* src, const uint8_t* block, int32_t srcPitch, int32_t blockPitch);

// An 8x8 chroma area (a macroblock's, four 4x4 chroma blocks with one
// vector) fetched as the four 4x4 portable kernels fetch it; the table
// getChroma8x8 of Lib/common/cpu_dispatch.h holds these or their SSE2 forms.
void C_GetInterChroma8x8_x(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void C_GetInterChroma8x8_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);
void C_GetInterChroma8x8_x_y(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch);

// The 8x8 matching errors of four blocks side by side: the 8 lines of 32
// bytes at rows (kRow4Pitch apart; block j in columns 8 j to 8 j + 7)
// against the prediction at src, block j's error into errors[j]; the same
// values as the 8x8 error kernel of that kind on each block. A wider form
// reads a line of the four blocks and of their prediction in one load each;
// getErrRow8x8 of Lib/common/cpu_dispatch.h holds it where the processor
// has one.
inline constexpr int32_t kRow4Pitch = 32;
using Row4Error8x8_fnt = void(const uint8_t* src, const uint8_t* rows, int32_t srcPitch, int32_t* errors);
using Row4Error8x8_fn = Row4Error8x8_fnt*;
Row4Error8x8_fnt C_Row4Copy8x8NA_E;
Row4Error8x8_fnt C_Row4GetInter8x8_x_E;
Row4Error8x8_fnt C_Row4GetInter8x8_y_E;
Row4Error8x8_fnt C_Row4GetInter8x8_x_y_E;

// The 8x8 matching errors of the sixteen blocks of a 32x32 region added up:
// the 32 lines of 32 bytes at lines (kRow4Pitch apart) against the
// prediction at src, the same value as the four-block kernel of that kind
// on its four bands of eight lines, summed. A wider form reads a line of the
// region and of its prediction in one load each; getErrRegion32 of
// Lib/common/cpu_dispatch.h holds it where the processor has one.
using Region32Error_fnt = int32_t(const uint8_t* src, const uint8_t* lines, int32_t srcPitch);
using Region32Error_fn = Region32Error_fnt*;
Region32Error_fnt C_Region32Copy_E;
Region32Error_fnt C_Region32GetInter_x_E;
Region32Error_fnt C_Region32GetInter_y_E;
Region32Error_fnt C_Region32GetInter_x_y_E;

// The 16x16 matching errors of one contiguous block (pitch 16, at cur)
// against two predictions of the same half-pel phase, at refA and refB:
// errors[0] and errors[1], the same values as the 16x16 error kernel of
// that phase gives for each. A wider form measures both in one pass over the
// block; getErrPair16x16 of Lib/common/cpu_dispatch.h holds it where the
// processor has one.
using Pair16x16Error_fnt = void(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                                int32_t* errors);
using Pair16x16Error_fn = Pair16x16Error_fnt*;
Pair16x16Error_fnt C_PairCopy16x16NA_E;
Pair16x16Error_fnt C_PairGetInter16x16_x_E;
Pair16x16Error_fnt C_PairGetInter16x16_y_E;
Pair16x16Error_fnt C_PairGetInter16x16_x_y_E;

// The same for a macroblock's field: the 16x8 matching errors of one
// contiguous 16x8 block (pitch 16, at cur) against two predictions of the
// same half-pel phase read every refPitch bytes (two frame rows for a field),
// as the 16x8 error kernel of that phase gives them; getErrPair16x8 of
// Lib/common/cpu_dispatch.h holds a form that measures both in one pass
// where the processor has one.
using Pair16x8Error_fnt = Pair16x16Error_fnt;
using Pair16x8Error_fn = Pair16x8Error_fnt*;
Pair16x8Error_fnt C_PairCopy16x8NA_E;
Pair16x8Error_fnt C_PairGetInter16x8_x_E;
Pair16x8Error_fnt C_PairGetInter16x8_y_E;
Pair16x8Error_fnt C_PairGetInter16x8_x_y_E;

// The four errors of a diamond's round about a centre, for a macroblock:
// one contiguous block (pitch 16, at cur) against the predictions at left
// and right, which share one half-pel phase, and at up and down, which
// share another (errors[0] to errors[3]), the values the pair kernels of
// those phases give. A wider form measures the four in one pass over the
// block. Named by the two phases (left and right first: N full-pel, X, Y,
// XY); getErrCross16x16 of Lib/common/cpu_dispatch.h holds the forms of the
// phase pairs a round meets.
using Cross16x16Error_fnt = void(const uint8_t* left, const uint8_t* right, const uint8_t* up, const uint8_t* down,
                                 const uint8_t* cur, int32_t refPitch, int32_t* errors);
using Cross16x16Error_fn = Cross16x16Error_fnt*;
Cross16x16Error_fnt C_Cross16x16_N_N_E;
Cross16x16Error_fnt C_Cross16x16_X_Y_E;
Cross16x16Error_fnt C_Cross16x16_N_XY_E;
Cross16x16Error_fnt C_Cross16x16_XY_N_E;
Cross16x16Error_fnt C_Cross16x16_Y_X_E;
// The same for a macroblock's field (16x8 block, the 16x8 pair kernels).
using Cross16x8Error_fnt = Cross16x16Error_fnt;
using Cross16x8Error_fn = Cross16x8Error_fnt*;
Cross16x8Error_fnt C_Cross16x8_N_N_E;
Cross16x8Error_fnt C_Cross16x8_X_Y_E;
Cross16x8Error_fnt C_Cross16x8_N_XY_E;
Cross16x8Error_fnt C_Cross16x8_XY_N_E;
Cross16x8Error_fnt C_Cross16x8_Y_X_E;

// The 16x16 error, against one contiguous block (pitch 16, at cur), of the
// rounded average of a held prediction (a contiguous 16x16 block, at held)
// and the prediction of one half-pel phase at ref: the sum over the block of
// |cur - Avg(held, prediction)|, what GetInterpolatedError gives once that
// prediction is fetched beside the held one. A wider form measures it
// without storing the prediction; getErrHeld16x16 of
// Lib/common/cpu_dispatch.h holds it where the processor has one.
using Held16x16Error_fnt = int32_t(const uint8_t* ref, int32_t refPitch, const uint8_t* held, const uint8_t* cur);
using Held16x16Error_fn = Held16x16Error_fnt*;
Held16x16Error_fnt C_HeldCopy16x16NA_E;
Held16x16Error_fnt C_HeldGetInter16x16_x_E;
Held16x16Error_fnt C_HeldGetInter16x16_y_E;
Held16x16Error_fnt C_HeldGetInter16x16_x_y_E;

// The same for two predictions of one phase, at refA and refB, each averaged
// with the one held prediction: errors[0] and errors[1], the values the held
// error of that phase gives for each. A wider form measures both in one pass
// over the held and current blocks; getErrHeldPair16x16 of
// Lib/common/cpu_dispatch.h holds it where the processor has one.
using HeldPair16x16Error_fnt = void(const uint8_t* refA, const uint8_t* refB, int32_t refPitch, const uint8_t* held,
                                    const uint8_t* cur, int32_t* errors);
using HeldPair16x16Error_fn = HeldPair16x16Error_fnt*;
HeldPair16x16Error_fnt C_HeldPairCopy16x16NA_E;
HeldPair16x16Error_fnt C_HeldPairGetInter16x16_x_E;
HeldPair16x16Error_fnt C_HeldPairGetInter16x16_y_E;
HeldPair16x16Error_fnt C_HeldPairGetInter16x16_x_y_E;

// The four held errors of a diamond's round about a centre: the points at
// left and right, of one phase, and at up and down, of another, each
// averaged with the held prediction (errors[0] to errors[3]), the values
// the held pair kernels of those phases give. A wider form measures the
// four in one pass over the held and current blocks. Named as the
// Cross16x16Error_fnt forms; getErrHeldCross16x16 of
// Lib/common/cpu_dispatch.h holds them, indexed as getErrCross16x16.
using HeldCross16x16Error_fnt = void(const uint8_t* left, const uint8_t* right, const uint8_t* up,
                                     const uint8_t* down, int32_t refPitch, const uint8_t* held, const uint8_t* cur,
                                     int32_t* errors);
using HeldCross16x16Error_fn = HeldCross16x16Error_fnt*;
HeldCross16x16Error_fnt C_HeldCross16x16_X_Y_E;
HeldCross16x16Error_fnt C_HeldCross16x16_N_XY_E;
HeldCross16x16Error_fnt C_HeldCross16x16_XY_N_E;
HeldCross16x16Error_fnt C_HeldCross16x16_Y_X_E;

// The 8x8 matching errors of one contiguous block (pitch 8, at cur) against
// two predictions of the same half-pel phase, at refA and refB: errors[0]
// and errors[1], the same values as the 8x8 error kernel of that phase gives
// for each. getErrPair8x8 of Lib/common/cpu_dispatch.h holds a form that
// measures both in one pass where the processor has one.
using Pair8x8Error_fnt = void(const uint8_t* refA, const uint8_t* refB, const uint8_t* cur, int32_t refPitch,
                              int32_t* errors);
using Pair8x8Error_fn = Pair8x8Error_fnt*;
Pair8x8Error_fnt C_PairCopy8x8NA_E;
Pair8x8Error_fnt C_PairGetInter8x8_x_E;
Pair8x8Error_fnt C_PairGetInter8x8_y_E;
Pair8x8Error_fnt C_PairGetInter8x8_x_y_E;

// The four 8x8 matching errors of a diamond's round about a centre vector:
// one contiguous block (pitch 8, at cur) against the predictions a half-pel
// left of, right of, above and below the centre (errors[0] to errors[3]),
// the same values as the 8x8 error kernels of their phases give. The left
// and right points share a phase (the centre's horizontal half bit flipped)
// and lie one byte apart: across addresses the left one, the right one is
// at across + 1. The upper and lower points share the other phase (the
// vertical half bit flipped) and lie one line apart: down addresses the
// upper one, the lower one is at down + refPitch. Named, and indexed in
// getErrCross8x8 of Lib/common/cpu_dispatch.h, by the centre's phase.
using Cross8x8Error_fnt = void(const uint8_t* across, const uint8_t* down, const uint8_t* cur, int32_t refPitch,
                               int32_t* errors);
using Cross8x8Error_fn = Cross8x8Error_fnt*;
Cross8x8Error_fnt C_CrossCopy8x8NA_E;
Cross8x8Error_fnt C_CrossGetInter8x8_x_E;
Cross8x8Error_fnt C_CrossGetInter8x8_y_E;
Cross8x8Error_fnt C_CrossGetInter8x8_x_y_E;
