// Step rows and the dequantisation rules that the decoder's and the
// encoder's dequantisers share. Internal to the codec library.
#pragma once

#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/quant.h"

namespace zorl::quant {

// Step row of an index for a plane and kind, with its reciprocals.
struct StepRows {
  const uint16_t* steps;
  const uint16_t* recips;
};

inline StepRows RowsFor(int32_t quant_index, int32_t plane, int32_t intra) {
  if (!intra) return {IQM[quant_index], IDQM[quant_index]};
  if (plane == 0) return {LQM[quant_index], LDQM[quant_index]};
  return {CQM[quant_index], CDQM[quant_index]};
}

// DC of a dequantised block (16-bit result).
inline int16_t DequantizeDc(const _CodecInstanceStruct* inst, int32_t level, int32_t plane, int32_t intra) {
  if (!intra) return static_cast<int16_t>(level * inst->InterQuantMatrix[0]);
  if (plane == 0) return static_cast<int16_t>(level * inst->IntraQuantMatrix[0]);
  return static_cast<int16_t>(level * inst->IntraChromaQuantMatrix[0] + chroma_center_dct);
}

inline int16_t DequantizeAc(int32_t level, int32_t step) {
  if (level > 0) return static_cast<int16_t>((level * step + 3) >> 3);
  return static_cast<int16_t>(-((-level * step + 3) >> 3));
}

// DequantizeAc of the level of that magnitude and sign (negative -1 for a
// negative level, 0 otherwise), the sign applied by a mask, not a branch:
// the decoder's levels come with signs at near even odds, and a branch on
// them is mispredicted about every other level.
inline int16_t DequantizeMagnitude(int32_t magnitude, int32_t negative, int32_t step) {
  return static_cast<int16_t>((((magnitude * step + 3) >> 3) ^ negative) - negative);
}

}  // namespace zorl::quant
