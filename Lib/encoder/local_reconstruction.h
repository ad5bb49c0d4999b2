// The encoder's local reconstruction: the picture a decoder will rebuild
// from the frame just coded, made from the quantised levels and block
// descriptors the residual coder left in the instance rather than from the
// coded bytes. It becomes the reference of the next predicted frame, so
// every step below is the residual decoder's step, in the decoder's order.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Reconstructs the three planes of the frame just coded into Y, U, V (which
// hold the prediction of a P or R frame): mirrors the picture-edge lines as
// the decoder does, then, unless the frame's residual is empty (scan length
// 0, when the decoder marks every block not coded and writes nothing more),
// dequantises, transforms, writes or adds each coded block, deblocks, and in
// the 8x8-vector mode runs the after-residual fill pass. The planes run in
// parallel when the instance has worker threads, the luma macroblock rows
// as a wavefront that gives the one-thread picture. Returns 0.
int32_t FastDCTReconstruct(_CodecInstanceStruct* inst, uint8_t* Y, uint8_t* U, uint8_t* V);

// One plane (0 Y, 1 U, 2 V) of the above, without the edge mirroring and
// without the empty-residual test.
void FastDCTReconstructComponent(_CodecInstanceStruct* inst, int32_t plane, uint8_t* Y, uint8_t* U, uint8_t* V);
