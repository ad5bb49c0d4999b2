// DC division by a quantiser step (see dc_division.h).
#include "Lib/filters/dc_division.h"

#include <algorithm>
#include <cstdlib>

#include "Lib/common/quant.h"

int16_t DivDC(int32_t value, int32_t step) {
  if (value == 0) return 0;
  const int64_t reciprocal = IDIV_Q[std::clamp(step, 0, 63)];
  const int64_t magnitude = (std::llabs(value) * reciprocal + 32767) >> 16;
  return static_cast<int16_t>(value < 0 ? -magnitude : magnitude);
}
