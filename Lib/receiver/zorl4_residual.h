// The receiver's second residual syntax, ZORL4: once an R frame with the
// three-word refresh header has set the instance's 8x8-vector mode, every
// frame's residual is three plane sections (Y, U, V) instead of the codec's
// DCT sections, until an R frame with the two-word header clears the mode.
//
// One plane section: a 16-bit little-endian length word (bits 0-14: half the
// byte length of the bit stream; 0: the plane carries no residual and the
// section is the word alone), then a bit stream read least significant bit
// first, padded to a 16-bit boundary. The stream holds the smallest and the
// largest block level (3 bits each, level - 3), the quadtree block map level
// by level, the scan limit g (6 bits, least significant first) and, for scan
// positions 0..g, one coefficient vector over all coded blocks.
//
// A block of level L covers 2^L x 2^L pixels (cut by the plane's right and
// bottom edges); a coded block carries one 8x8 set of DCT coefficients whose
// inverse transform is stretched over the block by repetition and added to
// the plane.
//
// Everything here reads bytes from the network. Each read is bounded by the
// section's length word and by the bytes given, every count and sum is
// checked against what the values can hold, and arithmetic on counts, sums
// and products is 64-bit; a section that breaks any of this refuses the
// frame (kResidualRefused) instead of decoding into something no writer
// meant. No reader recurses on the stream's say: the nesting the stream
// controls runs on explicit stacks.
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/block_descriptor.h"
#include "Lib/receiver/zorl4_stream.h"

struct _CodecInstanceStruct;

namespace zorl::receiver {

// The work area is 10 x W x H bytes of the instance's pool (the last work
// buffer of the receiver's configuration).
constexpr int64_t kZorl4WorkAreaPlanes = 10;

// Block map values, at the 8x8 cell that holds a block's top-left corner:
// 0 (not a top-left cell, or undecided), L (3 <= L <= 10: a coded block of
// side 2^L) or kZorl4NoResidual + L (a block that carries no residual).
// Comparisons with a level look at the low 7 bits only.
constexpr uint8_t kZorl4NoResidual = 128;
constexpr int32_t kZorl4MinLevel = 3;
constexpr int32_t kZorl4MaxLevel = 10;
// The quadtree's root square: side 2^19 at the plane's origin.
constexpr int32_t kZorl4RootLevel = 19;
// The largest magnitude of a coefficient vector is a list of nibbles; more
// than 8 of them (32 bits) refuses the section.
constexpr int32_t kZorl4MaxNibbles = 8;

// The instance's work area; empty when the instance has none.
std::span<uint8_t> Zorl4WorkArea(const _CodecInstanceStruct* inst);

// ---- Readers (each advances bits.pos; false, or bits.failed, refuses) ----

// A value from 0 to maximum: none read for maximum <= 0, one bit for 1;
// otherwise, with H = (maximum + 1) / 2, a bit selects H + (value up to
// maximum - H) or (value up to H - 1). 2^n - 1 reads n bits, most
// significant first. Returns 0 with bits.failed set when the stream ends.
int64_t ZORL4_Unpack_Num(int64_t maximum, Zorl4Bits& bits);

// Writes bits first .. first + count - 1 of line (bit j at byte j / 8, bit
// j % 8) so that exactly `ones` of them are 1. False when the bits do not
// fit line, ones is outside 0..count, or the stream ends.
bool ZORL4_Unpack_BitLine(std::span<uint8_t> line, int64_t first, int64_t count, int64_t ones, Zorl4Bits& bits);

// Writes count values, each 0..maximum, adding up to sum (the low 16 bits of
// each value are kept). False when they do not fit values, the sum cannot be
// made of count values up to the maximum (or, in the sequential case, is not
// used up by them), scratch runs out or the stream ends.
bool ZORL4_Unpack_Array(std::span<uint16_t> values, int64_t count, int64_t maximum, int64_t sum, Zorl4Bits& bits,
                        Zorl4Scratch& scratch);

// One coefficient vector of count coded blocks: a step (9 bits), the largest
// magnitude, the sum of magnitudes, the magnitudes and a sign per non-zero
// one; coefficient = low 16 bits of step x signed magnitude. False when the
// magnitude list passes kZorl4MaxNibbles, or as the array fails.
bool DecodeResidual_ZORL4_Z_Unpack(std::span<int16_t> coefficients, int64_t count, Zorl4Bits& bits,
                                   Zorl4Scratch& scratch);

// ---- Block map (cell coordinates in pixels; map: (W / 8) x (H / 8) bytes) ----

// Reads the smallest and largest levels, clears the map and fills it.
// False when the smallest level is above the largest, or as the level data
// fail.
bool CodeResidual_ZORL4_Z_Rang_Restore(Zorl4Bits& bits, std::span<uint8_t> map, int32_t width, int32_t height,
                                       Zorl4Scratch& scratch);
// The level data, levels hi down to lo + 1.
bool CodeResidual_ZORL4_Z_Rang_Restore_Unpack(int32_t hi, int32_t lo, std::span<uint8_t> map, int32_t width,
                                              int32_t height, Zorl4Bits& bits, Zorl4Scratch& scratch);
// Undecided cells of the target level inside the cell of `level` at (x, y).
int64_t CodeResidual_ZORL4_Z_Rang_Restore_Unpack_Length(int32_t level, int32_t target, std::span<const uint8_t> map,
                                                        int32_t x, int32_t y, int32_t width, int32_t height);
// Decides the undecided cells of the target level inside the cell, taking
// one bit of `chosen` per cell and, for a chosen one, one bit of `empty`.
// False when a line runs out.
struct Zorl4LineCursor {
  std::span<const uint8_t> line;
  int64_t count = 0;  // bits in the line
  int64_t next = 0;   // next bit to take
};
bool CodeResidual_ZORL4_Z_Rang_Restore_Unpack_OkRd(int32_t level, int32_t target, std::span<uint8_t> map, int32_t x,
                                                   int32_t y, int32_t width, int32_t height, Zorl4LineCursor& chosen,
                                                   Zorl4LineCursor& empty);
// Fills the rest of the cell of `level` at (x, y) with coded blocks of the
// smallest level.
void CodeResidual_ZORL4_Z_Rang_Store_SetSmall(int32_t lo, int32_t level, std::span<uint8_t> map, int32_t x, int32_t y,
                                              int32_t width, int32_t height);

// ---- Plane and frame ----

// Decodes one plane section at the start of section into plane (pitch =
// width; width and height multiples of 8) and writes the coded flag of each
// of the plane's (W / 8) x (H / 8) descriptors that a block covers. Returns
// the section's bytes (2 for an empty one, which changes nothing), or
// kResidualRefused; a refused plane may be partly written.
int32_t DecodeResidual_ZORL4_Z(_CodecInstanceStruct* inst, uint8_t* plane, std::span<const uint8_t> section,
                               int32_t width, int32_t height, std::span<BlockDescriptor> descriptors);

}  // namespace zorl::receiver
