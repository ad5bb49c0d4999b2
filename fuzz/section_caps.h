// Keeps each fuzz input cheap: a byte-coded section decodes to as many
// bytes as its word claims, up to 64 KiB however few coded bytes follow, so
// random words make most inputs spend milliseconds in the byte decoder.
// CapCodedSections walks a chain of sections in a harness's own copy of
// the input and lowers every coded section's claim above `cap` bytes to
// `cap`; short claims, raw sections and everything else stay as they are,
// so every code path is still reached, only with shorter payloads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/frame_format.h"

namespace zorl::fuzz {

inline void CapCodedSections(std::span<uint8_t> bytes, int max_sections, int32_t cap) {
  static std::vector<uint8_t> model(kByteModelBytes);
  static std::vector<uint8_t> scratch;
  size_t pos = 0;
  for (int k = 0; k < max_sections && pos + kSectionWordSize <= bytes.size(); ++k) {
    uint16_t word = GetLE_WORD(bytes.data() + pos);
    if (SectionIsRaw(word)) {
      pos += kSectionWordSize + static_cast<size_t>(SectionPayloadBytes(word));
      continue;
    }
    if (SectionPayloadBytes(word) > cap) {
      word = static_cast<uint16_t>(cap / 2);
      PutLE_WORD(bytes.data() + pos, word);
    }
    // Where the next section starts: what the byte decoder consumes (with a
    // fresh model; persistent models may end elsewhere, which only leaves
    // later claims as they are).
    std::fill(model.begin(), model.end(), 0);
    scratch.resize(static_cast<size_t>(SectionPayloadBytes(word)) + kDecodedPayloadSlack);
    const int32_t used = C_ArithmDecode(bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), scratch.data(),
                                        model.data(), 0);
    if (used < kSectionWordSize) return;
    pos += static_cast<size_t>(used);
  }
}

}  // namespace zorl::fuzz
