// One step of a rebuffer: frames stay in the ring until it holds
// FramesToPrebuffer of them and the packet buffer holds the required depth
// and the byte target ahead of it.
#include <algorithm>

#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

struct Depth {
  int32_t n = 0;               // packets buffered
  int32_t m = 0;               // required depth
  int32_t secInBuf = 0;        // ms between the entries at n - m and m
  int32_t latency = 0;         // ms between the entries at n - m and 0
  int32_t latencyJitter = 0;   // ms between the newest and the oldest entry
  uint32_t bytesAhead = 0;     // bytes beyond the first m entries
};

// The spans and counts, read in one piece under R_THREAD so that the
// receive thread never moves the entries under the reading.
Depth MeasureDepth(int32_t m) {
  Depth d;
  d.m = m;
  EnterCriticalSection(&R_THREAD);
  int32_t n = ThreadedIndex;
  d.n = n;
  auto ts = [](int32_t i) { return ThreadedPacketHeader[i].TimeStamp; };
  if (n > m) {
    d.secInBuf = int32_t(ts(n - m) - ts(m));
    d.latency = int32_t(ts(n - m) - ts(0));
  }
  if (n > 0) d.latencyJitter = int32_t(ts(n - 1) - ts(0));
  uint32_t head = 0;
  for (int32_t i = 0; i < std::min(m, n); ++i) head += uint32_t(ThreadedPacketSize[i]);
  d.bytesAhead = BytesInPacketBuffer - head;
  LeaveCriticalSection(&R_THREAD);
  return d;
}

void PrintSpans(const char* prefix, const Depth& d) {
  StdOutPrint("%s: SEC_IN_BUF=%d LATENCY=%d ms, Latency(+jitter)=%d ms stackFramesAvailable=%d REQ_EncoderDelay=%2.2f\n",
              prefix, d.secInBuf, d.latency, d.latencyJitter, stackFramesAvailable.load(),
              double(EncoderDelay.load()));
}

}  // namespace

int RebufferStep(FrameType* out, uint32_t t0, int32_t reserve) {
  WasInRebuffer = 1;
  bool first = prebuffer_start == 0;
  if (first) prebuffer_start = timeGetTime();
  uint32_t target = BYTES_PREBUFFER;

  while (stackFramesAvailable <= 0) {
    CheckPrintStat();
    EnterCriticalSection(&R_THREAD);
    int32_t n = ThreadedIndex;
    LeaveCriticalSection(&R_THREAD);
    uint32_t now = timeGetTime();
    // A ring that cannot fill within the encoder's delay is evaluated empty.
    if (n >= NETWORK_JITTER && double(now - prebuffer_start) > double(MAX_SEC_PREBUFFER.load()) * 1000.0) break;
    if (EmergencyExit != 0 || now - t0 > kEmptyRingWaitMs) return 1;
    if (void* recording = fplayback.load()) IdleRecording(recording);
    WaitForTick();
  }

  bool metadata = meta_data_CRC != 0;
  bool firstAfterMetadata = FirstRebufferAfterCRC != 0 && metadata;
  int32_t q = reserve + (firstAfterMetadata ? NETWORK_JITTER2.load() : 0);
  Depth d = MeasureDepth(std::min(q, kMaxRebufferDepth));
  bool ringHolds = stackFramesAvailable > 0;
  bool ready = ringHolds && d.n > d.m &&
               (d.bytesAhead > target || (d.n - 1 > d.m && EncoderDelay > 0 &&
                                          double(d.secInBuf) >= double(EncoderDelay.load()) * 1000.0));
  bool done = (stackFramesAvailable >= FramesToPrebuffer && ready) ||
              (FirstRebufferAfterCRC == 0 && metadata && d.n >= NETWORK_JITTER);
  int flag = firstAfterMetadata ? 1 : 0;

  if (!done) {
    if (first) {
      StdOutPrint(">>>REBUFFER REQUEST [FIREST=%d], PACKETS AVAILABLE=[%d] (need=%d J1=[%d] J2=%d), bytes in "
                  "buffer=%d(%d/%d/%d) FEC_SIZE=%d\n",
                  flag, d.n, d.m, NETWORK_JITTER.load(), NETWORK_JITTER2.load(), int(d.bytesAhead),
                  int(BytesInPacketBuffer.load()), int(BYTES_PREBUFFER.load()), int(target), FEC_SIZE.load());
      PrintSpans(">>>BEFORE REBUFFER", d);
    }
    if (void* recording = fplayback.load()) IdleRecording(recording);
    WaitForTick();
    return 0;
  }

  StdOutPrint("REBUFFER DONE (FIRST=%d)  , PACKETS [available=%d/][REQ=%d] , bytes in buffer=%d(%d/%d/%d) "
              "FEC_SIZE=%d\n",
              flag, d.n, d.m, int(d.bytesAhead), int(BytesInPacketBuffer.load()), int(BYTES_PREBUFFER.load()),
              int(target), FEC_SIZE.load());
  PrintSpans("AFTER REBUFFER", d);
  PrintLogEcho("Rebuffer done.");
  NeedRebuffer = 0;
  if (metadata) FirstRebufferAfterCRC = 0;
  prebuffer_start = 0;
  // Completed by the metadata rule with nothing in the ring: out stays
  // empty and the call counts as given up.
  if (!ringHolds && stackFramesAvailable <= 0) return 1;
  HandOutResult handed = HandOutFrame(out, reserve);
  if (handed == HandOutResult::kDropped) return -1;
  return handed == HandOutResult::kGiven ? 1 : 0;
}

}  // namespace zorl::receiver
