// The pass itself: band quantisation, then the entropy coder. Kept apart
// from the band steps so that they link without the entropy coder.
#include <cstdint>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/encoder/residual_entropy_coding.h"

int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level, bool one_band,
                        DcSectionReuse* dc_reuse) {
  const int32_t quantised = QuantiseFrameBands(inst, retry_level, one_band);
  if (quantised != 0) return quantised;
  return CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, output, dc_reuse);
}
