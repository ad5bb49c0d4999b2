// The frame motion search of P and R frames: every 16x16 macroblock gets a
// single vector into the first or second reference, a pair of field vectors
// or an averaged pair of vectors, written into its four motion records.
//
// Vectors are half-pel values biased by 4096. Record fields as the search
// uses them: Vec16X/Vec16Y the working (search) vector, Cost the error of the
// chosen vector or pair, ZeroCost the zero-vector error against the first
// reference, VecX/VecY the final vector, Vec2X/Vec2Y the second vector,
// FieldVectors two vectors, AltRef the second reference (single vector) or
// the averaged pair (with FieldVectors).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Cost that stands for "no accepted candidate".
constexpr int32_t kNoCandidate = 1 << 20;

// Searches the whole frame in 2, 4 or 8 parallel bands of macroblock rows
// (one band on the calling thread when Threads is 0) against RefY (first
// reference) and PrevY (second reference), whose margins
// ConstructAppraximationInit has filled. Returns the number of macroblocks.
int32_t MVSearchLoopFast16x16(_CodecInstanceStruct* inst);
// The same search after ResetMotionTable, the reset made by the search's
// own team: a team of its own for the 2 MB of records of a 1080 frame cost
// a fork and join a frame, longer than the reset's share of a thread.
int32_t MVSearchLoopFast16x16Reset(_CodecInstanceStruct* inst);

// Searches macroblock rows [firstRow, endRow) as one band; returns 0.
int32_t MVSearchLoopFast16x16_half(_CodecInstanceStruct* inst, int32_t firstRow, int32_t endRow);

// The switching threshold T of one frame: h = (float(kbit/s * 1024) /
// FrameRate) * 0.3 / ((W * H) >> 8) in double, T = floor(10 q / h + 0.5)
// clamped to 10..128. A rate or a size that leaves h without a finite
// positive value gives the clamp's end that value points to (128 when the
// quotient is undefined).
int32_t MotionSearchThreshold(const _CodecInstanceStruct* inst);
// Penalty of a field pair: 4T, but 256 from 253 up.
int32_t FieldPairPenalty(int32_t T);

// First row of each band, band k of n covering rows [k R / n, (k + 1) R / n)
// of R macroblock rows; bands[n] = R. Returns n (1 for Threads 0).
int32_t MotionSearchBands(int32_t threads, int32_t rows, int32_t bands[9]);

// Bias scale h of the 8x8 and 32x32 searches: the bits of one frame at the
// target rate, 30 per cent of them, per macroblock: float(kbit/s * 1024) /
// FrameRate, then * 0.3 / ((W * H) >> 8) in double. A rate below 1 kbit/s
// counts as 1, so the thresholds stay defined.
double MotionBiasScale(const _CodecInstanceStruct* inst);
// floor(k * q / h + 0.5), kept within 0 .. 2^24 so that a cost plus a bias
// stays inside 32 bits whatever the rate and size.
int32_t MotionBiasThreshold(const _CodecInstanceStruct* inst, double k);

// The 8x8 split: four vectors of a macroblock's 8x8 blocks (each into the
// first or second reference) where they pay for the extra vector bits.
// Serial, in place on the motion records; returns 0.
int32_t MVSearchLoopNew8x8(_CodecInstanceStruct* inst);

// One vector per 32x32 region, searched from the four macroblock vectors and
// the neighbouring regions; a region is merged (head Mode 2) when its vector
// costs less than 128 above the four, or always with mergeAll 1. Returns the
// number of regions merged.
int32_t MVSearchLoopNew32x32(_CodecInstanceStruct* inst, int32_t mergeAll);
// Late merging: every region with a vector of this frame's search whose cost
// lies less than 251 << shift above its four macroblocks' is merged. Returns
// 1 when some region stays unmerged, else 0.
int32_t MVSearchSet32x32(_CodecInstanceStruct* inst, int32_t shift);
