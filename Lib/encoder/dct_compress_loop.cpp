// The pass itself: band quantisation, then the entropy coder. Kept apart
// from the band steps so that they link without the entropy coder.
#include <cstdint>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/encoder/dct_compress.h"

// The frame's residual entropy coder (sections 1 to 9): bytes written, or
// 700000 or more on overflow.
int32_t CodeBlocks(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, int32_t width, int32_t height,
                   uint8_t* output);

int32_t DCTCompressLoop(_CodecInstanceStruct* inst, uint8_t* output, int32_t retry_level) {
  const int32_t quantised = QuantiseFrameBands(inst, retry_level);
  if (quantised != 0) return quantised;
  return CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, output);
}
