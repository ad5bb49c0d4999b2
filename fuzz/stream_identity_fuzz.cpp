// Arbitrary datagrams from arbitrary sources through the stream table:
// identification, metadata identity, matching, erasures, the choice of the
// active stream and the MPUDP acknowledgements, on the test clock.
//
// Input: records of [u8 clock step (x100 ms)] [u8 source index] [u16 LE
// length] [length bytes]; a record cut by the end takes what is there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

namespace {

size_t g_acks = 0;
void CountAck(int, std::span<const uint8_t> bytes, uint32_t, uint16_t) {
  // An acknowledgement is 5 bytes, or 9 plus at most 32 numbers.
  if (bytes.size() != 5 && (bytes.size() < 9 || bytes.size() > 9 + 64 || bytes.size() % 2 == 0)) __builtin_trap();
  g_acks += bytes.size();
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  CreateTransportLocksForTest();
  StartTestClock(1700000000);
  SendAcknowledgement = CountAck;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  ResetStreamTableForTest();
  ipEmergency = 0;
  // A relay server at source 0 for inputs whose first byte is odd.
  Server_IP[0] = 0;
  if (size > 0 && (data[0] & 1)) {
    std::strcpy(Server_IP, "192.0.2.1");
    addrServer.sin_addr.s_addr = 0x010200C0;
  }
  static std::vector<uint8_t> buffer(kReceiveBufferUsed);
  size_t pos = size > 0 ? 1 : 0;
  while (pos + 4 <= size) {
    AdvanceTestClock(uint32_t(data[pos]) * 100);
    uint8_t source = data[pos + 1];
    size_t length = size_t(data[pos + 2] | (data[pos + 3] << 8));
    pos += 4;
    length = std::min({length, size - pos, size_t(kDatagramBytes)});
    std::memset(buffer.data(), 0, buffer.size());
    std::memcpy(buffer.data(), data + pos, length);
    pos += length;
    // Eight addresses, four ports each.
    uint32_t address = 0x000200C0u | (uint32_t(1 + (source & 7)) << 24);
    uint16_t port = uint16_t(5000 + ((source >> 3) & 3));
    std::memcpy(&buffer[kSourceAddressOffset], &address, 4);
    std::memcpy(&buffer[kSourcePortOffset], &port, 2);
    int played = IdentifyDatagram(buffer, int(length), 7);
    if (played < 0 || played >= kDatagramBytes || size_t(played) > length) __builtin_trap();
    if (IP_Src_Accepted < 0 || IP_Src_Accepted > kMaxStreams) __builtin_trap();
    for (int i = 0; i < IP_Src_Accepted; ++i) {
      if (IP_Src_Accepted_Ext[i] < 1 || IP_Src_Accepted_Ext[i] > kMaxFlows) __builtin_trap();
      if (IP_Src_mpudp_seq_c[i] < 0 || IP_Src_mpudp_seq_c[i] > kMpudpHeld) __builtin_trap();
    }
  }
  return 0;
}
