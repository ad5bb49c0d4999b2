// Test-side whole-frame motion-compensated prediction, written from the
// format's rules alone: half-pel fetches (luma rounded up, chroma rounded away
// from 128), two-reference averages, field halves, the seam smoothing and its
// refresh gating, the 4:2:2 chroma layout, pseudo-vector fills and the blocks
// left to the overlapped pass. No library routine takes part, so the frame
// builders and the decoder are checked against an independent result. The
// shaping of pseudo-vector blocks that follows the builder is not modelled.
#pragma once

#include <cstdint>

#include "Lib/common/motion_record.h"

namespace zorl::test {

struct PredictionModelInput {
  int32_t W = 0, H = 0;
  int32_t chroma = 0;  // 0 4:2:0, 1 4:2:2
  // Plane origins of references A and B (Y, U, V; pitches W and W/2); the
  // lines above and below the planes that vectors reach must be readable.
  const uint8_t* refA[3] = {};
  const uint8_t* refB[3] = {};
  const BlockMotionRecord* records = nullptr;  // W/8 per block row
  const uint8_t* map = nullptr;                // by macroblock, column by column
  bool refresh = false, vector8x8 = false;
  bool interlaced = true;  // the field-prediction setting
};

// Writes the prediction into the planes dst (pitches W and W/2; 4:2:0 keeps
// what blocks left to the overlapped pass do not write, 4:2:2 clears its
// chroma planes first). Returns 1 when a block was left to the overlapped
// pass, else 0.
int32_t PredictFrameModel(const PredictionModelInput& in, uint8_t* const dst[3]);

}  // namespace zorl::test
