// The record forms of the edge rule, each against its rule written line by
// line, on records drawn so that the activity test, the flat
// runs, the strong filter's step test and the saturation at 0 and 255 go
// either way, with every pair of clip rows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/common/deblock_kernels.h"
#include "Lib/x86/edge_filter_record_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

// The flat runs' limit: 6 below strength 12, 11 - (strength >> 1) from 12
// on. At 6 the last step tests L5 and R5, which the record does not hold; a
// position past the record reads as its end (L5 as L4, R5 as R4).
void ModelNormal(uint8_t* rec, int32_t strength, int32_t rowA, int32_t rowB) {
  const int beta = BETA_TABLE[2 * strength], limit = strength < 12 ? 6 : 11 - (strength >> 1);
  const int c0sum = CLIP_TBL[32 * rowA + 2 * strength] + CLIP_TBL[32 * rowB + 2 * strength];
  for (int line = 0; line < 8; ++line) {
    auto L = [&](int i) -> uint8_t& { return rec[8 * (4 - std::min(i, 4)) + line]; };
    auto R = [&](int i) -> uint8_t& { return rec[8 * (5 + std::min(i, 4)) + line]; };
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
  // Every strength, pair of clip rows, guard side and alignment: at one
  // alignment in 16 the record touches the inaccessible page, so a read
  // past either end of the 80 bytes faults.
  for (int it = 0; it < 16 * 9 * 2 * 16 && !CurrentFailed(); ++it) {
    const int strength = it % 16, rowA = (it / 16) % 3, rowB = (it / 48) % 3;
    const Guard guard = kGuards[(it / 144) % 2];
    const int align = (it / 288) % 16;
    GuardedArea ref = GuardedArea::Contiguous(80, guard, align);
    GuardedArea got = GuardedArea::Contiguous(80, guard, align);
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

// The rule of strengths 0 to 11 line by line. rowA gives the clip limit of
// the R side, rowB that of the L side; the strong filter depends on flag,
// the runs and the step only, whatever the rows. Positions past the record
// read as its ends (L5 as L4, R5 as R4).
void ModelStrong(uint8_t* rec, int32_t strength, int32_t flag, int32_t rowA, int32_t rowB, int32_t flag2) {
  const int beta = BETA_TABLE[2 * strength];
  const int cR = CLIP_TBL[32 * rowA + 2 * strength], cL = CLIP_TBL[32 * rowB + 2 * strength];
  for (int line = 0; line < 8; ++line) {
    int L[6], R[6];
    for (int i = 0; i < 6; ++i) {
      L[i] = rec[8 * (4 - std::min(i, 4)) + line];
      R[i] = rec[8 * (5 + std::min(i, 4)) + line];
    }
    if (std::abs(R[0] - R[1]) > beta || std::abs(L[0] - L[1]) > beta) continue;
    const int delta = (L[1] + 4 * (R[0] - L[0]) - R[1] + 4) >> 3;
    int j = 2, k = 2;
    while (j < 6 && std::abs(R[0] - R[j]) <= beta) ++j;
    while (k < 6 && std::abs(L[0] - L[k]) <= beta) ++k;
    int nL[3] = {L[0], L[1], L[2]}, nR[3] = {R[0], R[1], R[2]};
    const int step = std::abs(R[0] - L[0]);
    if (flag == 0 && j == 6 && k == 6 && step > 1 && step < 3 * strength) {
      nL[0] = ((R[0] + L[0] + L[1]) * 26 + (R[1] + L[2]) * 25 + 64) >> 7;
      nL[1] = ((L[1] + nL[0] + L[2]) * 26 + (R[0] + L[3]) * 25 + 64) >> 7;
      nR[0] = ((R[1] + R[0] + L[0]) * 26 + (L[1] + R[2]) * 25 + 64) >> 7;
      nR[1] = ((L[0] + R[3]) * 25 + (R[2] + R[1] + nR[0]) * 26 + 64) >> 7;
      if (flag2 != 0) {
        nL[2] = (nL[0] * 25 + nL[1] * 26 + L[3] * 26 + L[2] * 51 + 64) >> 7;
        nR[2] = (nR[1] * 26 + R[3] * 26 + nR[0] * 25 + R[2] * 51 + 64) >> 7;
      }
    } else {
      const int o = (cL + cR + j + k) >> 1;
      const int d = std::clamp(delta, -o, o);
      nL[0] = std::clamp(L[0] + d, 0, 255);
      nR[0] = std::clamp(R[0] - d, 0, 255);
      if (k == 6) nL[1] = L[1] + std::clamp((L[0] + L[2] - 2 * L[1]) >> 1, -cL, cL);
      if (j == 6) nR[1] = R[1] + std::clamp((R[0] + R[2] - 2 * R[1]) >> 1, -cR, cR);
    }
    for (int i = 0; i < 3; ++i) {
      rec[8 * (4 - i) + line] = static_cast<uint8_t>(nL[i]);
      rec[8 * (5 + i) + line] = static_cast<uint8_t>(nR[i]);
    }
  }
}

// Lines of every kind the rule of strengths 0 to 11 tells apart: random
// bytes, sides flat within beta with a step up to just past 3 x strength,
// exact runs of 0 and 255, flat sides with one pixel moved exactly beta or
// beta + 1 from its side's edge pixel, and jittered steps.
void FillStrongRecord(uint8_t* rec, int strength) {
  const int beta = BETA_TABLE[2 * strength];
  auto pick = [](int lo, int hi) { return lo + static_cast<int>(Rng()() % static_cast<unsigned>(hi - lo + 1)); };
  for (int line = 0; line < 8; ++line) {
    int v[10];
    const int mode = pick(0, 4);
    if (mode == 0) {
      for (int& x : v) x = pick(0, 255);
    } else if (mode == 2) {
      const int ends[] = {0, 255, pick(0, 255)};
      const int left = ends[pick(0, 2)];
      const int right = pick(0, 1) ? ends[pick(0, 1)] : left + pick(-3 * strength - 2, 3 * strength + 2);
      for (int p = 0; p < 10; ++p) v[p] = p < 5 ? left : right;
    } else if (mode == 4) {
      const int left = pick(0, 255), right = left + pick(-40, 40), jitter = pick(0, 20);
      for (int p = 0; p < 10; ++p) v[p] = (p < 5 ? left : right) + pick(-jitter, jitter);
    } else {
      const int left = pick(0, 255), right = left + pick(-3 * strength - 2, 3 * strength + 2);
      const int half = mode == 1 ? pick(0, beta) / 2 : 0;
      for (int p = 0; p < 10; ++p) v[p] = (p < 5 ? left : right) + pick(-half, half);
      if (mode == 3) {
        const int p = pick(0, 1) ? pick(0, 3) : pick(6, 9);
        v[p] = v[p < 5 ? 4 : 5] + (pick(0, 1) ? 1 : -1) * (beta + pick(0, 1));
      }
    }
    for (int p = 0; p < 10; ++p) rec[8 * p + line] = static_cast<uint8_t>(std::clamp(v[p], 0, 255));
  }
}

struct StrongCase {
  const char* name;
  int strength, flag, rowA, rowB, flag2;
  uint8_t in[10], out[10];  // one line, L4..L0 R0..R4
};
// Worked lines: the runs that reach the record's end (where the plane's L5
// or R5 would be tested), the thresholds of the activity test, of the runs
// and of the strong filter's step, flag, the clip rows and the ends of the
// range.
const StrongCase kStrongCases[] = {
  {"R side flat up to R4: R5 reads as R4, run 6, strong", 11, 0, 2, 2, 1, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, {100, 100, 101, 101, 102, 102, 103, 103, 104, 104}},
  {"R4 exactly beta from R0: still flat, strong", 11, 0, 2, 2, 1, {100, 100, 100, 100, 100, 104, 104, 104, 104, 114}, {100, 100, 101, 101, 102, 102, 103, 103, 104, 114}},
  {"R4 beta + 1 from R0: run 4, normal, R1 not smoothed", 11, 0, 2, 2, 1, {100, 100, 100, 100, 100, 104, 106, 104, 104, 115}, {100, 100, 100, 100, 101, 103, 106, 104, 104, 115}},
  {"L4 beta + 1 from L0: run 4, normal, L1 not smoothed", 11, 0, 2, 2, 1, {89, 100, 100, 96, 100, 104, 106, 104, 104, 104}, {89, 100, 100, 96, 101, 103, 104, 104, 104, 104}},
  {"step 3 x strength: normal, L1 and R1 smoothed", 9, 0, 2, 2, 1, {40, 40, 41, 45, 40, 67, 63, 66, 67, 67}, {40, 40, 41, 43, 48, 59, 65, 66, 67, 67}},
  {"step 3 x strength - 1: strong", 9, 0, 2, 2, 1, {40, 40, 41, 45, 40, 66, 63, 66, 67, 67}, {40, 40, 44, 49, 51, 56, 58, 63, 67, 67}},
  {"step 1: normal", 11, 0, 2, 2, 1, {100, 100, 100, 100, 100, 101, 101, 101, 101, 101}, {100, 100, 100, 100, 100, 101, 101, 101, 101, 101}},
  {"step 2: strong", 11, 0, 2, 2, 0, {100, 100, 100, 100, 100, 102, 102, 102, 102, 102}, {100, 100, 100, 101, 101, 101, 101, 102, 102, 102}},
  {"|R0 - R1| = beta + 1: unchanged", 11, 0, 2, 2, 1, {100, 100, 100, 100, 100, 104, 115, 104, 104, 104}, {100, 100, 100, 100, 100, 104, 115, 104, 104, 104}},
  {"|L0 - L1| = beta: filtered", 11, 0, 2, 2, 1, {100, 100, 100, 110, 100, 104, 104, 104, 104, 104}, {100, 100, 102, 104, 104, 104, 103, 104, 104, 104}},
  {"flag 1: normal where strong qualifies", 11, 1, 2, 2, 1, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, {100, 100, 100, 100, 102, 102, 104, 104, 104, 104}},
  {"no row 2: strong all the same", 11, 0, 1, 0, 1, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, {100, 100, 101, 101, 102, 102, 103, 103, 104, 104}},
  {"rows 0 and 0: strong all the same", 11, 0, 0, 0, 0, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, {100, 100, 100, 101, 102, 102, 103, 104, 104, 104}},
  {"row 2 on the L side only: strong", 11, 0, 0, 2, 0, {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, {100, 100, 100, 101, 102, 102, 103, 104, 104, 104}},
  {"0 run against 255 run: normal, clipped", 11, 0, 2, 2, 1, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}, {0, 0, 0, 0, 9, 246, 255, 255, 255, 255}},
  {"255 run against 0 run: normal, clipped", 11, 0, 1, 2, 1, {255, 255, 255, 255, 255, 0, 0, 0, 0, 0}, {255, 255, 255, 255, 247, 8, 0, 0, 0, 0}},
  {"strength 0: equal edge pairs only", 0, 0, 2, 2, 1, {7, 3, 9, 5, 5, 9, 9, 0, 200, 4}, {7, 3, 9, 5, 7, 7, 9, 0, 200, 4}},
  {"strength 0: unequal pair unchanged", 0, 0, 2, 2, 1, {7, 3, 9, 5, 6, 9, 9, 0, 200, 4}, {7, 3, 9, 5, 6, 9, 9, 0, 200, 4}},
  {"5 run beside a 0 run: strong at the bottom of the range", 11, 0, 2, 2, 1, {0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, {0, 0, 1, 1, 2, 3, 4, 4, 5, 5}},
  {"250 run beside a 255 run: strong at the top of the range", 11, 0, 2, 2, 1, {255, 255, 255, 255, 255, 250, 250, 250, 250, 250}, {255, 255, 254, 254, 253, 252, 251, 251, 250, 250}},
};

void CheckStrong() {
  declare_func(void, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
  if (!check_func_unslotted(ModelStrong, SSE2_strongFiltering, kCpuSSE2, "strongFiltering")) return;
  int strong = 0, normal = 0, unchanged = 0, differing = 0;
  bool reported = false;
  char first[96] = "";
  // Every pair of clip rows, both flags and flag2, all strengths 0 to 11;
  // the whole run goes on after a difference so that the count of
  // differing lines shows how far the form is from its rule.
  for (int it = 0; it < 8640; ++it) {
    const int strength = it % 12, flag = (it / 12) % 2, flag2 = (it / 24) % 2;
    const int rowA = (it / 48) % 3, rowB = (it / 144) % 3;
    GuardedArea ref = GuardedArea::Contiguous(80, kGuards[it & 1], (it / 432) % 16);
    GuardedArea got = GuardedArea::Contiguous(80, kGuards[it & 1], (it / 432) % 16);
    FillStrongRecord(ref.origin(), strength);
    got.CopyFrom(ref);
    uint8_t before[80];
    std::memcpy(before, ref.origin(), 80);
    call_ref(ref.origin(), strength, flag, rowA, rowB, flag2);
    call_new(got.origin(), strength, flag, rowA, rowB, flag2);
    for (int line = 0; line < 8; ++line) {
      for (int p = 0; p < 10; ++p) {
        if (ref.origin()[8 * p + line] != got.origin()[8 * p + line]) {
          ++differing;
          break;
        }
      }
    }
    if (!reported && !checkasm_check_pixel("record", ref.origin(), 8, got.origin(), 8, 8, 10)) {
      reported = true;
      std::snprintf(first, sizeof first, "strength %d flag %d rows %d %d flag2 %d iteration %d", strength, flag, rowA,
                    rowB, flag2, it);
    }
    // Which branch each line took, as far as the record shows it: only the
    // strong filter moves L2 or R2 (flag2 set), only the others leave L1 to
    // R1 alone when L0 or R0 moves (flag set, so no strong filter).
    for (int line = 0; line < 8; ++line) {
      auto moved = [&](int p) { return before[8 * p + line] != ref.origin()[8 * p + line]; };
      if (flag2 && flag == 0 && (moved(2) || moved(7))) ++strong;
      if (flag && (moved(4) || moved(5))) ++normal;
      if (!moved(3) && !moved(4) && !moved(5) && !moved(6)) ++unchanged;
    }
  }
  if (differing != 0) fail("%d of %d lines differ from the rule, the first at %s", differing, 8640 * 8, first);
  if (!CurrentFailed() && (strong < 100 || normal < 100 || unchanged < 100)) {
    fail("records too tame: %d strong, %d normal, %d unchanged lines", strong, normal, unchanged);
  }
  for (const StrongCase& c : kStrongCases) {
    for (int lane = 0; lane < 8 && !CurrentFailed(); ++lane) {
      GuardedArea ref = GuardedArea::Contiguous(80, kGuards[lane & 1], lane);
      GuardedArea got = GuardedArea::Contiguous(80, kGuards[lane & 1], lane);
      FillStrongRecord(ref.origin(), c.strength);
      for (int p = 0; p < 10; ++p) ref.origin()[8 * p + lane] = c.in[p];
      got.CopyFrom(ref);
      call_ref(ref.origin(), c.strength, c.flag, c.rowA, c.rowB, c.flag2);
      call_new(got.origin(), c.strength, c.flag, c.rowA, c.rowB, c.flag2);
      if (!checkasm_check_pixel("record", ref.origin(), 8, got.origin(), 8, 8, 10)) {
        fail("%s: line %d", c.name, lane);
      }
      for (int p = 0; p < 10 && !CurrentFailed(); ++p) {
        if (ref.origin()[8 * p + lane] != c.out[p] || got.origin()[8 * p + lane] != c.out[p]) {
          fail("%s: line %d position %d is %d (portable %d), not %d", c.name, lane, p, got.origin()[8 * p + lane],
               ref.origin()[8 * p + lane], c.out[p]);
        }
      }
    }
  }
  // Strengths 12 to 15 are the other form's rule, but a call with them
  // still reads and writes only the record: against either guard page, at
  // every alignment.
  for (int it = 0; it < 4 * 2 * 16 && !CurrentFailed(); ++it) {
    const int strength = 12 + it % 4;
    GuardedArea rec = GuardedArea::Contiguous(80, kGuards[(it / 4) % 2], it / 8);
    FillStrongRecord(rec.origin(), 11);
    const std::vector<uint8_t> before = rec.Snapshot();
    call_new(rec.origin(), strength, 0, 2, 2, 1);
    if (const int n = rec.Canaries(before)) fail("strength %d: %d bytes written outside the record", strength, n);
  }
  GuardedArea rec = GuardedArea::Contiguous(80, Guard::kAfter);
  FillStrongRecord(rec.origin(), 11);
  bench_new(rec.origin(), 11, 0, 2, 2, 1);
  report("strong_record");
}

}  // namespace

void CheckEdgeFilterRecord() {
  CheckNormal();
  CheckStrong();
}

}  // namespace zorl::checkasm
