// The encoder's instance: its memory figure, its initialisation, and the
// type of the frame it coded last.
#pragma once

#include <cstdint>

#include "Lib/common/codec_instance.h"

// Pool bytes an encoder instance of w x h needs; 0 when the size has no
// table entry or the sum does not fit 32 bits.
int32_t CodecGetCompressorMemory(int32_t w, int32_t h, int32_t chroma);

int32_t CodecInitCompressor(_CodecInstanceStruct* inst, int32_t W, int32_t H);

// Gives the full-size source planes (InputFullY/U/V) their start values,
// 0 for luma and 128 for chroma, the first time it is called after an
// initialisation; later calls leave them as they are. A caller calls it
// before it writes a picture there for the half-size path: the start values
// show where the picture does not cover the planes. Initialisation only sets
// the byte behind each plane, which the halving reads and nothing writes,
// so an encoder that never codes at half size never touches the 12 bytes per
// pixel of these planes.
void CodecPrepareFullSizeInput(_CodecInstanceStruct* inst);

int32_t CodecGetLastEncodedFrame(const _CodecInstanceStruct* inst);
