// 16x16 and 16x8 motion kernels of the encoder's search: block fetches,
// half-pel predictions and matching errors. Each form is tried at every
// source alignment and several pitches, with the reference's documented
// footprint (columns -1..15 for the half-x phases, rows -1..h-1 for the
// half-y phases) next to a guard page, and against the portable kernel.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/x86/motion16_avx2.h"
#include "Lib/x86/motion16_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

// Destination and current-block pitches: the forms need them on 16-byte
// steps from an aligned start.
constexpr int kBlockPitches[] = {16, 32, 48, -16};

int BlockPitch(int iteration) { return kBlockPitches[iteration % std::size(kBlockPitches)]; }

struct Phase {
  int hx, hy;
};

// The phase's prediction at (r, c) of a reference read every pitch bytes,
// written out from the sample rule.
int PhasePrediction(const uint8_t* ref, int pitch, Phase ph, int r, int c) {
  auto at = [&](int rr, int cc) { return int{ref[static_cast<std::ptrdiff_t>(rr) * pitch + cc]}; };
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  auto line = [&](int rr) { return ph.hx ? avg(at(rr, c - 1), at(rr, c)) : at(rr, c); };
  return ph.hy ? avg(line(r - 1), line(r)) : line(r);
}

// Draws the current 16x16 block as the rounded average of the held block
// and the phase's prediction from ref (error 0), or as its complement (the
// largest errors).
void DrawHeldAverage(uint8_t* cur, const uint8_t* held, const uint8_t* ref, int pitch, Phase ph, bool complement) {
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int v = (held[16 * r + c] + PhasePrediction(ref, pitch, ph, r, c) + 1) >> 1;
      cur[16 * r + c] = static_cast<uint8_t>(complement ? 255 - v : v);
    }
  }
}

void CheckPredictions() {
  declare_func(int32_t, const uint8_t*, uint8_t*, int32_t, int32_t);
  struct Pred {
    SlotRef<func_type> slot;
    Phase phase;
  };
  const Pred kPreds[] = {
      {CHECKASM_SLOT(GetInter16x16_x_y), {1, 1}},
      {CHECKASM_SLOT(GetInter16x16_y), {0, 1}},
      {CHECKASM_SLOT(GetInter16x16_x), {1, 0}},
      {CHECKASM_SLOT(Copy16x16NA), {0, 0}},
  };
  for (const Pred& p : kPreds) {
    if (!check_func(p.slot, p.slot.name)) continue;
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(-p.phase.hy, 15, -p.phase.hx, 15, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      const int dst_pitch = BlockPitch(it);
      GuardedArea ref(0, 15, 0, 15, dst_pitch, 0, Other(guard));
      GuardedArea got(0, 15, 0, 15, dst_pitch, 0, Other(guard));
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const auto before = got.Snapshot();
      const int32_t r_ref = call_ref(src.origin(), ref.origin(), pitch, dst_pitch);
      const int32_t r_new = call_new(src.origin(), got.origin(), pitch, dst_pitch);
      if (!checkasm_check_pixel(p.slot.name, ref.origin(), dst_pitch, got.origin(), dst_pitch, 16, 16)) {
        fail("source pitch %d alignment %d, destination pitch %d", pitch, align, dst_pitch);
      } else if (const int n = got.Canaries(before)) {
        fail("%d bytes written outside the 16x16 block (destination pitch %d)", n, dst_pitch);
      } else if (r_ref != 0 || r_new != 0) {
        fail("returned %d (portable %d), not 0", r_new, r_ref);
      }
    });
    GuardedArea src(-1, 15, -1, 15, 64, 1, Guard::kAfter);
    GuardedArea dst(0, 15, 0, 15, 16, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), dst.origin(), 64, 16);
  }
  report("prediction");
}

// The SSE2 forms that read an aligned reference pointer with aligned loads:
// for them such a pointer comes with a stride that is a multiple of 16.
bool NeedsStrideOf16WhenAligned(AnyKernel form) {
  for (AnyKernel f : {AsAnyKernel(&SSE2_GetInter16x16_x_E), AsAnyKernel(&SSE2_Copy16x16NA_E),
                      AsAnyKernel(&SSE2_GetInter16x8_y_E), AsAnyKernel(&SSE2_Copy16x8NA_E)}) {
    if (f == form) return true;
  }
  return false;
}

void CheckMatchingErrors() {
  declare_func(int32_t, const uint8_t*, const uint8_t*, int32_t, int32_t);
  struct Match {
    SlotRef<func_type> slot;
    Phase phase;
    int rows;
  };
  const Match kMatches[] = {
      {CHECKASM_SLOT(GetInter16x16_x_y_E), {1, 1}, 16}, {CHECKASM_SLOT(GetInter16x16_y_E), {0, 1}, 16},
      {CHECKASM_SLOT(GetInter16x16_x_E), {1, 0}, 16},   {CHECKASM_SLOT(Copy16x16NA_E), {0, 0}, 16},
      {CHECKASM_SLOT(GetInter16x8_x_y_E), {1, 1}, 8},   {CHECKASM_SLOT(GetInter16x8_y_E), {0, 1}, 8},
      {CHECKASM_SLOT(GetInter16x8_x_E), {1, 0}, 8},     {CHECKASM_SLOT(Copy16x8NA_E), {0, 0}, 8},
  };
  for (const Match& m : kMatches) {
    if (!check_func(m.slot, m.slot.name)) continue;
    const bool aligned_path = NeedsStrideOf16WhenAligned(NewKernel());
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      if (aligned_path && align == 0 && pitch % 16 != 0) return;  // outside the form's demand
      GuardedArea ref(-m.phase.hy, m.rows - 1, -m.phase.hx, 15, pitch, align, guard);
      const int cur_pitch = BlockPitch(it);
      GuardedArea cur(0, m.rows - 1, 0, 15, cur_pitch, 0, Other(guard));
      ref.FillBytes(Rng(), FillOf(it));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      const int32_t want = call_ref(ref.origin(), cur.origin(), pitch, cur_pitch);
      const int32_t got = call_new(ref.origin(), cur.origin(), pitch, cur_pitch);
      if (want != got)
        fail("portable %d, form %d (reference pitch %d alignment %d, current pitch %d)", want, got, pitch, align,
             cur_pitch);
    });
    // The largest error, both ways round: 255 for every sample, no wrap.
    for (Fill refFill : {Fill::kMax, Fill::kZero}) {
      if (CurrentFailed()) break;
      GuardedArea ref(-1, m.rows - 1, -1, 15, 32, 3, Guard::kAfter);
      GuardedArea cur(0, m.rows - 1, 0, 15, 16, 0, Guard::kBefore);
      ref.FillBytes(Rng(), refFill);
      cur.FillBytes(Rng(), refFill == Fill::kMax ? Fill::kZero : Fill::kMax);
      const int32_t got = call_new(ref.origin(), cur.origin(), 32, 16);
      if (got != 255 * 16 * m.rows) fail("all-255 against all-0 gives %d, not %d", got, 255 * 16 * m.rows);
    }
    GuardedArea ref(-1, 15, -1, 15, 64, 1, Guard::kAfter);
    GuardedArea cur(0, 15, 0, 15, 16, 0, Guard::kAfter);
    ref.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    bench_new(ref.origin(), cur.origin(), 64, 16);
  }
  report("matching");
}

// The two-prediction errors of a macroblock (16 rows) and of a field (8
// rows): two reference areas of one pitch, each at its own alignment next to
// its own guard page (one before, one after), against one contiguous block
// that matches A, the complement of A, B, or neither.
void CheckPairMatchingErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t*);
  struct Pair {
    func_type* portable;
    func_type* form;
    const char* name;
    Phase phase;
    int rows;
  };
  const Pair kPairs[] = {
      {C_PairGetInter16x16_x_y_E, AVX2_PairGetInter16x16_x_y_E, "AVX2_PairGetInter16x16_x_y_E", {1, 1}, 16},
      {C_PairGetInter16x16_y_E, AVX2_PairGetInter16x16_y_E, "AVX2_PairGetInter16x16_y_E", {0, 1}, 16},
      {C_PairGetInter16x16_x_E, AVX2_PairGetInter16x16_x_E, "AVX2_PairGetInter16x16_x_E", {1, 0}, 16},
      {C_PairCopy16x16NA_E, AVX2_PairCopy16x16NA_E, "AVX2_PairCopy16x16NA_E", {0, 0}, 16},
      {C_PairGetInter16x8_x_y_E, AVX2_PairGetInter16x8_x_y_E, "AVX2_PairGetInter16x8_x_y_E", {1, 1}, 8},
      {C_PairGetInter16x8_y_E, AVX2_PairGetInter16x8_y_E, "AVX2_PairGetInter16x8_y_E", {0, 1}, 8},
      {C_PairGetInter16x8_x_E, AVX2_PairGetInter16x8_x_E, "AVX2_PairGetInter16x8_x_E", {1, 0}, 8},
      {C_PairCopy16x8NA_E, AVX2_PairCopy16x8NA_E, "AVX2_PairCopy16x8NA_E", {0, 0}, 8},
  };
  for (const Pair& p : kPairs) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(p.portable), Pending<func_type>(p.form, p.name, platform::kCpuAVX2),
                        p.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    const int last = p.rows - 1;
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea a(-p.phase.hy, last, -p.phase.hx, 15, pitch, align, guard);
      GuardedArea b(-p.phase.hy, last, -p.phase.hx, 15, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea cur = GuardedArea::Contiguous(16 * p.rows, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      a.FillBytes(Rng(), FillOf(it));
      b.FillBytes(Rng(), FillOf(it + 2));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      const int kind = it % 4;
      if (kind < 3) {
        GuardedArea& src = kind == 2 ? b : a;
        for (int r = 0; r < p.rows; ++r) {
          for (int c = 0; c < 16; ++c) {
            const uint8_t v = src.origin()[static_cast<std::ptrdiff_t>(r) * pitch + c];
            cur.origin()[16 * r + c] = kind == 1 ? uint8_t(255 - v) : v;
          }
        }
      }
      int32_t want[2] = {-1, -1}, got[2] = {-2, -2};
      call_ref(a.origin(), b.origin(), cur.origin(), pitch, want);
      call_new(a.origin(), b.origin(), cur.origin(), pitch, got);
      if (want[0] != got[0] || want[1] != got[1]) {
        fail("%s: %d and %d instead of %d and %d (pitch %d alignment %d)", p.name, got[0], got[1], want[0], want[1],
             pitch, align);
      }
    });
    // The largest error in one half and none in the other, both ways round:
    // no wrap, and each sum lands in its own place.
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea full(-1, last, -1, 15, 48, 5, Guard::kAfter);
      GuardedArea none(-1, last, -1, 15, 48, 9, Guard::kBefore);
      GuardedArea cur = GuardedArea::Contiguous(16 * p.rows, Guard::kAfter);
      full.FillBytes(Rng(), Fill::kMax);
      none.FillBytes(Rng(), Fill::kZero);
      cur.FillBytes(Rng(), Fill::kZero);
      const uint8_t* first = flip ? none.origin() : full.origin();
      const uint8_t* second = flip ? full.origin() : none.origin();
      int32_t got[2] = {-1, -1};
      call_new(first, second, cur.origin(), 48, got);
      const int32_t want0 = flip ? 0 : 255 * 16 * p.rows, want1 = flip ? 255 * 16 * p.rows : 0;
      if (got[0] != want0 || got[1] != want1) fail("%s: %d and %d, not %d and %d", p.name, got[0], got[1], want0, want1);
    }
    GuardedArea a(-1, last, -1, 15, 64, 1, Guard::kAfter);
    GuardedArea b(-1, last, -1, 15, 64, 2, Guard::kBefore);
    GuardedArea cur = GuardedArea::Contiguous(16 * p.rows, Guard::kAfter);
    a.FillBytes(Rng(), Fill::kRandom);
    b.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    int32_t e[2];
    bench_new(a.origin(), b.origin(), cur.origin(), 64, e);
  }
  report("paired matching");
}

// The four errors of a diamond's round: the left and right areas in one
// phase, the upper and lower ones in another, each at its own alignment
// next to its own guard, against one contiguous block drawn as one area's
// prediction (that error 0) or its complement, or at random.
void CheckCrossMatchingErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
               int32_t*);
  struct Cross {
    func_type* portable;
    func_type* form;
    const char* name;
    Phase across, down;
    int rows;
  };
  const Cross kCrosses[] = {
      {C_Cross16x16_N_N_E, AVX2_Cross16x16_N_N_E, "AVX2_Cross16x16_N_N_E", {0, 0}, {0, 0}, 16},
      {C_Cross16x16_X_Y_E, AVX2_Cross16x16_X_Y_E, "AVX2_Cross16x16_X_Y_E", {1, 0}, {0, 1}, 16},
      {C_Cross16x16_N_XY_E, AVX2_Cross16x16_N_XY_E, "AVX2_Cross16x16_N_XY_E", {0, 0}, {1, 1}, 16},
      {C_Cross16x16_XY_N_E, AVX2_Cross16x16_XY_N_E, "AVX2_Cross16x16_XY_N_E", {1, 1}, {0, 0}, 16},
      {C_Cross16x16_Y_X_E, AVX2_Cross16x16_Y_X_E, "AVX2_Cross16x16_Y_X_E", {0, 1}, {1, 0}, 16},
      {C_Cross16x8_N_N_E, AVX2_Cross16x8_N_N_E, "AVX2_Cross16x8_N_N_E", {0, 0}, {0, 0}, 8},
      {C_Cross16x8_X_Y_E, AVX2_Cross16x8_X_Y_E, "AVX2_Cross16x8_X_Y_E", {1, 0}, {0, 1}, 8},
      {C_Cross16x8_N_XY_E, AVX2_Cross16x8_N_XY_E, "AVX2_Cross16x8_N_XY_E", {0, 0}, {1, 1}, 8},
      {C_Cross16x8_XY_N_E, AVX2_Cross16x8_XY_N_E, "AVX2_Cross16x8_XY_N_E", {1, 1}, {0, 0}, 8},
      {C_Cross16x8_Y_X_E, AVX2_Cross16x8_Y_X_E, "AVX2_Cross16x8_Y_X_E", {0, 1}, {1, 0}, 8},
  };
  for (const Cross& x : kCrosses) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(x.portable), Pending<func_type>(x.form, x.name, platform::kCpuAVX2),
                        x.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    const int last = x.rows - 1;
    const Phase phases[4] = {x.across, x.across, x.down, x.down};
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea l(-x.across.hy, last, -x.across.hx, 15, pitch, align, guard);
      GuardedArea r(-x.across.hy, last, -x.across.hx, 15, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea u(-x.down.hy, last, -x.down.hx, 15, pitch, (align * 3 + 5) & 15, (it & 2) ? guard : Other(guard));
      GuardedArea d(-x.down.hy, last, -x.down.hx, 15, pitch, (align * 5 + 1) & 15, (it & 2) ? Other(guard) : guard);
      GuardedArea cur = GuardedArea::Contiguous(16 * x.rows, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      GuardedArea* const areas[4] = {&l, &r, &u, &d};
      for (int k = 0; k < 4; ++k) areas[k]->FillBytes(Rng(), FillOf(it + 2 * k));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      // Cases 0 to 7: point it % 4's prediction, then its complement.
      const int kind = it % 10;
      if (kind < 8) {
        const int k = kind % 4;
        for (int row = 0; row < x.rows; ++row) {
          for (int c = 0; c < 16; ++c) {
            const int v = PhasePrediction(areas[k]->origin(), pitch, phases[k], row, c);
            cur.origin()[16 * row + c] = static_cast<uint8_t>(kind < 4 ? v : 255 - v);
          }
        }
      }
      int32_t want[4] = {-1, -1, -1, -1}, got[4] = {-2, -2, -2, -2};
      call_ref(l.origin(), r.origin(), u.origin(), d.origin(), cur.origin(), pitch, want);
      call_new(l.origin(), r.origin(), u.origin(), d.origin(), cur.origin(), pitch, got);
      if (!std::equal(want, want + 4, got)) {
        fail("%s: %d %d %d %d instead of %d %d %d %d (pitch %d alignment %d)", x.name, got[0], got[1], got[2],
             got[3], want[0], want[1], want[2], want[3], pitch, align);
      }
    });
    // The largest error at one point and none at the others, for each
    // point: no wrap, and each sum lands in its own place.
    for (int k = 0; k < 4 && !CurrentFailed(); ++k) {
      GuardedArea full(-1, last, -1, 15, 48, 5, Guard::kAfter);
      GuardedArea none(-1, last, -1, 15, 48, 9, Guard::kBefore);
      GuardedArea cur = GuardedArea::Contiguous(16 * x.rows, Guard::kAfter);
      full.FillBytes(Rng(), Fill::kMax);
      none.FillBytes(Rng(), Fill::kZero);
      cur.FillBytes(Rng(), Fill::kZero);
      const uint8_t* at[4] = {none.origin(), none.origin(), none.origin(), none.origin()};
      at[k] = full.origin();
      int32_t got[4] = {-1, -1, -1, -1};
      call_new(at[0], at[1], at[2], at[3], cur.origin(), 48, got);
      for (int j = 0; j < 4; ++j) {
        const int32_t want = j == k ? 255 * 16 * x.rows : 0;
        if (got[j] != want) fail("%s: error %d is %d, not %d (largest at %d)", x.name, j, got[j], want, k);
      }
    }
    GuardedArea a(-1, last, -1, 15, 64, 1, Guard::kAfter);
    GuardedArea b(-1, last, -1, 15, 64, 2, Guard::kBefore);
    GuardedArea cur = GuardedArea::Contiguous(16 * x.rows, Guard::kAfter);
    a.FillBytes(Rng(), Fill::kRandom);
    b.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    int32_t e[4];
    bench_new(a.origin(), b.origin(), b.origin(), a.origin(), cur.origin(), 64, e);
  }
  report("round matching");
}

// The held-prediction errors: a reference area at every pitch and alignment
// next to a guard page, a held block and the current block, each contiguous
// next to its own guard. The current block is drawn unrelated, or as the
// rounded average the form must form (error 0), or as its complement (the
// largest errors), so a wrong phase, a wrong rounding or a row out of place
// changes the sum.
void CheckHeldMatchingErrors() {
  declare_func(int32_t, const uint8_t*, int32_t, const uint8_t*, const uint8_t*);
  struct Held {
    func_type* portable;
    func_type* form;
    const char* name;
    Phase phase;
  };
  const Held kHeld[] = {
      {C_HeldGetInter16x16_x_y_E, AVX2_HeldGetInter16x16_x_y_E, "AVX2_HeldGetInter16x16_x_y_E", {1, 1}},
      {C_HeldGetInter16x16_y_E, AVX2_HeldGetInter16x16_y_E, "AVX2_HeldGetInter16x16_y_E", {0, 1}},
      {C_HeldGetInter16x16_x_E, AVX2_HeldGetInter16x16_x_E, "AVX2_HeldGetInter16x16_x_E", {1, 0}},
      {C_HeldCopy16x16NA_E, AVX2_HeldCopy16x16NA_E, "AVX2_HeldCopy16x16NA_E", {0, 0}},
  };
  for (const Held& h : kHeld) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(h.portable), Pending<func_type>(h.form, h.name, platform::kCpuAVX2),
                        h.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea ref(-h.phase.hy, 15, -h.phase.hx, 15, pitch, align, guard);
      GuardedArea held = GuardedArea::Contiguous(256, Other(guard), (align * 7 + 3) & 15);
      GuardedArea cur = GuardedArea::Contiguous(256, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      ref.FillBytes(Rng(), FillOf(it));
      held.FillBytes(Rng(), FillOf(it + 2));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      const int kind = it % 3;
      if (kind < 2) DrawHeldAverage(cur.origin(), held.origin(), ref.origin(), pitch, h.phase, kind == 1);
      const int32_t want = call_ref(ref.origin(), pitch, held.origin(), cur.origin());
      const int32_t got = call_new(ref.origin(), pitch, held.origin(), cur.origin());
      if (kind == 0 && want != 0) fail("%s: the portable kernel gives %d for the exact average", h.name, want);
      if (want != got) fail("%s: %d instead of %d (pitch %d alignment %d)", h.name, got, want, pitch, align);
    });
    // The largest error (every term 255) does not wrap.
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea ref(-1, 15, -1, 15, 48, 5, Guard::kAfter);
      GuardedArea held = GuardedArea::Contiguous(256, Guard::kBefore);
      GuardedArea cur = GuardedArea::Contiguous(256, Guard::kAfter);
      ref.FillBytes(Rng(), flip ? Fill::kZero : Fill::kMax);
      held.FillBytes(Rng(), flip ? Fill::kZero : Fill::kMax);
      cur.FillBytes(Rng(), flip ? Fill::kMax : Fill::kZero);
      const int32_t got = call_new(ref.origin(), 48, held.origin(), cur.origin());
      if (got != 255 * 256) fail("%s: %d for the largest error, not %d", h.name, got, 255 * 256);
    }
    GuardedArea ref(-1, 15, -1, 15, 64, 1, Guard::kAfter);
    GuardedArea held = GuardedArea::Contiguous(256, Guard::kBefore);
    GuardedArea cur = GuardedArea::Contiguous(256, Guard::kAfter);
    ref.FillBytes(Rng(), Fill::kRandom);
    held.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    bench_new(ref.origin(), 64, held.origin(), cur.origin());
  }
  report("held matching");
}

// The extremes for the held forms' sums: a reference area of the largest
// values and one of zeros (pitch 48, with the half-pel phases' row and
// column before), a held block of the largest values and an empty block.
struct HeldExtremes {
  GuardedArea full{-1, 15, -1, 15, 48, 5, Guard::kAfter};
  GuardedArea none{-1, 15, -1, 15, 48, 9, Guard::kBefore};
  GuardedArea held = GuardedArea::Contiguous(256, Guard::kBefore);
  GuardedArea cur = GuardedArea::Contiguous(256, Guard::kAfter);
  HeldExtremes() {
    full.FillBytes(Rng(), Fill::kMax);
    none.FillBytes(Rng(), Fill::kZero);
    held.FillBytes(Rng(), Fill::kMax);
    cur.FillBytes(Rng(), Fill::kZero);
  }
};

// Random areas for timing a held form: two references (pitch 64), a held
// and a current block.
struct HeldBenchAreas {
  GuardedArea a{-1, 15, -1, 15, 64, 1, Guard::kAfter};
  GuardedArea b{-1, 15, -1, 15, 64, 2, Guard::kBefore};
  GuardedArea held = GuardedArea::Contiguous(256, Guard::kBefore);
  GuardedArea cur = GuardedArea::Contiguous(256, Guard::kAfter);
  HeldBenchAreas() {
    for (GuardedArea* area : {&a, &b, &held, &cur}) area->FillBytes(Rng(), Fill::kRandom);
  }
};

// The held errors of two predictions of one phase: two reference areas,
// each at every pitch and alignment next to its own guard page, a held
// block and the current block. The current block is drawn unrelated, or as
// the rounded average of the held block with A's prediction or with B's
// (that one's error 0), or as the complement of A's average, so a swapped
// lane, a wrong phase or rounding, or a row out of place changes a sum.
void CheckHeldPairMatchingErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t*);
  struct HeldPair {
    func_type* portable;
    func_type* form;
    const char* name;
    Phase phase;
  };
  const HeldPair kHeldPairs[] = {
      {C_HeldPairGetInter16x16_x_y_E, AVX2_HeldPairGetInter16x16_x_y_E, "AVX2_HeldPairGetInter16x16_x_y_E", {1, 1}},
      {C_HeldPairGetInter16x16_y_E, AVX2_HeldPairGetInter16x16_y_E, "AVX2_HeldPairGetInter16x16_y_E", {0, 1}},
      {C_HeldPairGetInter16x16_x_E, AVX2_HeldPairGetInter16x16_x_E, "AVX2_HeldPairGetInter16x16_x_E", {1, 0}},
      {C_HeldPairCopy16x16NA_E, AVX2_HeldPairCopy16x16NA_E, "AVX2_HeldPairCopy16x16NA_E", {0, 0}},
  };
  for (const HeldPair& h : kHeldPairs) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(h.portable), Pending<func_type>(h.form, h.name, platform::kCpuAVX2),
                        h.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea a(-h.phase.hy, 15, -h.phase.hx, 15, pitch, align, guard);
      GuardedArea b(-h.phase.hy, 15, -h.phase.hx, 15, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea held = GuardedArea::Contiguous(256, Other(guard), (align * 3 + 1) & 15);
      GuardedArea cur = GuardedArea::Contiguous(256, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      a.FillBytes(Rng(), FillOf(it));
      b.FillBytes(Rng(), FillOf(it + 1));
      held.FillBytes(Rng(), FillOf(it + 2));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      const int kind = it % 4;
      if (kind < 3) {
        GuardedArea& src = kind == 2 ? b : a;
        DrawHeldAverage(cur.origin(), held.origin(), src.origin(), pitch, h.phase, kind == 1);
      }
      int32_t want[2] = {-1, -1}, got[2] = {-2, -2};
      call_ref(a.origin(), b.origin(), pitch, held.origin(), cur.origin(), want);
      call_new(a.origin(), b.origin(), pitch, held.origin(), cur.origin(), got);
      if ((kind == 0 && want[0] != 0) || (kind == 2 && want[1] != 0)) {
        fail("%s: the portable kernel gives %d and %d for an exact average", h.name, want[0], want[1]);
      }
      if (want[0] != got[0] || want[1] != got[1]) {
        fail("%s: %d and %d instead of %d and %d (pitch %d alignment %d)", h.name, got[0], got[1], want[0], want[1],
             pitch, align);
      }
    });
    // Held and one prediction at the largest value and the other at zero,
    // against an empty block, both ways round: the largest sum does not
    // wrap, and each lands in its own place.
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      HeldExtremes x;
      const uint8_t* first = flip ? x.none.origin() : x.full.origin();
      const uint8_t* second = flip ? x.full.origin() : x.none.origin();
      int32_t got[2] = {-1, -1};
      call_new(first, second, 48, x.held.origin(), x.cur.origin(), got);
      const int32_t want0 = flip ? 128 * 256 : 255 * 256, want1 = flip ? 255 * 256 : 128 * 256;
      if (got[0] != want0 || got[1] != want1) fail("%s: %d and %d, not %d and %d", h.name, got[0], got[1], want0, want1);
    }
    HeldBenchAreas t;
    int32_t e[2];
    bench_new(t.a.origin(), t.b.origin(), 64, t.held.origin(), t.cur.origin(), e);
  }
  report("held pair matching");
}

// The four held errors of a round of step one: the left and right areas in
// one phase, the upper and lower ones in another, each at its own alignment
// next to its own guard, with a held block and a current block drawn as the
// held average of one point's prediction (that error 0) or its complement,
// or at random.
void CheckHeldCrossMatchingErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, const uint8_t*,
               const uint8_t*, int32_t*);
  struct HeldCross {
    func_type* portable;
    func_type* form;
    const char* name;
    Phase across, down;
  };
  const HeldCross kHeldCrosses[] = {
      {C_HeldCross16x16_X_Y_E, AVX2_HeldCross16x16_X_Y_E, "AVX2_HeldCross16x16_X_Y_E", {1, 0}, {0, 1}},
      {C_HeldCross16x16_N_XY_E, AVX2_HeldCross16x16_N_XY_E, "AVX2_HeldCross16x16_N_XY_E", {0, 0}, {1, 1}},
      {C_HeldCross16x16_XY_N_E, AVX2_HeldCross16x16_XY_N_E, "AVX2_HeldCross16x16_XY_N_E", {1, 1}, {0, 0}},
      {C_HeldCross16x16_Y_X_E, AVX2_HeldCross16x16_Y_X_E, "AVX2_HeldCross16x16_Y_X_E", {0, 1}, {1, 0}},
  };
  for (const HeldCross& h : kHeldCrosses) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(h.portable), Pending<func_type>(h.form, h.name, platform::kCpuAVX2),
                        h.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    const Phase phases[4] = {h.across, h.across, h.down, h.down};
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea l(-h.across.hy, 15, -h.across.hx, 15, pitch, align, guard);
      GuardedArea r(-h.across.hy, 15, -h.across.hx, 15, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea u(-h.down.hy, 15, -h.down.hx, 15, pitch, (align * 3 + 5) & 15, (it & 2) ? guard : Other(guard));
      GuardedArea d(-h.down.hy, 15, -h.down.hx, 15, pitch, (align * 5 + 1) & 15, (it & 2) ? Other(guard) : guard);
      GuardedArea held = GuardedArea::Contiguous(256, Other(guard), (align * 3 + 1) & 15);
      GuardedArea cur = GuardedArea::Contiguous(256, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      GuardedArea* const areas[4] = {&l, &r, &u, &d};
      for (int k = 0; k < 4; ++k) areas[k]->FillBytes(Rng(), FillOf(it + 2 * k));
      held.FillBytes(Rng(), FillOf(it + 1));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      // Cases 0 to 7: point it % 4's held average, then its complement.
      const int kind = it % 10;
      if (kind < 8) {
        DrawHeldAverage(cur.origin(), held.origin(), areas[kind % 4]->origin(), pitch, phases[kind % 4], kind >= 4);
      }
      int32_t want[4] = {-1, -1, -1, -1}, got[4] = {-2, -2, -2, -2};
      call_ref(l.origin(), r.origin(), u.origin(), d.origin(), pitch, held.origin(), cur.origin(), want);
      call_new(l.origin(), r.origin(), u.origin(), d.origin(), pitch, held.origin(), cur.origin(), got);
      if (kind < 4 && want[kind] != 0) fail("%s: the portable kernel gives %d for an exact average", h.name, want[kind]);
      if (!std::equal(want, want + 4, got)) {
        fail("%s: %d %d %d %d instead of %d %d %d %d (pitch %d alignment %d)", h.name, got[0], got[1], got[2],
             got[3], want[0], want[1], want[2], want[3], pitch, align);
      }
    });
    // Held and one point at the largest value, the others at zero, against
    // an empty block, for each point: the largest sum does not wrap, and
    // each lands in its own place.
    for (int k = 0; k < 4 && !CurrentFailed(); ++k) {
      HeldExtremes x;
      const uint8_t* at[4] = {x.none.origin(), x.none.origin(), x.none.origin(), x.none.origin()};
      at[k] = x.full.origin();
      int32_t got[4] = {-1, -1, -1, -1};
      call_new(at[0], at[1], at[2], at[3], 48, x.held.origin(), x.cur.origin(), got);
      for (int j = 0; j < 4; ++j) {
        const int32_t want = j == k ? 255 * 256 : 128 * 256;
        if (got[j] != want) fail("%s: error %d is %d, not %d (largest at %d)", h.name, j, got[j], want, k);
      }
    }
    HeldBenchAreas t;
    int32_t e[4];
    bench_new(t.a.origin(), t.b.origin(), t.b.origin(), t.a.origin(), 64, t.held.origin(), t.cur.origin(), e);
  }
  report("held round matching");
}

void CheckFetches() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  struct Fetch {
    SlotRef<func_type> slot;
    int rows;
  };
  const Fetch kFetches[] = {{CHECKASM_SLOT(Get16x16Block), 16}, {CHECKASM_SLOT(Get16x8Block), 8}};
  for (const Fetch& f : kFetches) {
    if (!check_func(f.slot, f.slot.name)) continue;
    // Plane rows at any alignment and pitch: the forms load them unaligned.
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea plane(0, f.rows - 1, 0, 15, pitch, align, guard);
      plane.FillBytes(Rng(), FillOf(it));
      GuardedArea ref = GuardedArea::Contiguous(16 * f.rows, Other(guard));
      GuardedArea got = GuardedArea::Contiguous(16 * f.rows, Other(guard));
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      call_ref(plane.origin(), ref.origin(), pitch);
      call_new(plane.origin(), got.origin(), pitch);
      if (!checkasm_check_pixel(f.slot.name, ref.origin(), 16, got.origin(), 16, 16, f.rows))
        fail("pitch %d alignment %d", pitch, align);
    });
    GuardedArea plane(0, 15, 0, 15, 64, 0, Guard::kAfter);
    GuardedArea dst = GuardedArea::Contiguous(256, Guard::kAfter);
    plane.FillBytes(Rng(), Fill::kRandom);
    bench_new(plane.origin(), dst.origin(), 64);
  }
  report("fetch");
}

}  // namespace

void CheckMotion16() {
  CheckFetches();
  CheckPredictions();
  CheckMatchingErrors();
  CheckPairMatchingErrors();
  CheckCrossMatchingErrors();
  CheckHeldMatchingErrors();
  CheckHeldPairMatchingErrors();
  CheckHeldCrossMatchingErrors();
}

}  // namespace zorl::checkasm
