// ReadFrame_NonBlock: the decoder thread's side of the frame ring.
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

int32_t FramesToPrebuffer = 1;
std::atomic<int32_t> WasInRebuffer{0};

namespace {

// When a call first found the ring empty and the packet buffer drained
// (ms); 0 when none. Only the decoder thread calls the hand-off.
uint32_t g_videoTimeoutMark = 0;
}  // namespace

void ResetVideoTimeoutForTest() { g_videoTimeoutMark = 0; }

namespace {

constexpr size_t kSliceHeadBytes = 64;

void EmptyOut(FrameType* out) {
  out->audioBytes = 0;
  out->videoBytes = 0;
  out->captionBytes = 0;
  out->vancWords = 0;
  out->slicesReceived = 0;
  out->sliceCount = Enable2Slice;
  out->videoTimeStamp = kNoVideoTimeStamp;
  for (auto& slice : out->slices) std::memset(slice, 0, kSliceHeadBytes);
}

int32_t Buffered() {
  EnterCriticalSection(&R_THREAD);
  int32_t n = ThreadedIndex;
  LeaveCriticalSection(&R_THREAD);
  return n;
}

bool RingEmpty() { return stackFramesAvailable <= 0; }

// Marks when the stream was first found drained; a mark older than a
// second is a stopped video stream and requests a rebuffer. True when the
// mark was just set.
bool CheckVideoTimeout(uint32_t t0) {
  if (g_videoTimeoutMark == 0) {
    g_videoTimeoutMark = t0;
    return true;
  }
  uint32_t age = t0 - g_videoTimeoutMark;
  if (age > kVideoTimeoutMs) {
    StdOutPrint("Video stream timeout %d miliseconds\n", int(age));
    NeedRebuffer = 1;
    g_videoTimeoutMark = 0;
  }
  return false;
}

enum class Next { kLoop, kRingEmpty, kHandOut, kRebuffer };

// Waits while the ring is empty. Returns a result for the caller or the next
// step (kHandOut, kRebuffer) once a frame arrived.
int WaitForFrame(uint32_t t0, Next* next) {
  for (;;) {
    if (EmergencyExit != 0) return 1;
    if (Buffered() <= NETWORK_JITTER && g_videoTimeoutMark == 0) {
      WaitForTick();
      CheckVideoTimeout(t0);
      return 1;
    }
    if (Buffered() <= NETWORK_JITTER) CheckVideoTimeout(t0);
    if (timeGetTime() - t0 > kEmptyRingWaitMs) return 1;
    WaitForTick();
    if (!RingEmpty()) {
      *next = NeedRebuffer ? Next::kRebuffer : Next::kHandOut;
      return -1;
    }
  }
}

}  // namespace

void WaitForTick() {
  if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, INFINITE);
  else Sleep(1);
}

int ReadFrame_NonBlock(FrameType* out, int* /*speedFlag*/, void* /*codecInstance*/) {
  bool network = fplayback.load() == nullptr;
  if (network && MetaDataMissing && RingEmpty() && Buffered() == 0) Sleep(1);
  uint32_t t0 = timeGetTime();
  EmptyOut(out);
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);

  for (;;) {
    if (NeedRebuffer || stackFramesAvailable >= FramesToPrebuffer || Buffered() > NETWORK_JITTER)
      g_videoTimeoutMark = 0;
    int32_t reserve = NETWORK_JITTER + JitterReservePackets();
    Next next = Next::kLoop;
    if (NeedRebuffer) {
      next = Next::kRebuffer;
    } else if (Buffered() < reserve) {
      // Below the reserve: frames wait until it is back.
      for (;;) {
        if (EndOfVideoFile != 0 && !RingEmpty()) {
          next = NeedRebuffer ? Next::kRebuffer : Next::kHandOut;
          break;
        }
        if (EmergencyExit != 0) return 1;
        // The decoder is being stopped: the packets that would let the
        // held frames go may never come.
        if (DecoderStopRequested()) return 0;
        if (NeedRebuffer) {
          next = RingEmpty() ? Next::kRingEmpty : Next::kRebuffer;
          break;
        }
        if (RingEmpty()) {
          // A drained buffer behind an empty ring arrives here, never at
          // the wait for a frame: the stopped stream is noticed here too.
          if (Buffered() <= NETWORK_JITTER) CheckVideoTimeout(t0);
          return 1;
        }
        if (void* recording = fplayback.load()) IdleRecording(recording);
        WaitForTick();
        if (Buffered() >= reserve) {
          next = RingEmpty() ? Next::kRingEmpty : Next::kHandOut;
          break;
        }
      }
    } else {
      next = RingEmpty() ? Next::kRingEmpty : Next::kHandOut;
    }

    if (next == Next::kRingEmpty) {
      int result = WaitForFrame(t0, &next);
      if (result >= 0) return result;
    }
    if (next == Next::kRebuffer) {
      int result = RebufferStep(out, t0, reserve);
      if (result >= 0) return result;
      if (m_bQuit != 0) return 0;
      continue;
    }
    HandOutResult handed = HandOutFrame(out, reserve);
    if (handed == HandOutResult::kGiven) return 1;
    if (handed == HandOutResult::kHeld) return 0;
    if (m_bQuit != 0) return 0;
  }
}

}  // namespace zorl::receiver
