// The encoder's instance: its memory figure, its initialisation, and the
// type of the frame it coded last.
#pragma once

#include <cstdint>

#include "Lib/common/codec_instance.h"

// Pool bytes an encoder instance of w x h needs; 0 when the size has no
// table entry or the sum does not fit 32 bits.
int32_t CodecGetCompressorMemory(int32_t w, int32_t h, int32_t chroma);

int32_t CodecInitCompressor(_CodecInstanceStruct* inst, int32_t W, int32_t H);

int32_t CodecGetLastEncodedFrame(const _CodecInstanceStruct* inst);
