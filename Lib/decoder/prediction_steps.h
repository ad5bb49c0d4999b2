// Steps of the frame prediction that the frame decoders call beyond the
// kernel slots: the check of a frame's motion vectors against the reference
// planes, the overlapped-block blend of a P or R frame and the pseudo-vector
// fills of the 8x8-vector mode (run again after the residual).
//
// The decoders reach them through this table. An entry that is null is not
// available in this build: a frame that needs it is refused rather than
// decoded without it. Installing returns the previous table; install only
// while no frame is being decoded (tests use it for doubles).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

struct FramePredictionSteps {
  // (instance) -> 1 when every fetch the prediction would make with the
  // instance's motion records stays inside the reference planes and their
  // margins, else 0.
  int32_t (*VectorsInRange)(const _CodecInstanceStruct* inst);
  // (instance, Y, U, V): blends the blocks the prediction left for it.
  int32_t (*DecodeOBMCAppr)(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v);
  // (instance, Y, after-residual flag): luma fill blocks.
  int32_t (*Filter_Pseudo_MV_CurY)(_CodecInstanceStruct* inst, uint8_t* y, int32_t afterResidual);
  // (instance, chroma plane, after-residual flag, 1 = U / 0 = V).
  int32_t (*Filter_Pseudo_MV_CurUV)(_CodecInstanceStruct* inst, uint8_t* plane, int32_t afterResidual,
                                    int32_t selector);
};

FramePredictionSteps CodecSetFramePredictionSteps(FramePredictionSteps steps);
const FramePredictionSteps& CodecFramePredictionSteps();
