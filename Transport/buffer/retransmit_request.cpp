#include "Transport/buffer/retransmit_request.h"

#include <sys/socket.h>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Per check point, the sequence number before the last gap asked for.
int32_t g_lastRequested[2] = {-1, -1};
uint16_t g_requestId = 0;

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

void CheckRetransmitRequests(int32_t reserve) {
  const int32_t checkPoints[2] = {reserve * 3 / 4, reserve / 2};
  for (int point = 0; point < 2; ++point) {
    int32_t c = checkPoints[point];
    if (c < 1 || ThreadedIndex <= c) continue;
    int before = ThreadedPacketHeader[c - 1].SequenceNumber;
    int after = ThreadedPacketHeader[c].SequenceNumber;
    if (after == ((before + 1) & 0xFFFF) || before == g_lastRequested[point]) continue;
    g_lastRequested[point] = before;
    int missing = MissingBetween(before, after);
    PrintLogEcho("%8d: SENDING REQUEST(%d): seq#%5d  seq1=%d (p.missing=%d) ind=%d, ThreadedIndex=%d\n",
                 int(timeGetTime()), point, before, after, missing, c, ThreadedIndex.load());
    SendRetransmitRequest(before, missing);
  }
}

void ResetRetransmitRequestsForTest() {
  g_lastRequested[0] = g_lastRequested[1] = -1;
  g_requestId = 0;
}

}  // namespace zorl::receiver
