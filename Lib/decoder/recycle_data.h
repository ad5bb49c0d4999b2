// The refresh header of an R frame and the refresh map it drives, as
// operations of their own.
//
// The header (a raw section, always first in an R frame): the word 0x8002,
// or 0x8003 with the 8x8-vector mode on; E, one past the last macroblock
// refreshed in this frame in refresh-map order (0 for the map's end); K, the
// count refreshed; and, in the 3-word form, a zero word. All little-endian.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

struct RecycleHeader {
  int32_t bytes;       // 6 or 8
  int32_t vectorMode;  // 1 for the 3-word form
  int32_t end;         // E
  int32_t count;       // K
};

// Reads and checks a header against a map of M entries: false when it is
// cut short or malformed, when E >= M or K > M, or when its run would start
// before the map (E != 0 and K > E).
bool RecycleHeaderOf(std::span<const uint8_t> data, int32_t M, RecycleHeader* header);

// Reads the header at the start of data into the instance: Vector8x8Mode,
// RefreshPos = E, RefreshCoded = K, and the K map entries ending at E (at
// the map's end when E is 0) marked 1. Returns the header's bytes, 6 or 8;
// 0 for a header RecycleHeaderOf refuses, with the instance unchanged.
int32_t Read_Recycle_Data(_CodecInstanceStruct* inst, std::span<const uint8_t> data);

// The map update after every decoded P or R frame: RefreshPos 0 ends the
// cycle (every entry 3); otherwise the RefreshCoded entries ending at
// RefreshPos become 0.
void Complete_Recycle_Map(_CodecInstanceStruct* inst);
