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
#include <span>

#include "Lib/common/codec_instance.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/visual_filters.h"
#include "Lib/x86/quant_avx2.h"
#include "Lib/x86/quant_mmx.h"
#include "Lib/x86/quant_sse2.h"
#include "Lib/x86/raster_positions_avx2.h"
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
void ArbitraryTable(StepTable& t, std::mt19937& rng, int n, bool consistent = false) {
  std::uniform_int_distribution<int> step(2, 65535), word(0, 65535), small(2, 64);
  for (int i = 0; i < 64; ++i) {
    const int s = n % 3 == 0 ? small(rng) : step(rng);
    t.s()[i] = static_cast<uint16_t>(s);
    t.r()[i] = static_cast<uint16_t>(n % 3 == 2 && !consistent ? word(rng) : 65536 / s);
  }
}

using QuantFn = int32_t(const int16_t*, int16_t*, const uint16_t*, const uint16_t*);

// Runs both kernels on one block; compares positions 1..63 and the flags,
// and wants 0 at position 0 of the form's output (unless zeroDc is false).
bool SameLevels(QuantFn* ref, QuantFn* form, const int16_t* coeffs, StepTable& t, const char* what,
                bool zeroDc = true) {
  GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kBefore);
  std::memset(a.origin(), 0x5A, 128);
  std::memset(b.origin(), 0x5A, 128);
  const int32_t fa = ref(coeffs, a.origin16(), t.s(), t.r());
  const int32_t fb = form(coeffs, b.origin16(), t.s(), t.r());
  if (!checkasm_check_pixel(what, a.origin16() + 1, 63, b.origin16() + 1, 63, 63, 1)) {
    fail("%s: levels differ", what);
    return false;
  }
  if (zeroDc && b.origin16()[0] != 0) {
    fail("%s: position 0 holds %d, not 0", what, b.origin16()[0]);
    return false;
  }
  if (fa != fb) {
    fail("%s: flag %d, form %d", what, fa, fb);
    return false;
  }
  return true;
}

// consistentTables: reciprocals always 65,536 / step (the tables the codec
// builds), for the forms that skip rows by comparing with the steps alone.
void RunQuantChecks(QuantFn* ref, QuantFn* form, bool zeroDc = true, bool consistentTables = false) {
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
      SameLevels(ref, form, c, t, "codec tables, whole range", zeroDc);
    }
  }
  // Random blocks: the transform's range, small values, the extremes, and
  // all-zero AC with any DC.
  std::uniform_int_distribution<int> any(-kMaxCoefficient, kMaxCoefficient), dct(-2048, 2047), small(-40, 40);
  for (int n = 0; n < 600 && !CurrentFailed(); ++n) {
    if (n % 2) {
      CodecTable(t, static_cast<int>(Rng()() % 48));
    } else {
      ArbitraryTable(t, Rng(), n / 2, consistentTables);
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
    SameLevels(ref, form, c, t, n % 2 ? "codec tables, random block" : "arbitrary tables, random block", zeroDc);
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

// The map-writing quantiser on RunQuantChecks' blocks, through adapters
// that give each side a class map of its own, carried from block to block
// (a block without an AC level must leave it alone, the others OR into it)
// and compared after every block. Every 50 blocks both maps start again
// from one pattern of zeros, ones and any words. The portable side runs the
// installed forms, which take 16-byte aligned maps; the form's map lies at
// a word alignment (it asks nothing of alignment).
using IntoMapFn = int32_t(const int16_t*, int16_t*, const uint16_t*, const uint16_t*, int16_t*);

struct IntoMapSides {
  IntoMapFn* ref;
  IntoMapFn* form;
  GuardedArea ref_map = GuardedArea::Contiguous(128, Guard::kAfter);
  GuardedArea form_map = GuardedArea::Contiguous(128, Guard::kBefore, 10);
  int blocks = 0;
};

IntoMapSides* g_into_map = nullptr;

int32_t RefIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  IntoMapSides& m = *g_into_map;
  if (m.blocks++ % 50 == 0) {
    std::uniform_int_distribution<int> kind(0, 3), word(-32768, 32767);
    for (int i = 0; i < 64; ++i) {
      const int k = kind(Rng());
      m.ref_map.origin16()[i] = static_cast<int16_t>(k < 2 ? 0 : k == 2 ? 1 : word(Rng()));
    }
    std::memcpy(m.form_map.origin16(), m.ref_map.origin16(), 128);
  }
  return m.ref(coeffs, levels, steps, recips, m.ref_map.origin16());
}

int32_t FormIntoMap(const int16_t* coeffs, int16_t* levels, const uint16_t* steps, const uint16_t* recips) {
  IntoMapSides& m = *g_into_map;
  const int32_t flag = m.form(coeffs, levels, steps, recips, m.form_map.origin16());
  if (!checkasm_check_pixel("class map", m.ref_map.origin16(), 8, m.form_map.origin16(), 8, 8, 8)) {
    fail("class maps differ after block %d", m.blocks);
  }
  return flag;
}

void CheckQuantDataIntoMap() {
  declare_func(int32_t, const int16_t*, int16_t*, const uint16_t*, const uint16_t*, int16_t*);
  if (check_func_unslotted(C_QuantDataIntoMap, AVX2_QuantDataIntoMap, platform::kCpuAVX2,
                           "AVX2_QuantDataIntoMap")) {
    IntoMapSides sides{func_ref, func_new};
    g_into_map = &sides;
    RunQuantChecks(RefIntoMap, FormIntoMap);
    g_into_map = nullptr;
    GuardedArea c = GuardedArea::Contiguous(128, Guard::kAfter), out = GuardedArea::Contiguous(128, Guard::kAfter);
    GuardedArea map = GuardedArea::Contiguous(128, Guard::kAfter);
    c.FillShorts(Rng(), -300, 300);
    bench_new(c.origin16(), out.origin16(), IQM[6], IDQM[6], map.origin16());
  }
  report("quantiser_into_map");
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

// A block quantised row by row through the single-row routines, position 0
// set to 0 and the flag from the outputs, as the block forms give them.
int32_t Sse2QuantLines(const int16_t* c, int16_t* out, const uint16_t* steps, const uint16_t* recips) {
  __m128i any = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    auto load = [&](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    __m128i row = SSE2_QuantLine(load(c + 8 * r), load(recips + 8 * r), load(steps + 8 * r));
    if (r == 0) row = _mm_and_si128(row, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), row);
    any = _mm_or_si128(any, row);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}
int32_t MmxQuantLines(const int16_t* c, int16_t* out, const uint16_t* steps, const uint16_t* recips) {
  int32_t flag = 0;
  for (int k = 0; k < 16; ++k) {
    __m64 v, r, l;
    std::memcpy(&v, c + 4 * k, 8);
    std::memcpy(&r, recips + 4 * k, 8);
    std::memcpy(&l, steps + 4 * k, 8);
    const __m64 q = MMX_QuantLine(v, r, l);
    std::memcpy(out + 4 * k, &q, 8);
    _mm_empty();
    if (k == 0) out[0] = 0;
    for (int i = 0; i < 4; ++i) flag |= out[4 * k + i] != 0;
  }
  return flag;
}

// The forms no slot receives, against the portable kernels.
void CheckUnslottedQuant() {
  {
    declare_func(int32_t, const int16_t*, int16_t*, const uint16_t*, const uint16_t*);
    struct Member {
      func_type* form;
      const char* name;
      unsigned feature;
      bool zeroDc, consistent;
    };
    const Member members[] = {{SSE_QuantData, "SSE_QuantData", platform::kCpuSSE, true, false},
                              {MMX_QuantData, "MMX_QuantData", 0, false, false},
                              {Sse2QuantLines, "SSE2_QuantLine", kCpuSSE2, true, false},
                              {MmxQuantLines, "MMX_QuantLine", 0, true, true}};
    for (const Member& m : members) {
      if (!CheckUnslotted(AsAnyKernel<func_type>(C_QuantData), Pending<func_type>(m.form, m.name, m.feature), m.name))
        continue;
      func_ref = reinterpret_cast<func_type*>(RefKernel());
      func_new = reinterpret_cast<func_type*>(NewKernel());
      RunQuantChecks(func_ref, func_new, m.zeroDc, m.consistent);
      // L = 16, R = 4096: 3 gives 1, -3 gives 0x8001, 1 gives 0.
      alignas(16) int16_t c[64] = {}, out[64];
      alignas(16) uint16_t steps[64], recips[64];
      std::fill(steps, steps + 64, uint16_t{16});
      std::fill(recips, recips + 64, uint16_t{4096});
      c[1] = 3, c[2] = -3, c[3] = 1;
      call_new(c, out, steps, recips);
      if (out[1] != 1 || out[2] != -32767 || out[3] != 0) fail("3, -3, 1 give %d, %d, %d", out[1], out[2], out[3]);
      GuardedArea cc = GuardedArea::Contiguous(128, Guard::kAfter), o = GuardedArea::Contiguous(128, Guard::kAfter);
      cc.FillShorts(Rng(), -300, 300);
      bench_new(cc.origin16(), o.origin16(), IQM[6], IDQM[6]);
    }
  }
  {
    declare_func(void, const int16_t*, int16_t*);
    if (check_func_unslotted(C_ApplyZeroMap, MMX_ApplyZeroMap, 0, "MMX_ApplyZeroMap")) {
      for (int it = 0; it < 200 && !CurrentFailed(); ++it) {
        GuardedArea levels = GuardedArea::Contiguous(128, kGuards[it & 1], 2 * (it % 8));
        GuardedArea ref = GuardedArea::Contiguous(128, Other(kGuards[it & 1]));
        GuardedArea got = GuardedArea::Contiguous(128, Other(kGuards[it & 1]));
        levels.FillShorts(Rng(), -32768, 32767);
        ref.FillShorts(Rng(), it % 3 ? -32768 : 0, it % 3 ? 32767 : 0);
        got.CopyFrom(ref);
        call_ref(levels.origin16(), ref.origin16());
        call_new(levels.origin16(), got.origin16());
        if (!checkasm_check_pixel("MMX_ApplyZeroMap map", ref.origin16(), 8, got.origin16(), 8, 8, 8)) {
          fail("iteration %d", it);
        }
      }
      GuardedArea levels = GuardedArea::Contiguous(128, Guard::kAfter), map = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(levels.origin16(), map.origin16());
    }
  }
  {
    declare_func(void, const _CodecInstanceStruct*, int16_t*);
    if (check_func_unslotted(C_FilterHVS_dct2, MMX_FilterHVS_dct2, 0, "MMX_FilterHVS_dct2")) {
      auto inst = std::make_unique<_CodecInstanceStruct>();
      *inst = _CodecInstanceStruct{};
      GuardedArea thresholds = GuardedArea::Contiguous(128, Guard::kAfter);
      inst->VisualThresholds = thresholds.origin16();
      std::uniform_int_distribution<int> quantiser(0, 120), range(-kMaxCoefficient, kMaxCoefficient);
      for (int it = 0; it < 1200 && !CurrentFailed(); ++it) {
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
            // The ends of the range the form is exact on.
            case 1: c[i] = static_cast<int16_t>(Rng()() % 2 ? kMaxCoefficient : -kMaxCoefficient); break;
            default: c[i] = static_cast<int16_t>((Rng()() % 2 ? 1 : -1) * std::clamp(t / 8 + int(Rng()() % 3) - 1, 0, 4095));
          }
        }
        got.CopyFrom(ref);
        call_ref(inst.get(), ref.origin16());
        call_new(inst.get(), got.origin16());
        if (!checkasm_check_pixel("MMX_FilterHVS_dct2 block", ref.origin16(), 8, got.origin16(), 8, 8, 8)) {
          fail("iteration %d, quantiser %d", it, inst->Quantizer);
        }
      }
      // A coefficient of 1 stays against a threshold of 8, goes against 9;
      // position 0 never changes.
      for (int16_t& t : std::span(thresholds.origin16(), 64)) t = 8;
      thresholds.origin16()[2] = 9;
      alignas(16) int16_t c[64];
      std::fill(c, c + 64, int16_t{1});
      thresholds.origin16()[0] = 32767;
      call_new(inst.get(), c);
      if (c[0] != 1 || c[1] != 1 || c[2] != 0) fail("1 against 32767, 8, 9 gives %d, %d, %d", c[0], c[1], c[2]);
      GuardedArea c2 = GuardedArea::Contiguous(128, Guard::kAfter);
      c2.FillShorts(Rng(), -300, 300);
      bench_new(inst.get(), c2.origin16());
    }
  }
  report("mmx_quant");
}

// The positions of the levels that have a magnitude, a form against its
// portable twin through same(what, at), which returns the form's answer:
// blocks of one word repeated (among them the bare sign word, which has
// none), each position alone (its answer must be the one bit bit_of(p)), a
// bare sign word among levels, and sign-magnitude blocks from sparse to
// full.
template <typename Same>
void PositionCases(int16_t* block, const Same& same, int (*bit_of)(int)) {
  const int16_t words[] = {0, 1, -1, static_cast<int16_t>(0x8000), static_cast<int16_t>(0x8001), 0x7FFF, 0x100};
  for (const int16_t w : words) {
    std::fill(block, block + 64, w);
    same("every word alike", w);
  }
  for (int p = 0; p < 64; ++p) {
    for (const int16_t w : {int16_t{1}, static_cast<int16_t>(0x8001), static_cast<int16_t>(0x4000)}) {
      std::fill(block, block + 64, int16_t{0});
      block[p] = w;
      if (same("one level", p) != uint64_t{1} << bit_of(p)) fail("one level at %d: not bit %d", p, bit_of(p));
    }
    // A bare sign word among levels reads as no level.
    std::fill(block, block + 64, int16_t{3});
    block[p] = static_cast<int16_t>(0x8000);
    same("sign word among levels", p);
  }
  std::mt19937& rng = Rng();
  for (int n = 0; n < 4000; ++n) {
    const int density = n % 65;
    std::uniform_int_distribution<int> pick(0, 63), magnitude(0, 0x7FFF), small(0, 3);
    for (int i = 0; i < 64; ++i) {
      const bool level = pick(rng) < density;
      const int m = level ? (n % 2 ? magnitude(rng) : small(rng)) : 0;
      block[i] = static_cast<int16_t>(m | (rng() % 2 ? 0x8000 : 0));
    }
    same("random levels", n);
  }
}

using PositionsForm = uint64_t(const int16_t*);

// PositionCases for a form (func_new) against its portable twin (func_ref),
// with the block at each of several alignments against a guard after it.
void CheckPositionForms(PositionsForm* func_ref, PositionsForm* func_new, int (*bit_of)(int)) {
  for (const int align : {0, 2, 16, 30}) {
    GuardedArea area = GuardedArea::Contiguous(128, Guard::kAfter, align);
    int16_t* block = area.origin16();
    const auto same = [&](const char* what, int at) {
      const uint64_t ref = call_ref(block), form = call_new(block);
      if (ref != form) {
        fail("%s (%d, alignment %d): positions %016llx, form %016llx", what, at, align,
             static_cast<unsigned long long>(ref), static_cast<unsigned long long>(form));
      }
      return form;
    };
    PositionCases(block, same, bit_of);
    if (align == 0) bench_new(block);
  }
}

int ScanBitOf(int p) {
  int k = 0;
  while (iZigZag[k] != p) ++k;
  return k;
}

int RasterBitOf(int p) { return p; }

// Scan positions (bit k for scan position k).
void CheckNonZeroScan() {
  declare_func(uint64_t, const int16_t*);
  if (check_func_unslotted(C_NonZeroScanPositions, AVX2_NonZeroScanPositions, platform::kCpuAVX2,
                           "AVX2_NonZeroScanPositions")) {
    CheckPositionForms(func_ref, func_new, ScanBitOf);
  }
  report("nonzero_scan");
}

// Raster positions (bit p for raster position p).
void CheckNonZeroRaster() {
  declare_func(uint64_t, const int16_t*);
  if (check_func_unslotted(C_NonZeroRasterPositions, AVX2_NonZeroRasterPositions, platform::kCpuAVX2,
                           "AVX2_NonZeroRasterPositions")) {
    CheckPositionForms(func_ref, func_new, RasterBitOf);
  }
  report("nonzero_raster");
}

}  // namespace

void CheckQuant() {
  CheckQuantData();
  CheckQuantDataIntoMap();
  CheckNonZeroScan();
  CheckNonZeroRaster();
  CheckApplyZeroMap();
  CheckFilterHVS();
  CheckUnslottedQuant();
}

}  // namespace zorl::checkasm
