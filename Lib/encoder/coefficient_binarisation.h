// The encoder's binarisation of quantised coefficients: the AC levels of a
// plane become an array of bin words (coded later into that plane's AC
// section), and the DC levels of all three planes are predicted and coded at
// once into the DC section.
//
// A bin word is 16 bits: bits 0-9 the context of one binary decision, bit 15
// the decision. A bin array is a SectionBuffer whose data block starts with a
// 128-byte header (the 32-bit bin count at byte 64) followed by the bin words
// in coding order; the packer codes the array in place over the same block.
//
// Blocks take part in the order the residual decoder visits them: luma by
// macroblock (top-left, bottom-left, top-right, bottom-right), chroma in
// raster order; only blocks with NonZero set, and of a half-resolution
// macroblock only its top-left block.
#pragma once

#include <cstdint>

#include "Lib/common/arith_binary.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

constexpr int32_t kBinArrayHeaderBytes = 128;
constexpr int32_t kBinCountOffset = 64;
// Bytes of bins a plane may produce; a plane that passes it overflows.
constexpr int32_t kBinArrayLimitBytes = 1920000;
// Most bins one block can produce: 63 positions of at most 32 decisions each
// (end-of-block 0, run end, 29 magnitude decisions for a 15-bit magnitude,
// sign), plus a final end-of-block decision.
constexpr int32_t kMaxBinsPerBlock = 63 * 32 + 1;
// A bin array holds the header, the bins up to the limit, and one whole
// block beyond it, because the limit is only tested after each block.
constexpr int32_t kBinArrayBytes = kBinArrayHeaderBytes + kBinArrayLimitBytes + 2 * kMaxBinsPerBlock;

// The bin count stored in the array's header.
int32_t BinArrayCount(const SectionBuffer* bins);

// Binarises the AC levels of one plane (0 Y, 1 U, 2 V) of the instance's
// QuantizedBlocks for scan length N into bins, replacing its contents, and
// sets CoefCount of every block that takes part. Returns 0, or 1 when the
// plane's bins passed kBinArrayLimitBytes (the array then holds part of
// them). Nothing is written beyond bins->Size bytes.
class FollowedCount;

// With `followed`, a coder on another thread takes the bins while they are
// written: the count of words written is published after each block and
// made final at the end, and neither the buffer's positions nor its header
// count are touched (the coder writes both); the caller clears the
// positions before either starts.
int32_t Encode_AC(_CodecInstanceStruct* inst, int32_t plane, int32_t N, SectionBuffer* bins,
                  FollowedCount* followed = nullptr);

// Binarises one block's AC levels (raster order, sign-magnitude words) into
// bin words at cursor, which it advances, for end-of-block context base
// `base`, scan length N and the class map in scan order (0 never coded, 1
// magnitude 1, -1 general). Returns the coefficient count: the scan position
// after the last non-zero level, 1 when there is none. Writes at most
// kMaxBinsPerBlock words.
int32_t C_Code_AC3(int32_t base, int32_t N, const int16_t* block, uint16_t*& cursor, const int16_t* classMap);

// Predicts and codes the DC levels of every block that takes part, Y, then
// U, then V, with one binary coder writing into out, and stores each level in
// DC of its descriptor. descriptors is the instance's descriptor area. In P
// and R frames of the 8x8-vector mode a block over a fill block carries no DC
// decision; its level is 0, as the decoder takes it. Returns 0.
int32_t Encode_DC(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* out);

// Codes DC level `value` against `prediction`; cls is the block's Intra flag.
void AC3_CodeDC(int32_t value, int32_t prediction, AC_CoderState* coder, int32_t cls);

// Whether block (x, y) of a plane in the 8x8-vector mode lies over a fill
// block: the AltRef flag of its co-located luma motion record (P and R frames
// only, as the decoder reads it).
bool ResidualOverFillBlock(const _CodecInstanceStruct* inst, int32_t plane, int32_t x, int32_t y);
