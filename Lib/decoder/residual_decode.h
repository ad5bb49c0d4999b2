// Residual decoding: the residual sections of one compressed frame turned
// into reconstructed pixels, and the syntax of those sections.
//
// Sections, in frame order (each a 16-bit word, then a raw or byte-coded
// payload):
//   1   quantisation header (scan length N, DC steps, coefficient classes)
//   2   coded-block pattern, one byte per macroblock (P and R frames)
//   3   intra decisions of the coded blocks, binary coder (P and R frames)
//   4   quantiser index, one nibble per macroblock (per coded one in P, R)
//   5   DC levels of all planes, binary coder
//   58  frame/field and half-resolution bits
//   7, 8, 9   AC levels of V, U and Y, binary coder each
//
// Everything here reads bytes from outside: every section is bounded by the
// bytes given, and a frame whose syntax is out of range is refused rather
// than decoded into something the encoder cannot have meant (see
// kResidualRefused).
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/arith_binary.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

// Result of the residual decoders for a frame they refuse: a section or its
// word runs past the bytes given, a payload is read beyond its end, a
// decoded payload does not fit the pool, a DC or AC magnitude prefix passes
// its cap, a half-resolution macroblock carries coefficients in a block other
// than its first, or the picture's chroma layout has no macroblock layer
// (4:1:1, 4:4:4) while the frame carries a residual. The picture may then be
// partly written; the caller must not use it.
constexpr int32_t kResidualRefused = -1;

// Longest unary prefix of a DC level: 2^15 - 1 is the largest difference a
// 16-bit DC can need.
constexpr int32_t kMaxDcPrefix = 15;
// Largest exponent of an AC magnitude (2^K plus K mantissa bits): magnitudes
// stay below 2^15 so that a level fits a signed 16-bit value.
constexpr int32_t kMaxAcExponent = 14;

// Decodes the residual sections at the start of data into Y, U, V (pitch =
// plane width; the planes' margins must hold the lines that the edge
// mirroring writes). `area` holds the frame's BlockDescriptor records (luma,
// then U, then V); `count` records are marked not coded when the frame has no
// residual. Returns the bytes from the start of section 1 to the end of
// section 9 (of section 1 when N = 0), or kResidualRefused. An I frame with
// N = 0 is refused: it has no prediction to show in its place.
//
// With `predict`, the planes hold no prediction yet: the loop has it built a
// few block rows ahead of the residual, so that the lines it adds to and
// filters are still in the cache, and every line that the mirror, the
// residual or the filters of a block row read is final before they run. The
// prediction is complete when the loop returns a size; after a refusal it may
// not be.
struct ResidualRowPrediction {
  // Builds the prediction of every block row below blockRowEnd (capped at
  // the picture's) not yet built; rows are asked for in rising order.
  void (*through)(void* ctx, int32_t blockRowEnd);
  void* ctx;
};
int32_t DCTDecompressLoop(_CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width,
                          int32_t height, std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V,
                          const ResidualRowPrediction* predict = nullptr);

// Macroblock parameters of an I frame (section 4 nibbles, section 58 bits)
// into the descriptors of the instance's planes. 4:2:0 and 4:2:2 only.
void PresetQuantIntra(_CodecInstanceStruct* inst, SectionReader* quant, SectionReader* flags);
// The same for P and R frames; starts its own binary decoder on section 3.
// Returns 1, or 0 when a half-resolution macroblock marks a block other than
// its top-left one as coded, or section 3 is read beyond its end.
int32_t PresetQuantInter(_CodecInstanceStruct* inst, SectionReader* pattern, SectionReader* quant,
                         SectionReader* flags, SectionReader* intra);

// T(v): a quarter of v, truncated towards zero to a multiple of 4. The
// sign of a prediction is near even odds, so it is taken off and put back
// by arithmetic rather than on a branch.
inline int32_t QuarterTo4(int32_t v) {
  const int32_t sign = v >> 31;  // 0 or -1
  const int32_t magnitude = ((((v ^ sign) - sign) >> 2) & ~3);
  return (magnitude ^ sign) - sign;
}

// The P- and R-frame DC prediction from the nearest coded blocks of the same
// intra flag: `left` (distance f, or x + 1 when there is none) and `up`
// (distance h, or y + 1). A missing side takes the other's DC (0 when both
// are missing); the nearer side weighs three times when it is more than two
// blocks nearer.
inline int32_t PredictFromCoded(bool leftFound, int32_t left, int32_t f, bool upFound, int32_t up, int32_t h) {
  const int32_t l = upFound ? up : (leftFound ? left : 0);
  const int32_t m = leftFound ? left : l;
  // The three weighings as values and a choice among them: which side is
  // nearer follows the coded blocks' layout, which a branch predicts badly.
  const int32_t leftNearer = l + 3 * m;
  const int32_t upNearer = m + 3 * l;
  const int32_t even = 2 * m + 2 * l;
  const int32_t r = f + 2 < h ? leftNearer : (h + 2 < f ? upNearer : even);
  return QuarterTo4(r);
}

// DC prediction of the block whose descriptor is d, at block (x, y) of a
// plane of bpr blocks per row: mode 1 (I frames) from the left and upper
// neighbours, mode 2 (P, R frames) from the nearest coded blocks of the same
// intra flag to the left and above. Always a multiple of 4.
int32_t PredictDC(const BlockDescriptor* d, int32_t x, int32_t y, int32_t bpr, int32_t mode);

// Decodes one DC level against `prediction`; `intra` selects the context
// class. Returns false (and leaves *level alone) when the prefix passes
// kMaxDcPrefix or the level leaves the signed 16-bit range.
bool AC3_DecodeDC(int32_t prediction, AC_CoderState* dc, int32_t intra, int16_t* level);

// Decodes one block's AC levels into scan positions 1..N-1 of block (which
// the caller has cleared) with end-of-block context base `base`. Returns the
// coefficient count (at most N), 1 when N < 2, or kResidualRefused for N above
// 64 or a magnitude beyond kMaxAcExponent.
int32_t C_Decode_AC3(int32_t base, int32_t N, int16_t* block, AC_CoderState* ac, const int16_t* classMap);

// A frame's class map and scan length as the level loop walks them: the
// positions that take decisions, in scan order, so that the loop tests no
// class on its way. Made once per frame.
struct AcScan {
  int32_t N;          // scan length; 0..64
  int32_t runCount;   // positions 1..N-2 with a class: where a run decides
  bool lastCoded;     // position N-1 has a class (its end-of-block decision)
  uint8_t runAt[64];  // those positions, rising
  uint8_t magnitudeOne[64];  // class 1: a level there is +-1 without decisions
  uint8_t runContext[64];    // context offset of a run's j-th decision
};

// Fills scan for classMap and N (N up to 64).
void CompileAcScan(const int16_t* classMap, int32_t N, AcScan* scan);

// C_Decode_AC3 on a compiled scan.
int32_t DecodeAcBlock(int32_t base, const AcScan& scan, int16_t* block, AC_CoderState* ac);

// Converts sign-magnitude levels (bit 15 sign, bits 0-14 magnitude) at
// positions 1..63 into two's complement in coefficients; position 0 is left
// alone. Returns one more than the last position holding a non-zero level, 1
// when there is none.
int32_t FastRestoreCoeffs(const int16_t* levels, int16_t* coefficients);

// The residual decoding entry of the frame decoders: DCTDecompressLoop over
// the instance's whole descriptor area with n = (3 W H) >> 7, then BlockMap[i]
// = QuantIndex of record i for i < n. Returns what the loop returns.
int32_t DecodeResidual(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V, std::span<const uint8_t> data);
// DecodeResidual over planes whose prediction `predict` builds as the residual
// needs it (see DCTDecompressLoop). An entry that cannot interleave them
// builds the whole prediction first.
int32_t DecodeResidualOverPrediction(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V,
                                     std::span<const uint8_t> data, const ResidualRowPrediction& predict);
