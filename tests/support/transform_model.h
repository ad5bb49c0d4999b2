// A plain scalar model of the vector transforms' arithmetic, written from the
// definitions alone (weights from their cosine formula, anti-Gibbs weights
// from their sinc formula): 16-bit wrap in the forward column step,
// saturation after every addition of the inverse column step and of the
// inverse row results, high halves of 16x16-bit products.
//
// Besides its result, the model says whether a block lies where the portable
// kernels must give the same result: the forward transform's cos(pi/4)
// operands fit 16 bits; the inverse transforms saturate nowhere and (when
// weighted) weigh only coefficients of -16384..16383.
#pragma once

#include <cstdint>

namespace zorl::test {

// M_g(k, n): the weight of frequency k at position n in row group g.
int16_t ModelTransformWeight(int group, int k, int n);
// Row group of row r: 0, 1, 2, 3, 0, 3, 2, 1.
int ModelRowGroup(int r);
// floor(32768 sinc(u/16) sinc(v/16)), except (6, 6), which is 20151.
uint16_t ModelAntiGibbsWeight(int u, int v);

// Forward transform. Returns true when the portable kernel must agree (for
// every column both t5 + t6 and t5 - t6 fit 16 bits at full width).
bool ModelForward(const int16_t* samples, int16_t* coeffs);

// The forward row step on row r of the intermediate block.
void ModelForwardRow(const int16_t* row, int r, int16_t* out);

enum class ModelInverseKind { kWeighted, kWeightedShort, kUnweighted };
// Inverse transform (kWeightedShort reads rows 0 to 3 only). Returns true
// when no saturation takes effect and, for the weighted kinds, every
// weighted coefficient lies in -16384..16383.
bool ModelInverse(ModelInverseKind kind, const int16_t* coeffs, int16_t* out);

// The anti-Gibbs weighting of one coefficient at (u, v).
int16_t ModelWeigh(int16_t c, int u, int v);

// Clamps each value to 0..255, row r at dst + r * stride.
void ModelShort2Byte(const int16_t* samples, uint8_t* dst, int32_t stride);

}  // namespace zorl::test
