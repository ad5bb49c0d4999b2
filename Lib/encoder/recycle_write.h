// The encoder's refresh header of an R frame (layout: Lib/decoder/recycle_data.h).
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

// Writes the header for the instance's refresh state: 3 when Vector8x8Mode
// is on, else 2; 0x80; RefreshEnd and RefreshCoded as little-endian 16-bit
// words; in the 8x8-vector mode two zero bytes. Returns the bytes written,
// 6 or 8; 0 (nothing written) when output is shorter than that.
int32_t Write_Recycle_Data(const _CodecInstanceStruct* inst, std::span<uint8_t> output);
