// The encoder's overlapped-block decisions: blend a block where the blend
// lowers its error against the source.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Encoder decisions: blend where it lowers the block's error against the
// source by more than 64 (luma) or 20 (U and V together), writing the blend
// into the prediction and setting the record's flag. Return the number of
// blocks blended.
int32_t EncodeLumaAppr(_CodecInstanceStruct* inst, const uint8_t* srcY, uint8_t* predY);
int32_t EncodeChromaAppr(_CodecInstanceStruct* inst, const uint8_t* srcU, const uint8_t* srcV, uint8_t* predU,
                         uint8_t* predV);
