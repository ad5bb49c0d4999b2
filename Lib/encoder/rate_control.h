// Rate control: before a frame, the quantiser and the bit budget it gets;
// after a frame, the statistics those choices are made from. The encoder
// steers a leaky buffer (BufferLevel): each frame adds one frame's share of
// the target rate, each coded frame takes its bytes away.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Sets and returns Quantizer for the frame of type FrameType about to be
// coded and sets FrameBudget (bits). Type 5 (R) goes to
// CodecSetQuality___R_FRAME.
int32_t CodecSetQuality(_CodecInstanceStruct* inst);
// The same rules with the R frame as the predicted type, plus a floor for
// short buffers.
int32_t CodecSetQuality___R_FRAME(_CodecInstanceStruct* inst);
// The statistics update after every emitted frame (dropped ones included),
// whose bytes are in LastFrameSize. Returns 0.
int32_t CodecMainUpdateVbr(_CodecInstanceStruct* inst);

// Bytes per frame of the target rate: floor(BitRate * 128 / FrameRate + 0.5);
// 0 when the frame rate is 0 or below (no time passes between frames).
int64_t RateFrameBytes(const _CodecInstanceStruct* inst);
