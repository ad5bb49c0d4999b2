// The steps one pass of the decoder thread runs, shared by the files that
// hold them. All of it runs on the decoder thread; DecoderMutex is held
// unless a step says otherwise.
#pragma once

#include <cstdint>

#include "Receiver/display/latency_control.h"
#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// What the thread keeps from one pass to the next.
struct DecoderRun {
  uint32_t startWait = 0;  // ms, 0 once the first fetch was made
  int bannerColorSpace = 0;  // banner geometry last allocated
  int bannerW = 0;
  int bannerH = 0;
  int lastAudioOnly = 0;
  int standbyPasses = 0;
  int badFrames = 0;
  LatencyState latency;
  bool transportStarted = false;
  bool playbackFile = false;  // a recording was named at the start
  bool mutexHeld = false;
};

// The picture of one pass: planar planes, or the packed frame slot (slot
// non-null, Y == slot).
struct PassPicture {
  uint8_t* Y = nullptr;
  uint8_t* U = nullptr;
  uint8_t* V = nullptr;
  int width = 0;
  int height = 0;
  // The video component's frame slot reserved for this pass (packed
  // output), null when none: it is queued by the output or given back.
  uint8_t* slot = nullptr;
  bool banner = false;
};

// Releases DecoderMutex, waits one tick of SystemTimerEvent, retakes it.
void TickOutsideLock(DecoderRun& run);
void TakeDecoderMutex(DecoderRun& run);
void ReleaseDecoderMutex(DecoderRun& run);

// Hands the frame's compressed slices and PCM to the transcoder for the movie.
void HandFrameToTranscoder();

// Decodes a picture of one slice: slice area 0 with pCI into pic.
void DecodeSinglePicture(PassPicture& pic);
// Decodes a sliced picture. False when a stop code or the shutdown
// ended the wait (DecoderMutex is then held again, MemoryMux released and
// a reserved slot given back).
bool DecodeSlicedPicture(DecoderRun& run, PassPicture& pic);
// The packed frame slot of the video component when it takes packed
// pictures of this width; reserves it. Null otherwise.
uint8_t* ReserveFrameSlot();
// Gives a reserved slot back, unfilled.
void ReturnFrameSlot(PassPicture& pic);

// The skipped-frame line filter: luma of w x h from src into dst, every
// pixel of an even line that differs by more than 10 from the rounded-up
// mean of the lines above and below replaced by that mean. Line 0 takes
// its only neighbour, line 1.
void FilterSkippedFrameLuma(const uint8_t* src, uint8_t* dst, int w, int h);
// Exchanges every line of parity `parity` of a planar 4:2:2 picture of w x h
// (chroma half width, full height) with the same line of prev.
void ExchangeFieldLines(uint8_t* Y, uint8_t* U, uint8_t* V, uint8_t* prev, int w, int h, int parity);

// Puts the standby picture, a test pattern or the banner into pic where the
// pass calls for them.
void ChoosePicture(DecoderRun& run, PassPicture& pic);
// Frees and allocates the banner buffers for the current geometry
// (VideoBufferColorSpace, W, H), remembers it and reads the standby picture.
void ReloadBanners(DecoderRun& run);
// Hands the picture to the video component (or gives the reserved slot back).
// false when the run cannot go on (the stop code is then set).
bool OutputPicture(DecoderRun& run, PassPicture& pic);

// The handle of a decoder thread that has ended (null when none), for the
// closer to join.
HANDLE TakeEndedDecoderThread();
// The end-of-decoder watchdog the thread started as it left (null: none).
HANDLE TakeEndWatchdog();

// True on the decoder thread.
bool IsDecoderThread();

// Exits A and B; both return the thread's result.
DWORD LeaveThroughExitA(DecoderRun& run);
DWORD LeaveThroughExitB(DecoderRun& run);

}  // namespace zorl::receiver
