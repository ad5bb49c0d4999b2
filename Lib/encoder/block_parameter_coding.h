// The encoder's macroblock parameters: per macroblock the coded-block
// pattern, the frame/field and half-resolution bits, the quantiser index and
// the intra decisions of the coded blocks, written into the payloads of the
// sections that the residual decoder's macroblock parse reads.
#pragma once

#include <cstdint>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

// Walks the macroblocks in raster order and fills the quantiser nibbles
// (section 4), the flag bits (section 58) and, in P and R frames, the
// coded-block pattern bytes (section 2) and the intra decisions (section 3,
// binary coder). descriptors is the instance's descriptor area. Returns 0.
int32_t EncodeMBP(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* quant,
                  SectionBuffer* pattern, SectionBuffer* flags, SectionBuffer* intra);
