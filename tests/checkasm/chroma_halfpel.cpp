// The 4x4 chroma half-pel fetches that no slot installs, against the
// slots' portable kernels at every pitch, alignment and guard side, plus
// the rounding away from 128 as literal rows.
#include <cstring>
#include <vector>

#include "Lib/x86/chroma_halfpel_sse2.h"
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
    func_type* portable;
    func_type* form;
    const char* name;
    int top, left;  // the rows and columns above and left of the block read
  };
  const Fetch fetches[] = {{C_GetInter4x4_x, SSE2_GetInter4x4_x, "GetInter4x4_x", 0, -1},
                           {C_GetInter4x4_y, SSE2_GetInter4x4_y, "GetInter4x4_y", -1, 0},
                           {C_GetInter4x4_x_y, SSE2_GetInter4x4_x_y, "GetInter4x4_x_y", -1, -1}};
  for (const Fetch& f : fetches) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(f.portable), Pending<func_type>(f.form, f.name, kCpuSSE2), f.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    ForEachPlacement(4, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(f.top, 3, f.left, 3, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      const int dstPitch = PartnerPitch(it, 4);
      GuardedArea ref(0, 3, 0, 3, dstPitch, (align * 5 + it) & 15, Other(guard));
      GuardedArea got(0, 3, 0, 3, dstPitch, (align * 5 + it) & 15, Other(guard));
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(src.origin(), ref.origin(), pitch, dstPitch);
      call_new(src.origin(), got.origin(), pitch, dstPitch);
      if (!checkasm_check_pixel(f.name, ref.origin(), dstPitch, got.origin(), dstPitch, 4, 4)) {
        fail("source pitch %d alignment %d, destination pitch %d", pitch, align, dstPitch);
      } else if (const int n = got.Canaries(before)) {
        fail("source pitch %d: %d bytes written outside the block", pitch, n);
      }
    });
    // Halves round away from 128: 254, 255 give 255; 100, 101 give 100;
    // 0, 255 give 127.
    if (f.form == SSE2_GetInter4x4_x && !CurrentFailed()) {
      struct Row {
        uint8_t left, self, want;
      };
      constexpr Row kRows[] = {{254, 255, 255}, {100, 101, 100}, {0, 255, 127}, {255, 0, 127}, {128, 129, 129}};
      for (const Row& r : kRows) {
        uint8_t plane[4 * 8], out[4 * 4];
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 8; ++x) plane[8 * y + x] = x % 2 ? r.self : r.left;
        }
        call_new(plane + 1, out, 8, 4);
        if (out[0] != r.want) fail("mean of %d and %d is %d, not %d", r.left, r.self, out[0], r.want);
      }
    }
    GuardedArea src(-1, 3, -1, 3, 64, 0, Guard::kAfter);
    GuardedArea dst(0, 3, 0, 3, 64, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), dst.origin(), 64, 64);
  }
  report("chroma_fetch");
}

}  // namespace

void CheckChromaHalfpel() { CheckChromaFetches(); }

}  // namespace zorl::checkasm
