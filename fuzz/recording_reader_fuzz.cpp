// The recording's header check and its reader over an arbitrary file held
// in memory: every packet handed out lies inside the buffer and the reading
// always ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Transport/playback/recording_playback.h"
#include "Transport/transport_state.h"

using namespace zorl::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data, data + size);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) return 0;
  ThreadedIndex = 0;  // no pacing: the reader never waits here
  if (CheckRecordingHeader(file)) {
    fplayback = file;
    std::vector<uint8_t> buffer(2054);
    // Each call consumes at least one byte, so the file bounds the calls.
    for (size_t calls = 0; calls <= size; ++calls) {
      int n = ReadRecordingPacket(buffer);
      if (n < 0) break;
      if (n == 0 || n > 2000) std::abort();
    }
    fplayback = nullptr;
  }
  std::fclose(file);
  return 0;
}
