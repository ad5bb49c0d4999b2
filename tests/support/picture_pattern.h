// Fills the picture a codec instance is about to build (its current planes
// and their margins above and below) with a pattern of the caller's choice.
// A frame must reconstruct to the same picture whatever the pattern: any
// sample it reads before writing it, and any margin line it does not fill
// itself, shows up as a difference between two patterns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/common/codec_instance.h"

namespace zorl::test {

// Byte k of a pattern: a hash of k and the seed, so neighbouring samples and
// lines differ and no two seeds agree over a row.
inline uint8_t PatternByte(uint32_t seed, size_t k) {
  uint32_t h = static_cast<uint32_t>(k) * 0x9E3779B1u ^ (seed * 0x85EBCA77u + 0x27D4EB2Fu);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<uint8_t>(h);
}

inline void FillPattern(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t k = 0; k < n; ++k) p[k] = PatternByte(seed, k);
}

// The current picture set's planes and margins. Returns false when the
// current planes belong to none of the instance's three picture sets.
inline bool FillCurrentPicture(_CodecInstanceStruct* inst, uint32_t seed) {
  // The roles rotate over the three sets; each set's margins stay with it,
  // allocated just before and after its planes.
  int set = -1;
  for (int t = 0; t < 3; ++t) {
    if (inst->MarginAbove[t][0] != nullptr && inst->MarginAbove[t][0] < inst->CurY &&
        inst->CurY < inst->MarginBelow[t][0]) {
      set = t;
    }
  }
  if (set < 0) return false;
  const int64_t W = inst->Width, H = inst->Height;
  const int64_t Cs = CodecChromaPlaneSize(inst->Width, inst->Height, inst->ChromaFormat);
  const int64_t M = (2 * Cs / H) * 64;
  uint8_t* const planes[3] = {inst->CurY, inst->CurU, inst->CurV};
  for (int p = 0; p < 3; ++p) {
    const size_t margin = static_cast<size_t>(p == 0 ? W * kLumaMarginRows : M);
    const size_t size = static_cast<size_t>(p == 0 ? W * H : Cs);
    FillPattern(inst->MarginAbove[set][p], margin, seed + 3 * static_cast<uint32_t>(p));
    FillPattern(planes[p], size, seed + 3 * static_cast<uint32_t>(p) + 1);
    FillPattern(inst->MarginBelow[set][p], margin, seed + 3 * static_cast<uint32_t>(p) + 2);
  }
  return true;
}

}  // namespace zorl::test
