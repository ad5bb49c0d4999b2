// Serial comparisons of sequence numbers and timestamps: both wrap, so
// "earlier" means "earlier by less than half the range".
#include <cstdlib>

#include "Transport/buffer/packet_buffer.h"

namespace zorl::receiver {

int CompareSeqLess(int a, int b) {
  int d = (a & 0xFFFF) - (b & 0xFFFF);
  if (std::abs(d) <= 32766) return d < 0 ? 1 : 0;
  // Across the wrap the plain order is the wrong one.
  return d > 0 ? 1 : 0;
}

int CompareTSLess(uint32_t a, uint32_t b) {
  int64_t d = int64_t(a) - int64_t(b);
  if (std::llabs(d) < 2147483647) return a < b ? 1 : 0;
  return b < a ? 1 : 0;
}

}  // namespace zorl::receiver
