// Error metrics of the encoder: 8x8 and interpolated 16x16 sums of absolute
// differences, the frame/field decision, and the energy and variance of a
// 16-bit block. The forms return the portable kernels' values; the variance
// agrees for samples 0 to 255 and gives its own documented value beyond.
#include <algorithm>
#include <cstdint>

#include "Lib/x86/error_metrics_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

constexpr int kIterations = 400;

bool SameResult(const char* what, int32_t want, int32_t got, int it) {
  if (want == got) return true;
  fail("%s: portable %d, form %d (iteration %d)", what, want, got, it);
  return false;
}

void CheckBlockErrors() {
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*);
    if (check_func_pending(CHECKASM_SLOT(Get8x8in8x8Error),
                           Pending(&SSE2_Get8x8in8x8Error, "SSE2_Get8x8in8x8Error", kCpuSSE2), "Get8x8in8x8Error")) {
      for (int it = 0; it < kIterations; ++it) {
        GuardedArea a = GuardedArea::Contiguous(64, kGuards[it & 1]);
        GuardedArea b = GuardedArea::Contiguous(64, kGuards[(it >> 1) & 1]);
        a.FillBytes(Rng(), FillOf(it));
        b.FillBytes(Rng(), FillOf(it / 6));
        if (!SameResult("Get8x8in8x8Error", call_ref(a.origin(), b.origin()), call_new(a.origin(), b.origin()), it))
          break;
      }
      GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter), b = GuardedArea::Contiguous(64, Guard::kAfter);
      bench_new(a.origin(), b.origin());
    }
  }
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*, const uint8_t*);
    if (check_func_pending(CHECKASM_SLOT(GetInterpolatedError),
                           Pending(&SSE2_GetInterpolatedError, "SSE2_GetInterpolatedError", kCpuSSE2),
                           "GetInterpolatedError")) {
      for (int it = 0; it < kIterations; ++it) {
        GuardedArea s = GuardedArea::Contiguous(256, kGuards[it & 1]);
        GuardedArea p1 = GuardedArea::Contiguous(256, kGuards[(it >> 1) & 1]);
        GuardedArea p2 = GuardedArea::Contiguous(256, kGuards[(it >> 2) & 1]);
        s.FillBytes(Rng(), FillOf(it));
        p1.FillBytes(Rng(), FillOf(it / 6));
        p2.FillBytes(Rng(), FillOf(it / 36));
        if (!SameResult("GetInterpolatedError", call_ref(s.origin(), p1.origin(), p2.origin()),
                        call_new(s.origin(), p1.origin(), p2.origin()), it))
          break;
      }
      GuardedArea s = GuardedArea::Contiguous(256, Guard::kAfter), p1 = GuardedArea::Contiguous(256, Guard::kAfter);
      GuardedArea p2 = GuardedArea::Contiguous(256, Guard::kAfter);
      bench_new(s.origin(), p1.origin(), p2.origin());
    }
  }
  report("sad");
}

// Blocks whose rows follow a field pattern (even and odd rows from two
// levels) with a little noise, so that both answers and ties occur.
void FieldBlock(uint8_t* block, std::mt19937& rng, int it) {
  std::uniform_int_distribution<int> level(0, 255), noise(-(it % 4), it % 4);
  const int even = level(rng), odd = it % 3 == 0 ? even : level(rng);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) block[16 * r + c] = static_cast<uint8_t>(std::clamp((r % 2 ? odd : even) + noise(rng), 0, 255));
  }
}

void CheckFieldDecision() {
  declare_func(int32_t, const uint8_t*);
  if (check_func_pending(CHECKASM_SLOT(CheckBlockInterlaced),
                         Pending(&SSE2_CheckBlockInterlaced, "SSE2_CheckBlockInterlaced", kCpuSSE2),
                         "CheckBlockInterlaced")) {
    for (int it = 0; it < kIterations; ++it) {
      GuardedArea k = GuardedArea::Contiguous(256, kGuards[it & 1]);
      if (it % 2) {
        FieldBlock(k.origin(), Rng(), it);
      } else {
        k.FillBytes(Rng(), FillOf(it / 2));
      }
      if (!SameResult("CheckBlockInterlaced", call_ref(k.origin()), call_new(k.origin()), it)) break;
    }
    GuardedArea k = GuardedArea::Contiguous(256, Guard::kAfter);
    bench_new(k.origin());
  }
  report("field_decision");
}

// The form's documented variance: the sum and the deviations in 16 bits.
int32_t DocumentedVariance(const int16_t* b) {
  int16_t s = 0;
  for (int i = 0; i < 64; ++i) s = static_cast<int16_t>(s + b[i]);
  uint32_t lo = 0, hi = 0;
  for (int i = 0; i < 64; ++i) {
    const int16_t d = static_cast<int16_t>(s - static_cast<int16_t>(b[i] * 64));
    const uint32_t sq = static_cast<uint32_t>(d * d);
    lo += sq & 63;
    hi += sq >> 6;
  }
  return static_cast<int32_t>(((((lo + 32) >> 6) + hi + 2048) >> 12) + 1);
}

void CheckBlockEnergy() {
  struct Range {
    int lo, hi;
  };
  {
    declare_func(int32_t, const int16_t*);
    if (check_func_pending(CHECKASM_SLOT(GetMSE64), Pending(&SSE2_GetMSE64, "SSE2_GetMSE64", kCpuSSE2), "GetMSE64")) {
      // Full 16-bit values, whose squares overflow 32-bit sums as the
      // portable kernel's do.
      constexpr Range kRanges[] = {{-32768, 32767}, {-255, 255}, {-32768, -32760}, {32760, 32767}, {-1, 1}};
      for (int it = 0; it < kIterations; ++it) {
        const Range r = kRanges[it % std::size(kRanges)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        b.FillShorts(Rng(), r.lo, r.hi);
        if (!SameResult("GetMSE64", call_ref(b.origin16()), call_new(b.origin16()), it)) break;
      }
      GuardedArea b = GuardedArea::Contiguous(128, Guard::kAfter);
      b.FillShorts(Rng(), -255, 255);
      bench_new(b.origin16());
    }
  }
  {
    declare_func(int32_t, const int16_t*);
    if (check_func_pending(CHECKASM_SLOT(GetVariance), Pending(&SSE2_GetVariance, "SSE2_GetVariance", kCpuSSE2),
                           "GetVariance")) {
      // Equal to the portable kernel on samples 0 to 255.
      constexpr Range kPixels[] = {{0, 255}, {0, 1}, {254, 255}, {0, 0}, {255, 255}, {100, 140}};
      for (int it = 0; it < kIterations; ++it) {
        const Range r = kPixels[it % std::size(kPixels)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        if (it % 7 == 0) {
          // Half the samples 0, half 255, in a random order.
          for (int i = 0; i < 64; ++i) b.origin16()[i] = static_cast<int16_t>(Rng()() & 1 ? 255 : 0);
        } else {
          b.FillShorts(Rng(), r.lo, r.hi);
        }
        if (!SameResult("GetVariance", call_ref(b.origin16()), call_new(b.origin16()), it)) break;
      }
      // Beyond 0..255 the form's 16-bit sums give their own value.
      constexpr Range kBeyond[] = {{-32768, 32767}, {-256, 511}, {256, 1023}, {-255, 0}};
      for (int it = 0; it < kIterations && !CurrentFailed(); ++it) {
        const Range r = kBeyond[it % std::size(kBeyond)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        b.FillShorts(Rng(), r.lo, r.hi);
        const int32_t want = DocumentedVariance(b.origin16()), got = call_new(b.origin16());
        if (want != got) fail("GetVariance beyond 0..255 (values %d..%d): documented %d, form %d", r.lo, r.hi, want, got);
      }
      GuardedArea b = GuardedArea::Contiguous(128, Guard::kAfter);
      b.FillShorts(Rng(), 0, 255);
      bench_new(b.origin16());
    }
  }
  report("energy");
}

}  // namespace

void CheckErrorMetrics() {
  CheckBlockErrors();
  CheckFieldDecision();
  CheckBlockEnergy();
}

}  // namespace zorl::checkasm
