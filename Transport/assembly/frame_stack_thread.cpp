// The frame-stack thread: fills the entry at stackWriteIndex packet by
// packet and hands complete entries to the ring.
#include <cstring>

#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

bool Stopping() { return m_bQuit != 0 || EmergencyExit != 0; }

bool HoldsTail(const FrameType& e) { return e.audioBytes > 0 || e.captionBytes > 0 || e.vancWords > 0; }

// What the entry being filled still holds of a picture: packets of a frame
// being collected, or some of a sliced picture's slices.
bool HoldsPicture(const FrameType& e) { return packets_in_frame > 0 || (Enable2Slice != 0 && e.slicesReceived > 0); }

// The end of a recording with the packet buffer empty: nothing follows to
// complete the entry being filled. A frame still being collected is lost
// and a sliced picture lacks its last slices: skipped frames take their
// places (the entry is marked to be completed; returns false). Audio,
// captions and VANC with no picture (in a sliced stream audio waits for its
// picture) join the ring on their own (returns true). Under DTHRAED.
bool HandOverRecordingTail() {
  if (EndOfVideoFile == 0 || ThreadedIndex != 0 || heldPacketLength > 0) return false;
  FrameType* entry = currentFrame;
  if (entry == nullptr) return false;
  if (packets_in_frame > 0) {
    // Its packets were the last video taken out of the buffer.
    if (entry->videoTimeStamp == kNoVideoTimeStamp) entry->videoTimeStamp = Last_Decoded_Time_Stamp;
    frameReceived = 1;
    return false;
  }
  if (Enable2Slice != 0 && entry->slicesReceived > 0 && entry->slicesReceived < Enable2Slice) {
    int area = entry->slicesReceived;
    uint16_t word = 0;
    for (int a = area; a >= 0 && word == 0; --a) word = lastFrameHeaderWord[a];
    gSliceID = area;
    PlaceSkippedFrame(word, uint8_t((seed_to_receive + 1) & 0xFF));
    return false;
  }
  if (!HoldsTail(*entry)) return false;
  for (auto& slice : entry->slices) std::memset(slice, 0, 4);
  entry->slicesReceived = 0;
  entry->videoBytes = 0;
  entry->videoTimeStamp = kNoVideoTimeStamp;
  currentFrame = nullptr;
  frameReceived = 0;
  ++stackFramesAvailable;
  stackWriteIndex = (stackWriteIndex + 1) % FramePrebufferSize;
  return true;
}

}  // namespace

namespace {

// Under DTHRAED.
bool TailPending() {
  return heldPacketLength > 0 ||
         (currentFrame != nullptr && (HoldsTail(*currentFrame) || HoldsPicture(*currentFrame)));
}

}  // namespace

bool RecordingTailPending() {
  if (DTHRAED == nullptr) return false;
  EnterCriticalSection(&DTHRAED);
  bool pending = TailPending();
  LeaveCriticalSection(&DTHRAED);
  return pending;
}

bool RecordingTailHandedOut() {
  if (DTHRAED == nullptr) return stackFramesAvailable == 0;
  // The ring and the tail are read together: read apart, an empty ring seen
  // just before this thread's step moves the tail into it, and no tail seen
  // just after, would end the recording with its tail in the ring, and a
  // reader that looks at the stop code before the ring never plays it.
  EnterCriticalSection(&DTHRAED);
  bool handedOut = stackFramesAvailable == 0 && !TailPending();
  LeaveCriticalSection(&DTHRAED);
  return handedOut;
}

int FrameStackStep() {
  if (FrameStack == nullptr || FramePrebufferSize <= 0) return 0;
  EnterCriticalSection(&DTHRAED);
  FrameType* entry = &FrameStack[stackWriteIndex];
  if (!Stopping() && ProcessNextPacket(entry) == 0 && HandOverRecordingTail()) {
    LeaveCriticalSection(&DTHRAED);
    return 1;
  }
  bool pending = (entry->audioBytes | frameReceived) != 0;
  LeaveCriticalSection(&DTHRAED);
  if (!pending || Stopping()) return 0;

  int handed = 0;
  EnterCriticalSection(&DTHRAED);
  // Only an entry with something to hand over joins the ring: audio that
  // arrived while a picture is still being collected waits for the picture.
  if (ProcessReceivedFrame(entry) != 0) {
    if (Enable2Slice != 0 && entry->slicesReceived < Enable2Slice) {
      frameReceived = 0;
    } else {
      ++stackFramesAvailable;
      stackWriteIndex = (stackWriteIndex + 1) % FramePrebufferSize;
      handed = 1;
    }
  }
  LeaveCriticalSection(&DTHRAED);
  return handed;
}

DWORD CheckFrameStackThread(void* /*parameter*/) {
  while (!Stopping()) {
    CheckPrintStat();
    if (stackFramesAvailable >= FramePrebufferSize - 1) {
      if (void* recording = fplayback.load()) {
        IdleRecording(recording);
      } else if (EnableReliableIP) {
        EnterCriticalSection(&R_THREAD);
        CheckRetransmitRequestsWhileHeld();
        LeaveCriticalSection(&R_THREAD);
      }
      if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, INFINITE);
      else Sleep(1);
      continue;
    }
    FrameStackStep();
    if (fplayback.load() == nullptr && MetaDataMissing && stackFramesAvailable == 0 && ThreadedIndex == 0) Sleep(1);
  }
  hCheckFrame = nullptr;
  if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
  return 0;
}

}  // namespace zorl::receiver
