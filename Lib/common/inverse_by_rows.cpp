#include "Lib/common/inverse_by_rows.h"

#include <cstdint>
#include <cstring>

#include "Lib/common/idct.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Lib/x86/transforms_sse2.h"

namespace {

constexpr int32_t kShortTransformCount = 10;

// A block whose rows from `rows` on are zero, completed for a slot's kernel.
void Complete(const int16_t* coeffs, int32_t rows, int16_t* block) {
  if (rows > 8) rows = 8;
  std::memset(block, 0, 64 * sizeof(int16_t));
  if (rows <= 0) {
    block[0] = coeffs[0];
  } else {
    std::memcpy(block, coeffs, static_cast<size_t>(8 * rows) * sizeof(int16_t));
  }
}

void SlotWeighted(const int16_t* coeffs, int16_t* out, int32_t rows) {
  alignas(16) int16_t block[64];
  Complete(coeffs, rows, block);
  IDCT(block, out);
}

void SlotWeightedShort(const int16_t* coeffs, int16_t* out, int32_t rows) {
  alignas(16) int16_t block[64];
  Complete(coeffs, rows, block);
  IDCT_short(block, out);
}

void SlotUnweighted(const int16_t* coeffs, int16_t* out, int32_t rows) {
  alignas(16) int16_t block[64];
  Complete(coeffs, rows, block);
  IDCT_NoAntiGibbs(block, out);
}

// The two steps one after the other, where no fused form is installed. Out
// of line, so that the fused forms' path keeps no block on the stack.
[[gnu::noinline]] void TransformThenAdd(const InverseRowForms& forms, int32_t quant_index, int32_t count,
                                        int32_t rows, const int16_t* coeffs, uint8_t* dst, int32_t pitch) {
  alignas(16) int16_t residual[64];
  InverseTransformByRows(forms, quant_index, count, rows, coeffs, residual);
  Add8x8Residual(dst, residual, pitch);
}

}  // namespace

void C_IEEE_IDCT_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows) {
  alignas(16) int16_t residual[64];
  C_IEEE_IDCT_rows(coeffs, residual, rows);
  C_Add8x8Residual(dst, residual, pitch);
}

void C_IEEE_IDCT_NoAntiGibbs_rows_add(const int16_t* coeffs, uint8_t* dst, int32_t pitch, int32_t rows) {
  alignas(16) int16_t residual[64];
  C_IEEE_IDCT_NoAntiGibbs_rows(coeffs, residual, rows);
  C_Add8x8Residual(dst, residual, pitch);
}

InverseRowForms CurrentInverseRowForms() {
  InverseRowForms forms{&SlotWeighted, &SlotWeightedShort, &SlotUnweighted};
  // The short kernels agree with the whole-block ones on every block with
  // rows 4 to 7 zero whose coefficients lie in the first ten scan positions,
  // which is what a count below 10 leaves.
  if (IDCT == &C_IEEE_IDCT) forms.weighted = &C_IEEE_IDCT_rows;
  if (IDCT == &SSE2_IEEE_idct) forms.weighted = &SSE2_IEEE_idct_rows;
  if (IDCT_short == &C_IEEE_IDCT_short) forms.weighted_short = &C_IEEE_IDCT_rows;
  if (IDCT_short == &SSE2_IEEE_idct_short) forms.weighted_short = &SSE2_IEEE_idct_rows;
  if (IDCT_NoAntiGibbs == &C_IEEE_IDCT_NoAntiGibbs) forms.unweighted = &C_IEEE_IDCT_NoAntiGibbs_rows;
  if (IDCT_NoAntiGibbs == &SSE2_IEEE_IDCT_NoAntiGibbs) forms.unweighted = &SSE2_IEEE_IDCT_NoAntiGibbs_rows;
  // A fused form only where both of its steps are the installed ones.
  auto fused = [](InverseByRows_fnt* form) -> InverseAddByRows_fnt* {
    if (Add8x8Residual == &SSE2_Add8x8Residual) {
      if (form == &SSE2_IEEE_idct_rows) return &SSE2_IEEE_idct_rows_add;
      if (form == &SSE2_IEEE_IDCT_NoAntiGibbs_rows) return &SSE2_IEEE_IDCT_NoAntiGibbs_rows_add;
    }
    return nullptr;
  };
  forms.weighted_add = fused(forms.weighted);
  forms.weighted_short_add = fused(forms.weighted_short);
  forms.unweighted_add = fused(forms.unweighted);
  return forms;
}

void InverseTransformByRows(const InverseRowForms& forms, int32_t quant_index, int32_t count, int32_t rows,
                            const int16_t* coeffs, int16_t* out) {
  if (quant_index == 0) {
    forms.unweighted(coeffs, out, rows);
  } else if (count < kShortTransformCount) {
    forms.weighted_short(coeffs, out, rows);
  } else {
    forms.weighted(coeffs, out, rows);
  }
}

void InverseAddByRows(const InverseRowForms& forms, int32_t quant_index, int32_t count, int32_t rows,
                      const int16_t* coeffs, uint8_t* dst, int32_t pitch) {
  // The prediction wrote the area a while ago, and the blocks to its right
  // are added next: the lines two cache lines ahead are asked for now, so
  // that those blocks' reads, which the sums wait on, find them at hand.
  // Counted in integers: past the plane's right end the place is outside
  // it, and nothing there is read.
  uintptr_t ahead = reinterpret_cast<uintptr_t>(dst) + 128;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r, ahead += static_cast<uintptr_t>(static_cast<intptr_t>(pitch))) {
    __builtin_prefetch(reinterpret_cast<const void*>(ahead));
  }
  InverseAddByRows_fnt* fused = quant_index == 0                   ? forms.unweighted_add
                                : count < kShortTransformCount ? forms.weighted_short_add
                                                                   : forms.weighted_add;
  if (fused != nullptr) {
    fused(coeffs, dst, pitch, rows);
    return;
  }
  TransformThenAdd(forms, quant_index, count, rows, coeffs, dst, pitch);
}

void InverseToBytesByRows(const InverseRowForms& forms, int32_t rows, const int16_t* coeffs, uint8_t* dst,
                          int32_t stride) {
  alignas(16) int16_t samples[64];
  forms.unweighted(coeffs, samples, rows);
  SHORT2BYTE(samples, dst, stride);
}
