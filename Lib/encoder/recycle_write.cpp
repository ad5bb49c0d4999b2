/*
 * Packs the refresh state into a fixed-size header, checking the room before the first store so a
 * refusal leaves the output untouched.
 */
#include "Lib/encoder/recycle_write.h"

#include "Lib/common/codec_instance.h"

int32_t Write_Recycle_Data(const _CodecInstanceStruct* inst, std::span<uint8_t> output) {
  if (inst == nullptr) return 0;
  const bool vector8x8 = inst->Vector8x8Mode != 0;
  const size_t bytes = vector8x8 ? 8 : 6;
  if (output.size() < bytes) return 0;
  // Only the low 16 bits survive the casts: 300 (0x012C) goes out as 2C 01, and 65536 would go out
  // as 0.
  const auto end = static_cast<uint16_t>(inst->RefreshEnd);
  const auto count = static_cast<uint16_t>(inst->RefreshCoded);
  output[0] = vector8x8 ? 3 : 2;
  output[1] = 0x80;
  output[2] = static_cast<uint8_t>(end);
  output[3] = static_cast<uint8_t>(end >> 8);
  output[4] = static_cast<uint8_t>(count);
  output[5] = static_cast<uint8_t>(count >> 8);
  if (vector8x8) output[6] = output[7] = 0;
  return static_cast<int32_t>(bytes);
}
