// Row kernels of the output's ratio scale-up: the 4:3 and 8:5 enlargers and
// the field merge's medians, SSE2 form against the portable one. Widths 1 to
// 130 (every remainder of a step) at every alignment, sources ending or
// starting on a guard page, widths in the ratio and off it; the
// destination's neighbours are canaries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/cpu_features.h"
#include "Receiver/output/scale_up/scale_up_kernels_sse2.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/support/guard_buffer.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

// n bytes against a guard page, filled the harness's ways.
struct GuardedRow {
  // The low bit of round picks the side of the guard page: even rounds put it after the row, odd
  // ones before. The size is clamped to 1 so that a width of 0 would still give a buffer.
  GuardedRow(int32_t n, int round)
      : guard(round & 1 ? Guard::kBefore : Guard::kAfter),
        buffer(static_cast<size_t>(std::max(n, 1)), guard == Guard::kBefore) {
    // The harness's fills work on a GuardedArea, so the pattern is drawn there and then copied
    // into the buffer. The pattern cycles with round, modulo Fill::kCount.
    GuardedArea fill = GuardedArea::Contiguous(std::max(n, 1), guard);
    fill.FillBytes(Rng(), static_cast<Fill>(round % static_cast<int>(Fill::kCount)));
    std::memcpy(buffer.data(), fill.origin(), buffer.size());
  }
  // Must stay declared before buffer: members are initialised in declaration order, and buffer's
  // initialiser reads guard.
  Guard guard;
  zorl::test::GuardBuffer buffer;
};

// Both enlargers share one signature, so one loop serves them, and the outputs and inputs of each
// entry set which source widths are tried.
void CheckEnlargers() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t, int32_t);
  struct Member {
    output::RowEnlarger* portable;
    output::RowEnlarger* form;
    const char* name;
    int outputs, inputs;
  };
  const Member members[] = {
      {output::C_Super_Scale_Up_Line_43, output::SSE2_Super_Scale_Up_Line_43, "Super_Scale_Up_Line_43", 4, 3},
      {output::C_Super_Scale_Up_Line_85, output::SSE2_Super_Scale_Up_Line_85, "Super_Scale_Up_Line_85", 8, 5}};
  for (const Member& m : members) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.portable), Pending<func_type>(m.form, m.name, kCpuSSE2), m.name)) {
      continue;
    }
    // The harness hands its kernels back untyped, so they are cast to the declared signature
    // before the first call.
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    int round = 0;
    for (int32_t dstW = 1; dstW <= 130 && !CurrentFailed(); ++dstW) {
      // In the 4:3 case dstW 130 gives 130 * 3 / 4 = 97, so sources of 97, 98, 94 and 1 pixels are
      // tried. At dstW 1 the division gives 0, which the clamp raises to 1.
      const int32_t ratio = std::max(1, dstW * m.inputs / m.outputs);
      for (int32_t srcW : {ratio, ratio + 1, std::max(1, ratio - 3), 1}) {
        GuardedRow src(srcW, round++);
        const int align = static_cast<int>(Rng()() & 15);
        GuardedArea ref = GuardedArea::Contiguous(dstW, src.guard, align);
        GuardedArea got = GuardedArea::Contiguous(dstW, src.guard, align);
        ref.FillBytes(Rng(), Fill::kRandom);
        // Both destinations start with equal bytes at the same alignment, so a later difference
        // comes from the kernels. The snapshot has to be taken before the call, as Canaries
        // compares against it.
        got.CopyFrom(ref);
        const std::vector<uint8_t> before = got.Snapshot();
        call_ref(ref.origin(), src.buffer.data(), dstW, srcW);
        call_new(got.origin(), src.buffer.data(), dstW, srcW);
        if (!checkasm_check_pixel("enlarged row", ref.origin(), 0, got.origin(), 0, dstW, 1)) {
          fail("%d to %d pixels", srcW, dstW);
          // Leaves only the loop over source widths; the outer loop tests CurrentFailed() before
          // it takes another dstW.
          break;
        }
        if (const int n = got.Canaries(before)) {
          fail("%d to %d pixels: %d bytes written beyond the row", srcW, dstW, n);
          break;
        }
      }
    }
    std::vector<uint8_t> line(1920), out(1920);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 29);
    // Reads 1440 source pixels for 4:3 and 1200 for 8:5, both within the 1920 of line.
    bench_new(out.data(), line.data(), 1920, 1920 * m.inputs / m.outputs);
  }
}

void CheckMergeMedians() {
  declare_func(void, uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t);
  if (!CheckUnslotted(AsAnyKernel<func_type>(output::C_MergeMedianRow),
                      Pending<func_type>(output::SSE2_MergeMedianRow, "MergeMedianRow", kCpuSSE2),
                      "MergeMedianRow")) {
    return;
  }
  func_ref = reinterpret_cast<func_type*>(RefKernel());
  func_new = reinterpret_cast<func_type*>(NewKernel());
  int round = 0;
  for (int32_t n = 1; n <= 130 && !CurrentFailed(); ++n) {
    // Two rounds are used per width, so the two sources get neighbouring fill patterns and lie on
    // opposite sides of their guard pages.
    GuardedRow estimate(n, round++), partner(n, round++);
    const Guard guard = estimate.guard;
    const int align = static_cast<int>(Rng()() & 15);
    GuardedArea refT = GuardedArea::Contiguous(n, guard, align), gotT = GuardedArea::Contiguous(n, guard, align);
    // The history row's offset always differs from the target's, since the two add up to 15: 4
    // goes with 11.
    GuardedArea refH = GuardedArea::Contiguous(n, guard, 15 - align);
    GuardedArea gotH = GuardedArea::Contiguous(n, guard, 15 - align);
    refT.FillBytes(Rng(), Fill::kRandom);
    gotT.CopyFrom(refT);
    refH.FillBytes(Rng(), static_cast<Fill>(round % static_cast<int>(Fill::kCount)));
    // The history is handed to the kernel and compared afterwards too, so each kernel needs its
    // own copy with the same starting bytes.
    gotH.CopyFrom(refH);
    const std::vector<uint8_t> beforeT = gotT.Snapshot(), beforeH = gotH.Snapshot();
    call_ref(refT.origin(), estimate.buffer.data(), partner.buffer.data(), refH.origin(), n);
    call_new(gotT.origin(), estimate.buffer.data(), partner.buffer.data(), gotH.origin(), n);
    if (!checkasm_check_pixel("merged row", refT.origin(), 0, gotT.origin(), 0, n, 1) ||
        !checkasm_check_pixel("history row", refH.origin(), 0, gotH.origin(), 0, n, 1)) {
      fail("row of %d bytes", n);
    } else if (gotT.Canaries(beforeT) || gotH.Canaries(beforeH)) {
      fail("row of %d bytes: written beyond the row", n);
    }
  }
  std::vector<uint8_t> e(1920, 3), q(1920, 200), h(1920, 90), t(1920);
  bench_new(t.data(), e.data(), q.data(), h.data(), 1920);
}

}  // namespace

void CheckScaleUpKernels() {
  CheckEnlargers();
  CheckMergeMedians();
  report("scale_up_kernels");
}

}  // namespace zorl::checkasm
