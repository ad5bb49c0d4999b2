// One operation each of the frame motion search, as exported functions:
// testing one 16x16 or 16x8 candidate, one candidate's error, the level
// diamond refinement, a prediction fetch inside the margins, an averaged
// pair's error and a few block statistics. The frame search itself is built
// from the same functions, so they follow its rules exactly.
//
// Vectors are half-pel values biased by 4096; x, y the block's top-left
// pixel; W, H the picture size; blocks are contiguous with pitch 16 (the
// field block holds eight rows of one field).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;
struct BlockMotionRecord;

// The frame-candidate test against rec (skip when (vx, vy) equals the
// search vector and FieldVectors is 0; area and refresh tests; accept when
// E + T < Cost). On acceptance Vec16X/Vec16Y/Cost take vx/vy/E. Returns 1
// when accepted, else 0.
int32_t MVTest16x16F(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                     BlockMotionRecord* rec, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t T);
// The field form: the field block of the macroblock at (x, y), reference
// rows at pitch 2W from y + ceil((vy - 4096) / 2); the skip test ignores
// FieldVectors.
int32_t MVTest16x8F(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                    BlockMotionRecord* rec, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t T);

// The error of one candidate after the area and refresh tests, or
// kNoCandidate (1048576) when they refuse it.
int32_t Get16x16Error(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                      int32_t x, int32_t y, int32_t vx, int32_t vy);
int32_t Get16x8Error(const _CodecInstanceStruct* inst, const uint8_t* ref, int32_t W, int32_t H, const uint8_t* block,
                     int32_t x, int32_t y, int32_t vx, int32_t vy);

// The level diamond on rec: steps 2^k down to 1 half-pel, the centre moved
// to whole pels above step 1, one unit of the budget per level entered and
// per improving iteration. Returns at once when the cost falls below T;
// otherwise a final cost of 12800 or more puts rec back to the zero vector
// with Cost = ZeroCost. Returns 1.
int32_t MVPreciseLoop16x16F(const _CodecInstanceStruct* inst, int32_t budget, const uint8_t* ref, int32_t W, int32_t H,
                            const uint8_t* block, BlockMotionRecord* rec, int32_t mbCol, int32_t mbRow, int32_t level,
                            int32_t T);
int32_t MVPreciseLoop16x8F(const _CodecInstanceStruct* inst, int32_t budget, const uint8_t* ref, int32_t W, int32_t H,
                           const uint8_t* block, BlockMotionRecord* rec, int32_t mbCol, int32_t mbRow, int32_t level,
                           int32_t T);

// The 16x16 prediction of (vx, vy) into dst (pitch 16); 1 without writing
// when the vector lies outside the reachable area of a frame without
// rolling refresh, else 0.
int32_t Get16x16BlockA(int32_t W, int32_t H, const uint8_t* ref, uint8_t* dst, int32_t x, int32_t y, int32_t vx,
                       int32_t vy);

// The error of the averaged pair ((v0x, v0y) into P0, (v1x, v1y) into P1):
// sum of |block - ((p0 + p1 + 1) >> 1)|, or kNoCandidate when either vector
// is out of the area. predictions: two 256-byte blocks, 16-byte aligned.
int32_t CountInterpolatedError(const uint8_t* P0, const uint8_t* P1, int32_t W, int32_t H, const uint8_t* block,
                               uint8_t* predictions, int32_t x, int32_t y, int32_t v0x, int32_t v0y, int32_t v1x,
                               int32_t v1y);

// The search for an averaged pair of the macroblock at (x, y) whose head
// record is rec, starting from (v0x, v0y) into P0 and (v1x, v1y) into P1;
// a pair replaces the current one when its error plus bias is lower than
// the current error. The left neighbour is the record before rec (x > 0);
// the upper one the record a block row above, unless bandFirstRow.
// Returns the best pair's error (without the bias) and writes the pair back.
// predictions (as for CountInterpolatedError) is scratch: what it holds
// afterwards is not defined.
int32_t FindInterpolatedError(const uint8_t* P0, const uint8_t* P1, int32_t W, int32_t H, const BlockMotionRecord* rec,
                              const uint8_t* block, uint8_t* predictions, int32_t x, int32_t y, bool bandFirstRow,
                              int32_t* v0x, int32_t* v0y, int32_t* v1x, int32_t* v1y, int32_t bias);

// An 8x8 prediction of (vx, vy) at (x, y) into dst (pitch dstPitch) after
// the area and refresh tests with the 8x8 extent; 1 without writing when
// they refuse it, else 0.
int32_t CookBlock8x8_(const _CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int32_t vx, int32_t vy,
                      int32_t x, int32_t y, int32_t dstPitch);

// The error (sum of absolute differences) of the 8x8 prediction that
// CookBlock8x8_ would build for (vx, vy) at (x, y) against a contiguous 8x8
// block, measured as it is formed (getErrBlock8x8) without storing it;
// kNoCandidate when the area and refresh tests refuse the candidate.
int32_t Get8x8PredictionError(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* block, int32_t vx,
                              int32_t vy, int32_t x, int32_t y);
// The errors Get8x8PredictionError gives for (ax, ay) and (bx, by), two
// candidates of one half-pel phase, measured in one pass into e[0] and
// e[1]; false, with nothing measured, where they cannot be (rolling
// refresh, phases that differ, a candidate outside the reachable area, or
// no paired form on this processor).
bool Get8x8PairErrors(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* block, int32_t ax,
                      int32_t ay, int32_t bx, int32_t by, int32_t x, int32_t y, int32_t* e);

// Sum over 64 contiguous bytes of |byte - a|.
int32_t MV_GetAvarageError8x8(const uint8_t* block, int32_t a);
// mean = (sum + 32) >> 6 and the sum of |mean - pixel| of an 8x8 block.
void Get_Aver_Error_8x8(int32_t* mean, int32_t* deviation, const uint8_t* block, int32_t pitch);
// Sum of |a[i] - b[i]| over 16 bytes.
int32_t C_SubLineABS(const uint8_t* a, const uint8_t* b);

// The 8x8 candidate test: (cx, cy) for the 8x8 block at pixel (x, y) with
// the source block in src (pitch 8), read from inst->SearchRef, after the
// area and refresh tests with the 8x8 extent. Wins when E + T < BlockCost:
// VecX/VecY = (cx, cy), BlockCost = E. Returns 1 when it won, else 0.
int32_t MVTest8x8F(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t x, int32_t y,
                   int32_t cx, int32_t cy, int32_t T);
// The search of block (bx, by) against the reference AltRef selects: zero
// vector, current vector, neighbours' mean, left, upper, then a small
// diamond; outside stands in for a neighbour beyond the picture edge.
// Leaves the best vector in VecX/VecY and returns its error (BlockCost).
int32_t Find8x8VectorF(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                       const BlockMotionRecord* outside, int32_t T);
// Both references for one block: the second wins only by more than 2T.
// Returns the block's cost.
int32_t Find8x8Vector(_CodecInstanceStruct* inst, BlockMotionRecord* rec, int32_t bx, int32_t by,
                      const BlockMotionRecord* outside, int32_t T);
// Hierarchical diamond on the block's vector from step 2^level down to 1
// (budget 64); returns 1.
int32_t MVPreciseLoop8x8(_CodecInstanceStruct* inst, const uint8_t* src, BlockMotionRecord* rec, int32_t bx,
                         int32_t by, int32_t level, int32_t T);

// The error of candidate (cx, cy) for the 32x32 region at pixel (x, y):
// the sum over its 8x8 blocks inside the picture, blocks[4i + j] holding the
// source of block row i, column j; read from inst->SearchRef. 1048576 when a
// block refuses the candidate; the partial sum + 10 as soon as the sum
// exceeds limit.
int32_t Get32x32Error(_CodecInstanceStruct* inst, uint8_t* const* blocks, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      int32_t limit);
// The region candidate test on the region head rec (vector Vec32X/Vec32Y,
// cost ZeroCost): refused when equal to the region vector, when the bias is
// not below the cost, or when a component lies outside 0..8191; wins when
// E + bias < ZeroCost. Returns 1 when it won.
int32_t MVTest32x32F(_CodecInstanceStruct* inst, uint8_t* const* blocks, BlockMotionRecord* rec, int32_t x, int32_t y,
                     int32_t vx, int32_t vy, int32_t bias);
// Hierarchical diamond on the region vector of region (rx, ry) from step
// 2^level down to 1 (budget 64); a cost of 163840 or more at the end falls
// back to the zero vector with RegionZeroCost. Returns 1.
int32_t MVPreciseLoop32x32F(_CodecInstanceStruct* inst, uint8_t* const* blocks, BlockMotionRecord* rec, int32_t rx,
                            int32_t ry, int32_t level, int32_t T);
