// Per-8x8-block parameters of a frame's residual: one record per block of
// every plane, luma first, then U, then V, each plane in raster order. The
// records persist from frame to frame; a frame's parse rewrites only the
// fields it carries.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(ZORL_DECODER_ONLY)

struct BlockDescriptor {
  uint8_t Coded;       // the block carries coefficients in this frame
  uint8_t NonZero;     // some quantised level is non-zero (coded-block pattern source)
  uint8_t Plane;       // 0 Y, 1 U, 2 V
  uint8_t QuantIndex;  // quantiser index 0..15 of the macroblock (16 = block zeroed)
  uint8_t Intra;       // coded without prediction
  uint8_t FrameOrder;  // 1 = eight consecutive lines, 0 = field order
  int16_t DC;          // quantised DC level (after prediction)
  int32_t Energy;      // residual energy
  uint16_t Activity;   // source activity
  uint8_t CoefCount;   // scan position after the last non-zero coefficient
  uint8_t HalfRes;     // macroblock coded at half resolution
};
static_assert(sizeof(BlockDescriptor) == 16, "full block descriptor is 16 bytes");

#else

// The decoder keeps only what it parses and reads; the receiver's residual
// decoder relies on Coded being byte 0 and QuantIndex byte 2.
struct BlockDescriptor {
  uint8_t Coded;
  uint8_t Plane;
  uint8_t QuantIndex;
  uint8_t Intra;
  uint8_t HalfRes;
  uint8_t FrameOrder;
  int16_t DC;
};
static_assert(sizeof(BlockDescriptor) == 8, "decoder block descriptor is 8 bytes");

#endif

static_assert(offsetof(BlockDescriptor, Coded) == 0);
