// Alternative integer block transforms of the transform library: a 4x4-based
// 8x8 transform pair (the integer 4x4 core of H.264 with a 2x2 Hadamard stage
// on the four DC terms) and an 8x8 Walsh-Hadamard pair, with their
// one-dimensional passes. Blocks are int16_t in row-major order (8x8: entry
// 8 * r + c; 4x4: entry 4 * r + c); all arithmetic inside a transform is
// carried in 16 bits (two's complement wrap) unless stated.
#pragma once

#include <cstdint>

// Forward 4x4 core CF and inverse core MI (MI * CF = 20 * I), row-major.
extern const int16_t K4x4[16];
extern const int16_t IK4x4[16];
// The 8x8 Hadamard matrix in natural (Sylvester) order, row-major, followed
// directly by two 16-byte masks for vectorised forms: on eight 16-bit lanes,
// mask k is 0xFFFF in the lanes whose index has bit k set (the lanes a
// butterfly of pair distance 2^k negates).
extern const int32_t (&hadamar88)[64];
extern const uint8_t (&hadamar88_masks)[2][16];
// Normalisation weights of the 4x4 coefficient positions (10 at even/even,
// 16 at odd/odd, 13 otherwise).
extern const int16_t scale_norm[16];
// zigzag4x4[p]: scan position of 4x4 raster position p; izigzag4x4[k]: raster
// position scanned k-th.
extern const int32_t zigzag4x4[16];
extern const int32_t izigzag4x4[16];
// zigzag8x8[p]: scan position of 8x8 raster position p (the codec's scan).
extern const int16_t (&zigzag8x8)[64];

// Sign-magnitude rounding used by the 4x4-based pair: D8 and D4 divide by 8
// and 4 rounding halves away from zero; AltOut removes the gain 50 that the
// inverse core leaves after the forward division by 8.
int32_t AltRoundDiv8(int32_t v);
int32_t AltRoundDiv4(int32_t v);
int32_t AltOut(int32_t v);

// Whole 4x4 transforms: dst = CF * src * CF^T and dst = MI * src * MI^T.
// src may be dst.
void dct_4x4(const int16_t* src, int16_t* dst);
void idct_4x4(const int16_t* src, int16_t* dst);

// One row or column i of a distinct destination: the matrix of the operation
// applied to row or column i of the source.
void dct4x4_row(const int16_t* src, int16_t* dst, int i);
void dct4x4_col(const int16_t* src, int16_t* dst, int i);
void idct4x4_row(const int16_t* src, int16_t* dst, int i);
void idct4x4_col(const int16_t* src, int16_t* dst, int i);
void hdct8x8_row(const int16_t* src, int16_t* dst, int i);
void hdct8x8_col(const int16_t* src, int16_t* dst, int i);

// 8x8 Walsh-Hadamard transform (columns, then rows, each final sum divided by
// 8 truncating toward zero). The two names compute the same thing, since
// HA * HA = 8 * I. src and dst must not overlap.
void hdct_8x8(const int16_t* src, int16_t* dst);
void hidct_8x8(const int16_t* src, int16_t* dst);

// 4x4-based 8x8 pair: the output read in the 8x8 zig-zag order gives the four
// Hadamard-combined DC terms first, then the four blocks' coefficients
// interleaved position by position. src may be dst.
void t_dct_8x8(const int16_t* src, int16_t* dst);
void t_idct_8x8(const int16_t* src, int16_t* dst);

// The pre-weighting step that weights nothing: copies the 64 values. src and
// dst are identical or do not overlap.
void t_null_gibs_8x8(const int16_t* src, int16_t* dst);
