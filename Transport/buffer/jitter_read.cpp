#include "Transport/buffer/jitter_read.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr int32_t kMaxJitterReserve = 34990;
// A reader that finds nothing ready returns at once this many times in a
// row, then waits for the next tick.
constexpr int kQuickReturns = 10;

std::atomic<int> g_notReadyCalls{0};

bool IsEncryptedPayloadType(int type) { return type >= kPayloadEncryptedFirst && type <= kPayloadEncryptedLast; }

// Nothing to hand out yet: keeps a playback reader from spinning and lets a
// network reader go back to its other work.
void PaceNotReady() {
  bool waitForTick = ++g_notReadyCalls > kQuickReturns;
  if (waitForTick) g_notReadyCalls = 0;
  if (void* recording = fplayback.load()) {
    IdleRecording(recording);
    if (HANDLE tick = SystemTimerEvent.load()) WaitForSingleObject(tick, waitForTick ? INFINITE : 1);
    return;
  }
  if (!waitForTick && MetaDataMissing && stackFramesAvailable == 0 && ThreadedIndex == 0) Sleep(1);
}

// Learns the parity group size from a parity entry; true when it grew (the
// scan then starts again with the larger bound).
bool LearnGroupSize(int i) {
  int type = ThreadedPacketHeader[i].PayloadType;
  const uint8_t* payload = ThreadedPacket[i];
  bool longEnough = ThreadedPacketSize[i] >= 3;  // group length at byte 2
  if (type == kPayloadXorParity) {
    FEC_Packets = 1;
    NO_FEC_COUNT = 0;
    if (!longEnough) return false;
    int n = payload[2];
    if (n < FEC_ENCREASE) return false;
    int old = FEC_ENCREASE;
    FEC_ENCREASE = n + 1;
    FEC_SIZE = std::max<int32_t>(FEC_SIZE, FEC_Shuffle * (n + 1));
    StdOutPrint("FEC increase %d (old=%d), FEC_SIZE=%d\n", FEC_ENCREASE.load(), old, FEC_SIZE.load());
    return true;
  }
  if (type == kPayloadErasureParity) {
    NO_FEC_COUNT = 0;
    if (!longEnough) return false;
    int g = payload[2] + FEC_Packets;
    if (g <= FEC_ENCREASE) return false;
    int old = FEC_ENCREASE;
    FEC_ENCREASE = g;
    FEC_SIZE = std::max<int32_t>(FEC_SIZE, FEC_Shuffle * g);
    StdOutPrint("FEC increase %d (old=%d), FEC_SIZE=%d\n", FEC_ENCREASE.load(), old, FEC_SIZE.load());
    return true;
  }
  return false;
}

// Until a parity packet has been seen the loss scan reaches only a few
// entries, and would learn the group size only once the first group's
// packets had left the buffer: the first parity packet anywhere in the
// buffer teaches it before a loss in the first group can pass the head.
void LearnGroupSizeFromBuffer(int index) {
  for (int i = index + 1; i < ThreadedIndex && FEC_ENCREASE == 0; ++i) {
    int type = ThreadedPacketHeader[i].PayloadType;
    if (type == kPayloadXorParity || type == kPayloadErasureParity) {
      LearnGroupSize(i);
      return;
    }
  }
}

// Looks for losses just behind the read entry, learning the parity group
// size on the way, and runs the restorer of the first parity packet after a
// loss so the lost packet is back before it reaches the head.
void ScanForLosses(int index) {
  if (FEC_ENCREASE == 0) LearnGroupSizeFromBuffer(index);
  bool restart = true;
  while (restart) {
    restart = false;
    int limit = std::min<int>(ThreadedIndex, 2 * FEC_ENCREASE + 4);
    bool lossFound = false;
    for (int i = index + 1; i < limit; ++i) {
      if (LearnGroupSize(i)) {
        restart = true;
        break;
      }
      const QV_RTP& h = ThreadedPacketHeader[i];
      if (!lossFound) {
        int before = ThreadedPacketHeader[i - 1].SequenceNumber;
        // A packet kept twice sits next to its twin: a repeat, not a gap.
        if (h.SequenceNumber == ((before + 1) & 0xFFFF) || h.SequenceNumber == before) continue;
        if (LogLevel > 1 && before != LastDropDetectSeq) {
          PrintLogEcho("%8d: DROP DETECTED       seq#%5d  seq1=%d (p.missing=%d) ind=%d, max=%d [ID=%d]\n",
                       int(timeGetTime()), before, h.SequenceNumber, MissingBetween(before, h.SequenceNumber), i,
                       limit, gSliceID.load());
        }
        LastDropDetectSeq = before;
        lossFound = true;
        // The entry after the gap may be the parity of the very group that
        // lost its last packet: it is looked at below like any later one.
      }
      if (ThreadedPacketSize[i] == 0) return;
      if (h.PayloadType == kPayloadXorParity) {
        CheckPerformFEC_P(i, std::span<uint8_t>(ThreadedPacket[i], size_t(ThreadedPacketSize[i])));
        return;
      }
      if (h.PayloadType == kPayloadErasureParity) {
        FEC_Packets = std::max<int32_t>(FEC_Packets, 2);
        CheckPerformFEC_E(i, limit, std::span<const uint8_t>(ThreadedPacket[i], size_t(ThreadedPacketSize[i])),
                          h.SequenceNumber);
        return;
      }
    }
  }
}

// Takes entry index out of the buffer into out and header; returns the
// length handed out.
int TakeEntry(int index, std::span<uint8_t> out, QV_RTP& header) {
  header = ThreadedPacketHeader[index];
  int length = ThreadedPacketSize[index];
  BytesInPacketBuffer -= uint32_t(length);
  if (IsEncryptedPayloadType(header.PayloadType)) {
    // No decryption here: the packet is consumed and handed out empty.
    length = 0;
  } else {
    std::memcpy(out.data(), ThreadedPacket[index], std::min(size_t(std::max(length, 4)), out.size()));
  }
  FlushPacket(index);
  return length;
}

// True (and the packet consumed) when the packet repeats the last one handed
// out or one of the four before it.
bool IsStaleRepeat(int seq) {
  if (LastSeqRead == -1) return false;
  int diff = (LastSeqRead - seq) & 0xFFFF;
  if (diff > 4) return false;
  if (LogLevel > 1) {
    PrintLogEcho("DELAYED PACKET  seq#%5d  seq1=%d (diff=%d) SKIPPED\n", seq, LastSeqRead & 0xFFFF, diff);
  }
  return true;
}

}  // namespace

int32_t JitterReserve() { return std::min<int32_t>(NETWORK_JITTER + JitterReservePackets(), kMaxJitterReserve); }

int ReadPacket(std::span<uint8_t> out, QV_RTP& header, int index) {
  EnterCriticalSection(&R_THREAD);
  int32_t reserve = JitterReserve();
  bool ready = ThreadedIndex > std::max<int32_t>(reserve, index) || EndOfVideoFile ||
               BytesInPacketBuffer > BYTES_PREBUFFER + 2048u;
  if (!ready) {
    // The gaps of the filling buffer are asked for from the moment they are
    // seen, not only at the first ready read, which hands out the head at
    // once.
    if (EnableReliableIP && fplayback.load() == nullptr) CheckRetransmitRequestsWhileHeld();
    LeaveCriticalSection(&R_THREAD);
    PaceNotReady();
    return 0;
  }
  if (ThreadedIndex == 0 || index < 0 || index >= ThreadedIndex || out.size() < size_t(kMaxPacketBytes)) {
    LeaveCriticalSection(&R_THREAD);
    return 0;
  }
  if (EnableReliableIP) {
    CheckRetransmitRequests(reserve);
    // Not ready yet either: the answer to a request just made may still
    // fill the gap before the entry after it.
    if (!EndOfVideoFile && AwaitsAnswerBeforeHandingOut(index)) {
      LeaveCriticalSection(&R_THREAD);
      PaceNotReady();
      return 0;
    }
  }
  g_notReadyCalls = 0;
  header = QV_RTP{};
  ScanForLosses(index);
  int length = TakeEntry(index, out, header);
  // Two readers may meet here (the frame-stack thread and a receive thread
  // trimming the buffer): the last sequence number is kept under the lock.
  if (IsStaleRepeat(header.SequenceNumber)) length = 0;
  else LastSeqRead = header.SequenceNumber;
  LeaveCriticalSection(&R_THREAD);
  return length;
}

void ResetReadPacingForTest() { g_notReadyCalls = 0; }

}  // namespace zorl::receiver
