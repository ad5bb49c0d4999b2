/*
 * Draws random plane specs and works out, block by block, the pixels and flags a spec leads to.
 * Both halves rely on one order: the map fixes how many blocks are coded, each vector holds that
 * many magnitudes, and the model uses them up in raster order of the blocks' top-left cells. Plane
 * sides must be multiples of 8.
 */
#include "tests/support/zorl4_model.h"

#include <algorithm>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"

namespace zorl::test {

namespace {

// Magnitudes for n blocks in one of several shapes, so that every case of
// the array reader is met across a plane's vectors.
std::vector<int64_t> RandomMagnitudes(int64_t n, std::mt19937& rng) {
  std::vector<int64_t> m(static_cast<size_t>(n), 0);
  const int shape = static_cast<int>(rng() % 6);
  const int64_t top = shape == 5 ? 65535 : 1 + static_cast<int64_t>(rng() % 60);
  for (auto& v : m) {
    switch (shape) {
      case 0: v = 0; break;
      case 1: v = rng() % 9 == 0 ? 1 : 0; break;
      case 2: v = top; break;
      // About a third are 0; the shift by 0 to 3 bits favours small values among the rest.
      default: v = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % (top + 1)) >> (rng() % 4);
    }
    if (v != 0 && rng() % 2) v = -v;
  }
  // Placed after the loop so that the largest magnitude is exactly top, whatever was drawn.
  if (shape == 3 && n > 0) m[rng() % n] = top;
  return m;
}

}  // namespace

void ApplyZorl4Model(const Zorl4PlaneSpec& spec, uint8_t* pixels, BlockDescriptor* descriptors) {
  const int32_t columns = spec.width / 8;
  size_t next = 0;
  for (int32_t y = 0; y < spec.height; y += 8) {
    for (int32_t x = 0; x < spec.width; x += 8) {
      const uint8_t v = spec.map[static_cast<size_t>(y / 8 * columns + x / 8)];
      if (v == 0) continue;
      const int32_t side = 1 << (v & 0x7F);
      const int32_t cols = std::min(side, spec.width - x), rows = std::min(side, spec.height - y);
      const bool coded = v < 128;
      if (coded) {
        int16_t coefficients[64], residual[64];
        for (int r = 0; r < 64; ++r) {
          // ZigZag gives the scan position of coefficient r, and that position selects the vector.
          const int k = ZigZag[r];
          int16_t c = 0;
          if (k <= spec.scan_limit) {
            const Zorl4Vector& vec = spec.vectors[static_cast<size_t>(k)];
            // The product wraps to 16 signed bits: 511 x 65535 becomes -511.
            if (vec.step != 0) c = static_cast<int16_t>(static_cast<uint16_t>((vec.step * vec.magnitudes[next]) & 0xFFFF));
          }
          coefficients[r] = c;
        }
        // Blocks without residual have no magnitudes, so only coded ones advance the index.
        ++next;
        IDCT_NoAntiGibbs(coefficients, residual);
        for (int32_t r = 0; r < rows; ++r)
          for (int32_t c = 0; c < cols; ++c) {
            uint8_t& px = pixels[static_cast<size_t>((y + r) * spec.width + x + c)];
            // The scale comes from the clipped size: a 32-pixel block with 16 rows left repeats
            // each residual row twice, not four times.
            const int value = px + residual[(r / (rows / 8)) * 8 + c / (cols / 8)];
            px = static_cast<uint8_t>(std::clamp(value, 0, 255));
          }
      }
      for (int32_t r = 0; r < rows / 8; ++r)
        for (int32_t c = 0; c < cols / 8; ++c) descriptors[static_cast<size_t>((y / 8 + r) * columns + x / 8 + c)].Coded = coded;
    }
  }
}

Zorl4PlaneSpec RandomZorl4Spec(int32_t w, int32_t h, std::mt19937& rng) {
  Zorl4PlaneSpec s;
  s.width = w;
  s.height = h;
  s.lo = 3 + static_cast<int32_t>(rng() % 8);
  // The modulus keeps hi at 10 or below; lo = 10 forces hi = 10.
  s.hi = s.lo + static_cast<int32_t>(rng() % (11 - s.lo));
  s.map = zorl::test::RandomZorl4Map(w, h, s.lo, s.hi, 0.6, 0.3, rng);
  const int64_t coded = zorl::test::Zorl4CodedBlocks(s.map);
  s.scan_limit = static_cast<int32_t>(rng() % 64);
  for (int32_t k = 0; k <= s.scan_limit; ++k) {
    Zorl4Vector v;
    v.step = rng() % 5 == 0 ? 0 : static_cast<int32_t>(rng() % 512);
    v.magnitudes = RandomMagnitudes(coded, rng);
    s.vectors.push_back(v);
  }
  return s;
}


}  // namespace zorl::test
