// SortPaketsBySeq: moves the packet just filed back to its place in stream
// order and, while automatic jitter sizing learns, sizes NETWORK_JITTER from
// how far packets had to move.
#include <arpa/inet.h>

#include <cstdlib>
#include <span>
#include <utility>

#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/buffer/jitter_statistics.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr char kDashes116[] =
    "--------------------------------------------------------------------------------------------------------------------"
    "\n";

// True when entry a belongs before entry b: by sequence number when their
// timestamps are less than 5 s apart, by timestamp otherwise (a sequence
// number seen again after a long pause is a new packet, not an old one).
bool Precedes(const QV_RTP& a, const QV_RTP& b) {
  int64_t d = int64_t(int32_t(a.TimeStamp)) - int64_t(int32_t(b.TimeStamp));
  if (std::llabs(d) < 5000) return CompareSeqLess(a.SequenceNumber, b.SequenceNumber) != 0;
  return CompareTSLess(a.TimeStamp, b.TimeStamp) != 0;
}

void SwapEntries(int i, int j) {
  std::swap(ThreadedPacket[i], ThreadedPacket[j]);
  std::swap(ThreadedPacketSize[i], ThreadedPacketSize[j]);
  std::swap(ThreadedPacketHeader[i], ThreadedPacketHeader[j]);
}

// Bubbles entry index back. Returns the reordering depth: the places moved,
// interface-information entries passed over not counted; place receives the
// entry's new index.
uint32_t MoveToPlace(int index, int* place) {
  uint32_t depth = 0;
  int i = index;
  for (; i > 0; --i) {
    if (!Precedes(ThreadedPacketHeader[i], ThreadedPacketHeader[i - 1])) break;
    SwapEntries(i, i - 1);
    if (ThreadedPacketHeader[i].PayloadType != kPayloadInterfaceInfo) ++depth;
  }
  *place = i;
  return depth;
}

void EndLearning() {
  int stored = GetProfInt("AUTOJITTERTIMEOUT", 10);
  StdOutPrint(
      "------------------- AUTOJITTER SET AND DISABLED  (AJ=%d) "
      "------------------------------------------------------------------\n",
      stored);
  StdOutPrint("NETWORK_JITTER=%d|NETWORK_JITTER2=%d || AUTOJITTERTIMEOUT=%d seconds\n", NETWORK_JITTER.load(),
              NETWORK_JITTER2.load(), stored);
  for (int i = 0; i < 7; ++i) StdOutPrint("%s", kDashes116);
  StdOutPrint(
      "-------------------------------------------- RESETING LOST STATS "
      "---------------------------------------------------\n");
  totalFrameLoss = 0;
  totalFrameFECrestored = 0;
  prebuffer_start = 0;
  AUTOJITTER = 0;
  NeedRebuffer = 1;
  FirstRebufferAfterCRC = 1;
}

// The stream's metadata may ask for more jitter than the buffer holds.
void ApplyMetadataMinima() {
  if (NETWORK_JITTER < Tag_MIN_JITTER) {
    NETWORK_JITTER = Tag_MIN_JITTER.load();
    StdOutPrint("----- New JITTER set: NETWORK_JITTER=%d NETWORK_JITTER2=%d  FROM META-DATA \n", NETWORK_JITTER.load(),
                NETWORK_JITTER2.load());
    prebuffer_start = 0;
    NeedRebuffer = 1;
    FirstRebufferAfterCRC = 1;
  }
  if (NETWORK_JITTER2 < Tag_MIN_JITTER2) {
    NETWORK_JITTER2 = Tag_MIN_JITTER2.load();
    StdOutPrint("----- New JITTER2 set: NETWORK_JITTER=%d NETWORK_JITTER2=%d  FROM META-DATA \n", NETWORK_JITTER.load(),
                NETWORK_JITTER2.load());
    prebuffer_start = 0;
    NeedRebuffer = 1;
    FirstRebufferAfterCRC = 1;
  }
}

void LearnJitter(uint64_t flow, uint32_t depth) {
  if (int64_t(depth) <= MaxJitterDetected) return;
  MaxJitterDetected = int32_t(depth);
  if (int64_t(depth) <= NETWORK_JITTER) return;
  NETWORK_JITTER = int32_t(depth);
  const CTempStat* whole = nullptr;
  if (auto it = tempStat.find(flow); it != tempStat.end()) whole = &it->second;
  char address[INET_ADDRSTRLEN];
  StdOutPrint("----- New Max JITTER detected: %d NETWORK_JITTER=%d NETWORK_JITTER2=%d if=%s:%d AVG=%u PEAK=%u -------\n",
              int(depth), NETWORK_JITTER.load(), NETWORK_JITTER2.load(), JitterFlowAddress(flow, address),
              JitterFlowPort(flow), whole && whole->count ? uint32_t(whole->sum / whole->count) : 0u,
              whole ? uint32_t(whole->peak) : 0u);
}

}  // namespace

void SortPaketsBySeq(int index, int restored) {
  int place = index;
  uint32_t depth = MoveToPlace(index, &place);
  StartJitterWindowOnce();
  uint32_t now = timeGetTime();
  uint64_t flow = 0;
  bool learning = AUTOJITTER != 0;
  if (learning) {
    flow = JitterFlowKey(std::span<const uint8_t>(ThreadedPacket[place] + kSlotSourceOffset, 6));
    if (!restored) AddJitterSample(flow, depth, now);
    if (AUTOJITTER_START_TIME == 0) AUTOJITTER_START_TIME = now;
  }
  int64_t elapsed = int64_t(uint32_t(now - AUTOJITTER_START_TIME));
  int64_t left = (int64_t(AUTOJITTERTIMEOUT) * 1000 - elapsed) / 1000;
  AUTOJITTER_TIME_LEFT = int32_t(left < 0 ? 0 : left);
  AUTOJITTER_DELAYED = 0;
  if (AUTOJITTER && elapsed > int64_t(AUTOJITTERTIMEOUT) * 1000) EndLearning();
  ApplyMetadataMinima();
  if (!AUTOJITTER) return;
  bool restoredDeeper = restored && int64_t(depth) > MaxJitterDetected;
  if (!restored) LearnJitter(flow, depth);
  if (JitterWindowElapsed() || restoredDeeper) ReportJitterWindow();
}

}  // namespace zorl::receiver
