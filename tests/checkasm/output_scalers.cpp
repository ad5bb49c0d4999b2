// The receiver's output scalers: row worker and clip forms, FlipBuffer, the
// 720-to-540 vertical step and the 3:2 and 2:1 enlargers, SSE2 against the
// portable twins on random and extreme bytes, every width from 1 to 130.
// Source rows end (or start) at a guard page, so a read past a row faults;
// destinations sit at any alignment among canaries, so a write past the
// footprint is found.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/cpu_features.h"
#include "Receiver/output/scalers/cubic_spline_weights.h"
#include "Receiver/output/scalers/flip_buffer.h"
#include "Receiver/output/scalers/scale_720_to_1080.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/tools.h"
#include "tests/support/guard_buffer.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

// The sweeps run up to and including this width. 130 is eight 16-byte vectors plus 2, so every
// remainder from 1 to 15 comes up both alone and after whole vectors, which exercises a kernel's
// tail as well as its main loop.
constexpr int32_t kMaxWidth = 130;

// A row of n bytes against a guard page (after it, or before it on odd
// rounds), filled by the round's kind.
class GuardedRow {
 public:
  // Round parity picks the guard side, so rows built with round, round + 1, round + 2 and so on
  // alternate sides within one call and also take successive fill kinds. The size is held to at
  // least 1, so an empty row still gets a buffer.
  GuardedRow(int32_t n, int round)
      : buffer_(static_cast<size_t>(std::max(n, 1)), (round & 1) != 0) {
    // This area is only a source for the shared fill patterns. Its bytes are copied into the
    // guard-page buffer, which is what the kernels read.
    GuardedArea fill = GuardedArea::Contiguous(std::max(n, 1), Guard::kAfter);
    fill.FillBytes(Rng(), static_cast<Fill>(round % static_cast<int>(Fill::kCount)));
    std::memcpy(buffer_.data(), fill.origin(), buffer_.size());
  }
  const uint8_t* data() { return buffer_.data(); }

 private:
  zorl::test::GuardBuffer buffer_;
};

// A destination run of n bytes at a random alignment among canaries; the
// twin area holds the same bytes.
struct DestinationPair {
  // The guard side follows bit 1 of the round while the source rows follow bit 0, so four
  // successive rounds pair each source side with each destination side. The alignment is drawn
  // once here and handed on, because two separate draws would put the twins at different
  // alignments.
  DestinationPair(int32_t n, int round)
      : DestinationPair(n, round & 2 ? Guard::kBefore : Guard::kAfter, static_cast<int>(Rng()() & 15)) {}
  DestinationPair(int32_t n, Guard guard, int align)
      : ref(GuardedArea::Contiguous(n, guard, align)), got(GuardedArea::Contiguous(n, guard, align)) {
    // Both areas must start out identical: a pixel that one kernel writes and the other leaves
    // alone then shows up as a difference, unless the written value happens to equal the old byte.
    // The snapshot has to come after the copy and before either kernel runs.
    ref.FillBytes(Rng(), Fill::kRandom);
    got.CopyFrom(ref);
    before = got.Snapshot();
  }
  GuardedArea ref, got;
  // The state of got before the call. Canaries compares against it to count the bytes changed
  // outside the run; ref is not checked that way.
  std::vector<uint8_t> before;
};

// The row kernels take four source rows but only these three weights.
struct Weights {
  int32_t w1, w2, w3;
};
// Weights of a random fraction, or now and then the 16-bit extremes a
// direct caller could pass.
Weights AnyWeights(int round) {
  if (round % 7 == 6) {
    // 0x17fff does not fit in 16 bits: its low half is 0x7fff, or 32767. It shows whether both
    // kernels treat the high bits of a 32-bit argument alike.
    const int32_t e[] = {32767, -32768, 0x17fff, -1};
    return {e[Rng()() & 3], e[Rng()() & 3], e[Rng()() & 3]};
  }
  // The denominator is 1 to 2160 and the numerator stays below it, so the fraction lies in 0 up to
  // but not including 1, and the remainder is never taken by zero. A denominator of 1 always gives
  // the fraction 0.
  const int32_t D = 1 + static_cast<int32_t>(Rng()() % 2160);
  const auto w = output::CubicSplineWeightsFor(static_cast<int32_t>(Rng()() % D), D);
  return {w.w1, w.w2, w.w3};
}

// Three kernels whose signatures differ by the clip rows at the end. Each gets a block of its own,
// because declare_func sets up the call helpers for a single signature.
void CheckRowWorker() {
  {
    declare_func(void, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                 int32_t, int32_t);
    if (check_func_unslotted(C_Vertical_Super_Scale_Line_XX_CubicSpline,
                             SSE2_Vertical_Super_Scale_Line_XX_CubicSpline, kCpuSSE2,
                             "Vertical_Super_Scale_Line_XX_CubicSpline")) {
      // round is always width - 1, so the width alone fixes the guard sides, the fills and the
      // kind of weights. Width 7 is round 6: r0 has its guard after it, r1 before it, the
      // destination guard is before, and the weights are extremes. The loop ends at the first
      // width that fails.
      for (int32_t width = 1, round = 0; width <= kMaxWidth && !CurrentFailed(); ++width, ++round) {
        GuardedRow r0(width, round), r1(width, round + 1), r2(width, round + 2), r3(width, round + 3);
        DestinationPair d(width, round);
        const Weights w = AnyWeights(round);
        call_ref(d.ref.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3);
        call_new(d.got.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3);
        // One row is compared, so the pitches of 0 are never used to step. Only the width bytes of
        // the row are covered here; bytes beyond it are left to the canary count, which runs once
        // the row itself agrees.
        if (!checkasm_check_pixel("row", d.ref.origin(), 0, d.got.origin(), 0, width, 1)) {
          fail("width %d, weights %d %d %d", width, w.w1, w.w2, w.w3);
        } else if (const int n = d.got.Canaries(d.before)) {
          fail("width %d: %d bytes written beyond the row", width, n);
        }
      }
      std::vector<uint8_t> rows(4 * 1920, 90), out(1920);
      // Bytes climb by 13 modulo 256. A row of 1920 bytes advances the pattern by 128, so
      // neighbouring rows differ by 128 at every column instead of repeating.
      for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13);
      bench_new(out.data(), rows.data(), rows.data() + 1920, rows.data() + 3840, rows.data() + 5760, 1920, 1456, 9102,
                -1310);
    }
  }
  {
    declare_func(void, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                 int32_t, int32_t, const uint8_t*);
    if (check_func_unslotted(C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip,
                             SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip, kCpuSSE2,
                             "Vertical_Super_Scale_Line_XX_CubicSpline_Clip")) {
      for (int32_t width = 1, round = 0; width <= kMaxWidth && !CurrentFailed(); ++width, ++round) {
        GuardedRow r0(width, round), r1(width, round + 1), r2(width, round + 2), r3(width, round + 3);
        // The clip row is a fifth source, also against a guard page, so reading it past the width
        // faults just as with the picture rows.
        GuardedRow q(width, round + 4);
        DestinationPair d(width, round);
        const Weights w = AnyWeights(round);
        call_ref(d.ref.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3, q.data());
        call_new(d.got.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3, q.data());
        if (!checkasm_check_pixel("clip row", d.ref.origin(), 0, d.got.origin(), 0, width, 1)) {
          fail("width %d", width);
        } else if (const int n = d.got.Canaries(d.before)) {
          fail("width %d: %d bytes written beyond the row", width, n);
        }
      }
      std::vector<uint8_t> rows(5 * 1920), out(1920, 128);
      for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13);
      // The rows lie 1920 bytes apart in one buffer; offset 7680, the fifth row, serves as the
      // clip row.
      bench_new(out.data(), rows.data(), rows.data() + 1920, rows.data() + 3840, rows.data() + 5760, 1920, 1456, 9102,
                -1310, rows.data() + 7680);
    }
  }
  {
    declare_func(void, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                 int32_t, int32_t, const uint8_t*, const uint8_t*);
    if (check_func_unslotted(C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3,
                             SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3, kCpuSSE2,
                             "Vertical_Super_Scale_Line_XX_CubicSpline_Clip3")) {
      for (int32_t width = 1, round = 0; width <= kMaxWidth && !CurrentFailed(); ++width, ++round) {
        GuardedRow r0(width, round), r1(width, round + 1), r2(width, round + 2), r3(width, round + 3);
        // Consecutive rounds put the guards of the two clip rows on opposite sides.
        GuardedRow qa(width, round + 4), qb(width, round + 5);
        DestinationPair d(width, round);
        const Weights w = AnyWeights(round);
        call_ref(d.ref.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3, qa.data(),
                 qb.data());
        call_new(d.got.origin(), r0.data(), r1.data(), r2.data(), r3.data(), width, w.w1, w.w2, w.w3, qa.data(),
                 qb.data());
        if (!checkasm_check_pixel("clip3 row", d.ref.origin(), 0, d.got.origin(), 0, width, 1)) {
          fail("width %d", width);
        } else if (const int n = d.got.Canaries(d.before)) {
          fail("width %d: %d bytes written beyond the row", width, n);
        }
      }
      std::vector<uint8_t> rows(6 * 1920), out(1920, 128);
      for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13);
      // Offsets 7680 and 9600 are the fifth and sixth rows, the two clip rows.
      bench_new(out.data(), rows.data(), rows.data() + 1920, rows.data() + 3840, rows.data() + 5760, 1920, 1456, 9102,
                -1310, rows.data() + 7680, rows.data() + 9600);
    }
  }
  report("vertical_cubic_spline");
}

// Checks a transpose: a source of height rows by width columns becomes width rows by height
// columns. Pitches and extents therefore swap roles between the two sides, both in the areas and
// in the comparison.
void CheckFlip() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
  if (check_func_unslotted(C_FlipBuffer, SSE2_FlipBuffer, kCpuSSE2, "FlipBuffer")) {
    for (int32_t n = 1, round = 0; n <= kMaxWidth && !CurrentFailed(); ++n, ++round) {
      // Every width with a random height, then every height with a random
      // width; odd pitches longer than the block.
      const int32_t other = 1 + static_cast<int32_t>(Rng()() % 40);
      const int32_t width = round & 1 ? other : n, height = round & 1 ? n : other;
      // Each pitch is 0 to 8 bytes longer than its own side's row: a source row is width bytes
      // long, a destination row height bytes.
      const int32_t srcPitch = width + static_cast<int32_t>(Rng()() % 9), dstPitch = height + static_cast<int32_t>(Rng()() % 9);
      const Guard guard = round & 2 ? Guard::kBefore : Guard::kAfter;
      GuardedArea src(0, height - 1, 0, width - 1, srcPitch, static_cast<int>(Rng()() & 15), guard);
      src.FillBytes(Rng(), static_cast<Fill>(round % static_cast<int>(Fill::kCount)));
      const int align = static_cast<int>(Rng()() & 15);
      // Rows and columns are swapped against src: for width 3 and height 5, the source has 5 rows
      // of 3 bytes and the destination 3 rows of 5.
      GuardedArea ref(0, width - 1, 0, height - 1, dstPitch, align, guard);
      GuardedArea got(0, width - 1, 0, height - 1, dstPitch, align, guard);
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(ref.origin(), src.origin(), width, height, dstPitch, srcPitch);
      call_new(got.origin(), src.origin(), width, height, dstPitch, srcPitch);
      // The last two arguments are row length and row count, so height comes before width for the
      // transposed block.
      if (!checkasm_check_pixel("transpose", ref.origin(), dstPitch, got.origin(), dstPitch, height, width)) {
        fail("%d x %d", width, height);
      } else if (const int k = got.Canaries(before)) {
        fail("%d x %d: %d bytes written outside the block", width, height, k);
      }
    }
    std::vector<uint8_t> plane(1088 * 1920), out(1088 * 1920);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7);
    // Times a strip 64 columns wide and 1088 rows high out of a 1920-byte pitch, which fills 64
    // output rows of 1088 bytes.
    bench_new(out.data(), plane.data(), 64, 1088, 1088, 1920);
  }
  report("flip_buffer");
}

// One call turns six source rows into three output rows. Each output row has its own guarded area,
// so a write that runs off one of them is found and not hidden inside the next.
void Check720Rows() {
  declare_func(void, uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
               const uint8_t*, const uint8_t*, int32_t);
  if (check_func_unslotted(C_Super_Scale_x720_x1080, SSE2_Super_Scale_x720_x1080, kCpuSSE2,
                           "Super_Scale_x720_x1080")) {
    for (int32_t width = 1, round = 0; width <= kMaxWidth && !CurrentFailed(); ++width, ++round) {
      // Held through pointers so that the vector can grow without copying or moving a GuardedRow
      // and its buffer.
      std::vector<std::unique_ptr<GuardedRow>> s;
      for (int k = 0; k < 6; ++k) s.push_back(std::make_unique<GuardedRow>(width, round + k));
      DestinationPair o0(width, round), o1(width, round + 1), o2(width, round + 2);
      call_ref(o0.ref.origin(), o1.ref.origin(), o2.ref.origin(), s[0]->data(), s[1]->data(), s[2]->data(),
               s[3]->data(), s[4]->data(), s[5]->data(), width);
      call_new(o0.got.origin(), o1.got.origin(), o2.got.origin(), s[0]->data(), s[1]->data(), s[2]->data(),
               s[3]->data(), s[4]->data(), s[5]->data(), width);
      DestinationPair* outs[3] = {&o0, &o1, &o2};
      for (int k = 0; k < 3; ++k) {
        if (!checkasm_check_pixel("field row", outs[k]->ref.origin(), 0, outs[k]->got.origin(), 0, width, 1)) {
          fail("width %d, output row %d", width, k);
          // Leaves after the first bad output row, so a width reports one failure; the outer loop
          // then stops through CurrentFailed.
          break;
        }
        if (const int n = outs[k]->got.Canaries(outs[k]->before)) {
          fail("width %d: %d bytes written beyond output row %d", width, n, k);
          break;
        }
      }
    }
    std::vector<uint8_t> rows(6 * 1280), out(3 * 1280);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 11);
    bench_new(out.data(), out.data() + 1280, out.data() + 2560, rows.data(), rows.data() + 1280, rows.data() + 2560,
              rows.data() + 3840, rows.data() + 5120, rows.data() + 6400, 1280);
  }
  report("scale_720_rows");
}

// Both enlargers share one signature, so a table drives a single loop. num / den is the
// enlargement ratio, used to derive the destination width.
void CheckUpLines() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t, int32_t);
  const struct {
    output::ScaleUpLineFn* portable;
    output::ScaleUpLineFn* form;
    const char* name;
    const char* form_name;
    int32_t num, den;
  } members[] = {{C_Super_Scale_Up_Line_32, SSE2_Super_Scale_Up_Line_32, "Super_Scale_Up_Line_32",
                  "SSE2_Super_Scale_Up_Line_32", 3, 2},
                 {C_Super_Scale_Up_Line_21, SSE2_Super_Scale_Up_Line_21, "Super_Scale_Up_Line_21",
                  "SSE2_Super_Scale_Up_Line_21", 2, 1}};
  for (const auto& m : members) {
    // A pair that is not to be run skips only its own turn; the other member is still tried.
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.portable), Pending<func_type>(m.form, m.form_name, kCpuSSE2), m.name)) {
      continue;
    }
    // The kernels come from a table at run time, so the chosen pair is fetched in generic form and
    // cast back to func_type before call_ref and call_new use it.
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    for (int32_t srcW = 1, round = 0; srcW <= kMaxWidth && !CurrentFailed(); ++srcW, ++round) {
      // The ratio's width, and now and then any other destination width.
      const int32_t dstW = round % 5 == 4 ? 1 + static_cast<int32_t>(Rng()() % (3 * srcW + 20))
                                          : srcW * m.num / m.den;
      if (dstW <= 0) continue;
      GuardedRow src(srcW, round);
      DestinationPair d(dstW, round);
      // The destination width is passed before the source width.
      call_ref(d.ref.origin(), src.data(), dstW, srcW);
      call_new(d.got.origin(), src.data(), dstW, srcW);
      if (!checkasm_check_pixel("enlarged row", d.ref.origin(), 0, d.got.origin(), 0, dstW, 1)) {
        fail("%d to %d", srcW, dstW);
      } else if (const int n = d.got.Canaries(d.before)) {
        fail("%d to %d: %d bytes written beyond the row", srcW, dstW, n);
      }
    }
    // Both timings produce a row of 1920: 1280 * 3 / 2 and 960 * 2.
    const int32_t srcW = m.num == 3 ? 1280 : 960;
    std::vector<uint8_t> row(srcW), out(1920);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5);
    bench_new(out.data(), row.data(), 1920, srcW);
  }
  report("scale_up_lines");
}

}  // namespace

// Each group ends with its own report call, so results are listed per group.
void CheckOutputScalers() {
  CheckRowWorker();
  CheckFlip();
  Check720Rows();
  CheckUpLines();
}

}  // namespace zorl::checkasm
