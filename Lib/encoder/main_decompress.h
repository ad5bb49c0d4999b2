// The encoder's reconstruction step after a frame is coded: the coded levels
// are rebuilt into the current picture, which becomes the next reference.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// The encoder's reconstruction of the frame just coded, by FrameType: the
// quantised levels are reconstructed into Cur for types 1, 2 and 5 (after an
// I frame the byte models are then cleared when KeepModels is 1); nothing
// for type 4. Returns 0.
int32_t CodecMainDecompressFrame(_CodecInstanceStruct* inst);

// The reconstruction CodecMainDecompressFrame runs: (instance, Y, U, V) -> 0;
// FastDCTReconstruct unless a test installs another. Returns the previous one.
using CodecReconstruct_fn = int32_t (*)(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V);
CodecReconstruct_fn CodecSetReconstruct(CodecReconstruct_fn reconstruct);
