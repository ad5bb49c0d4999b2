// The frame-stack thread: fills the entry at stackWriteIndex packet by
// packet and hands complete entries to the ring.
#include "Transport/frame_assembly.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

bool Stopping() { return m_bQuit != 0 || EmergencyExit != 0; }

}  // namespace

int FrameStackStep() {
  if (FrameStack == nullptr || FramePrebufferSize <= 0) return 0;
  EnterCriticalSection(&DTHRAED);
  FrameType* entry = &FrameStack[stackWriteIndex];
  if (!Stopping()) ProcessNextPacket(entry);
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
