// A plain scalar model of the vector transforms' arithmetic, written from the
// definitions alone (weights from their cosine formula, anti-Gibbs weights
// from their sinc formula): 16-bit wrap in the forward column step, high
// halves of 16x16-bit products; the inverse keeps the low 16 bits of each
// row result and of each column result, whose sums run at full width.
//
// Besides its result, the forward model says whether a block lies where the
// portable kernel must give the same result: its cos(pi/4) operands fit
// 16 bits. The inverse model gives the portable result on every block (the
// short kind: that of the whole weighted transform of rows 0 to 3).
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
// Inverse transform (kWeightedShort reads rows 0 to 3 only).
void ModelInverse(ModelInverseKind kind, const int16_t* coeffs, int16_t* out);

// The anti-Gibbs weighting of one coefficient at (u, v).
int16_t ModelWeigh(int16_t c, int u, int v);

// Clamps each value to 0..255, row r at dst + r * stride.
void ModelShort2Byte(const int16_t* samples, uint8_t* dst, int32_t stride);

}  // namespace zorl::test
