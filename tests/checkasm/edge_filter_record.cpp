// The record form of the strong-strength edge rule against the rule line by
// line, on records drawn so that the activity test, the flat runs and the
// saturation at 0 and 255 go either way, with every pair of clip rows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lib/common/deblock_kernels.h"
#include "Lib/x86/edge_filter_record_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

void ModelNormal(uint8_t* rec, int32_t strength, int32_t rowA, int32_t rowB) {
  const int beta = BETA_TABLE[2 * strength], limit = 11 - (strength >> 1);
  const int c0sum = CLIP_TBL[32 * rowA + 2 * strength] + CLIP_TBL[32 * rowB + 2 * strength];
  for (int line = 0; line < 8; ++line) {
    auto L = [&](int i) -> uint8_t& { return rec[8 * (4 - i) + line]; };
    auto R = [&](int i) -> uint8_t& { return rec[8 * (5 + i) + line]; };
    if (std::abs(R(0) - R(1)) > beta || std::abs(L(0) - L(1)) > beta) continue;
    const int delta = (L(1) + 4 * (R(0) - L(0)) - R(1) + 4) >> 3;
    int j = 2, k = 2;
    while (j < limit && std::abs(R(0) - R(j)) <= beta) ++j;
    while (k < limit && std::abs(L(0) - L(k)) <= beta) ++k;
    const int o = (c0sum + j + k) >> 1;
    const int d = std::clamp(delta, -o, o);
    const int l0 = L(0), r0 = R(0);
    L(0) = static_cast<uint8_t>(std::clamp(l0 + d, 0, 255));
    R(0) = static_cast<uint8_t>(std::clamp(r0 - d, 0, 255));
  }
}

void FillRecord(uint8_t* rec, int it) {
  std::uniform_int_distribution<int> byte(0, 255), step(-40, 40);
  for (int line = 0; line < 8; ++line) {
    const int mode = static_cast<int>(Rng()() % 4);
    int left = byte(Rng());
    if (mode == 1) left = Rng()() % 2 ? static_cast<int>(Rng()() % 4) : 255 - static_cast<int>(Rng()() % 4);
    const int right = std::clamp(left + step(Rng()), 0, 255);
    const int jitter = mode == 0 ? 255 : static_cast<int>(Rng()() % (it % 3 == 0 ? 3 : 20));
    for (int p = 0; p < 10; ++p) {
      const int noise = jitter ? static_cast<int>(Rng()() % (2 * jitter + 1)) - jitter : 0;
      rec[8 * p + line] = static_cast<uint8_t>(std::clamp((p < 5 ? left : right) + noise, 0, 255));
    }
  }
}

void CheckNormal() {
  declare_func(void, uint8_t*, int32_t, int32_t, int32_t);
  if (!check_func_unslotted(ModelNormal, SSE2_normalFiltering, kCpuSSE2, "normalFiltering")) return;
  for (int it = 0; it < 4000 && !CurrentFailed(); ++it) {
    const int strength = 12 + it % 4, rowA = (it / 4) % 3, rowB = (it / 12) % 3;
    GuardedArea ref = GuardedArea::Contiguous(80, kGuards[it & 1], (it / 36) % 16);
    GuardedArea got = GuardedArea::Contiguous(80, kGuards[it & 1], (it / 36) % 16);
    FillRecord(ref.origin(), it);
    got.CopyFrom(ref);
    call_ref(ref.origin(), strength, rowA, rowB);
    call_new(got.origin(), strength, rowA, rowB);
    if (!checkasm_check_pixel("record", ref.origin(), 8, got.origin(), 8, 8, 10)) {
      fail("strength %d rows %d %d iteration %d", strength, rowA, rowB, it);
    }
  }
  GuardedArea rec = GuardedArea::Contiguous(80, Guard::kAfter);
  FillRecord(rec.origin(), 1);
  bench_new(rec.origin(), 14, 2, 2);
  report("record");
}

}  // namespace

void CheckEdgeFilterRecord() { CheckNormal(); }

}  // namespace zorl::checkasm
