// The encoder's frame coders: an intra (I) frame is its residual; a
// predicted (P) or rolling-refresh (R) frame is an optional refresh header,
// the motion sections found by the motion search, and the residual against
// the prediction built from them.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

// Codes an I frame from Y, U, V into output (inside the instance's
// OutputBuffer, after the frame header). Sets MotionBytes to 0 and
// ResidualBytes to the residual coder's result, which it returns (bytes, or
// the coder's failure value). The reserved word, the block map and the size
// are not used; `limit` is handed on.
int32_t Compress_IFrame(_CodecInstanceStruct* inst, int32_t reserved, std::span<uint8_t> output, const uint8_t* Y,
                        const uint8_t* U, const uint8_t* V, uint8_t* blockMap, int32_t width, int32_t height,
                        int32_t limit);

// Codes the instance's InputY/U/V as a P frame predicted from refY/U/V, or
// as an R frame (refresh header first) when RefreshMode is set, into output
// (inside the OutputBuffer, after the frame header). The prediction is built
// into CurY/U/V, where the local reconstruction then adds the residual.
// Returns the bytes written (header, motion sections, residual), or -1 when
// the residual coder asks for an I frame instead, or the motion sections or
// the refresh header do not fit output. Sets MotionBytes and ResidualBytes.
//
// With a BitRate of 0 the refinement steps that weigh the vectors' share of
// the rate are skipped (there is no rate to share).
int32_t Compress_PFrame(_CodecInstanceStruct* inst, std::span<uint8_t> output, uint8_t* refY, uint8_t* refU,
                        uint8_t* refV, int32_t limit);

// The frame budget in bytes: floor(BitRate * 128 / FrameRate + 0.5), the
// division in single precision; 0 for a FrameRate of 0 or below.
int64_t PFrameBudgetBytes(const _CodecInstanceStruct* inst);
// The share of the bit rate, in per cent, that vector sections of `bytes`
// would take: floor(8 bytes / 1024 * FrameRate + 0.5) * 100 / BitRate; 0 for a
// BitRate of 0 or below.
int64_t VectorRatePercent(const _CodecInstanceStruct* inst, int64_t bytes);
// The least byte count whose VectorRatePercent exceeds percent (every larger
// count's does too); INT64_MAX when no count below 2^40 bytes does.
int64_t LeastBytesAbovePercent(const _CodecInstanceStruct* inst, int64_t percent);
