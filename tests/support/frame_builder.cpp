/*
 * Assembles frame bytes for tests and notes each section's position while appending it.
 */
#include "tests/support/frame_builder.h"

#include "Lib/common/frame_format.h"

namespace zorl::test {

// Masks each value to its field, so larger ones lose their upper bits. Type 1, width 2, height 3
// and flag 1 give 0x420E.
uint16_t HeaderWord(int32_t typeCode, int32_t widthIndex, int32_t heightIndex, int32_t flag) {
  return static_cast<uint16_t>((typeCode & 3) << 14 | (widthIndex & 63) << 8 | (heightIndex & 63) << 2 |
                               (flag & 1) << 1);
}

BuiltFrame BuildFrame(uint16_t headerWord, const std::vector<SectionSpec>& sections) {
  BuiltFrame f;
  f.bytes = {0, 0, 0, 0, 0xD7, static_cast<uint8_t>(headerWord), static_cast<uint8_t>(headerWord >> 8)};
  for (const SectionSpec& s : sections) {
    // The section word is little-endian, so its bit 15 is the top bit of the second byte.
    const bool coded = s.bytes.size() >= 2 && (s.bytes[1] & 0x80) == 0;
    f.sections.push_back(BuiltSection{s.id, coded, f.bytes.size(), s.bytes.size()});
    f.bytes.insert(f.bytes.end(), s.bytes.begin(), s.bytes.end());
  }
  // Filled in last, when the size is known; the four prefix bytes do not count themselves.
  const uint32_t L = static_cast<uint32_t>(f.bytes.size() - 4);
  for (int i = 0; i < 4; ++i) f.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(L >> (8 * i));
  return f;
}

int32_t ResolutionIndexOf(int32_t size) {
  for (int32_t i = 0; i < 64; ++i) {
    if (ZORL3_Resolutions[i] == size) return i;
  }
  return -1;
}

}  // namespace zorl::test
