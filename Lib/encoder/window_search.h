// Motion searches on a cut-out window instead of the codec instance: an 8x8
// block in a 56x56 window (pitch 56, the block's own position at (24, 24)),
// full-pel then half-pel, their averaged forms (names ending in B: the
// window averaged with a second 8x8 prediction before matching), and an
// exhaustive 4x4 search in a 10x10 window.
//
// Full-pel window positions run 0..47 (displacement x - 24); half-pel ones
// 0..95, 2x being full-pel x.
#pragma once

#include <cstdint>

// Results of FindMVectorScaled, one pair per thread so that two searches
// never share them.
extern thread_local int32_t c4x;
extern thread_local int32_t c4y;

// Portable kernels of the slots FindMVector8x8 and FindMVector8x8B: the best
// full-pel position and its error.
int32_t C_FindMVector8x8(const uint8_t* block, const uint8_t* window, int32_t* outX, int32_t* outY);
int32_t C_FindMVector8x8B(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* outX,
                          int32_t* outY);

// Half-pel refinement of a full-pel position (moved off the border first):
// writes the half-pel position; returns its error, or limit when no
// neighbour beat it.
int32_t FindMVector8x8Ex(const uint8_t* block, const uint8_t* window, int32_t* x, int32_t* y, int32_t limit);
int32_t FindMVector8x8ExB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* x, int32_t* y,
                          int32_t limit);

// Full-pel search through the slot, then the half-pel refinement; the
// half-pel position and its error.
int32_t FindMVector(const uint8_t* block, const uint8_t* window, int32_t* outX, int32_t* outY);
int32_t FindMVectorB(const uint8_t* block, const uint8_t* window, const uint8_t* pred2, int32_t* outX, int32_t* outY);

// Every position (x, y), 0..5 each, of the 4x4 block in the 10x10 window
// (pitch 10); the best into c4x, c4y, its error returned. The two middle
// arguments are not used.
int32_t FindMVectorScaled(const uint8_t* block, const void* unused1, const void* unused2, const uint8_t* window);
// Sum of absolute differences of the 4x4 block and the area at window.
int32_t Get4x4in10x10Error(const uint8_t* block, const uint8_t* window);
// Copies the 4x4 area at window (pitch 10) to dst (pitch dstPitch).
void Put4x4in10x10(uint8_t* dst, const uint8_t* window, int32_t dstPitch);
// Index 0..3 of the smallest of four values; ties go to the earlier one.
int32_t GetMinNumber(int32_t a, int32_t b, int32_t c, int32_t d);
