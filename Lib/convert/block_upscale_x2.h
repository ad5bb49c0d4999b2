// Two-times upscaling of the 8x8 block in a 10x10 bordered block.
//
// The block (stride 10, rows and columns 1 to 8; the ring of neighbouring
// samples at 0 and 9) is enlarged to 16x16 samples with separable filters;
// only the outermost outputs on each side reach the ring. Result sample
// (Y, X) goes to output block (Y / 8) x 2 + (X / 8) of the order top-left,
// top-right, bottom-left, bottom-right, at line Y mod 8 + 1, column
// X mod 8 + 1. The two-dimensional methods also write 0 into lines 0 and 9,
// columns 1 to 8, of each output block; columns 0 and 9 keep their contents.
//
// Every call keeps its intermediate results to itself, so any number of calls
// may run at once.
#pragma once

#include <cstdint>

// Filters in sixteenths (up to 4 taps), results (S + 128) >> 8 clamped.
void ScaleBlock_10X10_X2_4_UP_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);
void ScaleBlock_10X10_X2_4_UP_LB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);
void ScaleBlock_10X10_X2_4_UP_MI_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);
// Filters in sixty-fourths (up to 6 taps), results (S + 2048) >> 12 clamped.
void ScaleBlock_10X10_X2_UP_HB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);
void ScaleBlock_10X10_X2_UP_LB_C(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);
// Runs ScaleBlock_10X10_X2_4_UP_C.
void ScaleBlock_10X10_X2_SelectMethod(const uint8_t* in, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br);

// One direction only, with the ScaleBlock_10X10_X2_4_UP_C filter rounded as
// (S + 8) >> 4 and clamped. Vertical: the doubled columns 0 to 9 go to lines
// 1 to 8 of the upper and lower blocks (lines 0 and 9 not written).
// Horizontal: the doubled lines 0 to 9 go to columns 1 to 8 of the left and
// right blocks (columns 0 and 9 not written).
void C_Scale2Block_10X10_X2_UPV(const uint8_t* in, uint8_t* upper, uint8_t* lower);
void C_Scale2Block_10X10_X2_UPH(const uint8_t* in, uint8_t* left, uint8_t* right);

// The 1-D filter of each method: Taps[n][j] weighs input sample j (0 to 9)
// for output sample n (0 to 15).
using UpscaleTaps = int8_t[16][10];
extern const UpscaleTaps kUpscaleTaps4Up;
extern const UpscaleTaps kUpscaleTaps4UpLB;
extern const UpscaleTaps kUpscaleTaps4UpMI;
extern const UpscaleTaps kUpscaleTapsHB;
extern const UpscaleTaps kUpscaleTapsLB;
