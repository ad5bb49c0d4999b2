/*
 * Measures blocks for an encoder: a cost estimate from the count of non-zero levels, the squared
 * error left by quantisation, and a choice of the blocks where two planes differ most. The choice
 * first scores every block and lists the candidates, then narrows the list by repeatedly splitting
 * its value range until it fits the cap. Scores and list share the FullMotionMap buffer, which
 * therefore needs room for two 32-bit values per block.
 */
#include "Lib/encoder/block_selection.h"

#include <algorithm>
#include <cstddef>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/encoder/quant_block.h"

namespace {

constexpr int32_t kThreshold = 128;
constexpr int32_t kFillThreshold = 8448;

int32_t RefreshEntryByColumns(const _CodecInstanceStruct* inst, int32_t mb_row, int32_t mb_col) {
  const int32_t rows = inst->Height >> 4, cols = inst->Width >> 4;
  if (inst->RefreshMap == nullptr || mb_row >= rows || mb_col >= cols) return 0;
  // The map is stored column by column, so the column is multiplied by the number of macroblock
  // rows.
  return inst->RefreshMap[mb_row + static_cast<std::ptrdiff_t>(mb_col) * rows];
}

}  // namespace

int32_t CountBitsBlock(const int16_t* levels) {
  // All 64 counted, then the DC taken off: the zero words are counted in
  // eight 16-bit lanes, one block row a step, which the compiler turns into
  // a compare and a subtraction a row (from 1 it stays one word at a time;
  // with 32-bit counts each row was widened twice first).
  int16_t zeros[8] = {};
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    for (int j = 0; j < 8; ++j) zeros[j] = static_cast<int16_t>(zeros[j] + (levels[8 * r + j] == 0));
  }
  int32_t n = 64;
  for (int j = 0; j < 8; ++j) n -= zeros[j];
  n -= levels[0] != 0;
  // Three non-zero AC levels give (39 + 13) >> 1 = 26; a block without any still gives 6.
  return (13 * n + 13) >> 1;
}

int32_t GetQuantErr(_CodecInstanceStruct* inst, int32_t b) {
  const BlockDescriptor* d = inst->BlockDescriptorArea + b;
  const int16_t* levels = inst->QuantizedBlocks + 64 * static_cast<std::ptrdiff_t>(b);
  const int16_t* residual = inst->ResidualBlocks + 64 * static_cast<std::ptrdiff_t>(b);
  alignas(16) int16_t coeffs[64];
  alignas(16) int16_t rec[64];
  // Raster-order levels with sign-magnitude AC, as the local reconstruction
  // reads them.
  DequantizeBlockF(inst, 64, levels, coeffs, d->QuantIndex, d->Plane, d->Intra);
  IDCT(coeffs, rec);
  // The reconstruction is overwritten by its difference from the residual, which is what the
  // energy kernel then squares and sums.
  for (int i = 0; i < 64; ++i) rec[i] = static_cast<int16_t>(rec[i] - residual[i]);
  return GetMSE64(rec);
}

void Select_Blocks(_CodecInstanceStruct* inst, int32_t, int32_t chroma_flag, const uint8_t* plane_a,
                   const uint8_t* plane_b) {
  const int32_t W = inst->Width, H = inst->Height;
  const bool chroma = chroma_flag != 0;
  const int32_t width = chroma ? W / 2 : W;
  const int32_t height = chroma ? (inst->ChromaFormat == kChroma420 ? H / 2 : H) : H;
  const int32_t bpr = (width + 7) / 8;
  const int32_t rows = (height + 7) / 8;
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(bpr) * rows;
  int32_t* values = reinterpret_cast<int32_t*>(inst->FullMotionMap);
  int32_t* list = values + count;
  std::ptrdiff_t listed = 0;
  int32_t cap = kSelectBlocksCap;

  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < bpr; ++c) {
      // Squared difference over the block's pixels inside the plane.
      int32_t e = 0;
      // Edge blocks are clipped to the plane, so they sum fewer pixels against the same threshold.
      for (int32_t y = 8 * r; y < std::min(8 * r + 8, height); ++y) {
        const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(y) * width;
        for (int32_t x = 8 * c; x < std::min(8 * c + 8, width); ++x) {
          const int32_t d = plane_a[line + x] - plane_b[line + x];
          e += d * d;
        }
      }
      // Locates the luma record and macroblock covering this block: in 4:2:0, chroma row 3 maps to
      // luma block row 6 and macroblock row 3.
      int32_t lr = r, lc = c, mr = r / 2, mc = c / 2;
      if (chroma) {
        lc = 2 * c;
        mc = c;
        if (inst->ChromaFormat == kChroma420) {
          lr = 2 * r;
          mr = r;
        } else {
          mr = r / 2;
        }
      }
      bool fill = false;
      if (inst->MotionRecords != nullptr && lr < H / 8 && lc < W / 8)
        fill = inst->MotionRecords[static_cast<std::ptrdiff_t>(lr) * (W / 8) + lc].AltRef != 0;
      const int32_t threshold = fill ? kFillThreshold : kThreshold;
      const std::ptrdiff_t block = static_cast<std::ptrdiff_t>(r) * bpr + c;
      if (e > threshold) {
        if (RefreshEntryByColumns(inst, mr, mc) == 1) {
          // A refreshed block uses up part of the cap but stays off the list, so no later step can
          // zero its value.
          --cap;
        } else {
          list[listed++] = static_cast<int32_t>(block);
        }
        values[block] = e;
      } else {
        values[block] = 0;
      }
    }
  }

  auto clear_all = [&]() {
    for (std::ptrdiff_t i = 0; i < listed; ++i) values[list[i]] = 0;
    listed = 0;
  };
  if (cap <= 0) {
    clear_all();
    return;
  }
  int32_t k = cap;
  // With k = 2 and values 200, 300, 1000 and 5000, t = 2600 chooses 5000 and leaves k = 1; then t
  // = 600 keeps 1000 and zeroes the other two.
  while (listed > k) {
    int32_t lo = values[list[0]], hi = lo;
    for (std::ptrdiff_t i = 1; i < listed; ++i) {
      lo = std::min(lo, values[list[i]]);
      hi = std::max(hi, values[list[i]]);
    }
    // Equal values cannot be split and would loop forever, so the earliest in raster order are
    // dropped. When lo < hi, each side of t holds at least one block and the list shrinks.
    if (lo == hi) {
      for (std::ptrdiff_t i = 0; i < listed - k; ++i) values[list[i]] = 0;
      return;
    }
    const int32_t t = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
    std::ptrdiff_t above = 0;
    for (std::ptrdiff_t i = 0; i < listed; ++i) above += values[list[i]] > t;
    std::ptrdiff_t kept = 0;
    if (above >= k) {
      // Only the blocks above t stay candidates.
      for (std::ptrdiff_t i = 0; i < listed; ++i) {
        // Compacting in place works because kept never passes i.
        if (values[list[i]] > t) list[kept++] = list[i];
        else values[list[i]] = 0;
      }
    } else {
      // The blocks above t are chosen; the rest compete for what is left.
      for (std::ptrdiff_t i = 0; i < listed; ++i)
        if (values[list[i]] <= t) list[kept++] = list[i];
      // Chosen blocks leave the list with their values intact, and only the remaining places are
      // still contested.
      k -= static_cast<int32_t>(above);
    }
    listed = kept;
    if (k <= 0) {
      clear_all();
      return;
    }
  }
}
