// The eight slice threads: each decodes one slice of a sliced picture with
// its own decoder instance and writes the band into the output picture. The
// decoder thread publishes the destination, sets DecodeSlice i to start
// thread i and waits for DecodeSliceDone i (declared with the transport's
// state, since WakeDecoderUp sets them).
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

extern std::atomic<HANDLE> DecodeSlice[kSliceThreadCount];
extern std::atomic<int32_t> TerminateDecodeSliceThread[kSliceThreadCount];
// Handle of each running thread; the thread clears its entry when it ends
// (the handle then waits in the join list for the closer).
extern std::atomic<HANDLE> DecodeSliceThread[kSliceThreadCount];
// Destination planes of the current picture (packed output: DecodeSliceY is
// the first byte below the VANC lines) and the packed mode (0 planar, 2
// UYVY, other YUY2 or 10-bit).
extern uint8_t* DecodeSliceY;
extern uint8_t* DecodeSliceU;
extern uint8_t* DecodeSliceV;
extern std::atomic<int32_t> DecodeSlice_is_direct_422;

// The number of the sliced picture the decoder thread started last, and of
// the picture each slice thread finished (decoded or skipped) last: a done
// event that WakeDecoderUp set tells nothing of the slice.
extern std::atomic<uint32_t> DecodeSlicePicture;
extern std::atomic<uint32_t> DecodeSliceFinished[kSliceThreadCount];

// A stop code ends the slice threads' work, except the end of a recording:
// it comes once the last frame was taken, and that frame's picture still
// decodes and goes out.
constexpr int32_t kSlicesEndOfRecording = 16;
inline bool StopsSlices(int32_t code) { return code != 0 && code != kSlicesEndOfRecording; }

// 1 while slice thread i works on a slice (from its wake-up to its done
// event), reading the slice geometry and writing its band.
extern std::atomic<int32_t> DecodeSliceBusy[kSliceThreadCount];
// Waits until no slice thread works on a slice: after a stop code ended the
// decoder thread's wait early, the slices still decoding finish first.
void WaitForSliceThreadsIdle();

// Thread function; the argument is the slice index 0..7 cast to a pointer.
DWORD DecoderThreadSlice(void* parameter);

// The slice-thread part of the decoder start, run under DecoderMutex: each
// termination flag cleared, the events created when missing, done set and
// start reset, and the thread started.
void StartSliceThreads();
// The slice-thread part of the decoder stop: every termination flag set,
// each running thread woken tick by tick until it has ended, then joined.
// Logs "DecodeSlice wakeup done".
void StopSliceThreads();

}  // namespace zorl::receiver
