// The residual decoding entry of the frame decoders.
#include "Lib/common/codec_instance.h"
#include "Lib/decoder/residual_decode.h"

namespace {

int32_t DecodeWholeArea(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data,
                        const ResidualRowPrediction* predict) {
  if (inst == nullptr) return kResidualRefused;
  // Sized for 4:2:0 whatever the chroma format: with 4:2:2 the later chroma
  // records keep their BlockMap bytes.
  const int32_t n = static_cast<int32_t>(3 * static_cast<uint32_t>(inst->Width) * static_cast<uint32_t>(inst->Height)) >> 7;
  const int32_t result =
      DCTDecompressLoop(inst, inst->BlockDescriptorArea, n, inst->Width, inst->Height, data, Y, U, V, predict);
  // The two addresses as locals: the map's byte stores may alias anything,
  // and would otherwise make every record load both from the instance again.
  const BlockDescriptor* records = inst->BlockDescriptorArea;
  uint8_t* map = inst->BlockMap;
  if (map != nullptr && records != nullptr) {
    for (int32_t i = 0; i < n; ++i) map[i] = records[i].QuantIndex;
  }
  return result;
}

}  // namespace

int32_t DecodeResidual(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data) {
  return DecodeWholeArea(inst, Y, U, V, data, nullptr);
}

int32_t DecodeResidualOverPrediction(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V,
                                     std::span<const uint8_t> data, const ResidualRowPrediction& predict) {
  return DecodeWholeArea(inst, Y, U, V, data, &predict);
}
