// Entropy coding of one frame's quantised residual: the quantisation header
// (section 1), then the macroblock parameters, the DC levels and the AC bins
// of the three planes produced into eight scratch buffers of the instance's
// pool (in parallel when the instance has worker threads), then packed
// behind section 1 in the order of the frame type.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

// The DC sections of one frame's coding passes. An I frame's DC levels
// depend only on its DC steps, which stay the same over a range of
// quantisers (every quantiser up to 24 shares the finest), so the rate
// control's passes over the first frame code the same DC section several
// times. A pass of an I frame whose every block takes part as an ordinary
// intra block, and whose DC levels equal those of an earlier pass, takes
// that pass's section and leaves the blocks' DC as coding it would; any
// other pass is coded. Keep one per frame: it holds the levels it saw, and
// compares them all before it reuses anything.
class DcSectionReuse {
 public:
  // Codes the DC section of the instance's present levels into out (a
  // buffer as CodeBlocks allocates it: empty), as Encode_DC does.
  void Encode(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* out);

 private:
  struct Pass {
    std::vector<int16_t> levels;  // every block's DC level, Y then U then V
    std::vector<uint8_t> bytes;   // the section as coded, up to its buffer's size
    int32_t byte_pos = 0, bit_pos = 0;
    int32_t size = 0;             // of the buffer it was coded in
  };
  std::vector<Pass> passes_;
  std::vector<int16_t> present_;
};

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
// dc_reuse: the frame's record of DC sections, or none.
int32_t CodeBlocks(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, int32_t width, int32_t height,
                   std::span<uint8_t> output, DcSectionReuse* dc_reuse = nullptr);
