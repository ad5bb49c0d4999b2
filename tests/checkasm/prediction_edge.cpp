// The prediction-seam smoothers: the forms the slots receive against the
// slots' portable kernels, the 8-line forms that nothing installs against two
// calls of the 4-line kernel and the 16-column form against its own
// twice-rounded rule, at every pitch, alignment and guard side.
#include <vector>

#include <emmintrin.h>

#include "Lib/common/prediction_edge.h"
#include "Lib/x86/prediction_edge_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

void TwiceVertC(uint8_t* seam, int32_t pitch) {
  C_mFilterVertC(seam, pitch);
  C_mFilterVertC(seam + 4 * static_cast<ptrdiff_t>(pitch), pitch);
}
void TwiceHorC(uint8_t* seam, int32_t pitch) {
  C_mFilterHorC(seam, pitch);
  C_mFilterHorC(seam + 4, pitch);
}
// Rows -3..2 of 16 columns: avg(avg(new above, row), avg(row, below)).
void ModelHorC16(uint8_t* seam, int32_t pitch) {
  for (int c = 0; c < 16; ++c) {
    for (int k = -3; k <= 2; ++k) {
      uint8_t* p = seam + static_cast<ptrdiff_t>(k) * pitch + c;
      const int above = p[-pitch], self = p[0], below = p[pitch];
      p[0] = static_cast<uint8_t>((((above + self + 1) >> 1) + ((self + below + 1) >> 1) + 1) >> 1);
    }
  }
}

void CheckSeams() {
  declare_func(void, uint8_t*, int32_t);
  struct Seam {
    int slot;          // the slot the form is installed in, or -1
    func_type* model;  // for a form outside the slots
    func_type* form;
    const char* name;
    int l0, l1, c0, c1;  // the area read and written around the seam
  };
  const Seam seams[] = {{kSlot_mFilterVertL, nullptr, nullptr, "mFilterVertL", 0, 7, -5, 4},
                        {kSlot_mFilterVertC, nullptr, nullptr, "mFilterVertC", 0, 3, -4, 3},
                        {-1, TwiceVertC, SSE2_mFilterVertC_8, "mFilterVertC_8", 0, 7, -4, 3},
                        {kSlot_mFilterHorC, nullptr, nullptr, "mFilterHorC", -4, 3, 0, 3},
                        {-1, TwiceHorC, SSE2_mFilterHorC_8, "mFilterHorC_8", -4, 3, 0, 7},
                        {-1, ModelHorC16, SSE2_mFilterHorC_16, "mFilterHorC_16", -4, 3, 0, 15}};
  for (const Seam& s : seams) {
    if (s.slot >= 0) {
      const SlotRef<func_type> slot{s.slot, s.name};
      if (!check_func(slot, s.name)) continue;
    } else {
      if (!CheckUnslotted(AsAnyKernel<func_type>(s.model), Pending<func_type>(s.form, s.name, kCpuSSE2), s.name)) {
        continue;
      }
      func_ref = reinterpret_cast<func_type*>(RefKernel());
      func_new = reinterpret_cast<func_type*>(NewKernel());
    }
    ForEachPlacement(s.c1 - s.c0 + 1, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea ref(s.l0, s.l1, s.c0, s.c1, pitch, align, guard);
      GuardedArea got(s.l0, s.l1, s.c0, s.c1, pitch, align, guard);
      ref.FillBytes(Rng(), FillOf(it));
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(ref.origin(), pitch);
      call_new(got.origin(), pitch);
      const int w = s.c1 - s.c0 + 1, h = s.l1 - s.l0 + 1;
      if (!checkasm_check_pixel(s.name, &ref.at(s.l0, s.c0), pitch, &got.at(s.l0, s.c0), pitch, w, h)) {
        fail("pitch %d alignment %d", pitch, align);
      } else if (const int n = got.Canaries(before)) {
        fail("pitch %d alignment %d: %d bytes written outside the seam area", pitch, align, n);
      }
    });
    // The twice-rounded rule is one higher than the single rounding where
    // both halves round up: rows 0, 0, 1 give 1 where (0 + 0 + 1 + 1) >> 2
    // is 0.
    if (s.form == SSE2_mFilterHorC_16 && !CurrentFailed()) {
      uint8_t area[8 * 16] = {}, single[8 * 16] = {};
      for (int c = 0; c < 16; ++c) area[2 * 16 + c] = single[2 * 16 + c] = 1;  // row -2
      call_new(area + 4 * 16, 16);
      C_mFilterHorC(single + 4 * 16, 16);
      if (area[16] != 1 || single[16] != 0) fail("rows 0, 0, 1: twice rounded %d, single rounding %d", area[16], single[16]);
    }
    // Timed on eight seams in turn, as a picture's seams come: on one seam
    // alone each call would wait for the bytes the call before it stored,
    // and the time would be the length of that chain, not the work.
    // (Pitch 72: seams 16 rows apart do not fall on the same place of a
    // 4 KiB page.)
    GuardedArea a(s.l0, s.l1 + 7 * 16, s.c0, s.c1, 72, 0, Guard::kAfter);
    a.FillBytes(Rng(), Fill::kRandom);
    int next = 0;
    auto seam = [&] { return a.origin() + 16 * 72 * (next++ & 7); };
    bench_new(seam(), 72);
  }
  report("seams");
}

// The U and V seams of one block in one call, against the portable pair
// (the slots' portable kernel on each plane): the two planes in separate
// buffers with their own alignment and guard side, so a form that reads or
// writes one plane's bytes through the other's pointer fails.
void CheckSeamPairs() {
  declare_func(void, uint8_t*, uint8_t*, int32_t);
  struct Pair {
    func_type* portable;
    func_type* form;
    const char* name;
    int l0, l1, c0, c1;
  };
  const Pair pairs[] = {{C_mFilterVertC_UV, SSE2_mFilterVertC_UV, "mFilterVertC_UV", 0, 3, -4, 3},
                        {C_mFilterHorC_UV, SSE2_mFilterHorC_UV, "mFilterHorC_UV", -4, 3, 0, 3}};
  for (const Pair& s : pairs) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(s.portable), Pending<func_type>(s.form, s.name, kCpuSSE2), s.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    const int w = s.c1 - s.c0 + 1, h = s.l1 - s.l0 + 1;
    ForEachPlacement(w, [&](int pitch, int align, Guard guard, int it) {
      const int alignV = (align * 5 + it) & 15;
      GuardedArea refU(s.l0, s.l1, s.c0, s.c1, pitch, align, guard);
      GuardedArea gotU(s.l0, s.l1, s.c0, s.c1, pitch, align, guard);
      GuardedArea refV(s.l0, s.l1, s.c0, s.c1, pitch, alignV, Other(guard));
      GuardedArea gotV(s.l0, s.l1, s.c0, s.c1, pitch, alignV, Other(guard));
      refU.FillBytes(Rng(), FillOf(it));
      refV.FillBytes(Rng(), Fill::kRandom);
      gotU.CopyFrom(refU);
      gotV.CopyFrom(refV);
      const std::vector<uint8_t> beforeU = gotU.Snapshot(), beforeV = gotV.Snapshot();
      call_ref(refU.origin(), refV.origin(), pitch);
      call_new(gotU.origin(), gotV.origin(), pitch);
      if (!checkasm_check_pixel(s.name, &refU.at(s.l0, s.c0), pitch, &gotU.at(s.l0, s.c0), pitch, w, h)) {
        fail("U plane, pitch %d alignment %d", pitch, align);
      } else if (!checkasm_check_pixel(s.name, &refV.at(s.l0, s.c0), pitch, &gotV.at(s.l0, s.c0), pitch, w, h)) {
        fail("V plane, pitch %d alignment %d", pitch, alignV);
      } else if (const int n = gotU.Canaries(beforeU) + gotV.Canaries(beforeV)) {
        fail("pitch %d: %d bytes written outside the seam areas", pitch, n);
      }
    });
    GuardedArea u(s.l0, s.l1, s.c0, s.c1, 64, 0, Guard::kAfter);
    GuardedArea v(s.l0, s.l1, s.c0, s.c1, 64, 0, Guard::kAfter);
    u.FillBytes(Rng(), Fill::kRandom);
    v.FillBytes(Rng(), Fill::kRandom);
    bench_new(u.origin(), v.origin(), 64);
  }
  report("seam_pairs");
}

}  // namespace

void CheckPredictionEdge() {
  CheckSeams();
  CheckSeamPairs();
}

}  // namespace zorl::checkasm
