// Lapped noise filters on the 8x8 Walsh-Hadamard transform: overlapping 8x8
// windows of a plane are transformed, every AC coefficient is attenuated by a
// Wiener-type gain 1 / (1 + c^2) that grows with its sequency weight and
// shrinks with the strength (and, in adaptive mode, with the window's local
// deviation), and the windows are transformed back and recombined. They
// clean an 8-bit plane in place; no coder path calls them.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Walsh-Hadamard matrix in natural (Sylvester) order: entry [k][j] is -1 to
// the number of bits that k and j share.
extern const int32_t Hadamard[8][8];
// Sequency weight of transform index u: HadamarWeigth[HadamarIndex[u]].
extern const int16_t HadamarIndex[8];
extern const int16_t HadamarWeigth[8];

// out = H * in * H, rows first, sums kept in 16 bits.
void PerformHadamardBlock(const int16_t* in, int16_t* out, int16_t* scratch);
// out = H * in * H / 64, columns first, rounded half away from zero; the
// inverse of PerformHadamardBlock for 8-bit blocks.
void PerformIHadamardBlock(const int16_t* in, int16_t* out, int16_t* scratch);

// Windows of 8x8 around 6x6 cores (two samples of overlap); each filtered
// window overwrites its positions, so in an overlap the later window (to the
// right, below) decides. The plane's stride is width; strength >= 0.
void FilterCrossBorderLHadamard(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                                int32_t strength, int32_t adaptive);
// Windows of 8x8 on a 4-sample grid (half overlap), overlap-added with the
// Cross8x8 taper and normalised by the weight each sample collected.
void FilterCrossLHadamard(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                          int32_t strength, int32_t adaptive);
