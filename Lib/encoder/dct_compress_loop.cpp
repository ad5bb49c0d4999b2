// The pass itself: band quantisation, then the entropy coder. Kept apart
// from the band steps so that they link without the entropy coder.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/arith_byte.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/residual_analysis.h"
#include "Lib/encoder/residual_entropy_coding.h"

namespace {

// Blocks of the descriptor area, luma then both chroma planes.
int64_t BlockCount(const _CodecInstanceStruct* inst) {
  if (inst->BlockDescriptorArea == nullptr || inst->BlockDescV == nullptr) return 0;
  int32_t cw = 0, ch = 0;
  ResidualPlaneSize(inst, 1, &cw, &ch);
  return (inst->BlockDescV - inst->BlockDescriptorArea) + static_cast<int64_t>(cw) * ch / 64;
}

// Equal in every field the coding reads; DC and CoefCount are what it writes.
bool SameInputs(const BlockDescriptor& a, const BlockDescriptor& b) {
  return a.Coded == b.Coded && a.NonZero == b.NonZero && a.Plane == b.Plane && a.QuantIndex == b.QuantIndex &&
         a.Intra == b.Intra && a.FrameOrder == b.FrameOrder && a.Energy == b.Energy && a.Activity == b.Activity &&
         a.HalfRes == b.HalfRes;
}

void DcSteps(const _CodecInstanceStruct* inst, int32_t steps[3]) {
  steps[0] = inst->IntraQuantMatrix[0];
  steps[1] = inst->IntraChromaQuantMatrix[0];
  steps[2] = inst->InterQuantMatrix[0];
}

bool Capturable(const _CodecInstanceStruct* inst) {
  return inst->QuantizedBlocks != nullptr && inst->ByteModels != nullptr && inst->CoefficientClassMap != nullptr &&
         inst->IntraQuantMatrix != nullptr && inst->IntraChromaQuantMatrix != nullptr &&
         inst->InterQuantMatrix != nullptr;
}

}  // namespace

// The coding inputs of the instance's present pass.
void RepeatedPass::Capture(const _CodecInstanceStruct* inst, int64_t blocks, Inputs* in) {
  in->frame_type = inst->FrameType;
  DcSteps(inst, in->steps);
  std::memcpy(in->class_map, inst->CoefficientClassMap, sizeof(in->class_map));
  in->levels.assign(inst->QuantizedBlocks, inst->QuantizedBlocks + 64 * blocks);
  in->descriptors.assign(inst->BlockDescriptorArea, inst->BlockDescriptorArea + blocks);
  in->models.assign(inst->ByteModels, inst->ByteModels + kByteModelsSize);
}

bool RepeatedPass::Reuse(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t* n) {
  // The sections do not depend on where they are written, but the room
  // beyond them decides whether the coding overflows.
  if (!kept_.valid || inst->FrameType != kept_.in.frame_type || output.size() != kept_.output_size ||
      !Capturable(inst)) {
    return false;
  }
  const int64_t blocks = BlockCount(inst);
  if (blocks != static_cast<int64_t>(kept_.in.descriptors.size())) return false;
  int32_t steps[3];
  DcSteps(inst, steps);
  if (!std::equal(steps, steps + 3, kept_.in.steps) ||
      std::memcmp(inst->CoefficientClassMap, kept_.in.class_map, sizeof(kept_.in.class_map)) != 0 ||
      std::memcmp(inst->ByteModels, kept_.in.models.data(), kept_.in.models.size()) != 0) {
    return false;
  }
  const BlockDescriptor* d = inst->BlockDescriptorArea;
  for (int64_t b = 0; b < blocks; ++b) {
    if (!SameInputs(d[b], kept_.in.descriptors[static_cast<size_t>(b)])) return false;
  }
  if (std::memcmp(inst->QuantizedBlocks, kept_.in.levels.data(), kept_.in.levels.size() * sizeof(int16_t)) != 0) {
    return false;
  }
  std::copy(kept_.bytes.begin(), kept_.bytes.end(), output.begin());
  std::copy(kept_.descriptors.begin(), kept_.descriptors.end(), inst->BlockDescriptorArea);
  std::memcpy(inst->CoefficientClassMap, kept_.class_map, sizeof(kept_.class_map));
  std::copy(kept_.models.begin(), kept_.models.end(), inst->ByteModels);
  *n = kept_.n;
  ++reuses_;
  return true;
}

void RepeatedPass::BeforeCoding(const _CodecInstanceStruct* inst) {
  const int64_t blocks = Capturable(inst) ? BlockCount(inst) : 0;
  indexes_.resize(static_cast<size_t>(blocks));
  for (int64_t b = 0; b < blocks; ++b) indexes_[static_cast<size_t>(b)] = inst->BlockDescriptorArea[b].QuantIndex;
  // Only a pass with the same indexes as the last is worth keeping: the
  // levels then stay the same while the retries climb.
  repeats_ = blocks > 0 && indexes_ == last_indexes_;
  std::swap(indexes_, last_indexes_);
  if (repeats_) Capture(inst, blocks, &present_);
}

void RepeatedPass::AfterCoding(const _CodecInstanceStruct* inst, std::span<const uint8_t> output, int32_t n) {
  kept_.valid = false;
  if (!repeats_ || n < 0 || n >= kSectionOverflow || static_cast<size_t>(n) > output.size()) return;
  // The coding writes the descriptors' DC and coefficient counts, the class
  // map and the models; a pass whose coding changed anything else it reads
  // is not kept.
  const int64_t blocks = static_cast<int64_t>(present_.descriptors.size());
  if (BlockCount(inst) != blocks ||
      std::memcmp(inst->QuantizedBlocks, present_.levels.data(), present_.levels.size() * sizeof(int16_t)) != 0) {
    return;
  }
  for (int64_t b = 0; b < blocks; ++b) {
    if (!SameInputs(inst->BlockDescriptorArea[b], present_.descriptors[static_cast<size_t>(b)])) return;
  }
  std::swap(kept_.in, present_);
  kept_.output_size = output.size();
  kept_.n = n;
  kept_.descriptors.assign(inst->BlockDescriptorArea, inst->BlockDescriptorArea + blocks);
  std::memcpy(kept_.class_map, inst->CoefficientClassMap, sizeof(kept_.class_map));
  kept_.models.assign(inst->ByteModels, inst->ByteModels + kByteModelsSize);
  kept_.bytes.assign(output.begin(), output.begin() + n);
  kept_.valid = true;
}

int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level, bool one_band,
                        DcSectionReuse* dc_reuse, RepeatedPass* repeated) {
  const int32_t quantised = QuantiseFrameBands(inst, retry_level, one_band);
  if (quantised != 0) return quantised;
  int32_t n = 0;
  if (repeated != nullptr && repeated->Reuse(inst, output, &n)) return n;
  if (repeated != nullptr) repeated->BeforeCoding(inst);
  n = CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, output, dc_reuse);
  if (repeated != nullptr) repeated->AfterCoding(inst, output, n);
  return n;
}
