// One receive pass on an arbitrary datagram: the MPUDP wrapper, the header,
// and for metadata the whole interpretation (tag walk, checksum, decoder
// settings, resynchronisation), with the settings in a temporary file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Transport/emergency_exit.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

int FuzzReceive(std::span<uint8_t> buffer) {
  size_t n = std::min<size_t>(g_size, kDatagramBytes);
  std::memcpy(buffer.data(), g_data, n);
  return int(n);
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char name[] = "/tmp/zorl_fuzz_prefs_XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  setenv("ZORL_PREFS", name, 1);
  CreateTransportLocksForTest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  // The first byte picks the state the pass meets: playback or network,
  // the size tags remembered or not, a sliced layout.
  uint8_t mode = size > 0 ? data[0] : 0;
  g_data = size > 0 ? data + 1 : data;
  g_size = size > 0 ? size - 1 : 0;
  static char recording[] = "recording.zorl";
  file_name = (mode & 1) ? recording : nullptr;
  static const int kSlices[4] = {0, 2, 4, 8};
  Enable2Slice = kSlices[(mode >> 1) & 3];
  AutoFields = (mode >> 3) & 1;
  EmergencyExit = 0;
  m_bQuit = 0;
  STREAM_ID = -1;
  static std::vector<uint8_t> buffer(kReceiveBufferUsed);
  ReceiveContext context;
  context.receive = FuzzReceive;
  context.buffer = buffer;
  ReceivePass(context);
  ProcessingMetadata = 0;
  SavedEmergencyExit = 0;
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  return 0;
}
