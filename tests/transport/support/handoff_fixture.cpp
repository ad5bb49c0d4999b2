/*
 * Calls the frame hand-off on a ring filled by hand, under a clock that a second thread moves only
 * while something is blocked on the timer event. Tests queue entries with AddFrame or raw packets
 * with AddPackets, then call Read, which reports how much test time the call spent waiting. The
 * ticker thread runs from the end of SetUp to the start of TearDown.
 */
#include "tests/transport/support/handoff_fixture.h"

#include <cstring>

#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"

namespace zorl::transport_test {

using namespace zorl::receiver;

void HandoffTest::SetUp() {
  TransportTest::SetUp();
  ring_ = std::make_unique<FrameType[]>(kHandoffRing);
  std::memset(ring_.get(), 0, sizeof(FrameType) * kHandoffRing);
  out = std::make_unique<FrameType>();
  FrameStack = ring_.get();
  FramePrebufferSize = kHandoffRing;
  FramesToPrebuffer = 1;
  stackWriteIndex = 0;
  stackReadIndex = 0;
  stackFramesAvailable = 0;
  Enable2Slice = 0;
  EmergencyExit = 0;
  m_bQuit = 0;
  meta_data_CRC = 0;
  EncoderDelay = 0.0f;
  MAX_SEC_PREBUFFER = 5.0f;
  BYTES_PREBUFFER = 1;
  LastReceivedData = 0;
  LastIDReceived = 0;
  WasInRebuffer = 0;
  ResetVideoTimeoutForTest();
  SetCheckPrintStatForTest([] {});
  if (!SystemTimerEvent.load()) SystemTimerEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  // The tick moves only while the code under test waits for it, so the
  // time a call spends is counted in its own waits.
  stop_ = false;
  ticker_ = std::thread([this] {
    HANDLE tick = SystemTimerEvent.load();
    while (!stop_) {
      if (BlockedWaitersForTest(tick) == 0) {
        std::this_thread::yield();
        continue;
      }
      // Runs on the ticker thread while the waiter is still blocked.
      if (onTick) onTick();
      // The clock moves before the event is set, so the woken waiter already sees the new time.
      AdvanceTestClock(1);
      SetEvent(tick);
      // The waiter takes the signal as it wakes: one tick per wait.
      while (!stop_ && WaitForSingleObject(tick, 0) == WAIT_OBJECT_0) std::this_thread::yield();
    }
  });
}

void HandoffTest::TearDown() {
  stop_ = true;
  // The ticker must end before the ring is unhooked, since onTick may still be using it.
  ticker_.join();
  SetCheckPrintStatForTest(nullptr);
  FrameStack = nullptr;
  FramePrebufferSize = 0;
  stackFramesAvailable = 0;
  NeedRebuffer = 0;
  EndOfVideoFile = 0;
  TransportTest::TearDown();
}

void HandoffTest::AddFrame(uint8_t tag, uint32_t ts, int n) {
  FrameType& e = FrameStack[stackWriteIndex];
  e.sliceCount = 0;
  e.videoTimeStamp = ts;
  e.audioTimeStamp = ts;
  e.audioBytes = 4;
  std::memset(e.pcm, tag, 4);
  e.captionBytes = 0;
  e.vancWords = 0;
  // The length goes in low byte first: n = 300 is stored as 44, 1, 0, 0, and videoBytes becomes
  // 304 because it counts these four bytes too.
  e.slices[0][0] = uint8_t(n);
  e.slices[0][1] = uint8_t(n >> 8);
  e.slices[0][2] = uint8_t(n >> 16);
  e.slices[0][3] = 0;
  std::memset(e.slices[0] + 4, tag, size_t(n));
  e.videoBytes = n + 4;
  // Nothing checks for a full ring: with eight entries unread, a ninth would overwrite the oldest,
  // so callers must stay within kHandoffRing.
  stackWriteIndex = (stackWriteIndex + 1) % FramePrebufferSize;
  ++stackFramesAvailable;
}

void HandoffTest::AddPackets(int count, int bytes, uint32_t tsStep) {
  for (int i = 0; i < count; ++i) {
    File(nextSeq, kPayloadVideo420, nextTs, size_t(bytes));
    // The counters outlive the call, so a second batch continues the sequence numbers and
    // timestamps of the first.
    ++nextSeq;
    nextTs += tsStep;
  }
}

int HandoffTest::Read(uint32_t* spent) {
  uint32_t start = timeGetTime();
  int r = ReadFrame_NonBlock(out.get(), nullptr, nullptr);
  if (spent) *spent = timeGetTime() - start;
  return r;
}

}  // namespace zorl::transport_test
