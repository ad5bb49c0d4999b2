// The pass itself: band quantisation, then the entropy coder. Kept apart
// from the band steps so that they link without the entropy coder.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/common/arith_byte.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/residual_entropy_coding.h"

namespace {

// The DC steps the quantisation header carries.
void DcStepsOf(const _CodecInstanceStruct* inst, uint16_t steps[3]) {
  steps[0] = inst->IntraQuantMatrix[0];
  steps[1] = inst->IntraChromaQuantMatrix[0];
  steps[2] = inst->InterQuantMatrix[0];
}

}  // namespace

uint8_t* PassReuse::HeldLevels(const _CodecInstanceStruct* inst) {
  if (held_.empty()) {
    // Every block of the descriptor area: luma, then U, then V, the two
    // chroma planes alike.
    const BlockDescriptor* area = inst->BlockDescriptorArea;
    const BlockDescriptor* u = inst->BlockDescU;
    const BlockDescriptor* v = inst->BlockDescV;
    if (area == nullptr || u == nullptr || v == nullptr || v < u || u < area) return nullptr;
    held_.assign(static_cast<size_t>((v - area) + (v - u)), 0);
  }
  return held_.data();
}

void PassReuse::ForgetLevels() {
  std::fill(held_.begin(), held_.end(), 0);
  coded_ = false;
}

bool PassReuse::Repeats(_CodecInstanceStruct* inst, std::span<uint8_t> output, bool changed) const {
  if (!coded_ || changed || output.data() != output_ || output.size() != output_size_) return false;
  uint16_t steps[3];
  DcStepsOf(inst, steps);
  if (!std::equal(steps, steps + 3, dc_steps_)) return false;
  if (inst->ByteModels == nullptr) return models_before_.empty();
  return models_before_.size() == static_cast<size_t>(kByteModelAreaBytes) &&
         std::memcmp(inst->ByteModels, models_before_.data(), models_before_.size()) == 0;
}

int32_t PassReuse::Repeat(_CodecInstanceStruct* inst) {
  if (inst->ByteModels != nullptr) std::memcpy(inst->ByteModels, models_after_.data(), models_after_.size());
  std::memcpy(inst->CoefficientClassMap, class_map_, sizeof(class_map_));
  ++repeated_;
  return result_;
}

void PassReuse::BeforeCoding(const _CodecInstanceStruct* inst) {
  coded_ = false;
  if (inst->ByteModels == nullptr) {
    models_before_.clear();
  } else {
    models_before_.assign(inst->ByteModels, inst->ByteModels + kByteModelAreaBytes);
  }
}

void PassReuse::AfterCoding(const _CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t result) {
  // A coding that failed may have stopped part way, or said why: it is made
  // again rather than taken.
  coded_ = result >= 0 && result < kSectionOverflow;
  if (!coded_) return;
  result_ = result;
  output_ = output.data();
  output_size_ = output.size();
  DcStepsOf(inst, dc_steps_);
  std::memcpy(class_map_, inst->CoefficientClassMap, sizeof(class_map_));
  if (inst->ByteModels == nullptr) {
    models_after_.clear();
  } else {
    models_after_.assign(inst->ByteModels, inst->ByteModels + kByteModelAreaBytes);
  }
}

int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level, bool one_band,
                        PassReuse* reuse) {
  if (reuse == nullptr || reuse->FirstPass()) {
    // Most frames are coded once: their pass records nothing (a second
    // pass finds no levels held, quantises every block and records them).
    const int32_t quantised = QuantiseFrameBands(inst, retry_level, one_band);
    if (quantised != 0) return quantised;
    return CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, output,
                      reuse != nullptr ? reuse->dc() : nullptr);
  }
  bool changed = false;
  const int32_t quantised = QuantiseFrameBands(inst, retry_level, one_band, reuse->HeldLevels(inst), &changed);
  if (quantised != 0) {
    // The levels may be part quantised: the next pass is coded.
    reuse->ForgetLevels();
    return quantised;
  }
  if (reuse->Repeats(inst, output, changed)) return reuse->Repeat(inst);
  reuse->BeforeCoding(inst);
  const int32_t n = CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, output, reuse->dc());
  reuse->AfterCoding(inst, output, n);
  return n;
}
