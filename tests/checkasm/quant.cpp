// Quantisation of the encoder: the AC quantiser over the whole coefficient
// range of -4095..4095 with the codec's step tables and with arbitrary
// ones, both SSE2 forms of it (the one the dispatch leaves installed and the
// one it replaces), the coefficient-map merge and the visual threshold
// filter. The quantiser forms write 0 at position 0, which the portable
// kernel leaves to its caller.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Lib/common/codec_instance.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/visual_filters.h"
#include "Lib/x86/quant_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

constexpr int kMaxCoefficient = 4095;

// A step table (eighths) with its reciprocals, both 16-byte aligned.
struct StepTable {
  GuardedArea steps = GuardedArea::Contiguous(128, Guard::kAfter);
  GuardedArea recips = GuardedArea::Contiguous(128, Guard::kBefore);
  uint16_t* s() { return reinterpret_cast<uint16_t*>(steps.origin()); }
  uint16_t* r() { return reinterpret_cast<uint16_t*>(recips.origin()); }
  void From(const uint16_t* st, const uint16_t* re) {
    std::memcpy(s(), st, 128);
    std::memcpy(r(), re, 128);
  }
};

// The codec's tables: [index][0] luma intra, [1] chroma intra, [2] inter.
void CodecTable(StepTable& t, int n) {
  const int index = n % 16, kind = (n / 16) % 3;
  if (kind == 0) t.From(LQM[index], LDQM[index]);
  if (kind == 1) t.From(CQM[index], CDQM[index]);
  if (kind == 2) t.From(IQM[index], IDQM[index]);
}

// Steps anywhere in 2..65535 with their reciprocals, or reciprocals that
// belong to no step at all.
void ArbitraryTable(StepTable& t, std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> step(2, 65535), word(0, 65535), small(2, 64);
  for (int i = 0; i < 64; ++i) {
    const int s = n % 3 == 0 ? small(rng) : step(rng);
    t.s()[i] = static_cast<uint16_t>(s);
    t.r()[i] = static_cast<uint16_t>(n % 3 == 2 ? word(rng) : 65536 / s);
  }
}

using QuantFn = int32_t(const int16_t*, int16_t*, const uint16_t*, const uint16_t*);

// Runs both kernels on one block; compares positions 1..63 and the flags,
// and wants 0 at position 0 of the form's output.
bool SameLevels(QuantFn* ref, QuantFn* form, const int16_t* coeffs, StepTable& t, const char* what) {
  GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kBefore);
  std::memset(a.origin(), 0x5A, 128);
  std::memset(b.origin(), 0x5A, 128);
  const int32_t fa = ref(coeffs, a.origin16(), t.s(), t.r());
  const int32_t fb = form(coeffs, b.origin16(), t.s(), t.r());
  if (!checkasm_check_pixel(what, a.origin16() + 1, 63, b.origin16() + 1, 63, 63, 1)) {
    fail("%s: levels differ", what);
    return false;
  }
  if (b.origin16()[0] != 0) {
    fail("%s: position 0 holds %d, not 0", what, b.origin16()[0]);
    return false;
  }
  if (fa != fb) {
    fail("%s: flag %d, form %d", what, fa, fb);
    return false;
  }
  return true;
}

void RunQuantChecks(QuantFn* ref, QuantFn* form) {
  GuardedArea block = GuardedArea::Contiguous(128, Guard::kAfter);
  int16_t* c = block.origin16();
  StepTable t;
  // Every coefficient of the range at every position of every codec table:
  // 63 values per block, shifted by one position per table.
  for (int n = 0; n < 48 && !CurrentFailed(); ++n) {
    CodecTable(t, n);
    for (int v = -kMaxCoefficient; v <= kMaxCoefficient && !CurrentFailed(); v += 63) {
      c[0] = static_cast<int16_t>(v);
      for (int i = 1; i < 64; ++i)
        c[i] = static_cast<int16_t>(std::clamp(v + (i - 1 + n) % 63, -kMaxCoefficient, kMaxCoefficient));
      SameLevels(ref, form, c, t, "codec tables, whole range");
    }
  }
  // Random blocks: the transform's range, small values, the extremes, and
  // all-zero AC with any DC.
  std::uniform_int_distribution<int> any(-kMaxCoefficient, kMaxCoefficient), dct(-2048, 2047), small(-40, 40);
  for (int n = 0; n < 600 && !CurrentFailed(); ++n) {
    if (n % 2) {
      CodecTable(t, static_cast<int>(Rng()() % 48));
    } else {
      ArbitraryTable(t, Rng(), n / 2);
    }
    for (int i = 0; i < 64; ++i) {
      switch (n % 5) {
        case 0: c[i] = static_cast<int16_t>(any(Rng())); break;
        case 1: c[i] = static_cast<int16_t>(dct(Rng())); break;
        case 2: c[i] = static_cast<int16_t>(small(Rng())); break;
        case 3: c[i] = static_cast<int16_t>(Rng()() % 2 ? kMaxCoefficient - int(Rng()() % 2) : -kMaxCoefficient); break;
        default: c[i] = i == 0 ? static_cast<int16_t>(any(Rng())) : 0; break;
      }
    }
    SameLevels(ref, form, c, t, n % 2 ? "codec tables, random block" : "arbitrary tables, random block");
  }
}

void CheckQuantData() {
  declare_func(int32_t, const int16_t*, int16_t*, const uint16_t*, const uint16_t*);
  // The form the dispatch leaves installed, and the one its first SSE2 step
  // installs and its second replaces (a coder initialised meanwhile may run
  // it, so it must give the same levels).
  const bool installed = check_func(CHECKASM_SLOT(QuantData), "QuantData");
  if (installed) {
    RunQuantChecks(func_ref, func_new);
    GuardedArea c = GuardedArea::Contiguous(128, Guard::kAfter), out = GuardedArea::Contiguous(128, Guard::kAfter);
    c.FillShorts(Rng(), -300, 300);
    bench_new(c.origin16(), out.origin16(), IQM[6], IDQM[6]);
  }
  if (check_func_replaced(CHECKASM_SLOT(QuantData), SSE2_QuantData, kCpuSSE2, "QuantData")) {
    RunQuantChecks(func_ref, func_new);
    GuardedArea c = GuardedArea::Contiguous(128, Guard::kAfter), out = GuardedArea::Contiguous(128, Guard::kAfter);
    c.FillShorts(Rng(), -300, 300);
    bench_new(c.origin16(), out.origin16(), IQM[6], IDQM[6]);
  }
  report("quantiser");
}

void CheckApplyZeroMap() {
  declare_func(void, const int16_t*, int16_t*);
  if (check_func(CHECKASM_SLOT(ApplyZeroMap), "ApplyZeroMap")) {
    for (int it = 0; it < 200 && !CurrentFailed(); ++it) {
      GuardedArea levels = GuardedArea::Contiguous(128, kGuards[it & 1]);
      GuardedArea ref = GuardedArea::Contiguous(128, Other(kGuards[it & 1]));
      GuardedArea got = GuardedArea::Contiguous(128, Other(kGuards[it & 1]));
      levels.FillShorts(Rng(), -32768, 32767);
      ref.FillShorts(Rng(), it % 3 ? -32768 : 0, it % 3 ? 32767 : 0);
      got.CopyFrom(ref);
      call_ref(levels.origin16(), ref.origin16());
      call_new(levels.origin16(), got.origin16());
      if (!checkasm_check_pixel("ApplyZeroMap map", ref.origin16(), 8, got.origin16(), 8, 8, 8)) {
        fail("iteration %d", it);
      }
    }
    GuardedArea levels = GuardedArea::Contiguous(128, Guard::kAfter), map = GuardedArea::Contiguous(128, Guard::kAfter);
    bench_new(levels.origin16(), map.origin16());
  }
  report("coefficient_map");
}

void CheckFilterHVS() {
  declare_func(void, const _CodecInstanceStruct*, int16_t*);
  if (check_func(CHECKASM_SLOT(FilterHVS_dct2), "FilterHVS_dct2")) {
    auto inst = std::make_unique<_CodecInstanceStruct>();
    *inst = _CodecInstanceStruct{};
    GuardedArea thresholds = GuardedArea::Contiguous(128, Guard::kAfter);
    inst->VisualThresholds = thresholds.origin16();
    std::uniform_int_distribution<int> quantiser(0, 120), any(-32768, 32767), range(-kMaxCoefficient, kMaxCoefficient);
    for (int it = 0; it < 1200 && !CurrentFailed(); ++it) {
      // The encoder's per-frame thresholds, or any 16-bit values.
      if (it % 4 == 3) {
        thresholds.FillShorts(Rng(), -32768, 32767);
      } else {
        inst->Quantizer = quantiser(Rng());
        FilterHVS_dct2_Preset(inst.get());
      }
      GuardedArea ref = GuardedArea::Contiguous(128, kGuards[it & 1]);
      GuardedArea got = GuardedArea::Contiguous(128, kGuards[it & 1]);
      int16_t* c = ref.origin16();
      for (int i = 0; i < 64; ++i) {
        const int t = inst->VisualThresholds[i];
        switch (it % 3) {
          case 0: c[i] = static_cast<int16_t>(range(Rng())); break;
          case 1: c[i] = static_cast<int16_t>(any(Rng())); break;
          // Next to the threshold: 8 |v| just below, at or above it.
          default: c[i] = static_cast<int16_t>((Rng()() % 2 ? 1 : -1) * std::clamp(t / 8 + int(Rng()() % 3) - 1, 0, 4095));
        }
      }
      got.CopyFrom(ref);
      call_ref(inst.get(), ref.origin16());
      call_new(inst.get(), got.origin16());
      if (!checkasm_check_pixel("FilterHVS_dct2 block", ref.origin16(), 8, got.origin16(), 8, 8, 8)) {
        fail("iteration %d, quantiser %d", it, inst->Quantizer);
      }
    }
    inst->Quantizer = 40;
    FilterHVS_dct2_Preset(inst.get());
    GuardedArea c = GuardedArea::Contiguous(128, Guard::kAfter);
    c.FillShorts(Rng(), -300, 300);
    bench_new(inst.get(), c.origin16());
  }
  report("visual_threshold");
}

}  // namespace

void CheckQuant() {
  CheckQuantData();
  CheckApplyZeroMap();
  CheckFilterHVS();
}

}  // namespace zorl::checkasm
