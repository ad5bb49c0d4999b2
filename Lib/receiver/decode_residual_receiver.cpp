// The receiver's residual decoding entry of the frame decoders: the codec's
// DCT sections while the instance's 8x8-vector mode is off, three ZORL4
// plane sections while it is on.
#include "Lib/common/codec_instance.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/receiver/zorl4_residual.h"

namespace {

using zorl::receiver::DecodeResidual_ZORL4_Z;

int32_t DecodeDctResidual(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V,
                          std::span<const uint8_t> data) {
  // Sized for 4:2:0 whatever the chroma format: with 4:2:2 the later chroma
  // records keep their quantiser bytes.
  const int32_t n = static_cast<int32_t>(3 * static_cast<int64_t>(inst->Width) * inst->Height / 128);
  // For a 176x144 picture n is 3 * 25344 / 128 = 594 records, that is 396 luma and 198 chroma
  // blocks. The product is formed in 64 bits so that large pictures do not overflow before the
  // division.
  const int32_t result =
      DCTDecompressLoop(inst, inst->BlockDescriptorArea, n, inst->Width, inst->Height, data, Y, U, V);
  // A refused decode leaves BlockMap as it was, so it keeps the quantiser bytes of the last frame
  // that succeeded.
  if (result >= 0 && inst->BlockMap != nullptr && inst->BlockDescriptorArea != nullptr) {
    for (int32_t i = 0; i < n; ++i) inst->BlockMap[i] = inst->BlockDescriptorArea[i].QuantIndex;
  }
  return result;
}

int32_t DecodeZorl4Residual(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V,
                            std::span<const uint8_t> data) {
  // The plane sections are laid out for 4:2:0 and 4:2:2 only.
  if (inst->ChromaFormat != kChroma420 && inst->ChromaFormat != kChroma422) return kResidualRefused;
  const FramePredictionSteps& steps = CodecFramePredictionSteps();
  // The filters run only after all three planes are decoded, so their absence has to be found
  // here, before any pixel changes.
  if (steps.Filter_Pseudo_MV_CurY == nullptr || steps.Filter_Pseudo_MV_CurUV == nullptr) return kResidualRefused;
  if (inst->BlockDescY == nullptr || inst->BlockDescU == nullptr || inst->BlockDescV == nullptr) {
    return kResidualRefused;
  }
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t cw = W / 2;
  const int32_t ch = inst->ChromaFormat == kChroma420 ? H / 2 : H;
  const size_t lumaBlocks = static_cast<size_t>(W / 8) * static_cast<size_t>(H / 8);
  // One descriptor per 8x8 block: at 176x144, 4:2:0 gives 11 * 9 = 99 per chroma plane and 4:2:2
  // gives 11 * 18 = 198.
  const size_t chromaBlocks = static_cast<size_t>(cw / 8) * static_cast<size_t>(ch / 8);

  struct Plane {
    uint8_t* pixels;
    int32_t width, height;
    BlockDescriptor* descriptors;
    size_t blocks;
  };
  const Plane planes[3] = {{Y, W, H, inst->BlockDescY, lumaBlocks},
                           {U, cw, ch, inst->BlockDescU, chromaBlocks},
                           {V, cw, ch, inst->BlockDescV, chromaBlocks}};
  size_t used = 0;
  // No lengths are stored up front: each section starts where the previous one ended, so Y, U, V
  // must be decoded in this order. An empty section still advances by its 2-byte word. A refusal
  // at a later plane leaves the earlier planes already changed.
  for (const Plane& p : planes) {
    const int32_t n = DecodeResidual_ZORL4_Z(inst, p.pixels, data.subspan(used), p.width, p.height,
                                             std::span<BlockDescriptor>(p.descriptors, p.blocks));
    if (n < 0) return kResidualRefused;
    used += static_cast<size_t>(n);
  }
  // The pseudo-vector blocks are shaped again, leaving the coded ones alone.
  steps.Filter_Pseudo_MV_CurY(inst, Y, 1);
  steps.Filter_Pseudo_MV_CurUV(inst, U, 1, 1);
  steps.Filter_Pseudo_MV_CurUV(inst, V, 1, 0);
  return static_cast<int32_t>(used);
}

}  // namespace

int32_t DecodeResidual(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data) {
  if (inst == nullptr || Y == nullptr || U == nullptr || V == nullptr) return kResidualRefused;
  // Both paths use inst without testing it again, so the null check has to stay ahead of this
  // choice.
  if (inst->Vector8x8Mode == 0) return DecodeDctResidual(inst, Y, U, V, data);
  return DecodeZorl4Residual(inst, Y, U, V, data);
}

int32_t DecodeResidualOverPrediction(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V,
                                     std::span<const uint8_t> data, const ResidualRowPrediction& predict) {
  if (inst == nullptr) return kResidualRefused;
  // The residual is added onto the pixels in the planes, so the prediction must be finished for
  // all block rows first, 18 of them for a height of 144. It has already run if the residual is
  // then refused.
  predict.through(predict.ctx, inst->Height / 8);
  return DecodeResidual(inst, Y, U, V, data);
}
