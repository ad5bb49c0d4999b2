// makeStatistics: one log line per flow of a multi-network stream.
#include <arpa/inet.h>

#include "Services/log/log_output.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr uint32_t kSilentAfterMs = 5000;

}  // namespace

// Holds the lock for the whole table because it also updates the entries it prints: state, current
// and largest delay, and bitrate.
void makeStatistics() {
  EnterCriticalSection(&IncomingStreamsCS);
  uint32_t now = timeGetTime();
  PrintLogEcho("%s--- STATS----AJ(%d) J1=%3d J2=%3d --------- \n", Tag_ABN != 0 ? "ABN" : "", AUTOJITTER.load(),
               NETWORK_JITTER.load(), NETWORK_JITTER2.load());
  for (int i = 0; i < kIncomingStreams; ++i) {
    IncomingStreamInfo& e = IncomingStreams[i];
    if (e.state == kFlowFree) continue;
    // The unsigned difference stays right when the millisecond timer wraps. A silent flow is still
    // listed; only free entries are skipped.
    if (now - e.lastPacketTime > kSilentAfterMs) e.state = kFlowSilent;
    // Widened to 64 bits before multiplying; 2 s and 350 ms give 2350, printed as 2.35.
    e.currentDelayMs = int32_t(int64_t(e.delaySeconds) * 1000 + e.delayMs);
    if (e.currentDelayMs > e.largestDelayMs) e.largestDelayMs = e.currentDelayMs;
    // Time since the byte count began: 128000 bytes over 1000 ms give 128000 * 8 / 1 / 1024 =
    // 1000.
    double seconds = double(now - e.byteCountStart) / 1000.0;
    // A count that started this millisecond has no rate yet.
    e.bitrateKbps = seconds > 0 ? int32_t(double(e.byteCount) * 8 / seconds / 1024) : 0;
    char address[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = e.address;
    inet_ntop(AF_INET, &a, address, sizeof address);
    PrintLogEcho("-------------------------------if%d delay = %.2f; name=%s; provider=%s; bitrate=%d ip=%s\n", i,
                 e.currentDelayMs / 1000.0, e.name, e.provider, e.bitrateKbps, address);
  }
  LeaveCriticalSection(&IncomingStreamsCS);
}

}  // namespace zorl::receiver
