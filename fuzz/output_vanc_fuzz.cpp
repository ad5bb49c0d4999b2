// VANC words come from the stream: any list, with packet starts anywhere,
// must pack without writing past the destination, and every word written
// must be one of the two packed kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Receiver/output/video/video_output_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int destinationWords = data[0] * 2;  // 0 .. 510, around the 175-word packet start
  std::vector<int> words;
  // Two bytes a word; a zero byte pair often, so packet starts appear.
  for (size_t i = 1; i + 1 < size; i += 2) {
    int v = (data[i] << 8 | data[i + 1]) & 0x3FF;
    if (data[i] & 0x80) v = (data[i] & 0x40) ? 0x3FF : ((data[i] & 0x20) ? 0x241 : 0);
    words.push_back(v);
  }
  std::vector<uint32_t> destination(static_cast<size_t>(destinationWords));
  int used = -1;
  zorl::receiver::OutputVANC(destination.data(), destinationWords, int(words.size()), words.data(), &used);
  if (used < 0 || used > destinationWords) std::abort();
  for (int i = 0; i < used; ++i) {
    uint32_t w = destination[size_t(i)];
    if (w == 0) continue;  // a position skipped over
    bool kindA = (w & 0x3FF) == 0x200 && ((w >> 20) & 0x3FF) == 0x200;
    bool kindB = ((w >> 10) & 0x3FF) == 0x200;
    if (!kindA && !kindB) std::abort();
  }
  return 0;
}
