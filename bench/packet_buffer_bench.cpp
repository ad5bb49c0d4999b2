// Filing and reading packets at a 20 Mbit/s stream's packet rate with
// automatic jitter sizing learning, so every packet's repeat test scans all
// 35000 signatures. Reports packets per second (filed and read).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Services/log/log_output.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"

namespace {

using namespace zorl::receiver;

// 20 Mbit/s in packets of 1400 payload bytes: about 1786 packets a second.
constexpr int kPayload = 1400;
constexpr double kStreamPacketsPerSecond = 20e6 / 8 / kPayload;

void FileOne(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload) {
  EnterCriticalSection(&R_THREAD);
  AddPacket2ThreadBuffer(QV_RTP{seq, 1, kPayloadVideo420, ts}, payload, {}, kPayload, 0);
  LeaveCriticalSection(&R_THREAD);
}

void BM_FileAndReadLearning(benchmark::State& state) {
  setenv("ZORL_PREFS", "/tmp/zorl_bench_transport_prefs", 1);
  CreateTransportLocksForTest();
  LogLevel = 0;
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  AUTOJITTER = 1;
  AUTOJITTERTIMEOUT = 6000;
  NETWORK_JITTER = 50;
  NETWORK_JITTER2 = 5;
  MetaDataMissing = 0;
  EndOfVideoFile = 0;
  BYTES_PREBUFFER = 1u << 30;
  std::vector<uint8_t> payload(kPayload, 0x5A);
  std::vector<uint8_t> out(kMaxPacketBytes);
  QV_RTP header{};
  uint16_t seq = 0;
  uint32_t ts = 1;
  // Fill the signature ring and the jitter reserve first.
  for (int i = 0; i < kPacketBufferEntries; ++i) {
    FileOne(seq++, ts, payload);
    if (i % 2 == 1) ++ts;
    ReadPacket(out, header, 0);
  }
  int64_t packets = 0;
  for (auto _ : state) {
    // Every fourth packet arrives two places late, as on a reordering path.
    if ((seq & 3) == 0) {
      FileOne(uint16_t(seq + 1), ts, payload);
      FileOne(seq, ts, payload);
      seq = uint16_t(seq + 2);
      benchmark::DoNotOptimize(ReadPacket(out, header, 0));
      ++packets;
    } else {
      FileOne(seq++, ts, payload);
    }
    ++ts;
    benchmark::DoNotOptimize(ReadPacket(out, header, 0));
    ++packets;
  }
  // Each packet is filed once and read once.
  state.SetItemsProcessed(packets);
  state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
  state.counters["x_20Mbit_stream"] =
      benchmark::Counter(double(packets) / kStreamPacketsPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileAndReadLearning)->Unit(benchmark::kMicrosecond);

}  // namespace
