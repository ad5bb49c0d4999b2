// Line scalers: the SSE2 cubic spline against the portable one. Up to 720
// outputs both interpolate and must give the same bytes; wider, the
// portable scaler takes the nearest sample, so the form is held to the
// portable spline evaluated at those widths. The source line ends (or
// starts) on a guard page; the destination's neighbours are canaries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/convert/line_scalers.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/support/guard_buffer.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

struct Widths {
  int32_t srcW, dstW;
};

// Ratios of the rescaling conversions, the edges of the 720 switch, widths
// that leave partial groups of outputs, and the widest lines asked.
constexpr Widths kFixed[] = {{720, 360},  {360, 720},  {720, 720},  {721, 720}, {1440, 720}, {720, 704},
                             {704, 720},  {1920, 720}, {720, 721},  {720, 1920}, {720, 3840}, {720, kLargestScaledWidth},
                             {kLargestScaledWidth, 720}, {1, 1}, {1, 20}, {2, 3}, {20, 20}, {17, 9}, {3, 35}};

void PortableSplineAnyWidth(uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  CubicSplineTables tables;
  PrepareCubicSplineTables(tables, dstW, srcW);
  InterpolateLineCubicSpline(tables, dst, src, dstW, srcW);
}

}  // namespace

void CheckLineScalers() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t, int32_t);
  if (check_func_unslotted(Super_Scale_Down_Line_XX_CubicSpline, Super_Scale_Down_Line_XX_CubicSpline_INTEL, kCpuSSE2,
                           "CubicSpline")) {
    std::vector<Widths> widths(std::begin(kFixed), std::end(kFixed));
    std::uniform_int_distribution<int32_t> any(1, 2000);
    for (int i = 0; i < 24; ++i) widths.push_back({any(Rng()), any(Rng())});
    int round = 0;
    for (const Widths& w : widths) {
      for (int f = 0; f < static_cast<int>(Fill::kCount) && !CurrentFailed(); ++f, ++round) {
        const Guard guard = round & 1 ? Guard::kBefore : Guard::kAfter;
        zorl::test::GuardBuffer src(static_cast<size_t>(w.srcW), guard == Guard::kBefore);
        GuardedArea fill = GuardedArea::Contiguous(w.srcW, guard);
        fill.FillBytes(Rng(), static_cast<Fill>(f));
        std::memcpy(src.data(), fill.origin(), static_cast<size_t>(w.srcW));
        const int align = static_cast<int>(Rng()() & 15);
        GuardedArea ref = GuardedArea::Contiguous(w.dstW, guard, align);
        GuardedArea got = GuardedArea::Contiguous(w.dstW, guard, align);
        ref.FillBytes(Rng(), Fill::kRandom);
        got.CopyFrom(ref);
        const std::vector<uint8_t> before = got.Snapshot();
        if (w.dstW <= 720) {
          call_ref(ref.origin(), src.data(), w.dstW, w.srcW);
        } else {
          PortableSplineAnyWidth(ref.origin(), src.data(), w.dstW, w.srcW);
        }
        call_new(got.origin(), src.data(), w.dstW, w.srcW);
        if (!checkasm_check_pixel("scaled line", ref.origin(), 0, got.origin(), 0, w.dstW, 1)) {
          fail("%d to %d samples, fill %d", w.srcW, w.dstW, f);
        } else if (const int n = got.Canaries(before)) {
          fail("%d to %d samples: %d bytes written beyond the line", w.srcW, w.dstW, n);
        }
      }
    }
    std::vector<uint8_t> line(720, 0), out(720);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 37);
    bench_new(out.data(), line.data(), 704, 720);
  }
  report("cubic_spline");
}

}  // namespace zorl::checkasm
