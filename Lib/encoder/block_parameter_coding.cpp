#include "Lib/encoder/block_parameter_coding.h"

#include <cstddef>

#include "Lib/common/arith_binary.h"
#include "Lib/common/codec_instance.h"

namespace {

void Restart(SectionBuffer* b) {
  SectionStoreByte(b, 0, 0);
  b->BitPos = 0;
  b->BytePos = 0;
}

// Blocks of one macroblock in the order TL, TR, BL, BR, U, V, lower U, lower
// V; a chroma block outside its plane (the 4:1:1 walk runs past it) is null.
struct MacroblockBlocks {
  const BlockDescriptor* b[8];
  int count;
};

// Luma takes bits 5 to 2, which is the 0x3C mask tested below; U and V take bits 1 and 0.
constexpr int kPatternBit[8] = {5, 4, 3, 2, 1, 0, 6, 7};
// Luma blocks share one context range, U and V have their own; the quantiser index 0..15 is added
// to the base.
constexpr int32_t kDecisionBase[8] = {0, 0, 0, 0, 128, 256, 128, 256};

}  // namespace

int32_t EncodeMBP(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* quant,
                  SectionBuffer* pattern, SectionBuffer* flags, SectionBuffer* intra) {
  const int32_t W = inst->Width;
  const int32_t H = inst->Height;
  const int32_t mbw = W / 16;
  const int32_t mbh = H / 16;
  const int32_t bprY = W / 8;
  const bool intraFrame = inst->FrameType == kFrameI;
  const bool c422 = inst->ChromaFormat == kChroma422;

  // Chroma walk: one block per macroblock, a further skip at the end of each
  // macroblock row, the lower blocks of 4:2:2 one chroma row further down.
  int32_t rowSkip = 0;
  int64_t chromaBlocks = static_cast<int64_t>(W / 16) * (H / 16);
  switch (inst->ChromaFormat) {
    case kChroma422:
      rowSkip = W / 16;
      chromaBlocks = static_cast<int64_t>(W / 16) * (H / 8);
      break;
    case kChroma411:
      rowSkip = W / 32;
      chromaBlocks = static_cast<int64_t>(W / 32) * (H / 8);
      break;
    case kChroma444:
      rowSkip = W / 8;
      chromaBlocks = static_cast<int64_t>(W / 8) * (H / 8);
      break;
    default:
      break;
  }
  // Only the plane's offset comes from the instance, so the records are read from the array passed
  // in, which must have the same layout as the instance's area.
  const BlockDescriptor* lumaStart = descriptors + (inst->BlockDescY - inst->BlockDescriptorArea);
  const BlockDescriptor* uStart = descriptors + (inst->BlockDescU - inst->BlockDescriptorArea);
  const BlockDescriptor* vStart = descriptors + (inst->BlockDescV - inst->BlockDescriptorArea);
  auto chroma = [&](const BlockDescriptor* start, int64_t i) -> const BlockDescriptor* {
    return (i >= 0 && i < chromaBlocks) ? start + i : nullptr;
  };

  Restart(quant);
  Restart(flags);
  if (!intraFrame) {
    Restart(pattern);
    Restart(intra);
  }
  AC_CoderState coder;
  if (!intraFrame) AC_Init_Coder(&coder, intra);

  int64_t c0 = 0;
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx, ++c0) {
      const BlockDescriptor* tl = lumaStart + static_cast<std::ptrdiff_t>(2 * my) * bprY + 2 * mx;
      MacroblockBlocks m{{tl, tl + 1, tl + bprY, tl + bprY + 1, chroma(uStart, c0), chroma(vStart, c0)}, 6};
      if (c422) {
        m.b[6] = chroma(uStart, c0 + W / 16);
        m.b[7] = chroma(vStart, c0 + W / 16);
        m.count = 8;
      }
      // The top-left block speaks for the whole macroblock; the mask keeps the index within a
      // nibble and within its context range.
      const uint32_t q = tl->QuantIndex & 15u;

      if (intraFrame) {
        SectionPutBit(flags, tl->HalfRes != 0 ? 1 : 0);
        SectionPutBit(flags, tl->FrameOrder != 0 ? 1 : 0);
        SectionPutBit(flags, m.b[1]->FrameOrder != 0 ? 1 : 0);
        SectionPutNibble(quant, q);
        continue;
      }

      uint32_t c = 0;
      for (int k = 0; k < m.count; ++k) {
        // A null chroma block leaves its bit clear, so the intra loop below never dereferences it.
        if (m.b[k] != nullptr && m.b[k]->NonZero != 0) c |= 1u << kPatternBit[k];
      }
      // Without lower chroma blocks bit 6 is free and signals half resolution. It produces no
      // intra decision, since that loop stops at six blocks.
      if (!c422 && tl->NonZero != 0 && tl->HalfRes != 0) c |= 1u << 6;
      SectionPutByte(pattern, c);
      if ((c & 0x3C) != 0) {
        SectionPutBit(flags, tl->FrameOrder != 0 ? 1 : 0);
        SectionPutBit(flags, m.b[1]->FrameOrder != 0 ? 1 : 0);
      }
      // With only TL and U coded at index 5, c is 32 + 2 = 34, and the decisions use contexts 5
      // and 128 + 5 = 133.
      if (c != 0) {
        SectionPutNibble(quant, q);
        for (int k = 0; k < m.count; ++k) {
          if ((c >> kPatternBit[k]) & 1u) {
            AC_Code_Bit(&coder, m.b[k]->Intra != 0 ? 1 : 0, kDecisionBase[k] + static_cast<int32_t>(q));
          }
        }
      }
    }
    // In 4:2:2 with 11 macroblocks per row, this steps over the lower chroma row already reached
    // through c0 + 11, so the next row starts at 22.
    c0 += rowSkip;
  }
  if (!intraFrame) AC_Flush_Coder(&coder);
  return 0;
}
