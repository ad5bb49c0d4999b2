// Interface-information payloads (type 0xFF) as any sender could make them,
// after a run of sequence numbers on the same flow so that loss bitmaps
// meet a filled list; the flow table is then reported.
//
// Input: u8 count of earlier packets, u16 LE first sequence number, u8
// sequence step, u16 LE stated payload length, then the payload bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Transport/streams/interface_accounting.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    CreateTransportLocksForTest();
    return true;
  }();
  (void)ready;
  if (size < 6) return 0;
  // The table as a transport start leaves it (without its console line).
  std::memset(IncomingStreams, 0, sizeof IncomingStreams);
  for (auto& e : IncomingStreams) e.delaySeconds = e.largestDelayMs = kNoDelay;
  int earlier = data[0];
  uint16_t seq = uint16_t(data[1] | (data[2] << 8));
  int step = data[3] % 8;
  int stated = data[4] | (data[5] << 8);
  std::vector<uint8_t> buffer(kReceiveSourceOffset + 6, 0);
  for (int i = 0; i < earlier; ++i) {
    QV_RTP h{seq, 1, kPayloadVideo420, 0};
    uint8_t byte = 0;
    processInterfaces(buffer, h, std::span<const uint8_t>(&byte, 1), 1);
    seq = uint16_t(seq + step);
  }
  // The payload in a block of exactly its size, so any read past it shows.
  size_t n = size - 6;
  auto payload = std::make_unique<uint8_t[]>(n ? n : 1);
  if (n) std::memcpy(payload.get(), data + 6, n);
  QV_RTP h{seq, 1, kPayloadInterfaceInfo, 0};
  processInterfaces(buffer, h, std::span<const uint8_t>(payload.get(), n), stated);
  makeStatistics();
  return 0;
}
