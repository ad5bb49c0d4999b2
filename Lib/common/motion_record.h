// Motion state of one 8x8 luma block. An instance keeps one record per block
// in raster order (W / 8 per block row). Vectors are half-pel units biased
// by 4096, so 4096 is no displacement.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockMotionRecord {
  int16_t VecX;         // first vector, horizontal
  int16_t VecY;         // first vector, vertical; luma fill value of a fill block
  int16_t Vec2X;        // second vector (odd field / reference B); U fill value
  int16_t Vec2Y;        // second vector, vertical; V fill value
  uint8_t Mode;         // 0 own vector; 1, 2, 3 heads a 2x2, 4x4, 8x8 group
  uint8_t FieldVectors; // predicted by fields with two vectors
  uint8_t Covered;      // filled by RestoreMV / visit mark of OptimizeMV
  uint8_t AltRef;       // other reference; in 8x8-vector mode: fill block
  uint8_t ObmcLuma;     // luma left to overlapped compensation
  uint8_t ObmcChroma;   // chroma left to overlapped compensation
#if !defined(ZORL_DECODER_ONLY)
  // Encoder only: the motion search's working vectors and costs.
  int16_t Vec16X;       // vector of the 2x2 group (the macroblock search vector)
  int16_t Vec16Y;
  int16_t Vec32X;       // vector of the 4x4 group (the 32x32 region vector)
  int16_t Vec32Y;
  int16_t Vec64X;       // vector of the 8x8 group
  int16_t Vec64Y;
  uint8_t RegionAltRef; // reference of the region vector
  uint8_t RegionSearched; // 1 while the region vector is this frame's search result
  int32_t Cost;           // error of the chosen vector or pair (head record)
  int32_t ZeroCost;       // zero-vector error against reference A; region error after the region search
  int32_t BlockCost;      // error of the block's own 8x8 vector; 1048576 = none
  int32_t BlockZeroCost;  // 8x8 zero-vector error
  int32_t QuadCost;       // sum of the four macroblock costs of a region
  int32_t RegionZeroCost; // zero-vector error of a region
  int32_t SpareCosts[3];
#else
  uint8_t Reserved[2];  // keeps records 16 bytes apart
#endif
};

#if !defined(ZORL_DECODER_ONLY)
static_assert(sizeof(BlockMotionRecord) == 64, "full motion record is 64 bytes");
static_assert(offsetof(BlockMotionRecord, Cost) == 28);
#else
static_assert(sizeof(BlockMotionRecord) == 16, "decoder motion record is 16 bytes");
#endif
static_assert(offsetof(BlockMotionRecord, Mode) == 8);
static_assert(offsetof(BlockMotionRecord, ObmcChroma) == 13);

// Value of a vector component that means no displacement.
constexpr int16_t kZeroVector = 4096;
// Reset value of the first two search costs.
constexpr int32_t kResetCost = 0x20000;
