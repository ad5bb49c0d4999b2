#include "Lib/encoder/residual_limits.h"

#include <algorithm>
#include <cmath>

#include "Lib/common/codec_instance.h"

namespace {

// A whole number held inside 40 bits, so that settings far out of range (a
// frame rate near 0, a huge buffer) still compare rather than overflow.
int64_t ToInt(double whole) {
  constexpr double kLimit = 1099511627776.0;  // 2^40
  if (std::isnan(whole)) return 0;
  return static_cast<int64_t>(std::clamp(whole, -kLimit, kLimit));
}
int64_t RoundHalfUp(double v) { return ToInt(std::floor(v + 0.5)); }
int64_t Truncate(double v) { return ToInt(std::trunc(v)); }

}  // namespace

int32_t ResidualIsOverflow(const _CodecInstanceStruct* inst, int64_t s) {
  const int64_t B = inst->BitRate;
  const float f = inst->BufferSeconds;
  const float g = inst->FrameRate;
  const int32_t D = inst->DroppedRun;
  const int32_t T = inst->FrameType;
  const auto bytesPerSecond = static_cast<float>(B * 128);

  // 1. The buffer and one frame's share of the rate (two or four frames'
  // after a run of drops).
  const int64_t o = RoundHalfUp(static_cast<double>(f * bytesPerSecond));
  const int64_t u = g > 0.0f ? RoundHalfUp(static_cast<double>(bytesPerSecond / g)) : 0;
  const int64_t d = D <= 1 ? u : D <= 4 ? 2 * u : 4 * u;
  const int64_t m = std::min(o, d);

  // 2. Absolute limits.
  if (s >= kResidualHardLimit || s >= inst->BufferLevel || (T == kFrameI && s >= (3 * o) / 4) ||
      (T != kFrameI && s >= (2 * o) / 3)) {
    return 1;
  }
  // 3. Nothing more to hold the frame to.
  if (inst->PassMode > 1 || B == 0 || inst->DropEnable == 0 || s < 16) return 0;

  // 4. The frame's allowance.
  int64_t c;
  if (inst->KeyInterval < 6) {
    c = (11 * m) / 10;
  } else if (T == kFrameI) {
    c = Truncate(5.7 * static_cast<double>(m));
  } else if (f == 0.0f) {
    c = Truncate(1.24 * static_cast<double>(m));
  } else {
    c = Truncate(1.8 * static_cast<double>(m));
  }
  if (s > c) return 1;

  // 5. The mean of the recent frames, this one counted three times.
  int64_t K;
  if (inst->FrameCount == 0.0) {
    K = s / 3;
  } else {
    const int32_t* r = inst->RecentSizes;
    K = (static_cast<int64_t>(r[0]) + r[1] + r[2] + r[3] + 3 * s) / 7;
  }
  if ((25 * c) / 10 < K) return 1;

  // 6. A buffer of its own holds the rest.
  if (f != 0.0f) return 0;

  // 7. Predicted frames.
  if (T == kFrameP || T == kFrameR) {
    if (inst->Quantizer < 40) {
      const auto frames = static_cast<float>(inst->FrameCount + 1.0);
      const double rate = (8.0 * static_cast<double>(s) + inst->TotalBits) * static_cast<double>(g) /
                          static_cast<double>(frames) / 1024.0;
      const int64_t x = RoundHalfUp(rate);
      if (x > B && s > 2 * m) return 1;
    }
    const int64_t b = m >= K ? 3 * m : 3 * m - RoundHalfUp(1.5 * static_cast<double>(K - m));
    if (b < s) return 1;
    const int64_t G = RoundHalfUp(static_cast<double>(g * static_cast<float>(m) / 3.0f));
    return G < s ? 1 : 0;
  }
  // 8. Intra frames.
  if (T == kFrameI) {
    if (s > (K > m ? 5 * m - K : 4 * m) || s > 6 * m) return 1;
    return 0;
  }
  return 0;
}
