// The frame hand-off: the decoder thread takes assembled frames from the
// ring with ReadFrame_NonBlock. After a start, a stream time-out or any
// other rebuffer request frames are held back until the ring and the packet
// buffer are filled to the required depth; in steady state one frame leaves
// per call while the jitter reserve of packets stays in the packet buffer;
// a video stream that stopped requests a rebuffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

// Frames the ring must hold before a rebuffer completes.
extern int32_t FramesToPrebuffer;
// Set at every rebuffer step; the decoder's latency control clears it.
extern std::atomic<int32_t> WasInRebuffer;

// The deepest packet reserve a rebuffer waits for.
constexpr int32_t kMaxRebufferDepth = 31400;
// A call that finds the ring empty gives up after this long.
constexpr uint32_t kEmptyRingWaitMs = 30;
// An empty ring with a drained packet buffer for this long is a stopped
// video stream.
constexpr uint32_t kVideoTimeoutMs = 1000;
constexpr uint32_t kMetadataTimeoutMs = 60000;
constexpr uint32_t kDecoderIdleMs = 1000;

// Fills out with the next frame, or leaves it empty (audio and video bytes
// 0). speedFlag and codecInstance are not read. Returns 1 after handing out a
// frame and when it gives up for this call (stop code, 30 ms spent, empty
// ring, a rebuffer that completed with an empty ring); 0 while a rebuffer is
// not done, while the packet buffer is below the reserve, or while the
// transport stops. Called without transport locks held.
int ReadFrame_NonBlock(FrameType* out, int* speedFlag, void* codecInstance);

// NeedRebuffer after the stream and metadata time-out checks (which reset
// the transport or the stream metadata).
int IsInRebuffer();

// Test hook: forgets the video timeout mark.
void ResetVideoTimeoutForTest();

// ---- internal steps, shared by the files of the hand-off
enum class HandOutResult { kHeld = 0, kGiven = 1, kDropped = 2 };
// Hands the frame at stackReadIndex into out, when the ring holds one and
// the packet buffer the needed fill.
HandOutResult HandOutFrame(FrameType* out, int32_t reserve);
// One step of a rebuffer; the return value of ReadFrame_NonBlock, or -1 when
// a damaged entry was dropped and the call starts again.
int RebufferStep(FrameType* out, uint32_t t0, int32_t reserve);
// Waits for the next tick of SystemTimerEvent.
void WaitForTick();
// The metadata reset of a metadata time-out (checksum 0).
void ResetStreamMetadata();
// The packet buffer, counters, metadata values and jitter settings back at
// their start values (transport start, stream time-out). Under R_THREAD.
void ResetTransportState();

}  // namespace zorl::receiver
