// The rate limits a coded frame's size is held to: the buffer, the frame
// budget, the drop allowance and the running average of recent frames. The
// residual coder raises the quantiser and codes again while a frame breaks
// one of them.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Size at or above which a frame always breaks the limits.
constexpr int64_t kResidualHardLimit = 630000;

// 1 when a frame of `size` bytes (counted from the start of the instance's
// OutputBuffer) breaks a limit, else 0. Reads BitRate, BufferSeconds,
// FrameRate, DroppedRun, FrameType, BufferLevel, PassMode, DropEnable,
// KeyInterval, RecentSizes, FrameCount, TotalBits and Quantizer; changes
// nothing. Sums are 64-bit and a FrameRate of 0 divides nothing (the frame
// budget is then 0), so any rate is safe.
int32_t ResidualIsOverflow(const _CodecInstanceStruct* inst, int64_t size);
