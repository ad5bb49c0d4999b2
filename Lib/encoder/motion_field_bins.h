// The motion field's decisions laid out as bin words (bit 15 the decision,
// the low ten bits its context) for each section's coder, ahead of the
// coding. Laid out without branches on the values where they are small, so
// the walk does not stall on the varying number of decisions a value takes,
// and the coding then runs each section's decisions in one tight loop.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Lib/common/motion_field.h"
#include "Lib/common/motion_field_context.h"

namespace zorl::motion_field {

// Bin words a signed difference's magnitude can take: 2 k + 1 for
// |v| + 1 < 2^(k + 1), and a difference of two 16-bit components is below
// 2^17.
constexpr int32_t kMostMagnitudeBins = 2 * 17 + 1;
// Bin words the short form stores whatever the magnitude (the unused ones
// are overwritten by the next value's).
constexpr int32_t kShortMagnitudeStore = 8;

// bit is 0 or 1: shifted into place, not tested (a test of a sign or a
// choice would be a branch the processor cannot predict).
[[gnu::always_inline]] inline uint16_t BinWord(uint32_t bit, int32_t context) {
  return static_cast<uint16_t>(bit << 15 | (static_cast<uint32_t>(context) & (kACContexts - 1)));
}

// The bins of a magnitude m below 16 (k up to 3, 2 k + 1 up to 7 words), its
// prefix contexts counted from 0, and the mask of the prefix's words: the
// class's base is added to those alone.
struct ShortMagnitude {
  uint16_t words[kShortMagnitudeStore];
  uint16_t prefix[kShortMagnitudeStore];
};

constexpr std::array<ShortMagnitude, 16> MakeShortMagnitudes() {
  std::array<ShortMagnitude, 16> rows{};
  for (uint32_t m = 1; m < 16; ++m) {
    const int32_t k = std::bit_width(m) - 1;
    ShortMagnitude& row = rows[m];
    for (int32_t i = 0; i < k; ++i) {
      row.words[i] = static_cast<uint16_t>(i);
      row.words[k + 1 + i] = static_cast<uint16_t>(((m >> i) & 1u) << 15 | static_cast<uint32_t>(kBitContextBase + i));
    }
    row.words[k] = static_cast<uint16_t>(0x8000 | k);
    for (int32_t i = 0; i <= k; ++i) row.prefix[i] = 0xFFFF;
  }
  return rows;
}
inline constexpr std::array<ShortMagnitude, 16> kShortMagnitudes = MakeShortMagnitudes();

// Puts the bins of v's gamma-coded magnitude |v| + 1 in class b at out (k
// zeros and a one in contexts 16 b up, then the k low bits, least first, in
// contexts kBitContextBase up) and returns the end of them. Room for
// max(kShortMagnitudeStore, kMostMagnitudeBins) words.
[[gnu::always_inline]] inline uint16_t* PutMagnitude(uint16_t* out, int32_t v, int32_t b) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v) + 1u;
  const int32_t k = std::bit_width(m) - 1;
  if (m < 16) [[likely]] {
    // Eight words in two 64-bit halves: the base, in every 16-bit lane,
    // added where the prefix lies (no lane carries: words stay below
    // 0x8000 + 1024).
    const ShortMagnitude& row = kShortMagnitudes[m];
    uint64_t words[2], prefix[2];
    std::memcpy(words, row.words, sizeof words);
    std::memcpy(prefix, row.prefix, sizeof prefix);
    const uint64_t base = static_cast<uint64_t>(16 * b) * 0x0001000100010001u;
    words[0] += base & prefix[0];
    words[1] += base & prefix[1];
    std::memcpy(out, words, sizeof words);
    return out + 2 * k + 1;
  }
  const int32_t base = 16 * b;
  for (int32_t i = 0; i < k; ++i) *out++ = BinWord(0, base + i);
  *out++ = BinWord(1, base + k);
  for (int32_t i = 0; i < k; ++i) *out++ = BinWord((m >> i) & 1u, kBitContextBase + i);
  return out;
}

// A difference's sign in context b, when it has one.
[[gnu::always_inline]] inline uint16_t* PutSign(uint16_t* out, int32_t v, int32_t b) {
  *out = BinWord(static_cast<uint32_t>(v) >> 31, b);
  return out + (v != 0 ? 1 : 0);
}

// Predict (the mean of two biased components, halves rounded away from
// zero) as plain arithmetic: the sum's sign, which picks the rounding, is
// taken from its top bit rather than by a branch, as the field's values
// change from block to block.
[[gnu::always_inline]] inline int32_t PredictWithoutBranch(int32_t a, int32_t b) {
  const int32_t s = a + b - 2 * kZeroVector;
  return kZeroVector + ((s + 1 + (s >> 31)) >> 1);
}

// A mode's bins in contexts c, c + 1, c + 2: 1 a lone 0; 0 the pair 1 0;
// 2 and 3 the three 1 1 0 and 1 1 1.
[[gnu::always_inline]] inline uint16_t* PutMode(uint16_t* out, int32_t c, uint32_t mode) {
  out[0] = BinWord(mode != 1 ? 1u : 0u, c);
  out[1] = BinWord(mode >= 2 ? 1u : 0u, c + 1);
  out[2] = BinWord(mode == 3 ? 1u : 0u, c + 2);
  return out + (mode == 1 ? 1 : mode == 0 ? 2 : 3);
}

}  // namespace zorl::motion_field
