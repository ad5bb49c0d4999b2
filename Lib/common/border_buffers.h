// The instance's reference-border buffers: 32 pool blocks of 48 x (len + 48)
// bytes, len being W, H, W / 2 or H / 2 of the instance by buffer index.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// len of border buffer index (0..31) for a W x H instance.
int32_t BorderBufferLength(int32_t index, int32_t W, int32_t H);

// Allocates every absent border buffer from the instance's pool; an entry
// the pool cannot supply stays null. Returns 1 when all 32 are present.
int32_t InitApproximation(_CodecInstanceStruct* inst);
// Returns every border buffer to the pool and clears all 32 entries.
int32_t CloseApproximation(_CodecInstanceStruct* inst);
// Pool bytes the 32 border buffers of a width x height instance take.
int64_t GetMemSizeInitAppr(int32_t width, int32_t height);
