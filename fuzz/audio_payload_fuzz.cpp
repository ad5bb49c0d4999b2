// GSM, GSM-LB, AAC and CELP payloads of arbitrary bytes, packet after
// packet, decoded into one ring entry until its PCM area is full.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Services/log/log_output.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrameType* entry = [] {
    CreateTransportLocksForTest();
    LogLevel = 2;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    auto* e = static_cast<FrameType*>(std::calloc(1, sizeof(FrameType)));
    if (!e) std::abort();
    return e;
  }();
  ResetFrameAssembly();
  std::memset(entry, 0, offsetof(FrameType, captions));
  size_t at = 0;
  while (at + 3 <= size) {
    int type = 0xA0 + (data[at] & 3);
    size_t length = std::min<size_t>(size - at - 3, size_t(data[at + 1] | data[at + 2] << 8) % 1993);
    at += 3;
    // A copy of just the payload's bytes, so a read beyond them is caught.
    std::vector<uint8_t> payload(data + at, data + at + length);
    ProcessAudioPacket(type, entry, payload, int(payload.size()), 1);
    at += length;
    if (EmergencyExit != 0) EmergencyExit = 0;
  }
  return 0;
}
