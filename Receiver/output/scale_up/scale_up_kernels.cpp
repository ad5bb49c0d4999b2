// Portable row kernels of the ratio scale-up.
#include "Receiver/output/scale_up/scale_up_kernels.h"

#include <algorithm>

#include "Platform/cpu_features.h"
#include "Receiver/output/scale_up/enlarger_weights.h"
#include "Receiver/output/scale_up/scale_up_kernels_sse2.h"

namespace zorl::output {
namespace {

// Provides the row kernels for the 4:3 and 8:5 enlargers and the field merge, each as a portable
// form and an entry point that picks the SSE2 form at run time when the processor has it. The
// enlargers share one template that walks the destination, cycles through the stored phases and
// repeats edge pixels beyond the row.
template <int Outputs, int Inputs>
void EnlargeRow(const EnlargerPhase (&phases)[Outputs], uint8_t* dst, const uint8_t* src, int32_t dstW,
                int32_t srcW) {
  if (dstW <= 0 || srcW <= 0) return;
  const int64_t last = srcW - 1;
  auto at = [&](int64_t k) { return static_cast<int>(src[std::clamp<int64_t>(k, 0, last)]); };
  for (int32_t m = 0; m < dstW; ++m) {
    const EnlargerPhase& ph = phases[m % Outputs];
    // In the 4:3 case, output 5 is phase 1 of group 1, so b = 3 + 1 = 4 and the taps are pixels 3
    // to 6.
    const int64_t b = static_cast<int64_t>(m / Outputs) * Inputs + ph.base;
    dst[m] = CubicTap(at(b - 1), at(b), at(b + 1), at(b + 2), ph);
  }
}

bool HaveSSE2() { return (platform::CpuFeatures() & platform::kCpuSSE2) != 0; }

}  // namespace

void C_Super_Scale_Up_Line_43(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  EnlargeRow<4, 3>(kPhases43, dst, src, dstW, srcW);
}

void C_Super_Scale_Up_Line_85(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  EnlargeRow<8, 5>(kPhases85, dst, src, dstW, srcW);
}

void Super_Scale_Up_Line_43(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  (HaveSSE2() ? SSE2_Super_Scale_Up_Line_43 : C_Super_Scale_Up_Line_43)(dst, src, dstW, srcW);
}

void Super_Scale_Up_Line_85(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  (HaveSSE2() ? SSE2_Super_Scale_Up_Line_85 : C_Super_Scale_Up_Line_85)(dst, src, dstW, srcW);
}

void C_MergeMedianRow(uint8_t* target, const uint8_t* estimate, const uint8_t* partner, uint8_t* history,
                      int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t e = estimate[x], q = partner[x], h = history[x];
    // The old value is already in h, so the median still uses the previous call's line.
    history[x] = q;
    // Median of three: e = 90, q = 200, h = 100 gives max(90, min(200, 100)) = 100. With a zero
    // history it is the smaller of e and q.
    target[x] = std::max(std::min(e, q), std::min(std::max(e, q), h));
  }
}

void MergeMedianRowBest(uint8_t* target, const uint8_t* estimate, const uint8_t* partner, uint8_t* history,
                        int32_t n) {
  (HaveSSE2() ? SSE2_MergeMedianRow : C_MergeMedianRow)(target, estimate, partner, history, n);
}

}  // namespace zorl::output
