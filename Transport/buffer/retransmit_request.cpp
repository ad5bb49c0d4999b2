#include "Transport/buffer/retransmit_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <deque>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Services/threads/thread_layer.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Per check point, the sequence number before the last gap asked for.
int32_t g_lastRequested[2] = {-1, -1};
uint16_t g_requestId = 0;
// Set at a start or reset: the packets buffered at the first ready read
// never pass the check points, so their gaps are asked for there once.
bool g_firstFillPending = true;
// From a start or reset until a ready read finds the buffer beyond the
// second check point: the buffer is still filling, and what arrives now
// sits below the check points for good.
bool g_filling = true;
// Sequence number of the newest entry whose gap has been looked at, by a
// walk or by being left to the check points; -1 after a start or reset.
int32_t g_walkedSeq = -1;
// More gaps than this in one walk: the stream is not worth asking packet by
// packet, and a burst of requests must stay bounded.
constexpr int kMaxWalkRequests = 100;
// A request, or the packet sent in answer, is lost as easily as the packet
// it asks for. A gap at a check point is asked for at each of the two; a
// gap a walk asked for lies below them for good, so it is asked for a
// second time, if still open, at the first check this long after the walk.
constexpr uint32_t kRecheckDelayMs = 100;
// While the buffer fills up to its reserve, and while the frame ring is
// full, nothing is read and the buffer grows; once reading starts or
// resumes, the head leaves at once, before any request made then could be
// answered. So while reads wait, the arrivals are walked every few
// milliseconds, all but the newest few, which may still be overtaken by a
// packet the network reordered.
constexpr uint32_t kHeldWalkPeriodMs = 20;
constexpr int kReorderMargin = 64;
uint32_t g_lastHeldWalk = 0;
// Sequence number of the newest entry of the walks whose gaps wait for
// their second request (-1: none), and when that request is due.
int32_t g_recheckSeq = -1;
uint32_t g_recheckAt = 0;
// A gap a walk asked for may reach the head before the answer can land
// (the newest entries at the first ready read): the entry after it waits
// this long after the request, about a round trip, then leaves anyway.
constexpr uint32_t kAnswerWaitMs = 100;
struct AskedGap {
  int32_t afterSeq;  // sequence number of the entry after the gap
  uint32_t askedAt;
};
// The walks' first requests, oldest first.
std::deque<AskedGap> g_askedGaps;

// Entry i follows entry i - 1 without a gap (a packet kept twice sits next
// to its twin and is no gap either).
bool FollowsWithoutGap(int i) {
  int before = ThreadedPacketHeader[i - 1].SequenceNumber;
  int after = ThreadedPacketHeader[i].SequenceNumber;
  return after == ((before + 1) & 0xFFFF) || after == before;
}

void SendRetransmitRequest(int before, int missing) {
  uint8_t request[kRetransmitRequestBytes];
  request[0] = 0xFB;
  PutLE_WORD(&request[1], uint32_t((before + 1) & 0xFFFF));
  PutLE_WORD(&request[3], uint32_t(missing));
  PutLE_WORD(&request[5], g_requestId);
  ++g_requestId;
  if (SendRequestFunction send = SendRequest.load()) send(request, kRetransmitRequestBytes);
}

}  // namespace

int IP_SendRequestPacket(const uint8_t* bytes, int length) {
  int socket = Reliable_IP_Socket;
  if (socket == 0) return 0;
  sendto(socket, bytes, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addrEncoder),
         sizeof addrEncoder);
  return length;
}

int MissingBetween(int before, int after) { return (after - before - 1) & 0xFFFF; }

namespace {

// Asks for the gap that ends at entry c; point is the check point's number
// in the log line.
void RequestGap(int point, int c, bool holdTheEntryAfter = false) {
  int before = ThreadedPacketHeader[c - 1].SequenceNumber;
  int after = ThreadedPacketHeader[c].SequenceNumber;
  int missing = MissingBetween(before, after);
  PrintLogEcho("%8d: SENDING REQUEST(%d): seq#%5d  seq1=%d (p.missing=%d) ind=%d, ThreadedIndex=%d\n",
               int(timeGetTime()), point, before, after, missing, c, ThreadedIndex.load());
  SendRetransmitRequest(before, missing);
  if (holdTheEntryAfter) g_askedGaps.push_back({after, timeGetTime()});
}

// Asks for the gaps among the entries newer than the last one looked at
// whose later entry lies below index limit. The whole buffer at the first
// ready read after a start or reset; afterwards the part below the second
// check point: entries that arrived while nothing was read (the buffer
// filling up to its reserve) and sit there never pass a check point.
void WalkNewGaps(int limit, bool leaveAboveToCheckPoints = true) {
  int j = ThreadedIndex - 1;
  if (g_walkedSeq >= 0) {
    while (j >= 0 && ThreadedPacketHeader[j].SequenceNumber != g_walkedSeq &&
           !CompareSeqLess(ThreadedPacketHeader[j].SequenceNumber, g_walkedSeq))
      --j;
  } else {
    j = -1;
  }
  int gaps = 0;
  int end = std::min<int>(limit, ThreadedIndex);
  for (int c = std::max(j + 1, 1); c < end; ++c) {
    if (FollowsWithoutGap(c)) continue;
    if (++gaps <= kMaxWalkRequests) RequestGap(0, c, true);
  }
  if (gaps > kMaxWalkRequests) {
    PrintLogEcho("%8d: buffer fill: %d gaps, the first %d asked for again\n", int(timeGetTime()), gaps,
                 kMaxWalkRequests);
  }
  if (gaps > 0) {
    if (g_recheckSeq < 0) g_recheckAt = timeGetTime() + kRecheckDelayMs;
    g_recheckSeq = ThreadedPacketHeader[end - 1].SequenceNumber;
  }
  g_walkedSeq = ThreadedPacketHeader[(leaveAboveToCheckPoints ? int(ThreadedIndex) : end) - 1].SequenceNumber;
}

// The second request for the walked gaps still open below the second check
// point, once their time has come.
void RecheckWalkedGaps(int limit) {
  if (g_recheckSeq < 0 || int32_t(timeGetTime() - g_recheckAt) < 0) return;
  int gaps = 0;
  for (int c = 1; c < std::min<int>(limit, ThreadedIndex); ++c) {
    int seq = ThreadedPacketHeader[c].SequenceNumber;
    if (seq != g_recheckSeq && !CompareSeqLess(seq, g_recheckSeq)) break;
    if (FollowsWithoutGap(c)) continue;
    if (++gaps <= kMaxWalkRequests) RequestGap(0, c);
  }
  if (gaps > kMaxWalkRequests) {
    PrintLogEcho("%8d: buffer fill: %d gaps still open, the first %d asked for again\n", int(timeGetTime()), gaps,
                 kMaxWalkRequests);
  }
  g_recheckSeq = -1;
}

}  // namespace

void CheckRetransmitRequests(int32_t reserve) {
  const int32_t checkPoints[2] = {reserve * 3 / 4, reserve / 2};
  if (SendRequest.load() != nullptr && ThreadedIndex > 0) RecheckWalkedGaps(checkPoints[1]);
  if (g_filling && SendRequest.load() != nullptr && ThreadedIndex > 0) {
    WalkNewGaps(g_firstFillPending ? int(ThreadedIndex) : checkPoints[1]);
    g_firstFillPending = false;
    if (ThreadedIndex > checkPoints[1]) g_filling = false;
  }
  for (int point = 0; point < 2; ++point) {
    int32_t c = checkPoints[point];
    if (c < 1 || ThreadedIndex <= c) continue;
    if (FollowsWithoutGap(c) || ThreadedPacketHeader[c - 1].SequenceNumber == g_lastRequested[point]) continue;
    g_lastRequested[point] = ThreadedPacketHeader[c - 1].SequenceNumber;
    RequestGap(point, c);
  }
}

void CheckRetransmitRequestsWhileHeld() {
  if (SendRequest.load() == nullptr) return;
  uint32_t now = timeGetTime();
  if (int32_t(now - g_lastHeldWalk) < int32_t(kHeldWalkPeriodMs)) return;
  g_lastHeldWalk = now;
  int limit = ThreadedIndex - kReorderMargin;
  if (limit < 2) return;
  RecheckWalkedGaps(limit);
  WalkNewGaps(limit, false);
}

bool AwaitsAnswerBeforeHandingOut(int index) {
  uint32_t now = timeGetTime();
  while (!g_askedGaps.empty() && now - g_askedGaps.front().askedAt >= kAnswerWaitMs) g_askedGaps.pop_front();
  if (index < 0 || index >= ThreadedIndex) return false;
  int32_t seq = ThreadedPacketHeader[index].SequenceNumber;
  // The answer landed (or the gap closed otherwise): the entry follows the
  // one handed out last, or the one before it in the buffer.
  int32_t previous = index > 0 ? int32_t(ThreadedPacketHeader[index - 1].SequenceNumber) : LastSeqRead;
  if (previous >= 0 && seq == ((previous + 1) & 0xFFFF)) return false;
  for (const AskedGap& gap : g_askedGaps) {
    if (gap.afterSeq == seq) return true;
  }
  return false;
}

void ExpectFirstBufferFill() {
  g_askedGaps.clear();
  g_firstFillPending = true;
  g_filling = true;
  g_walkedSeq = -1;
  g_recheckSeq = -1;
}

void ResetRetransmitRequestsForTest() {
  g_lastHeldWalk = timeGetTime();
  g_lastRequested[0] = g_lastRequested[1] = -1;
  g_requestId = 0;
  ExpectFirstBufferFill();
}

}  // namespace zorl::receiver
