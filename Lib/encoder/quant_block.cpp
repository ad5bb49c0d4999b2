#include "Lib/encoder/quant_block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant_steps.h"

using namespace zorl::quant;

namespace {

// For each group of four raster positions (4 g .. 4 g + 3) and each set of
// them (bit b of the index for position 4 g + b), the scan positions of that
// set as a mask.
struct ScanMaskOfNibble {
  uint64_t of[16][16];
  ScanMaskOfNibble() {
    uint8_t scanOf[64];
    for (int32_t k = 0; k < 64; ++k) scanOf[iZigZag[k]] = static_cast<uint8_t>(k);
    for (int32_t g = 0; g < 16; ++g) {
      for (uint32_t v = 0; v < 16; ++v) {
        uint64_t m = 0;
        for (int32_t b = 0; b < 4; ++b) {
          if ((v >> b) & 1u) m |= uint64_t{1} << scanOf[4 * g + b];
        }
        of[g][v] = m;
      }
    }
  }
};

// For each count of scan positions (0 to 64), the raster positions of scan
// positions 0 to count - 1 as a mask.
struct RasterOfScanPrefix {
  uint64_t of[65];
  RasterOfScanPrefix() {
    of[0] = 0;
    for (int32_t k = 0; k < 64; ++k) of[k + 1] = of[k] | uint64_t{1} << iZigZag[k];
  }
};

// Bits 0, 16, 32 and 48 of four words set where the word's magnitude (its
// low 15 bits) is not 0: a magnitude (at most 0x7FFF) plus 0x7FFF reaches
// bit 15 exactly when it is not 0, and never carries into the next word.
inline uint64_t MagnitudeBits(const int16_t* four) {
  uint64_t words;
  std::memcpy(&words, four, sizeof(words));
  words &= 0x7FFF7FFF7FFF7FFFull;
  return ((words + 0x7FFF7FFF7FFF7FFFull) >> 15) & 0x0001000100010001ull;
}

// Bits 0, 16, 32 and 48 gathered into bits 0..3.
inline uint32_t Nibble(uint64_t bits) { return static_cast<uint32_t>((bits * 0x0001000200040008ull) >> 48 & 0xF); }

}  // namespace

// Four words at a time (see MagnitudeBits); the four answers, gathered into
// a nibble, pick their scan positions from a table, so the cost does not
// grow with the count of non-zero levels.
uint64_t C_NonZeroScanPositions(const int16_t* block) {
  static const ScanMaskOfNibble scan;
  uint64_t positions = 0;
  for (int32_t j = 0; j < 64; j += 4) positions |= scan.of[j >> 2][Nibble(MagnitudeBits(block + j))];
  return positions;
}

uint64_t NonZeroScanPositions(const int16_t* block) {
  if (nonZeroScanForm != nullptr) return nonZeroScanForm(block);
  return C_NonZeroScanPositions(block);
}

int32_t C_QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                           int16_t* class_map) {
  levels[0] = 0;
  const int32_t ac = QuantData(coeffs, levels, steps, recips);
  if (ac != 0) ApplyZeroMap(levels, class_map);
  return ac;
}

int32_t QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                         int16_t* class_map) {
  if (quantDataIntoMapForm != nullptr) return quantDataIntoMapForm(coeffs, levels, steps, recips, class_map);
  return C_QuantDataIntoMap(coeffs, levels, steps, recips, class_map);
}

uint64_t C_NonZeroRasterPositions(const int16_t* block) {
  uint64_t positions = 0;
  for (int32_t j = 0; j < 64; j += 4) positions |= uint64_t{Nibble(MagnitudeBits(block + j))} << j;
  return positions;
}

uint64_t NonZeroRasterPositions(const int16_t* block) {
  if (nonZeroRasterForm != nullptr) return nonZeroRasterForm(block);
  return C_NonZeroRasterPositions(block);
}

int32_t Optimal_QuantDC(_CodecInstanceStruct* inst) {
  const QuantDcSteps dc = OptimalDcSteps(inst->Quantizer, inst->FrameType);
  inst->IntraQuantMatrix[0] = dc.intra_luma;
  inst->IntraChromaQuantMatrix[0] = dc.intra_chroma;
  inst->InterQuantMatrix[0] = dc.inter;
  return 0;
}

namespace {

[[gnu::always_inline]] inline int32_t QuantizeDc(const _CodecInstanceStruct* inst, const BlockDescriptor* d, int32_t dc_coeff) {
  if (!d->Intra) {
    const int32_t s = inst->InterQuantMatrix[0];
    return std::abs(dc_coeff) < s ? 0 : DivRoundClipI(dc_coeff, s);
  }
  if (d->Plane == 0) return DivRoundClipI(dc_coeff, inst->IntraQuantMatrix[0]);
  return DivRoundClipI(dc_coeff - chroma_center_dct, inst->IntraChromaQuantMatrix[0]);
}

// The DC level and the AC flag of a quantised block.
struct Quantised {
  int16_t dc;
  int32_t ac;
  int32_t NonZero() const { return dc | ac; }
};

// QuantizeBlock for an index of 15 or less that ORs the block's levels into
// class_map when one of them is not 0 (the OR of a block of zeros changes
// nothing, so the DC goes in unconditionally).
[[gnu::always_inline]] inline Quantised QuantizeBlockIntoMap(const _CodecInstanceStruct* inst, const BlockDescriptor* d,
                                                             const int16_t* coeffs, int16_t* levels,
                                                             int16_t* class_map) {
  const auto dc = static_cast<int16_t>(QuantizeDc(inst, d, coeffs[0]));
  const StepRows rows = RowsFor(d->QuantIndex, d->Plane, d->Intra);
  const int32_t ac = QuantDataIntoMap(coeffs, levels, rows.steps, rows.recips, class_map);
  levels[0] = dc;
  class_map[0] = static_cast<int16_t>(class_map[0] | dc);
  return Quantised{dc, ac};
}

// QuantizeBlockIntoMap, keeping the AC levels when *held says they were
// quantised at this index.
[[gnu::always_inline]] inline int32_t QuantizeBlockHeld(_CodecInstanceStruct* inst, const BlockDescriptor* d,
                                                        const int16_t* coeffs, int16_t* levels, int16_t* class_map,
                                                        uint8_t* held, bool* changed) {
  const auto want = static_cast<uint8_t>(kLevelsHeld | d->QuantIndex);
  if ((*held & ~kLevelsAcNonZero) == want) {
    const Quantised q{static_cast<int16_t>(QuantizeDc(inst, d, coeffs[0])), (*held & kLevelsAcNonZero) != 0 ? 1 : 0};
    if (levels[0] != q.dc) *changed = true;
    levels[0] = q.dc;
    if (q.NonZero() != 0) ApplyZeroMap(levels, class_map);
    return q.NonZero();
  }
  const Quantised q = QuantizeBlockIntoMap(inst, d, coeffs, levels, class_map);
  *held = static_cast<uint8_t>(want | (q.ac != 0 ? kLevelsAcNonZero : 0));
  *changed = true;
  return q.NonZero();
}

}  // namespace

int32_t QuantizeBlock(_CodecInstanceStruct* inst, const BlockDescriptor* d, const int16_t* coeffs, int16_t* levels) {
  if (d->QuantIndex > 15) {
    // Index 16 marks a block the band quantiser zeroed.
    std::memset(levels, 0, 64 * sizeof(int16_t));
    return 0;
  }
  const int32_t dc = QuantizeDc(inst, d, coeffs[0]);
  const StepRows rows = RowsFor(d->QuantIndex, d->Plane, d->Intra);
  levels[0] = 0;
  const int32_t ac = QuantData(coeffs, levels, rows.steps, rows.recips);
  levels[0] = static_cast<int16_t>(dc);
  return levels[0] | ac;
}

namespace {

// QuantBlock, with kHeld the form that keeps held AC levels.
template <bool kHeld>
int32_t QuantBlockOf(_CodecInstanceStruct* inst, int32_t b, int16_t* class_map, uint8_t* held, bool* changed) {
  BlockDescriptor* d = inst->BlockDescriptorArea + b;
  if (d->Coded == 1) {
    int16_t* levels = inst->QuantizedBlocks + 64 * static_cast<int64_t>(b);
    const int16_t* coeffs = inst->CoefficientBlocks + 64 * static_cast<int64_t>(b);
    if (d->QuantIndex > 15) {
      std::memset(levels, 0, 64 * sizeof(int16_t));
      d->NonZero = 0;
      if constexpr (kHeld) {
        *held = 0;
        *changed = true;
      }
    } else {
      if constexpr (kHeld) {
        d->NonZero = QuantizeBlockHeld(inst, d, coeffs, levels, class_map, held, changed) != 0 ? 1 : 0;
      } else {
        d->NonZero = QuantizeBlockIntoMap(inst, d, coeffs, levels, class_map).NonZero() != 0 ? 1 : 0;
      }
    }
  } else if (!d->Intra) {
    // Dropped by the analysis: nothing changes.
    return d->NonZero;
  }
  if (d->Intra) {
    // Intra blocks are always coded, so the frame always has a DC scan.
    class_map[0] = static_cast<int16_t>(class_map[0] | 1);
    d->NonZero = 1;
    d->Coded = 1;
  } else if (d->NonZero == 0) {
    d->Coded = 0;
  }
  return d->NonZero;
}

}  // namespace

int32_t QuantBlock(_CodecInstanceStruct* inst, int32_t b, int16_t* class_map) {
  return QuantBlockOf<false>(inst, b, class_map, nullptr, nullptr);
}

int32_t QuantBlockHeld(_CodecInstanceStruct* inst, int32_t b, int16_t* class_map, uint8_t* held, bool* changed) {
  return QuantBlockOf<true>(inst, b, class_map, held, changed);
}

void DequantizeBlockF(_CodecInstanceStruct* inst, int32_t count, const int16_t* levels, int16_t* output,
                      int32_t quant_index, int32_t plane, int32_t intra) {
  Clear64Short(output);
  if (count > 64) return;
  output[0] = DequantizeDc(inst, levels[0], plane, intra);
  if (quant_index < 0 || quant_index > 15) return;
  const uint16_t* steps = RowsFor(quant_index, plane, intra).steps;
  for (int i = 1; i < count; ++i) {
    const int p = iZigZag[i];
    const uint16_t word = static_cast<uint16_t>(levels[p]);
    const int32_t magnitude = word & 0x7fff;
    if (magnitude == 0) continue;
    output[p] = DequantizeAc((word & 0x8000) ? -magnitude : magnitude, steps[p]);
  }
}

int32_t DequantizeBlockRowsF(_CodecInstanceStruct* inst, int32_t count, int16_t dc, const int16_t* levels,
                             int16_t* output, int32_t quant_index, int32_t plane, int32_t intra) {
  if (count > 64) {
    // As DequantizeBlockF: nothing is restored, not even the DC.
    output[0] = 0;
    return 0;
  }
  if (count < 1) count = 1;
  // Every row a level can land in is cleared first, so that no level needs
  // a test of its row.
  const int32_t reach = RowsReachedByCount()[count];
  for (int r = 0; r < reach; ++r) std::memset(output + 8 * r, 0, 8 * sizeof(int16_t));
  output[0] = DequantizeDc(inst, dc, plane, intra);
  if (quant_index < 0 || quant_index > 15) return 0;
  const uint16_t* steps = RowsFor(quant_index, plane, intra).steps;
  // Only the non-zero levels of scan positions 1 to count - 1 are visited,
  // in raster order (each lands in its own place, so the order is free):
  // the raster positions come without the reordering into scan order, and
  // the last of them names the row count. The sign is applied by a mask:
  // signs come at near even odds, and a branch on them was mispredicted
  // about every other level.
  static const RasterOfScanPrefix inScan;
  const uint64_t visited = NonZeroRasterPositions(levels) & inScan.of[std::min(count, 64)] & ~uint64_t{1};
  for (uint64_t todo = visited; todo != 0; todo &= todo - 1) {
    const int p = std::countr_zero(todo);
    const uint16_t word = static_cast<uint16_t>(levels[p]);
    const int32_t negative = -static_cast<int32_t>(word >> 15);
    output[p] = DequantizeMagnitude(word & 0x7fff, negative, steps[p]);
  }
  return visited == 0 ? 0 : ((63 - std::countl_zero(visited)) >> 3) + 1;
}

int32_t StoreQuantzatioMatrix(_CodecInstanceStruct* inst, int32_t n, std::span<uint8_t> output) {
  const QuantDcSteps dc{inst->IntraQuantMatrix[0], inst->IntraChromaQuantMatrix[0], inst->InterQuantMatrix[0]};
  uint8_t payload[kQuantHeaderMaxPayload];
  const int32_t len = BuildQuantHeaderPayload(n, dc, inst->CoefficientClassMap, payload);
  if (len < 0) return kSectionOverflow;
  return StoreByteArraySection(std::span<const uint8_t>(payload, len), output, inst->ByteModels, 1, inst->KeepModels);
}

int32_t GetQuant(_CodecInstanceStruct*, const BlockDescriptor* d, int32_t weight, int32_t base) {
  return QuantStepForActivity(d->Activity, weight, base);
}

int32_t FindQIndex(_CodecInstanceStruct* inst, int32_t step) {
  return QuantIndexForStep(step, inst->Quantizer, inst->FrameType);
}

