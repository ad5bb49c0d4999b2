// In-loop deblocking: the edge filters across vertical and horizontal block
// edges for every strength 0 to 16 (16 filters as 15 in every form), both
// flags, and windows drawn so that every branch of the rule is taken; and
// the mosquito filter on smooth and noisy windows around its threshold.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Lib/x86/deblock_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

// The strengths the deblocking can pass, with the zeroed-block index 16.
constexpr int kMaxStrength = 16;
constexpr int kWindowsPerSetting = 48;

// Two copies of one plane area: the portable kernel filters `ref`, the form
// `got`; both start with the same bytes.
struct AreaPair {
  GuardedArea ref;
  GuardedArea got;
  std::vector<uint8_t> before;
  AreaPair(int l0, int l1, int c0, int c1, int pitch, int align, Guard guard)
      : ref(l0, l1, c0, c1, pitch, align, guard), got(l0, l1, c0, c1, pitch, align, guard) {}
  // Call after writing ref's content.
  void Seal() {
    got.CopyFrom(ref);
    before = got.Snapshot();
  }
  bool Same(const char* what, int l0, int c0, int w, int h) {
    const int p = ref.pitch();
    if (!checkasm_check_pixel(what, &ref.at(l0, c0), p, &got.at(l0, c0), p, w, h)) return false;
    if (const int n = got.Canaries(before)) {
      fail("%s: %d bytes written outside the documented footprint", what, n);
      return false;
    }
    return true;
  }
};

// One line of 12 pixels across an edge (L5 .. L0, R0 .. R5) drawn so that
// the activity test, both flat runs, the strong-filter step range and the
// saturation at 0 and 255 all go either way.
std::array<uint8_t, 12> EdgeLine(std::mt19937& rng, int mode) {
  std::uniform_int_distribution<int> byte(0, 255), jitter_size(0, 16), step(-48, 48), small(0, 3);
  std::array<uint8_t, 12> line{};
  if (mode == 0) {
    for (uint8_t& v : line) v = static_cast<uint8_t>(byte(rng));
    return line;
  }
  // Each side a level with jitter; sometimes one pixel breaks a run.
  int left = byte(rng);
  if (mode == 1) left = rng() % 2 ? small(rng) : 255 - small(rng);  // next to the saturation limits
  const int right = std::clamp(left + step(rng), 0, 255);
  const int jitter = mode == 2 ? 0 : jitter_size(rng) % (mode == 3 ? 3 : 16);
  std::uniform_int_distribution<int> noise(-jitter, jitter);
  for (int i = 0; i < 12; ++i) line[i] = static_cast<uint8_t>(std::clamp((i < 6 ? left : right) + noise(rng), 0, 255));
  if (rng() % 4 == 0) {
    const int at = static_cast<int>(rng() % 12);
    line[at] = static_cast<uint8_t>(std::clamp(line[at] + step(rng), 0, 255));
  }
  return line;
}

// Fills the 8 lines of an edge; along = false puts line r in row r (a
// vertical edge), true in column r (a horizontal edge).
void FillEdge(GuardedArea& a, std::mt19937& rng, bool horizontal, int it) {
  a.FillBytes(rng, FillOf(it));
  if (it % 7 == 6) return;  // the plain fill patterns now and then
  for (int line = 0; line < 8; ++line) {
    const std::array<uint8_t, 12> px = EdgeLine(rng, static_cast<int>(rng() % 5));
    for (int i = 0; i < 12; ++i) {
      if (horizontal) {
        a.at(i - 6, line) = px[i];
      } else {
        a.at(line, i - 6) = px[i];
      }
    }
  }
}

void CheckEdgeFilters() {
  declare_func(void, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
  struct Edge {
    SlotRef<func_type> slot;
    bool horizontal;
  };
  const Edge kEdges[] = {{CHECKASM_SLOT(FilterVert), false}, {CHECKASM_SLOT(FilterHoriz), true}};
  for (const Edge& e : kEdges) {
    if (!check_func(e.slot, e.slot.name)) continue;
    // Footprint: 8 lines of pixels -6..+5 across the edge. Rows of a
    // vertical edge must not overlap, so its pitch is at least 12.
    const int l0 = e.horizontal ? -6 : 0, l1 = e.horizontal ? 5 : 7;
    const int c0 = e.horizontal ? 0 : -6, c1 = e.horizontal ? 7 : 5;
    auto run = [&](int pitch, int align, Guard guard, int it, int strength, int noStrong, int outer) {
      AreaPair area(l0, l1, c0, c1, pitch, align, guard);
      FillEdge(area.ref, Rng(), e.horizontal, it);
      area.Seal();
      call_ref(area.ref.origin(), pitch, strength, noStrong, 0, outer);
      call_new(area.got.origin(), pitch, strength, noStrong, 0, outer);
      if (!area.Same(e.slot.name, l0, c0, c1 - c0 + 1, l1 - l0 + 1))
        fail("strength %d flag %d flag2 %d, pitch %d alignment %d", strength, noStrong, outer, pitch, align);
    };
    // Every strength and flag combination on many windows.
    int it = 0;
    for (int s = 0; s <= kMaxStrength && !CurrentFailed(); ++s) {
      for (int flags = 0; flags < 4 && !CurrentFailed(); ++flags) {
        for (int w = 0; w < kWindowsPerSetting && !CurrentFailed(); ++w, ++it) {
          run(24, it & 15, kGuards[it & 1], it, s, flags & 1, flags >> 1);
        }
      }
    }
    // Every placement, the settings cycling.
    ForEachPlacement(e.horizontal ? 8 : 12, [&](int pitch, int align, Guard guard, int i) {
      run(pitch, align, guard, i, i % (kMaxStrength + 1), (i / 17) & 1, (i / 34) & 1);
    });
    GuardedArea area(l0, l1, c0, c1, 64, 0, Guard::kAfter);
    FillEdge(area, Rng(), e.horizontal, 1);
    bench_new(area.origin(), 64, 8, 0, 0, 1);
  }
  report("edge");
}

// A 10x10 window: smooth with little noise (so that uniform neighbourhoods
// occur) or one of the plain fill patterns.
void FillWindow(GuardedArea& w, std::mt19937& rng, int it) {
  w.FillBytes(rng, FillOf(it));
  if (it % 3 == 2) return;
  std::uniform_int_distribution<int> level(0, 255), spread(0, 40);
  const int base = level(rng), amplitude = spread(rng);
  std::uniform_int_distribution<int> noise(0, amplitude);
  for (int i = 0; i < 100; ++i) w.origin()[i] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0, 255));
  // A few outliers make the classes split.
  for (int k = static_cast<int>(rng() % 4); k > 0; --k) w.origin()[rng() % 100] = static_cast<uint8_t>(level(rng));
}

int WindowRange(const uint8_t* w) {
  const auto [mn, mx] = std::minmax_element(w, w + 100);
  return *mx - *mn;
}

void CheckMosquito() {
  declare_func(void, const uint8_t*, int32_t, uint8_t*, int32_t);
  if (!check_func(CHECKASM_SLOT(FilterDemosquito), "FilterDemosquito")) {
    report("mosquito");
    return;
  }
  ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
    for (int k = 0; k < 4 && !CurrentFailed(); ++k) {
      GuardedArea window = GuardedArea::Contiguous(100, Other(guard));
      FillWindow(window, Rng(), it * 4 + k);
      // The deblocking's thresholds (2 to 64), the window's own range and
      // one above it, and values no caller passes.
      const int range = WindowRange(window.origin());
      const int kThresholds[] = {2 + static_cast<int>(Rng()() % 63), range, range + 1, 0, -9, 1000, -2000};
      const int threshold = kThresholds[(it + k) % std::size(kThresholds)];
      AreaPair dst(0, 7, 0, 7, pitch, align, guard);
      dst.ref.FillBytes(Rng(), Fill::kRandom);
      // Usually the block is the window's inner part, as in the deblocking.
      if (k != 3) {
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) dst.ref.at(r, c) = window.origin()[(r + 1) * 10 + c + 1];
      }
      dst.Seal();
      call_ref(window.origin(), threshold, dst.ref.origin(), pitch);
      call_new(window.origin(), threshold, dst.got.origin(), pitch);
      if (!dst.Same("FilterDemosquito block", 0, 0, 8, 8))
        fail("threshold %d (window range %d), pitch %d alignment %d", threshold, range, pitch, align);
    }
  });
  GuardedArea window = GuardedArea::Contiguous(100, Guard::kAfter);
  FillWindow(window, Rng(), 0);
  const int threshold = std::min(WindowRange(window.origin()), 64);  // filtered, as a typical block is
  GuardedArea dst(0, 7, 0, 7, 64, 0, Guard::kAfter);
  bench_new(window.origin(), threshold, dst.origin(), 64);
  report("mosquito");
}

// The window fetch and filter in one: the block's ring is plane pixels, and
// only the block itself may change.
void CheckMosquitoInPlace() {
  declare_func(void, uint8_t*, int32_t, int32_t);
  if (!check_func(CHECKASM_SLOT(FilterDemosquitoInPlace), "FilterDemosquitoInPlace")) {
    report("mosquito in place");
    return;
  }
  ForEachPlacement(10, [&](int pitch, int align, Guard guard, int it) {
    for (int k = 0; k < 4 && !CurrentFailed(); ++k) {
      GuardedArea window = GuardedArea::Contiguous(100, guard);
      FillWindow(window, Rng(), it * 4 + k);
      const int range = WindowRange(window.origin());
      const int kThresholds[] = {2 + static_cast<int>(Rng()() % 63), range, range + 1, 0, -9, 1000, -2000};
      const int threshold = kThresholds[(it + k) % std::size(kThresholds)];
      AreaPair area(-1, 8, -1, 8, pitch, align, guard);
      area.ref.FillBytes(Rng(), Fill::kRandom);
      for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) area.ref.at(r - 1, c - 1) = window.origin()[10 * r + c];
      area.Seal();
      call_ref(area.ref.origin(), threshold, pitch);
      call_new(area.got.origin(), threshold, pitch);
      if (!area.Same("FilterDemosquitoInPlace block and ring", -1, -1, 10, 10))
        fail("threshold %d (window range %d), pitch %d alignment %d", threshold, range, pitch, align);
    }
  });
  // The timed calls take four copies of one block in turn, sixteen columns
  // apart, as the deblocking reaches a block long after the stores of the
  // blocks before it: on a single block each call's row loads would start
  // inside the previous call's row stores and wait for them. The threshold
  // is taken before timing, as bench_new evaluates its arguments per call.
  GuardedArea window = GuardedArea::Contiguous(100, Guard::kAfter);
  FillWindow(window, Rng(), 0);
  constexpr int kBlocks = 4, kApart = 16;
  GuardedArea area(-1, 8, -1, 8 + kApart * (kBlocks - 1), 64, 0, Guard::kAfter);
  for (int b = 0; b < kBlocks; ++b)
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) area.at(r - 1, kApart * b + c - 1) = window.origin()[10 * r + c];
  const int threshold = std::min(WindowRange(window.origin()), 64);
  int turn = 0;
  bench_new(area.origin() + kApart * (turn++ % kBlocks), threshold, 64);
  report("mosquito in place");
}

}  // namespace

void CheckDeblock() {
  CheckEdgeFilters();
  CheckMosquito();
  CheckMosquitoInPlace();
}

}  // namespace zorl::checkasm
