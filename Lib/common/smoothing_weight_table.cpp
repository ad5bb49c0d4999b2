#include "Lib/common/smoothing_weight_table.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kClearedRecords = 1000;
constexpr int32_t kMostRecords = 2000;

// Nearest integer with halves rounded down: ceil(x - 0.5).
double NearestHalfDown(double x) { return std::ceil(x - 0.5); }

}  // namespace

int32_t InitFilterAdaptiveBlock4x4Smooth(double strength, std::span<SmoothWeightRecord> table) {
  // Written so that a NaN strength also counts as "no smoothing".
  if (!(strength >= 0.01)) return 0;
  const auto capacity = static_cast<int32_t>(std::min<size_t>(table.size(), kMostRecords));
  const int32_t cleared = std::min(kClearedRecords, capacity);
  for (int32_t j = 0; j < cleared; ++j) std::fill(table[j], table[j] + 4, 0);

  const double c = 0.64 * strength;
  int32_t written = 0;
  for (int32_t j = 0; j < capacity; ++j) {
    const double m = NearestHalfDown(8192.0 * std::exp(-j / c));
    const double o = NearestHalfDown(8192.0 * std::exp(-2.0 * j / c));
    const double n = m + o;
    const double d = 4.0 * n + 8192.0;
    // The neighbours' share, applied to the full 8-bit range, must still be
    // able to move a result by more than half a level.
    if (!(1020.0 * n / d > 0.5)) break;
    const auto mi = static_cast<int32_t>(m);
    const auto oi = static_cast<int32_t>(o);
    const auto di = static_cast<int32_t>(d);
    table[j][0] = mi * 4096 / di;
    table[j][1] = oi * 4096 / di;
    table[j][2] = 33554432 / di;
    table[j][3] = 0;
    written = j + 1;
  }
  return written;
}
