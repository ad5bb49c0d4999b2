// The encoder's quantisation: DC steps of the frame, quantising a block and
// its flags, the reconstruction's dequantiser, the class-map section writer
// and the quantiser choice from a block's activity.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/quant.h"

// Sets the three DC steps of the frame being coded from Quantizer and
// FrameType. Returns 0.
int32_t Optimal_QuantDC(_CodecInstanceStruct* inst);

// What a frame's coding passes know of the AC levels each block holds:
// one byte a block, 0 when nothing is known, else kLevelsHeld with the
// quantiser index the AC levels were quantised at and kLevelsAcNonZero when
// one of them is not 0. Valid while neither the block's coefficients nor
// its levels are written by anything else.
constexpr uint8_t kLevelsHeld = 0x80;
constexpr uint8_t kLevelsAcNonZero = 0x40;
constexpr uint8_t kLevelsIndexMask = 0x0F;

// Quantises block b of the frame (CoefficientBlocks into QuantizedBlocks),
// updating its descriptor's NonZero and Coded and ORing its levels into
// class_map. Returns the descriptor's NonZero.
int32_t QuantBlock(_CodecInstanceStruct* inst, int32_t b, int16_t* class_map);

// QuantBlock with held, the block's byte of what its levels hold (see
// kLevelsHeld): when it names the block's quantiser index the AC levels are
// kept and only the DC level is quantised again; otherwise the block is
// quantised and the byte updated. *changed is set when the block's levels
// may differ from what they were.
int32_t QuantBlockHeld(_CodecInstanceStruct* inst, int32_t b, int16_t* class_map, uint8_t* held, bool* changed);

// Quantises coeffs into levels with the descriptor's index, plane and intra
// flag, touching no flag and no class map. Returns the DC level OR the AC
// flag (0 for index 16, which clears the levels).
int32_t QuantizeBlock(_CodecInstanceStruct* inst, const BlockDescriptor* d, const int16_t* coeffs, int16_t* levels);

// QuantData (levels 1..63 of coeffs, levels[0] set to 0) that also ORs the
// levels into class_map (64 entries) when one of them is not 0. Returns
// the AC flag. Blocks and map 16-byte aligned, as the installed QuantData
// and ApplyZeroMap take them.
int32_t QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                         int16_t* class_map);
// Its portable form, on the installed QuantData and ApplyZeroMap
// (QuantDataIntoMap takes the processor's form when the dispatch installed
// one).
int32_t C_QuantDataIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips,
                           int16_t* class_map);

// Scan positions (bit k for scan position k) of a block of levels in raster
// order, AC in sign-magnitude, whose magnitude is not 0; bit 0 stands for
// levels[0] read the same way.
uint64_t NonZeroScanPositions(const int16_t* levels);
// Its portable form (NonZeroScanPositions takes the processor's form when
// the dispatch installed one).
uint64_t C_NonZeroScanPositions(const int16_t* levels);

// Raster positions (bit p for position p) of a block of levels in raster
// order, AC in sign-magnitude, whose magnitude is not 0; bit 0 stands for
// levels[0] read the same way.
uint64_t NonZeroRasterPositions(const int16_t* levels);
// Its portable form (NonZeroRasterPositions takes the processor's form when
// the dispatch installed one).
uint64_t C_NonZeroRasterPositions(const int16_t* levels);

// Dequantisation of the encoder's reconstruction: levels in raster order, AC
// in sign-magnitude. Same rules as DequantizeBlock.
void DequantizeBlockF(_CodecInstanceStruct* inst, int32_t count, const int16_t* levels, int16_t* output,
                      int32_t quant_index, int32_t plane, int32_t intra);

// The same dequantisation for the transforms that take a count of rows
// (Lib/common/inverse_by_rows.h), with the DC level given apart (levels[0] is
// not read). Returns 0 when no AC coefficient is non-zero, else one more than
// the highest row holding one; writes output[0] and rows 0 to that count - 1
// whole (zeros where nothing lands), as DequantizeBlockRows does.
int32_t DequantizeBlockRowsF(_CodecInstanceStruct* inst, int32_t count, int16_t dc, const int16_t* levels,
                             int16_t* output, int32_t quant_index, int32_t plane, int32_t intra);

// Writes section 1 for scan length n from the instance's class map (in scan
// order; entries 1..n-1 are reduced to classes) and DC steps. Returns the
// bytes written, or 700000 when n is out of range or output cannot hold the
// section.
int32_t StoreQuantzatioMatrix(_CodecInstanceStruct* inst, int32_t n, std::span<uint8_t> output);

// Quantiser step of a block from its Activity, and the index of a step.
int32_t GetQuant(_CodecInstanceStruct* inst, const BlockDescriptor* d, int32_t weight, int32_t base);
int32_t FindQIndex(_CodecInstanceStruct* inst, int32_t step);

