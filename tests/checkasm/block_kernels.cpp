// Block kernels: 8x8 and 8x4 half-pel fetches, prediction averaging, the
// deblocking window fetch, transfers between planes and 16-bit blocks, the
// residual kernels, field reordering and differencing, the mean adjustment
// of the frame search and the line copy of the reference borders.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/common/halfpel_kernels.h"
#include "Lib/encoder/dc_adjusted_error.h"
#include "Lib/encoder/field_line_energies.h"
#include "Lib/encoder/sample_residual_fetch.h"
#include "Lib/x86/block_errors_avx2.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Lib/x86/dc_adjusted_error_avx2.h"
#include "Lib/x86/field_line_energies_avx2.h"
#include "Lib/x86/region_errors_avx2.h"
#include "Lib/x86/sample_residual_fetch_avx2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuAVX2;
using platform::kCpuSSE2;

// A processor form of a kernel that is not a slot, beside its portable
// twin, with the first line and column its prediction area reads.
template <typename F>
struct PlacedForm {
  F* portable;
  F* form;
  const char* name;
  int top, left;
};

// Makes m's portable kernel and form the pair under test; false when the
// form is not checked in this run.
#define check_placed_form(m, feature)                                                                 \
  (::zorl::checkasm::CheckUnslotted(::zorl::AsAnyKernel<func_type>((m).portable),                    \
                                    ::zorl::checkasm::Pending<func_type>((m).form, (m).name, feature), \
                                    (m).name)                                                         \
       ? (func_ref = reinterpret_cast<func_type*>(::zorl::checkasm::RefKernel()),                    \
          func_new = reinterpret_cast<func_type*>(::zorl::checkasm::NewKernel()), true)              \
       : false)

struct ShortRange {
  int lo, hi;
};

// Two copies of one output argument: the portable kernel writes into
// `ref`, the form into `got`; both start with the same bytes.
struct OutPair {
  GuardedArea ref;
  GuardedArea got;
  std::vector<uint8_t> before;
  OutPair(int l0, int l1, int c0, int c1, int pitch, int align, Guard guard, Fill fill)
      : ref(l0, l1, c0, c1, pitch, align, guard), got(l0, l1, c0, c1, pitch, align, guard) {
    ref.FillBytes(Rng(), fill);
    got.CopyFrom(ref);
    before = got.Snapshot();
  }
  // A contiguous, aligned block of 64 16-bit values drawn from the range.
  OutPair(Guard guard, ShortRange range) : OutPair(0, 7, 0, 15, 16, 0, guard, Fill::kRandom) {
    ref.FillShorts(Rng(), range.lo, range.hi);
    got.CopyFrom(ref);
    before = got.Snapshot();
  }
  // The form wrote what the portable kernel wrote, and nothing outside
  // the footprint.
  bool Same(const char* what, int w, int h, int elem = 1) {
    if (elem == 2) {
      if (!checkasm_check_pixel(what, ref.origin16(), ref.pitch() / 2, got.origin16(), got.pitch() / 2, w, h))
        return false;
    } else if (!checkasm_check_pixel(what, ref.origin(), ref.pitch(), got.origin(), got.pitch(), w, h)) {
      return false;
    }
    if (const int n = got.Canaries(before)) {
      fail("%s: %d bytes written outside the documented footprint", what, n);
      return false;
    }
    return true;
  }
};

constexpr ShortRange kShortRanges[] = {{-32768, 32767}, {0, 255}, {-255, 255}, {-2, 1}, {32760, 32767}};

void CheckFetches() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t, int32_t);
  struct Fetch {
    SlotRef<func_type> slot;
    int rows, top, left;  // rows written; first line and column read
  };
  const Fetch kFetches[] = {
      {CHECKASM_SLOT(Copy8x8NA), 8, 0, 0},   {CHECKASM_SLOT(GetInter8x8_x), 8, 0, -1},
      {CHECKASM_SLOT(GetInter8x8_y), 8, -1, 0}, {CHECKASM_SLOT(GetInter8x8_x_y), 8, -1, -1},
      {CHECKASM_SLOT(Copy8x4NA), 4, 0, 0},   {CHECKASM_SLOT(GetInter8x4_x), 4, 0, -1},
      {CHECKASM_SLOT(GetInter8x4_y), 4, -1, 0}, {CHECKASM_SLOT(GetInter8x4_x_y), 4, -1, -1},
  };
  for (const Fetch& f : kFetches) {
    if (!check_func(f.slot, f.slot.name)) continue;
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(f.top, f.rows - 1, f.left, 7, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      const int dst_pitch = PartnerPitch(it, 8);
      OutPair dst(0, f.rows - 1, 0, 7, dst_pitch, (align * 5 + it) & 15, Other(guard), Fill::kRandom);
      call_ref(src.origin(), dst.ref.origin(), pitch, dst_pitch);
      call_new(src.origin(), dst.got.origin(), pitch, dst_pitch);
      if (!dst.Same(f.slot.name, 8, f.rows)) fail("source pitch %d alignment %d, destination pitch %d", pitch, align,
                                                   dst_pitch);
    });
    GuardedArea src(-1, 7, -1, 7, 64, 0, Guard::kAfter);
    GuardedArea dst(0, 7, 0, 7, 64, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), dst.origin(), 64, 64);
  }
  report("fetch");
}

// The four-block errors: the four blocks' lines side by side (32 bytes
// apart) against a 32-wide prediction area, each block equal to, the
// complement of or unrelated to its part of the prediction.
void CheckRow4PredictionErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, int32_t, int32_t*);
  const PlacedForm<func_type> kMeasures[] = {
      {C_Row4Copy8x8NA_E, AVX2_Row4Copy8x8NA_E, "AVX2_Row4Copy8x8NA_E", 0, 0},
      {C_Row4GetInter8x8_x_E, AVX2_Row4GetInter8x8_x_E, "AVX2_Row4GetInter8x8_x_E", 0, -1},
      {C_Row4GetInter8x8_y_E, AVX2_Row4GetInter8x8_y_E, "AVX2_Row4GetInter8x8_y_E", -1, 0},
      {C_Row4GetInter8x8_x_y_E, AVX2_Row4GetInter8x8_x_y_E, "AVX2_Row4GetInter8x8_x_y_E", -1, -1},
  };
  for (const auto& m : kMeasures) {
    if (!check_placed_form(m, kCpuAVX2)) continue;
    ForEachPlacement(32, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(m.top, 7, m.left, 31, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      GuardedArea rows = GuardedArea::Contiguous(8 * kRow4Pitch, Other(guard), (align * 5 + it) & 15);
      rows.FillBytes(Rng(), FillOf(it + 1));
      for (int j = 0; j < 4; ++j) {
        if ((it + j) % 4 != 1) continue;
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 8; ++c) {
            const uint8_t v = src.origin()[static_cast<std::ptrdiff_t>(r) * pitch + 8 * j + c];
            rows.origin()[kRow4Pitch * r + 8 * j + c] = ((it + j) % 8 == 1) ? v : uint8_t(255 - v);
          }
        }
      }
      int32_t want[4] = {-1, -1, -1, -1}, got[4] = {-2, -2, -2, -2};
      call_ref(src.origin(), rows.origin(), pitch, want);
      call_new(src.origin(), rows.origin(), pitch, got);
      for (int j = 0; j < 4; ++j) {
        if (want[j] != got[j]) {
          fail("%s: block %d: %d instead of %d (source pitch %d alignment %d)", m.name, j, got[j], want[j], pitch,
               align);
          break;
        }
      }
    });
    GuardedArea src(-1, 7, -1, 31, 64, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    GuardedArea rows = GuardedArea::Contiguous(8 * kRow4Pitch, Guard::kAfter);
    rows.FillBytes(Rng(), Fill::kRandom);
    int32_t e[4];
    bench_new(src.origin(), rows.origin(), 64, e);
  }
}

// The 32x32 region errors: the region's 32 lines (32 bytes apart) against a
// 32x32 prediction area, each of its sixteen blocks equal to, the
// complement of or unrelated to its part of the prediction; on the
// extreme fills every block is the complement, the largest sum of all.
void CheckRegionPredictionErrors() {
  declare_func(int32_t, const uint8_t*, const uint8_t*, int32_t);
  const PlacedForm<func_type> kMeasures[] = {
      {C_Region32Copy_E, AVX2_Region32Copy_E, "AVX2_Region32Copy_E", 0, 0},
      {C_Region32GetInter_x_E, AVX2_Region32GetInter_x_E, "AVX2_Region32GetInter_x_E", 0, -1},
      {C_Region32GetInter_y_E, AVX2_Region32GetInter_y_E, "AVX2_Region32GetInter_y_E", -1, 0},
      {C_Region32GetInter_x_y_E, AVX2_Region32GetInter_x_y_E, "AVX2_Region32GetInter_x_y_E", -1, -1},
  };
  for (const auto& m : kMeasures) {
    if (!check_placed_form(m, kCpuAVX2)) continue;
    ForEachPlacement(32, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(m.top, 31, m.left, 31, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      GuardedArea lines = GuardedArea::Contiguous(32 * kRow4Pitch, Other(guard), (align * 5 + it) & 15);
      lines.FillBytes(Rng(), FillOf(it + 1));
      const bool extremes = FillOf(it) == Fill::kMax || FillOf(it) == Fill::kZero;
      for (int b = 0; b < 16; ++b) {
        const int kind = extremes ? 2 : (it + b) % 5;
        if (kind > 2) continue;
        for (int r = 8 * (b / 4); r < 8 * (b / 4) + 8; ++r) {
          for (int c = 8 * (b % 4); c < 8 * (b % 4) + 8; ++c) {
            const uint8_t v = src.origin()[static_cast<std::ptrdiff_t>(r) * pitch + c];
            lines.origin()[kRow4Pitch * r + c] = kind == 1 ? v : uint8_t(255 - v);
          }
        }
      }
      const int32_t want = call_ref(src.origin(), lines.origin(), pitch);
      const int32_t got = call_new(src.origin(), lines.origin(), pitch);
      if (want != got) {
        fail("%s: %d instead of %d (source pitch %d alignment %d)", m.name, got, want, pitch, align);
      }
    });
    GuardedArea src(-1, 31, -1, 31, 64, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    GuardedArea lines = GuardedArea::Contiguous(32 * kRow4Pitch, Guard::kAfter);
    lines.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), lines.origin(), 64);
  }
}

// A contiguous 8x8 block (cur) for placement `it`: random (of the fill the
// placement gives), or the 8x8 bytes at A's origin, their complement, or
// B's, in turn, so that some errors are zero and some the largest.
void BlockLikeEither(GuardedArea& cur, GuardedArea& a, GuardedArea& b, int it) {
  cur.FillBytes(Rng(), FillOf(it / 5 + 1));
  const int kind = it % 4;
  if (kind == 3) return;
  GuardedArea& src = kind == 2 ? b : a;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const uint8_t v = src.at(r, c);
      cur.origin()[8 * r + c] = kind == 1 ? uint8_t(255 - v) : v;
    }
  }
}

// The two-prediction 8x8 errors: two prediction areas of one pitch, each at
// its own alignment next to its own guard page (one before, one after),
// against one contiguous block that equals A, the complement of A, B, or
// neither; then the largest error in one half and none in the other, both
// ways round, so each sum lands in its own place without a wrap.
void CheckPairPredictionErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t*);
  const PlacedForm<func_type> kMeasures[] = {
      {C_PairCopy8x8NA_E, AVX2_PairCopy8x8NA_E, "AVX2_PairCopy8x8NA_E", 0, 0},
      {C_PairGetInter8x8_x_E, AVX2_PairGetInter8x8_x_E, "AVX2_PairGetInter8x8_x_E", 0, -1},
      {C_PairGetInter8x8_y_E, AVX2_PairGetInter8x8_y_E, "AVX2_PairGetInter8x8_y_E", -1, 0},
      {C_PairGetInter8x8_x_y_E, AVX2_PairGetInter8x8_x_y_E, "AVX2_PairGetInter8x8_x_y_E", -1, -1},
  };
  for (const auto& m : kMeasures) {
    if (!check_placed_form(m, kCpuAVX2)) continue;
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea a(m.top, 7, m.left, 7, pitch, align, guard);
      GuardedArea b(m.top, 7, m.left, 7, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea cur = GuardedArea::Contiguous(64, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      a.FillBytes(Rng(), FillOf(it));
      b.FillBytes(Rng(), FillOf(it + 2));
      BlockLikeEither(cur, a, b, it);
      int32_t want[2] = {-1, -1}, got[2] = {-2, -2};
      call_ref(a.origin(), b.origin(), cur.origin(), pitch, want);
      call_new(a.origin(), b.origin(), cur.origin(), pitch, got);
      if (want[0] != got[0] || want[1] != got[1]) {
        fail("%s: %d and %d instead of %d and %d (pitch %d alignment %d)", m.name, got[0], got[1], want[0], want[1],
             pitch, align);
      }
    });
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea full(-1, 7, -1, 7, 40, 5, Guard::kAfter);
      GuardedArea none(-1, 7, -1, 7, 40, 9, Guard::kBefore);
      GuardedArea cur = GuardedArea::Contiguous(64, Guard::kAfter);
      full.FillBytes(Rng(), Fill::kMax);
      none.FillBytes(Rng(), Fill::kZero);
      cur.FillBytes(Rng(), Fill::kZero);
      int32_t got[2] = {-1, -1};
      call_new(flip ? none.origin() : full.origin(), flip ? full.origin() : none.origin(), cur.origin(), 40, got);
      const int32_t want0 = flip ? 0 : 255 * 64, want1 = flip ? 255 * 64 : 0;
      if (got[0] != want0 || got[1] != want1) fail("%s: %d and %d, not %d and %d", m.name, got[0], got[1], want0, want1);
    }
    GuardedArea a(-1, 7, -1, 7, 64, 1, Guard::kAfter);
    GuardedArea b(-1, 7, -1, 7, 64, 2, Guard::kBefore);
    GuardedArea cur = GuardedArea::Contiguous(64, Guard::kAfter);
    a.FillBytes(Rng(), Fill::kRandom);
    b.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    int32_t e[2];
    bench_new(a.origin(), b.origin(), cur.origin(), 64, e);
  }
}

// A diamond round's four 8x8 errors about a centre of each phase: the left
// and right pair and the upper and lower pair read from two areas of one
// pitch, each at its own alignment next to its own guard, against a block
// that equals the first area's bytes, their complement, the second's, or
// neither; then one area all 255 and the other all 0 against a zero block,
// both ways round, so each lane's largest sum lands in its own place.
void CheckCrossPredictionErrors() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t*);
  struct Measure {
    func_type* portable;
    func_type* form;
    const char* name;
    int acrossTop, acrossLeft;  // first line and column of the left and right pair
    int downTop, downLeft;      // and of the upper and lower pair
  };
  // Left and right flip the centre's horizontal half bit, so they read the
  // column left of `across` when the centre is whole there; up and down flip
  // the vertical one and read the line above `down` when it is whole there.
  const Measure kMeasures[] = {
      {C_CrossCopy8x8NA_E, AVX2_CrossCopy8x8NA_E, "AVX2_CrossCopy8x8NA_E", 0, -1, -1, 0},
      {C_CrossGetInter8x8_x_E, AVX2_CrossGetInter8x8_x_E, "AVX2_CrossGetInter8x8_x_E", 0, 0, -1, -1},
      {C_CrossGetInter8x8_y_E, AVX2_CrossGetInter8x8_y_E, "AVX2_CrossGetInter8x8_y_E", -1, -1, 0, 0},
      {C_CrossGetInter8x8_x_y_E, AVX2_CrossGetInter8x8_x_y_E, "AVX2_CrossGetInter8x8_x_y_E", -1, 0, 0, -1},
  };
  for (const Measure& m : kMeasures) {
    if (!check_placed_form(m, kCpuAVX2)) continue;
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      // The right point reads one column past the block, the lower one line.
      GuardedArea a(m.acrossTop, 7, m.acrossLeft, 8, pitch, align, guard);
      GuardedArea d(m.downTop, 8, m.downLeft, 7, pitch, (align * 7 + 3) & 15, Other(guard));
      GuardedArea cur = GuardedArea::Contiguous(64, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      a.FillBytes(Rng(), FillOf(it));
      d.FillBytes(Rng(), FillOf(it + 2));
      BlockLikeEither(cur, a, d, it);
      int32_t want[4] = {-1, -1, -1, -1}, got[4] = {-2, -2, -2, -2};
      call_ref(a.origin(), d.origin(), cur.origin(), pitch, want);
      call_new(a.origin(), d.origin(), cur.origin(), pitch, got);
      for (int j = 0; j < 4; ++j) {
        if (want[j] != got[j]) {
          fail("%s: point %d: %d instead of %d (pitch %d alignment %d)", m.name, j, got[j], want[j], pitch, align);
          break;
        }
      }
    });
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea full(-1, 8, -1, 8, 40, 5, Guard::kAfter);
      GuardedArea none(-1, 8, -1, 8, 40, 9, Guard::kBefore);
      GuardedArea cur = GuardedArea::Contiguous(64, Guard::kAfter);
      full.FillBytes(Rng(), Fill::kMax);
      none.FillBytes(Rng(), Fill::kZero);
      cur.FillBytes(Rng(), Fill::kZero);
      int32_t got[4] = {-1, -1, -1, -1};
      call_new(flip ? none.origin() : full.origin(), flip ? full.origin() : none.origin(), cur.origin(), 40, got);
      const int32_t across = flip ? 0 : 255 * 64, down = flip ? 255 * 64 : 0;
      if (got[0] != across || got[1] != across || got[2] != down || got[3] != down) {
        fail("%s: %d, %d, %d and %d, not %d, %d, %d and %d", m.name, got[0], got[1], got[2], got[3], across, across,
             down, down);
      }
    }
    GuardedArea a(-1, 8, -1, 8, 64, 1, Guard::kAfter);
    GuardedArea d(-1, 8, -1, 8, 64, 2, Guard::kBefore);
    GuardedArea cur = GuardedArea::Contiguous(64, Guard::kAfter);
    a.FillBytes(Rng(), Fill::kRandom);
    d.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    int32_t e[4];
    bench_new(a.origin(), d.origin(), cur.origin(), 64, e);
  }
}

// The 8x8 predictions measured against a block as they are formed: the
// error must be the portable one, which is the sum of absolute differences of
// the fetch of the same kind and the block, on every source placement and
// block pitch, with blocks equal to, near and far from the prediction.
void CheckPredictionErrors() {
  declare_func(int32_t, const uint8_t*, const uint8_t*, int32_t, int32_t);
  struct Measure {
    SlotRef<func_type> slot;
    int top, left;  // first line and column read
  };
  const Measure kMeasures[] = {
      {CHECKASM_SLOT(Copy8x8NA_E), 0, 0},
      {CHECKASM_SLOT(GetInter8x8_x_E), 0, -1},
      {CHECKASM_SLOT(GetInter8x8_y_E), -1, 0},
      {CHECKASM_SLOT(GetInter8x8_x_y_E), -1, -1},
  };
  for (const Measure& m : kMeasures) {
    if (!check_func(m.slot, m.slot.name)) continue;
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(m.top, 7, m.left, 7, pitch, align, guard);
      src.FillBytes(Rng(), FillOf(it));
      const int block_pitch = it % 3 == 0 ? 8 : PartnerPitch(it, 8);
      GuardedArea block(0, 7, 0, 7, block_pitch, (align * 5 + it) & 15, Other(guard));
      block.FillBytes(Rng(), FillOf(it + 1));
      if (it % 4 == 1) {
        // The block is the source itself (the error of a perfect match is
        // small, 0 for the copy), or its complement (the largest errors).
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 8; ++c) {
            const uint8_t v = src.origin()[static_cast<std::ptrdiff_t>(r) * pitch + c];
            block.origin()[static_cast<std::ptrdiff_t>(r) * block_pitch + c] = (it % 8 == 1) ? v : uint8_t(255 - v);
          }
        }
      }
      const int32_t want = call_ref(src.origin(), block.origin(), pitch, block_pitch);
      const int32_t got = call_new(src.origin(), block.origin(), pitch, block_pitch);
      if (want != got) {
        fail("%s: %d instead of %d (source pitch %d alignment %d, block pitch %d)", m.slot.name, got, want, pitch,
             align, block_pitch);
      }
    });
    GuardedArea src(-1, 7, -1, 7, 64, 0, Guard::kAfter);
    GuardedArea block = GuardedArea::Contiguous(64, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    block.FillBytes(Rng(), Fill::kRandom);
    bench_new(src.origin(), block.origin(), 64, 8);
  }
  CheckRow4PredictionErrors();
  CheckRegionPredictionErrors();
  CheckPairPredictionErrors();
  CheckCrossPredictionErrors();
  report("fetch and measure");
}

void CheckBlock8x8Inter() {
  declare_func(void, uint8_t*, const uint8_t*, const uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(Block8x8Inter), "Block8x8Inter")) {
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea a = GuardedArea::Contiguous(64, guard), b = GuardedArea::Contiguous(64, Other(guard));
      a.FillBytes(Rng(), FillOf(it));
      b.FillBytes(Rng(), FillOf(it + 1));
      OutPair dst(0, 7, 0, 7, pitch, align, guard, Fill::kRandom);
      call_ref(dst.ref.origin(), a.origin(), b.origin(), pitch);
      call_new(dst.got.origin(), a.origin(), b.origin(), pitch);
      if (!dst.Same("Block8x8Inter", 8, 8)) fail("pitch %d alignment %d", pitch, align);
    });
    GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter), b = GuardedArea::Contiguous(64, Guard::kAfter);
    GuardedArea dst(0, 7, 0, 7, 64, 0, Guard::kAfter);
    bench_new(dst.origin(), a.origin(), b.origin(), 64);
  }
  report("average");
}

void CheckGet8x8Block() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(Get8x8Block), "Get8x8Block")) {
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea plane(0, 7, 0, 7, pitch, align, guard);
      plane.FillBytes(Rng(), FillOf(it));
      OutPair block(0, 7, 0, 7, 8, (align * 3 + it) & 15, Other(guard), Fill::kRandom);
      call_ref(plane.origin(), block.ref.origin(), pitch);
      call_new(plane.origin(), block.got.origin(), pitch);
      if (!block.Same("Get8x8Block block", 8, 8)) fail("pitch %d alignment %d", pitch, align);
    });
    GuardedArea plane(0, 7, 0, 7, 64, 0, Guard::kAfter);
    GuardedArea block = GuardedArea::Contiguous(64, Guard::kAfter);
    bench_new(plane.origin(), block.origin(), 64);
  }
  report("block");
}

void CheckGet10x10Block() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(Get10x10Block), "Get10x10Block")) {
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea plane(-1, 8, -1, 8, pitch, align, guard);
      plane.FillBytes(Rng(), FillOf(it));
      OutPair window(0, 9, 0, 9, 10, (align * 3 + it) & 15, Other(guard), Fill::kRandom);
      call_ref(window.ref.origin(), plane.origin(), pitch);
      call_new(window.got.origin(), plane.origin(), pitch);
      if (!window.Same("Get10x10Block window", 10, 10)) fail("pitch %d alignment %d", pitch, align);
    });
    GuardedArea plane(-1, 8, -1, 8, 64, 0, Guard::kAfter);
    GuardedArea window = GuardedArea::Contiguous(100, Guard::kAfter);
    bench_new(window.origin(), plane.origin(), 64);
  }
  report("window");
}

void CheckWidening() {
  {
    declare_func(void, const uint8_t*, int16_t*, int32_t);
    if (check_func(CHECKASM_SLOT(Get8x8toShort), "Get8x8toShort")) {
      ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
        GuardedArea plane(0, 7, 0, 7, pitch, align, guard);
        plane.FillBytes(Rng(), FillOf(it));
        OutPair out(Other(guard), ShortRange{-32768, 32767});
        call_ref(plane.origin(), out.ref.origin16(), pitch);
        call_new(plane.origin(), out.got.origin16(), pitch);
        if (!out.Same("Get8x8toShort", 8, 8, 2)) fail("pitch %d alignment %d", pitch, align);
      });
      GuardedArea plane(0, 7, 0, 7, 64, 0, Guard::kAfter);
      GuardedArea out = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(plane.origin(), out.origin16(), 64);
    }
  }
  {
    declare_func(void, const int16_t*, const uint8_t*, int16_t*, int32_t);
    if (check_func(CHECKASM_SLOT(Get8x8Residual), "Get8x8Residual")) {
      ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
        const ShortRange range = kShortRanges[it % std::size(kShortRanges)];
        GuardedArea source = GuardedArea::Contiguous(128, Other(guard));
        source.FillShorts(Rng(), range.lo, range.hi);
        GuardedArea pred(0, 7, 0, 7, pitch, align, guard);
        pred.FillBytes(Rng(), FillOf(it));
        OutPair out(guard, ShortRange{-32768, 32767});
        call_ref(source.origin16(), pred.origin(), out.ref.origin16(), pitch);
        call_new(source.origin16(), pred.origin(), out.got.origin16(), pitch);
        if (!out.Same("Get8x8Residual", 8, 8, 2)) fail("pitch %d alignment %d, source values %d..%d", pitch, align,
                                                        range.lo, range.hi);
      });
      GuardedArea source = GuardedArea::Contiguous(128, Guard::kAfter), out = GuardedArea::Contiguous(128, Guard::kAfter);
      GuardedArea pred(0, 7, 0, 7, 64, 0, Guard::kAfter);
      bench_new(source.origin16(), pred.origin(), out.origin16(), 64);
    }
  }
  report("widen");
}

// Saturation of any pixel plus any 16-bit residual, the form's documented
// result where the portable kernel's clip table ends (sums beyond
// -512..639).
uint8_t Saturated(int pixel, int residual) { return static_cast<uint8_t>(std::clamp(pixel + residual, 0, 255)); }

void CheckAdd8x8Residual() {
  declare_func(void, uint8_t*, const int16_t*, int32_t);
  if (check_func(CHECKASM_SLOT(Add8x8Residual), "Add8x8Residual")) {
    // Residuals -512..384 keep every sum within -512..639, where the two
    // kernels agree.
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea res = GuardedArea::Contiguous(128, Other(guard));
      const bool small = it % 3 == 0;
      res.FillShorts(Rng(), small ? -3 : -512, small ? 3 : 384);
      OutPair plane(0, 7, 0, 7, pitch, align, guard, FillOf(it));
      call_ref(plane.ref.origin(), res.origin16(), pitch);
      call_new(plane.got.origin(), res.origin16(), pitch);
      if (!plane.Same("Add8x8Residual", 8, 8)) fail("pitch %d alignment %d", pitch, align);
    });
    // Beyond that range: every sum saturated.
    for (int it = 0; it < 64 && !CurrentFailed(); ++it) {
      GuardedArea res = GuardedArea::Contiguous(128, Guard::kAfter);
      res.FillShorts(Rng(), -32768, 32767);
      GuardedArea plane(0, 7, 0, 7, 32, it & 15, Guard::kBefore);
      plane.FillBytes(Rng(), FillOf(it));
      uint8_t want[64];
      for (int i = 0; i < 64; ++i) want[i] = Saturated(plane.at(i / 8, i % 8), res.origin16()[i]);
      call_new(plane.origin(), res.origin16(), 32);
      if (!checkasm_check_pixel("Add8x8Residual beyond -512..639 (saturated)", want, 8, plane.origin(), 32, 8, 8))
        fail("sums beyond the clip table are not saturated");
    }
    GuardedArea res = GuardedArea::Contiguous(128, Guard::kAfter);
    GuardedArea plane(0, 7, 0, 7, 64, 0, Guard::kAfter);
    res.FillShorts(Rng(), -20, 20);
    bench_new(plane.origin(), res.origin16(), 64);
  }
  report("add_residual");
}

void CheckShortBlocks() {
  {
    declare_func(void, int16_t*, const int16_t*);
    if (check_func(CHECKASM_SLOT(Copy64Short), "Copy64Short")) {
      for (int it = 0; it < 32 && !CurrentFailed(); ++it) {
        const Guard guard = kGuards[it & 1];
        GuardedArea src = GuardedArea::Contiguous(128, Other(guard));
        const ShortRange range = kShortRanges[it % std::size(kShortRanges)];
        src.FillShorts(Rng(), range.lo, range.hi);
        OutPair dst(guard, ShortRange{-32768, 32767});
        call_ref(dst.ref.origin16(), src.origin16());
        call_new(dst.got.origin16(), src.origin16());
        if (!dst.Same("Copy64Short", 8, 8, 2)) fail("values %d..%d", range.lo, range.hi);
      }
      GuardedArea src = GuardedArea::Contiguous(128, Guard::kAfter), dst = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(dst.origin16(), src.origin16());
    }
  }
  {
    declare_func(void, int16_t*);
    if (check_func(CHECKASM_SLOT(Clear64Short), "Clear64Short")) {
      for (int it = 0; it < 8 && !CurrentFailed(); ++it) {
        OutPair dst(kGuards[it & 1], ShortRange{-32768, 32767});
        call_ref(dst.ref.origin16());
        call_new(dst.got.origin16());
        if (!dst.Same("Clear64Short", 8, 8, 2)) fail("block not cleared as the portable kernel clears it");
      }
      GuardedArea dst = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(dst.origin16());
    }
  }
  {
    declare_func(void, int16_t*, int16_t*);
    if (check_func(CHECKASM_SLOT(MakeProgressive), "MakeProgressive")) {
      for (int it = 0; it < 32 && !CurrentFailed(); ++it) {
        const Guard guard = kGuards[it & 1];
        const ShortRange range = kShortRanges[it % std::size(kShortRanges)];
        OutPair a(guard, range), b(Other(guard), range);
        call_ref(a.ref.origin16(), b.ref.origin16());
        call_new(a.got.origin16(), b.got.origin16());
        if (!a.Same("MakeProgressive upper block", 8, 8, 2) || !b.Same("MakeProgressive lower block", 8, 8, 2))
          fail("values %d..%d", range.lo, range.hi);
      }
      GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(a.origin16(), b.origin16());
    }
  }
  {
    declare_func(void, int16_t*, const int16_t*, const int16_t*);
    for (const auto slot : {CHECKASM_SLOT(InterlaceDiff), CHECKASM_SLOT(ProgressiveDiff)}) {
      if (!check_func(slot, slot.name)) continue;
      for (int it = 0; it < 32 && !CurrentFailed(); ++it) {
        const Guard guard = kGuards[it & 1];
        const ShortRange range = kShortRanges[it % std::size(kShortRanges)];
        GuardedArea a = GuardedArea::Contiguous(128, guard), b = GuardedArea::Contiguous(128, Other(guard));
        a.FillShorts(Rng(), range.lo, range.hi);
        b.FillShorts(Rng(), range.lo, range.hi);
        OutPair out(Other(guard), ShortRange{-32768, 32767});
        call_ref(out.ref.origin16(), a.origin16(), b.origin16());
        call_new(out.got.origin16(), a.origin16(), b.origin16());
        if (!out.Same(slot.name, 8, 8, 2)) fail("values %d..%d", range.lo, range.hi);
      }
      GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kAfter);
      GuardedArea out = GuardedArea::Contiguous(128, Guard::kAfter);
      bench_new(out.origin16(), a.origin16(), b.origin16());
    }
  }
  report("short_blocks");
}

void CheckGetDCAjusted() {
  declare_func(int32_t, uint8_t*, const uint8_t*);
  if (check_func_pending(CHECKASM_SLOT(GetDC_Ajusted16x16),
                         Pending(&SSE2_GetDC_Ajusted16x16, "SSE2_GetDC_Ajusted16x16", kCpuSSE2),
                         "GetDC_Ajusted16x16")) {
    // Random blocks, and blocks a step or two off their reference, where
    // the rounding of the mean difference decides.
    std::uniform_int_distribution<int> step(-2, 2);
    for (int it = 0; it < 256 && !CurrentFailed(); ++it) {
      const Guard guard = kGuards[it & 1];
      GuardedArea ref = GuardedArea::Contiguous(256, Other(guard));
      ref.FillBytes(Rng(), FillOf(it));
      OutPair block(0, 15, 0, 15, 16, 0, guard, FillOf(it + 1));
      if (it % 2) {
        for (int i = 0; i < 256; ++i) block.ref.origin()[i] = static_cast<uint8_t>(ref.origin()[i] + step(Rng()));
        block.got.CopyFrom(block.ref);
        block.before = block.got.Snapshot();
      }
      // The form returns no offset (no caller reads it): only the adjusted
      // block is compared.
      call_ref(block.ref.origin(), ref.origin());
      call_new(block.got.origin(), ref.origin());
      if (!block.Same("GetDC_Ajusted16x16 block", 16, 16)) fail("iteration %d", it);
    }
    GuardedArea block = GuardedArea::Contiguous(256, Guard::kAfter), ref = GuardedArea::Contiguous(256, Guard::kAfter);
    bench_new(block.origin(), ref.origin());
  }
  report("dc_adjust");
}

// The mean-adjusted error with the prediction read in place: the prediction
// at every pitch (negative ones too) and alignment next to a guard page, the
// block contiguous at its own alignment next to its own guard. The block is
// drawn unrelated, or a step or two off the prediction (where the rounding
// of the mean difference decides), or the prediction plus a constant (error
// 0 unless the form misplaces a row); flat extremes make the offset +-255,
// which wraps every pixel.
void CheckDcAdjustedError() {
  declare_func(int32_t, const uint8_t*, const uint8_t*, int32_t);
  if (check_func_unslotted(C_DcAdjustedError16x16, AVX2_DcAdjustedError16x16, kCpuAVX2,
                           "AVX2_DcAdjustedError16x16")) {
    std::uniform_int_distribution<int> step(-2, 2), offset(-60, 60);
    ForEachPlacement(16, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea ref(0, 15, 0, 15, pitch, align, guard);
      GuardedArea cur = GuardedArea::Contiguous(256, (it & 1) ? guard : Other(guard), (align * 5 + it) & 15);
      ref.FillBytes(Rng(), FillOf(it));
      cur.FillBytes(Rng(), FillOf(it / 5 + 1));
      const int kind = it % 3;
      const int shift = offset(Rng());
      for (int r = 0; r < 16 && kind > 0; ++r) {
        for (int c = 0; c < 16; ++c) {
          uint8_t& p = ref.origin()[r * static_cast<intptr_t>(pitch) + c];
          if (kind == 2) p = static_cast<uint8_t>(std::clamp<int>(p, 60, 195));
          const int v = kind == 1 ? p + step(Rng()) : p + shift;
          cur.origin()[16 * r + c] = static_cast<uint8_t>(v);
        }
      }
      const int32_t want = call_ref(cur.origin(), ref.origin(), pitch);
      const int32_t got = call_new(cur.origin(), ref.origin(), pitch);
      if (kind == 2 && want != 0) fail("the portable kernel gives %d for the prediction plus %d", want, shift);
      if (want != got) fail("%d instead of %d (pitch %d alignment %d kind %d)", got, want, pitch, align, kind);
    });
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea ref(0, 15, 0, 15, 48, 5, Guard::kAfter);
      GuardedArea cur = GuardedArea::Contiguous(256, Guard::kBefore, 3);
      ref.FillBytes(Rng(), flip ? Fill::kZero : Fill::kMax);
      cur.FillBytes(Rng(), flip ? Fill::kMax : Fill::kZero);
      // One pixel one level in from the flat extreme keeps the offset at
      // +-255, which wraps that pixel to the far end: an error of 255.
      cur.origin()[77] = static_cast<uint8_t>(flip ? 254 : 1);
      const int32_t want = call_ref(cur.origin(), ref.origin(), 48), got = call_new(cur.origin(), ref.origin(), 48);
      if (want != got || got != 255) fail("extreme blocks: %d and %d, not 255", want, got);
    }
    GuardedArea ref(0, 15, 0, 15, 1920, 0, Guard::kAfter);
    GuardedArea cur = GuardedArea::Contiguous(256, Guard::kBefore);
    ref.FillBytes(Rng(), Fill::kRandom);
    cur.FillBytes(Rng(), Fill::kRandom);
    bench_new(cur.origin(), ref.origin(), 1920);
  }
  report("dc_adjusted_error");
}

// An inter block's samples and residual with their activity and energy:
// source and prediction at every pitch (negative ones too) and alignment,
// each next to a guard page, the two blocks contiguous next to theirs. The
// fills reach the extremes (flat 0 against flat 255 gives residuals of
// +-255), and a 0/255 checkerboard gives the largest activity.
void CheckSamplesAndResidual() {
  declare_func(int32_t, const uint8_t*, const uint8_t*, int32_t, int16_t*, int16_t*, int32_t*);
  if (check_func_unslotted(C_SamplesAndResidual8x8, AVX2_SamplesAndResidual8x8, kCpuAVX2,
                           "AVX2_SamplesAndResidual8x8")) {
    const auto same = [&](GuardedArea& src, GuardedArea& pred, int pitch, Guard guard, const char* what, int it) {
      OutPair samples(guard, ShortRange{-32768, 32767}), residual(Other(guard), ShortRange{-32768, 32767});
      int32_t want_energy = -1, got_energy = -2;
      const int32_t want =
          call_ref(src.origin(), pred.origin(), pitch, samples.ref.origin16(), residual.ref.origin16(), &want_energy);
      const int32_t got =
          call_new(src.origin(), pred.origin(), pitch, samples.got.origin16(), residual.got.origin16(), &got_energy);
      if (!samples.Same("samples", 8, 8, 2) || !residual.Same("residual", 8, 8, 2)) {
        fail("%s: pitch %d, iteration %d", what, pitch, it);
      } else if (want != got || want_energy != got_energy) {
        fail("%s: activity %d energy %d, form %d and %d (pitch %d, iteration %d)", what, want, want_energy, got,
             got_energy, pitch, it);
      }
    };
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src(0, 7, 0, 7, pitch, align, guard);
      GuardedArea pred(0, 7, 0, 7, pitch, (align * 5 + it) & 15, Other(guard));
      src.FillBytes(Rng(), FillOf(it));
      pred.FillBytes(Rng(), FillOf(it / 3 + 2));
      same(src, pred, pitch, guard, "filled blocks", it);
    });
    for (int flip = 0; flip < 2 && !CurrentFailed(); ++flip) {
      GuardedArea src(0, 7, 0, 7, 40, 3, Guard::kAfter), pred(0, 7, 0, 7, 40, 9, Guard::kBefore);
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          src.at(r, c) = ((r + c + flip) & 1) ? 255 : 0;
          pred.at(r, c) = flip ? 0 : 255;
        }
      }
      same(src, pred, 40, Guard::kAfter, "checkerboard", flip);
    }
    // Blocks whose activity lies on its rounding boundary or one either
    // side (64 Q - S^2 within 1 of 2048 modulo 4096), drawn until found.
    std::uniform_int_distribution<int> pick(0, 5);
    const uint8_t values[] = {0, 1, 2, 3, 128, 255};
    for (int found = 0, it = 0; found < 48 && it < 1000000 && !CurrentFailed(); ++it) {
      GuardedArea src(0, 7, 0, 7, 24, it & 15, Guard::kAfter), pred(0, 7, 0, 7, 24, 0, Guard::kBefore);
      pred.FillBytes(Rng(), Fill::kRandom);
      int64_t sum = 0, squares = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int v = values[pick(Rng())];
          src.at(r, c) = static_cast<uint8_t>(v);
          sum += v;
          squares += v * v;
        }
      }
      const int64_t rest = (64 * squares - sum * sum) % 4096;
      if (rest < 2047 || rest > 2049) continue;
      ++found;
      same(src, pred, 24, Guard::kAfter, "activity at its rounding boundary", it);
    }
    GuardedArea src(0, 7, 0, 7, 1920, 0, Guard::kAfter), pred(0, 7, 0, 7, 1920, 0, Guard::kAfter);
    src.FillBytes(Rng(), Fill::kRandom);
    pred.FillBytes(Rng(), Fill::kRandom);
    GuardedArea samples = GuardedArea::Contiguous(128, Guard::kAfter), residual = GuardedArea::Contiguous(128, Guard::kAfter);
    int32_t energy = 0;
    bench_new(src.origin(), pred.origin(), 1920, samples.origin16(), residual.origin16(), &energy);
  }
  report("samples_and_residual");
}

// The frame-or-field measures of a block pair: both blocks at every even
// alignment next to a guard page, on every value range (the full 16-bit
// range wraps the differences and the sums of their squares), on flat
// blocks at opposite extremes, and on blocks whose lines alternate between
// them, where every difference is the largest.
void CheckFieldLineEnergies() {
  declare_func(void, const int16_t*, const int16_t*, int32_t*, int32_t*);
  if (check_func_unslotted(C_FieldLineEnergies, AVX2_FieldLineEnergies, kCpuAVX2, "AVX2_FieldLineEnergies")) {
    const auto same = [&](GuardedArea& a, GuardedArea& b, const char* what, int it) {
      int32_t want[2] = {-1, -1}, got[2] = {-2, -2};
      call_ref(a.origin16(), b.origin16(), &want[0], &want[1]);
      call_new(a.origin16(), b.origin16(), &got[0], &got[1]);
      if (want[0] != got[0] || want[1] != got[1]) {
        fail("%s (%d): lines two apart %d, neighbours %d; form %d and %d", what, it, want[0], want[1], got[0], got[1]);
      }
    };
    for (int it = 0; it < 160 && !CurrentFailed(); ++it) {
      const Guard guard = kGuards[it & 1];
      const ShortRange range = kShortRanges[it % std::size(kShortRanges)];
      GuardedArea a = GuardedArea::Contiguous(128, guard, 2 * (it % 8));
      GuardedArea b = GuardedArea::Contiguous(128, Other(guard), 2 * ((it / 8) % 8));
      a.FillShorts(Rng(), range.lo, range.hi);
      b.FillShorts(Rng(), range.lo, range.hi);
      same(a, b, "random blocks", it);
    }
    const int16_t extremes[] = {-32768, 32767, 0, 255, -255};
    for (int it = 0; it < 2 * 25 && !CurrentFailed(); ++it) {
      const int16_t hi = extremes[it % 5], lo = extremes[(it / 5) % 5];
      GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kBefore);
      for (int i = 0; i < 64; ++i) {
        const bool alternate = it >= 25;
        a.origin16()[i] = alternate && ((i >> 3) & 1) ? lo : hi;
        b.origin16()[i] = alternate ? ((i >> 4) & 1 ? hi : lo) : lo;
      }
      same(a, b, "extreme blocks", it);
    }
    GuardedArea a = GuardedArea::Contiguous(128, Guard::kAfter), b = GuardedArea::Contiguous(128, Guard::kAfter);
    a.FillShorts(Rng(), 0, 255);
    b.FillShorts(Rng(), 0, 255);
    int32_t two_apart = 0, adjacent = 0;
    bench_new(a.origin16(), b.origin16(), &two_apart, &adjacent);
  }
  report("field_line_energies");
}

void CheckCopyPixels() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(Copy_pixels), "Copy_pixels")) {
    // Both copy exactly count bytes, so they agree on every count, not only
    // on the multiples of 4 that plane lines have.
    std::vector<int> counts;
    for (int n = 0; n <= 140; ++n) counts.push_back(n);
    for (int n : {191, 192, 255, 256, 720, 1000, 1920, 4097}) counts.push_back(n);
    for (int count : counts) {
      for (int da = 0; da < 16 && !CurrentFailed(); ++da) {
        for (const int sa : {0, da, (da * 7 + count) & 15}) {
          const Guard guard = kGuards[(da + sa + count) & 1];
          GuardedArea src(0, 0, 0, count - 1, std::max(count, 1), sa, Other(guard));
          src.FillBytes(Rng(), FillOf(count + da));
          OutPair dst(0, 0, 0, count - 1, std::max(count, 1), da, guard, Fill::kRandom);
          call_ref(dst.ref.origin(), src.origin(), count);
          call_new(dst.got.origin(), src.origin(), count);
          if (!dst.Same("Copy_pixels", count, 1)) {
            fail("count %d, destination alignment %d, source alignment %d", count, da, sa);
            break;
          }
        }
      }
      if (CurrentFailed()) break;
    }
    // Overlapping runs inside one buffer, in both directions.
    for (int it = 0; it < 200 && !CurrentFailed(); ++it) {
      std::uniform_int_distribution<int> offset(0, 256), length(0, 256);
      const int d = offset(Rng()), s = offset(Rng()), count = length(Rng());
      GuardedArea ref = GuardedArea::Contiguous(512 + 16, Guard::kAfter);
      GuardedArea got = GuardedArea::Contiguous(512 + 16, Guard::kAfter);
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      call_ref(ref.origin() + d, ref.origin() + s, count);
      call_new(got.origin() + d, got.origin() + s, count);
      if (!ref.SameBytes(got)) fail("overlapping run: destination %d, source %d, count %d", d, s, count);
    }
    GuardedArea src = GuardedArea::Contiguous(1920, Guard::kAfter), dst = GuardedArea::Contiguous(1920, Guard::kAfter);
    bench_new(dst.origin(), src.origin(), 1920);
  }
  report("copy_pixels");
}

}  // namespace

void CheckBlockKernels() {
  CheckFetches();
  CheckPredictionErrors();
  CheckBlock8x8Inter();
  CheckGet8x8Block();
  CheckGet10x10Block();
  CheckWidening();
  CheckAdd8x8Residual();
  CheckShortBlocks();
  CheckGetDCAjusted();
  CheckDcAdjustedError();
  CheckSamplesAndResidual();
  CheckFieldLineEnergies();
  CheckCopyPixels();
}

}  // namespace zorl::checkasm
