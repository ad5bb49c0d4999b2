// VANC words packed three 10-bit values to a 32-bit word, in groups of four
// words: kind A (one value in the middle, chroma blank 0x200 outside), kind
// B (two values outside, 0x200 in the middle), A, B. A packet start (0x000,
// 0x3FF, 0x3FF, then data identifier 0x000 or 0x241) always begins a new
// group; a 0x241 packet begins no earlier than 175 words into the
// destination and after anything packed before it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "Receiver/output/video/video_output_component.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

constexpr int kVancPacketOffsetWords = 175;
constexpr uint32_t kChromaBlank = 0x200;
constexpr int kLumaBlank = 0x40;

uint32_t KindA(uint32_t v) { return 0x20000200u | (v << 10); }
uint32_t KindB(uint32_t p, uint32_t q) { return p | (kChromaBlank << 10) | (q << 20); }

void DumpWords(int count, const int* words) {
  StdOutPrint("NEW VANC PACKET %X \n", 0x241);
  std::string text = "int zzz[" + std::to_string(count) + "]={ ";
  char word[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(word, sizeof word, "0x%x,", unsigned(words[i]));
    text += word;
    // Console lines are bounded: print in chunks.
    if (text.size() > 900) {
      StdOutPrint("%s", text.c_str());
      text.clear();
    }
  }
  text += "}\n";
  StdOutPrint("%s", text.c_str());
}

}  // namespace

int OutputVANC(uint32_t* destination, int destinationWords, int count, const int* words, int* packedWords) {
  if (packedWords) *packedWords = 0;
  if (count <= 0 || words == nullptr) {
    PrintLogEcho("VANC LEN=%d\n", count);
    return 0;
  }
  auto value = [&](int i) -> uint32_t { return i < count ? uint32_t(words[i]) & 0x3FF : uint32_t(kLumaBlank); };
  // 0: none, 1: a packet, 2: a 0x241 packet.
  auto packetAt = [&](int i) -> int {
    if (i < 0 || i + 3 >= count) return 0;
    if (words[i] != 0 || words[i + 1] != 0x3FF || words[i + 2] != 0x3FF) return 0;
    if (words[i + 3] == 0x241) return 2;
    return words[i + 3] == 0 ? 1 : 0;
  };
  int pos = 0, used = 0;
  bool full = false;
  auto put = [&](uint32_t word) {
    if (pos >= destinationWords) {
      full = true;
      return;
    }
    destination[pos++] = word;
    used = std::max(used, pos);
  };

  int i = 0, phase = 0;  // phase 0 and 2: kind A; 1 and 3: kind B
  while (!full) {
    if (phase == 0 || phase == 2) {
      if (int packet = packetAt(i)) {
        phase = 0;
        if (packet == 2) {
          pos = std::max(pos, kVancPacketOffsetWords);
          DumpWords(count, words);
        }
      }
      put(KindA(value(i)));
      i += 1;
      phase += 1;
    } else {
      if (packetAt(i)) {  // the B word is not written; a new group begins
        phase = 0;
        continue;
      }
      if (packetAt(i + 1)) {  // closed before the packet
        put(KindB(value(i), kLumaBlank));
        i += 1;
        phase = 0;
        continue;
      }
      put(KindB(value(i), value(i + 1)));
      i += 2;
      phase = (phase + 1) % 4;
    }
    if (phase == 0 && i >= count) break;
  }
  if (packedWords) *packedWords = used;
  return 0;
}

}  // namespace zorl::receiver
