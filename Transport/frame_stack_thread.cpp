// The frame-stack thread: fills the entry at stackWriteIndex packet by
// packet and hands complete entries to the ring.
#include <cstring>

#include "Transport/frame_assembly.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

bool Stopping() { return m_bQuit != 0 || EmergencyExit != 0; }

bool HoldsTail(const FrameType& e) { return e.audioBytes > 0 || e.captionBytes > 0 || e.vancWords > 0; }

// The end of a recording with the packet buffer empty: no picture follows to
// take along the audio, captions and VANC of the entry being filled (in a
// sliced stream audio waits for its picture), so the entry joins the ring
// with them. A picture still incomplete in it goes nowhere: its slices or
// packets are dropped, so no frame leaves twice or in part. Under DTHRAED.
bool HandOverRecordingTail() {
  if (EndOfVideoFile == 0 || ThreadedIndex != 0) return false;
  FrameType* entry = currentFrame;
  if (entry == nullptr || !HoldsTail(*entry)) return false;
  for (auto& slice : entry->slices) std::memset(slice, 0, 4);
  entry->slicesReceived = 0;
  entry->videoBytes = 0;
  entry->videoTimeStamp = kNoVideoTimeStamp;
  packets_in_frame = 0;
  currentFrame = nullptr;
  frameReceived = 0;
  ++stackFramesAvailable;
  stackWriteIndex = (stackWriteIndex + 1) % FramePrebufferSize;
  return true;
}

}  // namespace

bool RecordingTailPending() {
  if (DTHRAED == nullptr) return false;
  EnterCriticalSection(&DTHRAED);
  bool pending = currentFrame != nullptr && HoldsTail(*currentFrame);
  LeaveCriticalSection(&DTHRAED);
  return pending;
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
      if (void* recording = fplayback.load()) IdleRecording(recording);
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
