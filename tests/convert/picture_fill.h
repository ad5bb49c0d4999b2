// Shared helpers of the converter tests: pseudo-random bytes and the clip
// table the converters clamp through.
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "Lib/common/lookup_tables.h"

namespace zorl::test {

inline void FillRandom(std::span<uint8_t> bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
}

// The converters clamp through CLIP_BYTE, which an instance initialisation
// fills; tests that call them directly fill it themselves.
class ClipTableEnvironment : public testing::Environment {
 public:
  void SetUp() override { ClipTableInit(); }
};

}  // namespace zorl::test
