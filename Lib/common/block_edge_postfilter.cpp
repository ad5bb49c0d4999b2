#include "Lib/common/block_edge_postfilter.h"

#include <algorithm>
#include <cstdlib>

#include "Lib/common/kernel_slots.h"

// Entries 1 to 30 are used. Padd1[k] never exceeds k / 2, so p1 never passes
// the mean of the ring and p2.
const uint8_t Padd1[32] = {0, 0, 0, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6,
                           7, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 12, 13, 13};
const uint8_t Padd2[32] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4,
                           4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 7, 7};
const uint8_t Padd3[32] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

namespace {

constexpr int kStride = 10;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One line across an edge: the ring pixel at `ring`, then p1, p2, p3 at
// steps of `step` into the block.
struct EdgeLine {
  int ring;
  int step;
  int Pixel(int i) const { return ring + i * step; }
};

struct EdgeGroup {
  EdgeLine a;
  EdgeLine b;
};

// The 16 line pairs in the order the filters visit them.
struct GroupOrder {
  EdgeGroup groups[16];
  constexpr GroupOrder() : groups{} {
    int g = 0;
    for (int c = 1; c <= 7; c += 2) {
      groups[g++] = {{c, kStride}, {c + 1, kStride}};                                // top edge
      groups[g++] = {{9 * kStride + c, -kStride}, {9 * kStride + c + 1, -kStride}};  // bottom edge
    }
    for (int r = 1; r <= 7; r += 2) {
      groups[g++] = {{r * kStride, 1}, {(r + 1) * kStride, 1}};                // left edge
      groups[g++] = {{r * kStride + 9, -1}, {(r + 1) * kStride + 9, -1}};      // right edge
    }
  }
};
constexpr GroupOrder kOrder;

inline int32_t SecondDifference(const uint8_t* block, const EdgeLine& line) {
  return block[line.ring] + block[line.Pixel(2)] - 2 * block[line.Pixel(1)];
}

void Bend(uint8_t* block, const EdgeLine& line, int32_t d, int32_t sign) {
  const int k = std::min(std::abs(d), 30);
  uint8_t& p1 = block[line.Pixel(1)];
  uint8_t& p2 = block[line.Pixel(2)];
  uint8_t& p3 = block[line.Pixel(3)];
  p1 = Clamp255(p1 + sign * Padd1[k]);
  p2 = Clamp255(p2 + sign * Padd2[k]);
  p3 = Clamp255(p3 + sign * Padd3[k]);
}

// [1, 2, 1] / 4 on the pixel next to the edge, where the two lines' second
// differences share a sign and their product is small: a product of 1,024 or
// more is taken for a real edge.
template <bool kDirectSum>
void Smooth121(uint8_t* block) {
  for (const EdgeGroup& g : kOrder.groups) {
    const int32_t da = SecondDifference(block, g.a);
    const int32_t db = SecondDifference(block, g.b);
    const int32_t product = da * db;
    if (product < 0 || product > 1023) continue;
    for (const EdgeLine* line : {&g.a, &g.b}) {
      uint8_t& p1 = block[line->Pixel(1)];
      const int32_t r = block[line->ring];
      const int32_t p2 = block[line->Pixel(2)];
      if constexpr (kDirectSum) {
        p1 = static_cast<uint8_t>((r + 2 * p1 + p2) >> 2);
      } else {
        p1 = static_cast<uint8_t>((SecondDifference(block, *line) + 4 * p1) >> 2);
      }
    }
  }
}

}  // namespace

void C_Block10x10Deblocking4(uint8_t* block) {
  for (const EdgeGroup& g : kOrder.groups) {
    const int32_t da = SecondDifference(block, g.a);
    const int32_t db = SecondDifference(block, g.b);
    // Both lines bend only when they bend the same way.
    if (da * db <= 0) continue;
    const int32_t sign = da > 0 ? 1 : -1;
    Bend(block, g.a, da, sign);
    Bend(block, g.b, db, sign);
  }
}

void C_Block10x10Deblocking(uint8_t* block) { Smooth121<false>(block); }

void __C_Block10x10Deblocking(uint8_t* block) { Smooth121<true>(block); }
