// A buffer of the wire kit's protected packets, some lost, plus arbitrary
// XOR (0xFE) and erasure (0xF9) parity payloads, all read out through
// ReadPacket so the restorers meet whatever parity arrives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Services/log/log_output.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/parity.h"

using namespace zorl::receiver;
namespace wire = zorl::wire;

namespace {

// Serves the fuzz bytes front to back. Past the end, Byte gives 0, so a short input still yields a
// full plan and packet set.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Word() { return Byte() | (Byte() << 8); }
  // Gives fewer than n bytes when the input runs short. pos_ never passes size_, so the
  // subtraction can't wrap.
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    std::vector<uint8_t> b(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return b;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Holds R_THREAD across the insert, as Reset does when it empties the same buffer.
void File(const QV_RTP& h, const std::vector<uint8_t>& payload) {
  EnterCriticalSection(&R_THREAD);
  AddPacket2ThreadBuffer(h, payload, {}, int(payload.size()), 0);
  LeaveCriticalSection(&R_THREAD);
}

// These are globals that outlive one input; without this, a result would depend on the inputs run
// before it.
void Reset() {
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  FEC_SIZE = 0;
  FEC_ENCREASE = 0;
  FEC_Packets = 1;
  FEC_P_Enable = 0;
  No_Need_To_RestoreSeq = -1;
  LastCannotRestoreSeq = -1;
  LastSeqRead = -1;
  NETWORK_JITTER = 2;
  EndOfVideoFile = 1;
  AUTOJITTER = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser, so the setup runs once per process, before the first Reset enters the
  // lock.
  static bool ready = [] {
    setenv("ZORL_PREFS", "/tmp/zorl_fuzz_transport_prefs", 1);
    CreateTransportLocksForTest();
    FEC_Transport_Init();
    LogLevel = 0;
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    return true;
  }();
  (void)ready;
  Reset();
  Input in(data, size);
  // The kit's stream: up to 40 data packets under one of the two codes.
  wire::FecPlan plan;
  uint32_t shape = in.Byte();
  // Shape 0x0D, for example, gives the erasure code (bit 0), 3 parities (bits 1-2 hold 2) and a
  // delay of one group (bit 3).
  plan.kind = shape & 1 ? wire::FecPlan::Kind::kErasure : wire::FecPlan::Kind::kXor;
  plan.group = 1 + int(in.Byte() % 12);
  plan.parities = 1 + int((shape >> 1) % 4);
  plan.delay_groups = int((shape >> 3) % 2);
  int count = 1 + int(in.Byte() % 40);
  uint16_t first = uint16_t(in.Word());
  std::vector<wire::Packet> data_packets;
  for (int i = 0; i < count; ++i) {
    wire::Packet p;
    p.header = wire::PacketHeader{0, 1, kPayloadVideo420, 1000u + uint32_t(i)};
    // Lengths are odd, 1 to 511, so no payload is empty; the fill byte differs between packets.
    p.payload.assign(1 + in.Byte() * 2, uint8_t(i * 37));
    data_packets.push_back(p);
  }
  std::vector<wire::Packet> sent = wire::ProtectStream(data_packets, first, plan);
  uint64_t lost = uint64_t(in.Word()) | (uint64_t(in.Word()) << 16);
  for (size_t i = 0; i < sent.size(); ++i) {
    // Mask 5 drops the first and third packets sent. Packets from index 32 on are kept, which also
    // keeps the shift within range.
    if (i < 32 && (lost >> i) & 1) continue;
    const auto& h = sent[i].header;
    File(QV_RTP{h.seq, h.stream_id, h.type, h.timestamp}, sent[i].payload);
  }
  // Arbitrary parity packets among them.
  while (!in.empty()) {
    uint8_t type = in.Byte() & 1 ? kPayloadErasureParity : kPayloadXorParity;
    // Wraps at 16 bits and may repeat a number already filed or hit a lost one.
    uint16_t seq = uint16_t(first + in.Byte() % 64);
    size_t length = in.Word() % 1993;
    File(QV_RTP{seq, 1, type, 1000u + in.Byte()}, in.Bytes(length));
  }
  std::vector<uint8_t> out(kMaxPacketBytes);
  QV_RTP header{};
  // The guard ends the loop even if reads stop lowering ThreadedIndex.
  for (int guard = 0; ThreadedIndex > 0 && guard < 100000; ++guard) ReadPacket(out, header, 0);
  return 0;
}
