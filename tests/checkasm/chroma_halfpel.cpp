// The chroma half-pel fetches: the 4x4 forms the slots receive against the
// slots' portable kernels, the 8x8 forms of a macroblock's chroma against
// theirs (four 4x4 portable fetches), at every pitch, alignment and guard
// side, plus the rounding away from 128 as literal rows and over every pair
// of neighbouring samples.
#include <cstring>
#include <vector>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/chroma_pair_kernels.h"
#include "Lib/x86/chroma_halfpel_sse2.h"
#include "Lib/x86/chroma_pair_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

void CheckChromaFetches() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t, int32_t);
  struct Fetch {
    int slot;             // the slot the form is installed in, or -1
    func_type* portable;  // for a form outside the slots
    func_type* form;
    const char* name;
    int top, left;  // the rows and columns above and left of the block read
    int size;       // the block's width and height
  };
  const Fetch fetches[] = {
      {kSlot_GetInter4x4_x, nullptr, nullptr, "GetInter4x4_x", 0, -1, 4},
      {kSlot_GetInter4x4_y, nullptr, nullptr, "GetInter4x4_y", -1, 0, 4},
      {kSlot_GetInter4x4_x_y, nullptr, nullptr, "GetInter4x4_x_y", -1, -1, 4},
      {-1, C_GetInterChroma8x8_x, SSE2_GetInterChroma8x8_x, "GetInterChroma8x8_x", 0, -1, 8},
      {-1, C_GetInterChroma8x8_y, SSE2_GetInterChroma8x8_y, "GetInterChroma8x8_y", -1, 0, 8},
      {-1, C_GetInterChroma8x8_x_y, SSE2_GetInterChroma8x8_x_y, "GetInterChroma8x8_x_y", -1, -1, 8}};
  for (const Fetch& f : fetches) {
    if (f.slot >= 0) {
      const SlotRef<func_type> slot{f.slot, f.name};
      if (!check_func(slot, f.name)) continue;
    } else {
      if (!CheckUnslotted(AsAnyKernel<func_type>(f.portable), Pending<func_type>(f.form, f.name, kCpuSSE2),
                          f.name)) {
        continue;
      }
      func_ref = reinterpret_cast<func_type*>(RefKernel());
      func_new = reinterpret_cast<func_type*>(NewKernel());
    }
    const int n = f.size;
    ForEachPlacement(n, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(f.top, n - 1, f.left, n - 1, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      const int dstPitch = PartnerPitch(it, n);
      GuardedArea ref(0, n - 1, 0, n - 1, dstPitch, (align * 5 + it) & 15, Other(guard));
      GuardedArea got(0, n - 1, 0, n - 1, dstPitch, (align * 5 + it) & 15, Other(guard));
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(src.origin(), ref.origin(), pitch, dstPitch);
      call_new(src.origin(), got.origin(), pitch, dstPitch);
      if (!checkasm_check_pixel(f.name, ref.origin(), dstPitch, got.origin(), dstPitch, n, n)) {
        fail("source pitch %d alignment %d, destination pitch %d", pitch, align, dstPitch);
      } else if (const int k = got.Canaries(before)) {
        fail("source pitch %d: %d bytes written outside the block", pitch, k);
      }
    });
    // Every pair of neighbours, both ways round, against the portable form:
    // a form that rounds in byte lanes turns its rounding at the sums 255 and
    // 256, which random rows reach only by chance. Row r alternates a and
    // b + r, so its columns pair (a, b + r) and (b + r, a).
    if ((f.slot == kSlot_GetInter4x4_x || f.form == SSE2_GetInterChroma8x8_x) && !CurrentFailed()) {
      uint8_t plane[8 * 16], want[8 * 8], got[8 * 8];
      for (int a = 0; a < 256 && !CurrentFailed(); ++a) {
        for (int b = 0; b < 256; b += n) {
          for (int y = 0; y < n; ++y) {
            for (int x = 0; x < 16; ++x) plane[16 * y + x] = static_cast<uint8_t>(x % 2 ? b + y : a);
          }
          call_ref(plane + 1, want, 16, 8);
          call_new(plane + 1, got, 16, 8);
          if (!checkasm_check_pixel(f.name, want, 8, got, 8, n, n)) {
            fail("samples %d beside %d to %d", a, b, b + n - 1);
            break;
          }
        }
      }
    }
    // Halves round away from 128: 254, 255 give 255; 100, 101 give 100;
    // 0, 255 give 127.
    if ((f.slot == kSlot_GetInter4x4_x || f.form == SSE2_GetInterChroma8x8_x) && !CurrentFailed()) {
      struct Row {
        uint8_t left, self, want;
      };
      constexpr Row kRows[] = {{254, 255, 255}, {100, 101, 100}, {0, 255, 127}, {255, 0, 127}, {128, 129, 129}};
      for (const Row& r : kRows) {
        uint8_t plane[8 * 16], out[8 * 8];
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 16; ++x) plane[16 * y + x] = x % 2 ? r.self : r.left;
        }
        call_new(plane + 1, out, 16, 8);
        // Every even column (left, self) gives the mean; odd ones (self, left) too.
        for (int c = 0; c < n; ++c) {
          if (out[c] != r.want) fail("column %d: mean of %d and %d is %d, not %d", c, r.left, r.self, out[c], r.want);
        }
      }
    }
    GuardedArea src(-1, n - 1, -1, n - 1, 64, 0, Guard::kAfter);
    GuardedArea dst(0, n - 1, 0, n - 1, 64, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), dst.origin(), 64, 64);
  }
  report("chroma_fetch");
}

// The U and V pair fetches against their portable pair forms: each plane in
// a buffer of its own, with its own alignment and guard side and different
// bytes, so a form that reads or writes one plane through the other's
// pointer, or swaps them, fails; then the means of two samples over every
// pair of values.
void CheckChromaPairFetches() {
  declare_func(void, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t);
  struct PairFetch {
    func_type* portable;
    func_type* form;
    const char* name;
    int top, left;  // the rows and columns above and left of the block read
    int size;       // the block's width and height
  };
  const PairFetch fetches[] = {
      {C_GetChromaPair4x4_x, SSE2_GetChromaPair4x4_x, "GetChromaPair4x4_x", 0, -1, 4},
      {C_GetChromaPair4x4_y, SSE2_GetChromaPair4x4_y, "GetChromaPair4x4_y", -1, 0, 4},
      {C_GetChromaPair4x4_x_y, SSE2_GetChromaPair4x4_x_y, "GetChromaPair4x4_x_y", -1, -1, 4}};
  for (const PairFetch& f : fetches) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(f.portable), Pending<func_type>(f.form, f.name, kCpuSSE2), f.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    const int n = f.size;
    ForEachPlacement(n, [&](int pitch, int align, Guard guard, int it) {
      const int alignV = (align * 3 + it + 1) & 15;
      GuardedArea srcU(f.top, n - 1, f.left, n - 1, pitch, align, guard);
      GuardedArea srcV(f.top, n - 1, f.left, n - 1, pitch, alignV, Other(guard));
      srcU.FillBytes(Rng(), FillOf(it));
      srcV.FillBytes(Rng(), FillOf(it + 1));
      const int dstPitch = PartnerPitch(it, n);
      const int dstAlign = (align * 5 + it) & 15;
      GuardedArea refU(0, n - 1, 0, n - 1, dstPitch, dstAlign, Other(guard));
      GuardedArea gotU(0, n - 1, 0, n - 1, dstPitch, dstAlign, Other(guard));
      GuardedArea refV(0, n - 1, 0, n - 1, dstPitch, (dstAlign + 7) & 15, guard);
      GuardedArea gotV(0, n - 1, 0, n - 1, dstPitch, (dstAlign + 7) & 15, guard);
      refU.FillBytes(Rng(), Fill::kRandom);
      refV.FillBytes(Rng(), Fill::kRandom);
      gotU.CopyFrom(refU);
      gotV.CopyFrom(refV);
      const std::vector<uint8_t> beforeU = gotU.Snapshot(), beforeV = gotV.Snapshot();
      call_ref(srcU.origin(), srcV.origin(), refU.origin(), refV.origin(), pitch, dstPitch);
      call_new(srcU.origin(), srcV.origin(), gotU.origin(), gotV.origin(), pitch, dstPitch);
      if (!checkasm_check_pixel(f.name, refU.origin(), dstPitch, gotU.origin(), dstPitch, n, n)) {
        fail("U plane: source pitch %d alignment %d, destination pitch %d", pitch, align, dstPitch);
      } else if (!checkasm_check_pixel(f.name, refV.origin(), dstPitch, gotV.origin(), dstPitch, n, n)) {
        fail("V plane: source pitch %d alignment %d, destination pitch %d", pitch, alignV, dstPitch);
      } else if (const int k = gotU.Canaries(beforeU) + gotV.Canaries(beforeV)) {
        fail("source pitch %d: %d bytes written outside the blocks", pitch, k);
      }
    });
    // Every pair of neighbours against the portable form, as for the
    // single-plane fetches: side by side, row r alternates a and b + r; one
    // above the other, even lines hold a and odd ones b + column. V takes
    // the two values the other way round.
    const bool beside = f.left == -1 && f.top == 0, above = f.top == -1 && f.left == 0;
    if ((beside || above) && !CurrentFailed()) {
      uint8_t planeU[5 * 16], planeV[5 * 16], wantU[4 * 8], wantV[4 * 8], gotU[4 * 8], gotV[4 * 8];
      for (int a = 0; a < 256 && !CurrentFailed(); ++a) {
        for (int b = 0; b < 256; b += n) {
          for (int y = 0; y < n + 1; ++y) {
            for (int x = 0; x < 16; ++x) {
              const bool first = beside ? x % 2 == 0 : y % 2 == 0;
              const int other = b + (beside ? y : x) % n;
              planeU[16 * y + x] = static_cast<uint8_t>(first ? a : other);
              planeV[16 * y + x] = static_cast<uint8_t>(first ? other : a);
            }
          }
          call_ref(planeU + 17, planeV + 17, wantU, wantV, 16, 8);
          call_new(planeU + 17, planeV + 17, gotU, gotV, 16, 8);
          if (!checkasm_check_pixel(f.name, wantU, 8, gotU, 8, n, n) ||
              !checkasm_check_pixel(f.name, wantV, 8, gotV, 8, n, n)) {
            fail("samples %d and %d to %d", a, b, b + n - 1);
            break;
          }
        }
      }
    }
    GuardedArea srcU(-1, n - 1, -1, n - 1, 64, 0, Guard::kAfter);
    GuardedArea srcV(-1, n - 1, -1, n - 1, 64, 0, Guard::kAfter);
    GuardedArea dstU(0, n - 1, 0, n - 1, 64, 0, Guard::kAfter);
    GuardedArea dstV(0, n - 1, 0, n - 1, 64, 0, Guard::kAfter);
    srcU.FillBytes(Rng(), Fill::kRandom);
    srcV.FillBytes(Rng(), Fill::kRandom);
    bench_new(srcU.origin(), srcV.origin(), dstU.origin(), dstV.origin(), 64, 64);
  }
  report("chroma_pair_fetch");
}

}  // namespace

void CheckChromaHalfpel() {
  CheckChromaFetches();
  CheckChromaPairFetches();
}

}  // namespace zorl::checkasm
