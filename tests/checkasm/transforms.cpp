// 8x8 transforms: the forward transform, the three inverse transforms (and
// the row-count ones, alone and added into a picture area) and the clipped
// store of a 16-bit block as bytes. The inverse forms give the
// portable result on every 16-bit input (a misread stream hands them any
// values); the forward form, fed only samples and their differences, must
// give the portable result where its operands fit and otherwise the result
// of the scalar model of its own arithmetic.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Lib/common/fdct.h"
#include "Lib/common/idct.h"
#include "Lib/common/inverse_by_rows.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Lib/x86/transforms_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"
#include "tests/support/transform_model.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;
using test::ModelInverseKind;

constexpr int kIterations = 3000;

// How a block of 16-bit inputs is drawn.
enum class Draw {
  kSamples,       // 0..255
  kDifferences,   // -255..255
  kSampleEdges,   // 0, 255 and -255 only: the largest samples and residuals
  kNineBits,      // -512..511, extremes included
  kFullRange,     // any 16-bit value
  kExtremes,      // -32768, 32767, 0 and -1 only
  kCoded,         // sparse coefficients of a coded block
  kLowFrequency,  // only the ten first scan positions set
  kCount
};

void Fill(int16_t* b, Draw how, std::mt19937& rng) {
  auto in = [&rng](int lo, int hi) { return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  constexpr int16_t kEdges[] = {-32768, 32767, 0, -1};
  constexpr int16_t kSampleEdges[] = {0, 255, -255};
  for (int i = 0; i < 64; ++i) {
    switch (how) {
      case Draw::kSamples: b[i] = in(0, 255); break;
      case Draw::kDifferences: b[i] = in(-255, 255); break;
      case Draw::kSampleEdges: b[i] = kSampleEdges[rng() % 3]; break;
      case Draw::kNineBits: b[i] = rng() % 4 == 0 ? (rng() % 2 ? 511 : -512) : in(-512, 511); break;
      case Draw::kFullRange: b[i] = in(-32768, 32767); break;
      case Draw::kExtremes: b[i] = kEdges[rng() % 4]; break;
      case Draw::kCoded: b[i] = (i == 0) ? in(-2048, 2047) : (rng() % 5 == 0 ? in(-600, 600) : int16_t{0}); break;
      case Draw::kLowFrequency: b[i] = (i / 8 + i % 8 <= 3) ? in(-2048, 2047) : int16_t{0}; break;
      case Draw::kCount: break;
    }
  }
}

Draw DrawOf(int it) { return static_cast<Draw>(it % static_cast<int>(Draw::kCount)); }

// The block the inverse forms are timed on: coefficients a stream really
// carries, the forward transform of a residual (differences within +-40),
// or of it only the ten first scan positions. The checking draws above
// reach far past that range on purpose, where the forms take their slow,
// exact paths, so they would time the wrong thing.
void FillBenchBlock(int16_t* b, bool ten_positions) {
  std::mt19937 rng(11);
  alignas(16) int16_t residual[64];
  for (int16_t& v : residual) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-40, 40)(rng));
  C_IEEE_FDCT(residual, b);
  if (ten_positions) {
    for (int i = 0; i < 64; ++i) {
      if (i / 8 + i % 8 > 3) b[i] = 0;
    }
  }
}

// A 16-bit block and the copies the two kernels write into.
struct BlockCall {
  GuardedArea src;
  GuardedArea ref;
  GuardedArea got;
  std::vector<uint8_t> src_before, got_before;
  // ten_positions: only the ten first scan positions (row + column <= 3)
  // keep their values.
  BlockCall(int it, Draw how, bool ten_positions = false)
      : src(GuardedArea::Contiguous(128, kGuards[it & 1])),
        ref(GuardedArea::Contiguous(128, kGuards[(it >> 1) & 1])),
        got(GuardedArea::Contiguous(128, kGuards[(it >> 1) & 1])) {
    Fill(src.origin16(), how, Rng());
    if (ten_positions) {
      for (int i = 0; i < 64; ++i) {
        if (i / 8 + i % 8 > 3) src.origin16()[i] = 0;
      }
    }
    ref.FillBytes(Rng(), Fill::kRandom);
    got.CopyFrom(ref);
    src_before = src.Snapshot();
    got_before = got.Snapshot();
  }
  // The form left its source and everything outside its block alone.
  bool Untouched(const char* what) {
    if (src.Snapshot() != src_before) {
      fail("%s changed its source block", what);
      return false;
    }
    if (const int n = got.Canaries(got_before)) {
      fail("%s: %d bytes written outside the block", what, n);
      return false;
    }
    return true;
  }
};

bool SameBlock(const char* what, const int16_t* want, const int16_t* got, const char* against, int it) {
  if (checkasm_check_pixel(what, want, 8, got, 8, 8, 8)) return true;
  fail("%s differs from the %s (iteration %d)", what, against, it);
  return false;
}

void CheckForward() {
  declare_func(void, const int16_t*, int16_t*);
  if (check_func(CHECKASM_SLOT(FDCT), "FDCT")) {
    for (int it = 0; it < kIterations; ++it) {
      BlockCall c(it, DrawOf(it));
      call_ref(c.src.origin16(), c.ref.origin16());
      call_new(c.src.origin16(), c.got.origin16());
      if (!c.Untouched("FDCT")) break;
      alignas(16) int16_t model[64];
      if (test::ModelForward(c.src.origin16(), model)) {
        if (!SameBlock("FDCT", c.ref.origin16(), c.got.origin16(), "portable kernel", it)) break;
      } else if (!SameBlock("FDCT", model, c.got.origin16(), "model of its arithmetic", it)) {
        break;
      }
      // In place, as the encoder never does but the contract allows.
      alignas(16) int16_t inplace[64];
      std::memcpy(inplace, c.src.origin16(), sizeof inplace);
      call_new(inplace, inplace);
      if (!SameBlock("FDCT in place", c.got.origin16(), inplace, "form on separate blocks", it)) break;
    }
    BlockCall c(0, Draw::kDifferences);
    bench_new(c.src.origin16(), c.got.origin16());
  }
  report("forward");
}

void CheckInverse() {
  declare_func(void, const int16_t*, int16_t*);
  struct Inverse {
    SlotRef<func_type> slot;
    ModelInverseKind kind;
  };
  const Inverse kInverse[] = {
      {CHECKASM_SLOT(IDCT), ModelInverseKind::kWeighted},
      {CHECKASM_SLOT(IDCT_short), ModelInverseKind::kWeightedShort},
      {CHECKASM_SLOT(IDCT_NoAntiGibbs), ModelInverseKind::kUnweighted},
  };
  for (const Inverse& f : kInverse) {
    if (!check_func(f.slot, f.slot.name)) continue;
    const bool short_form = f.kind == ModelInverseKind::kWeightedShort;
    for (int it = 0; it < kIterations; ++it) {
      // The portable short form reads only the ten first scan positions;
      // the callers hand it nothing else, so only such blocks are compared
      // with it (the form itself is checked on whole rows 0 to 3 too).
      BlockCall c(it, DrawOf(it), short_form && it % 2 == 0);
      int16_t* in = c.src.origin16();
      call_ref(in, c.ref.origin16());
      call_new(in, c.got.origin16());
      if (!c.Untouched(f.slot.name)) break;
      bool ten_positions = true;
      for (int i = 0; i < 64; ++i) ten_positions = ten_positions && (in[i] == 0 || i / 8 + i % 8 <= 3);
      if (!short_form || ten_positions) {
        if (!SameBlock(f.slot.name, c.ref.origin16(), c.got.origin16(), "portable kernel", it)) break;
      } else {
        // Beyond the ten positions the short form is the whole weighted
        // transform of rows 0 to 3.
        alignas(16) int16_t upper[64] = {};
        std::memcpy(upper, in, 32 * sizeof(int16_t));
        alignas(16) int16_t want[64];
        C_IEEE_IDCT(upper, want);
        if (!SameBlock(f.slot.name, want, c.got.origin16(), "portable transform of rows 0 to 3", it)) break;
      }
      alignas(16) int16_t inplace[64];
      std::memcpy(inplace, in, sizeof inplace);
      call_new(inplace, inplace);
      if (!SameBlock(f.slot.name, c.got.origin16(), inplace, "form on separate blocks", it)) break;
    }
    BlockCall c(0, Draw::kCoded);
    FillBenchBlock(c.src.origin16(), short_form);
    bench_new(c.src.origin16(), c.got.origin16());
  }
  report("inverse");
}

// The transforms that take a block's count of rows (0: the DC alone) and
// read nothing beyond it. Each form must give what its processor's
// whole-block form gives on the block completed with zeros, and what its
// portable twin gives, on every input. Blocks: all zero, DC alone (extremes too),
// a single non-zero row, random and extreme rows; the rows the form must not
// read hold garbage.
template <typename F>
void CheckInverseByRowsPair(F* ref_whole, F* new_whole, F* new_short,
                            InverseByRows_fnt* func_ref, InverseByRows_fnt* func_new, const char* name) {
  for (int it = 0; it < kIterations; ++it) {
    const int rows = it % 9;
    const int end = rows == 0 ? 1 : 8 * rows;  // entries the form may read
    BlockCall c(it, DrawOf(it / 9));
    int16_t* in = c.src.origin16();
    alignas(16) int16_t whole[64] = {};  // the block as the whole-block forms see it
    const int shape = (it / 9) % 5;
    for (int i = 0; i < end; ++i) {
      const bool keep = shape == 0   ? false                       // all zero
                        : shape == 1 ? (i / 8 == rows - 1 || i == 0)  // one non-zero row (and the DC)
                                     : true;
      whole[i] = keep ? in[i] : int16_t{0};
    }
    for (int i = 0; i < 64; ++i) {
      if (i < end) in[i] = whole[i];  // the rest of the source stays garbage
    }
    c.src_before = c.src.Snapshot();
    call_ref(in, c.ref.origin16(), rows);
    call_new(in, c.got.origin16(), rows);
    if (!c.Untouched(name)) break;
    alignas(16) int16_t want[64];
    ref_whole(whole, want);
    if (!SameBlock(name, want, c.ref.origin16(), "portable whole-block kernel", it)) break;
    new_whole(whole, want);
    if (!SameBlock(name, want, c.got.origin16(), "form's whole-block kernel", it)) break;
    if (new_short != nullptr && rows <= 4) {
      new_short(whole, want);
      if (!SameBlock(name, want, c.got.origin16(), "form's short kernel", it)) break;
    }
    if (!SameBlock(name, c.ref.origin16(), c.got.origin16(), "portable kernel", it)) break;
    alignas(16) int16_t inplace[64];
    std::memcpy(inplace, in, sizeof inplace);
    call_new(inplace, inplace, rows);
    if (!SameBlock(name, c.got.origin16(), inplace, "form on separate blocks", it)) break;
  }
  // A coded block of the common kind: a DC and a few low frequencies.
  BlockCall c(0, Draw::kLowFrequency);
  FillBenchBlock(c.src.origin16(), true);
  bench_new(c.src.origin16(), c.got.origin16(), 4);
}

void CheckInverseByRows() {
  declare_func(void, const int16_t*, int16_t*, int32_t);
  if (check_func_unslotted(C_IEEE_IDCT_rows, SSE2_IEEE_idct_rows, kCpuSSE2, "IDCT_rows")) {
    CheckInverseByRowsPair<IDCT_fnt>(&C_IEEE_IDCT, &SSE2_IEEE_idct, &SSE2_IEEE_idct_short, func_ref, func_new,
                                     "IDCT_rows");
  }
  if (check_func_unslotted(C_IEEE_IDCT_NoAntiGibbs_rows, SSE2_IEEE_IDCT_NoAntiGibbs_rows, kCpuSSE2,
                           "IDCT_NoAntiGibbs_rows")) {
    CheckInverseByRowsPair<IDCT_NoAntiGibbs_fnt>(&C_IEEE_IDCT_NoAntiGibbs, &SSE2_IEEE_IDCT_NoAntiGibbs, nullptr, func_ref,
                                                 func_new, "IDCT_NoAntiGibbs_rows");
  }
  report("inverse by rows");
}

// The row-count transforms fused with the residual add. Each form must give
// the bytes of its own two steps (the row-count form, then
// SSE2_Add8x8Residual) and those of its portable twin, on every input and
// every placement of the area it adds into, and touch nothing else; the
// rows it must not read hold garbage.
void CheckInverseAddByRowsPair(InverseByRows_fnt* new_rows, InverseAddByRows_fnt* func_ref,
                               InverseAddByRows_fnt* func_new, const char* name) {
  ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
    const int rows = it % 9;
    BlockCall c(it, DrawOf(it / 9));
    int16_t* in = c.src.origin16();
    GuardedArea ref(0, 7, 0, 7, pitch, align, guard), got(0, 7, 0, 7, pitch, align, guard),
        steps(0, 7, 0, 7, pitch, align, guard);
    ref.FillBytes(Rng(), FillOf(it));
    got.CopyFrom(ref);
    steps.CopyFrom(ref);
    const std::vector<uint8_t> before = got.Snapshot();
    call_ref(in, ref.origin(), pitch, rows);
    call_new(in, got.origin(), pitch, rows);
    alignas(16) int16_t residual[64];
    new_rows(in, residual, rows);
    SSE2_Add8x8Residual(steps.origin(), residual, pitch);
    if (c.src.Snapshot() != c.src_before) {
      fail("%s changed its source block", name);
    } else if (const int n = got.Canaries(before)) {
      fail("%s: %d bytes written outside the block (pitch %d)", name, n, pitch);
    } else if (!checkasm_check_pixel(name, steps.origin(), pitch, got.origin(), pitch, 8, 8)) {
      fail("%s: not the form's two steps (rows %d, pitch %d, alignment %d)", name, rows, pitch, align);
    } else if (!checkasm_check_pixel(name, ref.origin(), pitch, got.origin(), pitch, 8, 8)) {
      fail("%s: not the portable result (rows %d, pitch %d, alignment %d)", name, rows, pitch, align);
    }
  });
  BlockCall c(0, Draw::kLowFrequency);
  FillBenchBlock(c.src.origin16(), true);
  GuardedArea dst(0, 7, 0, 7, 64, 0, Guard::kAfter);
  dst.FillBytes(Rng(), Fill::kRandom);
  bench_new(c.src.origin16(), dst.origin(), 64, 4);
}

void CheckInverseAddByRows() {
  declare_func(void, const int16_t*, uint8_t*, int32_t, int32_t);
  if (check_func_unslotted(C_IEEE_IDCT_rows_add, SSE2_IEEE_idct_rows_add, kCpuSSE2, "IDCT_rows_add")) {
    CheckInverseAddByRowsPair(&SSE2_IEEE_idct_rows, func_ref, func_new, "IDCT_rows_add");
  }
  if (check_func_unslotted(C_IEEE_IDCT_NoAntiGibbs_rows_add, SSE2_IEEE_IDCT_NoAntiGibbs_rows_add, kCpuSSE2,
                           "IDCT_NoAntiGibbs_rows_add")) {
    CheckInverseAddByRowsPair(&SSE2_IEEE_IDCT_NoAntiGibbs_rows, func_ref, func_new, "IDCT_NoAntiGibbs_rows_add");
  }
  report("inverse by rows and add");
}

void CheckShort2Byte() {
  declare_func(void, const int16_t*, uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(SHORT2BYTE), "SHORT2BYTE")) {
    ForEachPlacement(8, [&](int pitch, int align, Guard guard, int it) {
      GuardedArea src = GuardedArea::Contiguous(128, Other(guard));
      // Values of the clip table's range, or any 16-bit value.
      if (it % 3 == 2) {
        src.FillShorts(Rng(), -32768, 32767);
      } else {
        src.FillShorts(Rng(), -512, 639);
      }
      GuardedArea ref(0, 7, 0, 7, pitch, align, guard), got(0, 7, 0, 7, pitch, align, guard);
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(src.origin16(), ref.origin(), pitch);
      call_new(src.origin16(), got.origin(), pitch);
      // The portable store clamps as the model does on every value.
      std::vector<uint8_t> model(64);
      test::ModelShort2Byte(src.origin16(), model.data(), 8);
      if (!checkasm_check_pixel("SHORT2BYTE", ref.origin(), pitch, got.origin(), pitch, 8, 8) ||
          !checkasm_check_pixel("SHORT2BYTE model", model.data(), 8, got.origin(), pitch, 8, 8)) {
        fail("pitch %d alignment %d", pitch, align);
      } else if (const int n = got.Canaries(before)) {
        fail("SHORT2BYTE: %d bytes written outside the block (pitch %d)", n, pitch);
      }
    });
    GuardedArea src = GuardedArea::Contiguous(128, Guard::kAfter);
    src.FillShorts(Rng(), -100, 400);
    GuardedArea dst(0, 7, 0, 7, 64, 0, Guard::kAfter);
    bench_new(src.origin16(), dst.origin(), 64);
  }
  report("store");
}

}  // namespace

void CheckTransforms() {
  CheckForward();
  CheckInverse();
  CheckInverseByRows();
  CheckInverseAddByRows();
  CheckShort2Byte();
}

}  // namespace zorl::checkasm
