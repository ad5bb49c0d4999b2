// What the decoder thread shares with the slice threads, the codec set-up
// and the standby pictures: its lock, its working frame, the colour space of
// its picture buffers and the geometry of the packed frame slot it decodes
// into.
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"
#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

// Held by the decoder thread through each pass; the slice threads take it
// only to wait for their starter and to publish their end. Created by the
// output creation at start-up.
extern CRITICAL_SECTION DecoderMutex;

// The decoder thread's working frame: filled once a pass from the frame
// ring; slice thread i reads slice area i of it while it decodes.
extern FrameType Temp;

// 1 when the decoder's picture buffers are 4:2:2, 0 when 4:2:0.
extern std::atomic<int32_t> VideoBufferColorSpace;

// The video output's frame slot geometry for packed slice output: bytes per
// row (DevicePitch) and the VANC lines above the picture (VANC_lines),
// published by the decoder thread with the destination of each picture.
extern std::atomic<int32_t> DecodeSliceDevicePitch;
extern std::atomic<int32_t> DecodeSliceVancLines;

}  // namespace zorl::receiver
