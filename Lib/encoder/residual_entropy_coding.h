// Entropy coding of one frame's quantised residual: the quantisation header
// (section 1), then the macroblock parameters, the DC levels and the AC bins
// of the three planes produced into eight scratch buffers of the instance's
// pool (in parallel when the instance has worker threads), then packed
// behind section 1 in the order of the frame type.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/block_descriptor.h"

struct _CodecInstanceStruct;

// Writes the residual sections of the frame whose levels are in the
// instance's QuantizedBlocks and whose parameters are in descriptors (the
// instance's descriptor area) at output. width and height are the
// instance's Width and Height. Returns the bytes written; 700000 or more
// means the residual is too large (a plane's bins, a section or the whole
// passed its limit, output cannot hold it, or the pool could not supply the
// scratch buffers). Nothing is written beyond output. For the limits to be
// the only cause of failure, output needs section 1 plus
// kResidualOutputReach bytes, plus kResidualScratchOffset more so that
// worker threads can code section 9 beside the others.
int32_t CodeBlocks(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, int32_t width, int32_t height,
                   std::span<uint8_t> output);
