// Fixed-ratio line scalers and the SSE2 scaled row pairs.
//
// The fixed-phase kernels are held to the natural spline at the
// centre-aligned positions of their ratio with the stored weights; the
// sample-picking kernels to their patterns, output by output. Both models
// read a sample past the line as the last one and before it as the first.
// The SSE2 row pair and scaled line equal the portable ones wherever both
// use the cubic spline (outputs of 720 or fewer, a ratio without its own
// kernel, a source not 720 wide). Source lines end (or start) on guard
// pages; the destinations' neighbours are canaries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/convert/scaled_input.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"
#include "Lib/x86/scaled_input_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/support/guard_buffer.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

// n has to be at least 1: with n = 0 the upper bound of the clamp would lie below the lower one,
// which std::clamp does not allow. The models keep to this by asking for no samples when the count
// is 0 or by raising it to 1.
int Sample(const uint8_t* src, int32_t n, int32_t k) { return src[std::clamp(k, 0, n - 1)]; }

// Ratio dstW : srcW = outputs : group, stored (a, b, c) per phase.
struct Spline {
  int32_t group, outputs;
  // One row per output of a group, in units of 1/32768. The weights multiply differences between
  // neighbours and not the samples, so a constant line comes out unchanged whatever they are. Five
  // rows suit the 5/8 ratio; the others leave the last ones zero and never index them.
  int32_t abc[5][3];
};
constexpr Spline kS34 = {4, 3, {{1870, 4449, -860}, {2457, 16384, -2457}, {859, 28318, -1871}}};
constexpr Spline kS23 = {3, 2, {{2354, 7168, -1331}, {1331, 25600, -2354}}};
constexpr Spline kS58 = {
    8, 5, {{2522, 8913, -1605}, {491, 30277, -1278}, {2457, 16384, -2457}, {1277, 2490, -491}, {1605, 23855, -2523}}};
constexpr Spline kS12 = {2, 1, {{2457, 16384, -2457}}};

void SplineModel(const Spline& s, uint8_t* dst, const uint8_t* src, int32_t dstW, int32_t srcW) {
  // For 8 to 5, output 3 lies at 51 / 10 = 5.1, so p is 5 and row 3 holds the weights for the
  // fraction. The numerator starts at group - outputs, above zero in all four tables, so the
  // division rounds down.
  for (int32_t x = 0; x < dstW; ++x) {
    // (x + 1/2) group / outputs - 1/2, in units of 1 / (2 outputs).
    const int32_t p = ((2 * x + 1) * s.group - s.outputs) / (2 * s.outputs);
    const int32_t* w = s.abc[x % s.outputs];
    const int s0 = Sample(src, srcW, p), sm1 = Sample(src, srcW, p - 1);
    const int s1 = Sample(src, srcW, p + 1), s2 = Sample(src, srcW, p + 2);
    const int32_t S = w[0] * (s0 - sm1) + w[1] * (s1 - s0) + w[2] * (s2 - s1);
    // Rounding is done on the magnitude, so halves go away from zero on both sides: S = -16,384
    // gives -1, where adding 16,384 and shifting the signed value would give 0.
    const int32_t mag = ((S < 0 ? -S : S) + 16384) >> 15;
    // The spline can overshoot at a sharp edge: samples 255, 0, 0, 0 around an output of the 1/2
    // ratio give -19, hence the clamp.
    dst[x] = static_cast<uint8_t>(std::clamp(s0 + (S < 0 ? -mag : mag), 0, 255));
  }
}
void Model34(uint8_t* d, const uint8_t* s, int32_t dw, int32_t sw) { SplineModel(kS34, d, s, dw, sw); }
void Model23(uint8_t* d, const uint8_t* s, int32_t dw, int32_t sw) { SplineModel(kS23, d, s, dw, sw); }
void Model58(uint8_t* d, const uint8_t* s, int32_t dw, int32_t sw) { SplineModel(kS58, d, s, dw, sw); }
void Model12(uint8_t* d, const uint8_t* s, int32_t dw, int32_t sw) { SplineModel(kS12, d, s, dw, sw); }

// Sample-picking patterns: per output of a group, two source offsets whose
// rounded mean it is (equal offsets: a plain pick).
struct Picks {
  // The count is served in blocks of blockIn samples, each giving blockOut outputs; a remainder of
  // at least roundUp samples adds one more whole block. roundUp equal to blockIn therefore means
  // whole blocks only.
  int32_t group, per, blockIn, blockOut, roundUp;
  // Offsets count from the first sample of the group. -1 reaches the last sample of the group
  // before, which at the start of the line is clamped to sample 0.
  int8_t off[11][2];
};
constexpr Picks kP12 = {2, 1, 32, 16, 32, {{0, 0}}};
constexpr Picks kL12 = {2, 1, 32, 16, 32, {{-1, 0}}};
constexpr Picks kP23 = {3, 2, 48, 32, 24, {{0, 0}, {1, 1}}};
constexpr Picks kL23 = {3, 2, 48, 32, 24, {{-1, 0}, {1, 1}}};
constexpr Picks kP34 = {4, 3, 64, 48, 64, {{0, 0}, {1, 1}, {3, 3}}};
constexpr Picks kL34 = {4, 3, 64, 48, 64, {{-1, 0}, {1, 1}, {2, 2}}};
constexpr Picks kP1115 = {15, 11, 120, 88, 60,
                          {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {10, 10}, {11, 11}, {12, 12}, {14, 14}}};
constexpr Picks kL1115 = {15, 11, 120, 88, 60,
                          {{-1, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 5}, {6, 7}, {7, 8}, {9, 9}, {10, 11}, {12, 12}, {13, 13}}};

// The division comes before the multiplication, as only whole blocks count. For 11/15, a count of
// 179 gives (179 + 60) / 120 = 1 block and 88 outputs, and 59 gives none.
int32_t PickOutputs(const Picks& p, int32_t count) {
  return count <= 0 ? 0 : (count + p.blockIn - p.roundUp) / p.blockIn * p.blockOut;
}

// Where the count was rounded up, the outputs run past the line and repeat its last sample: 24
// samples at 2/3 give 32 outputs, and those from 16 on are all sample 23.
void PickModel(const Picks& p, const uint8_t* src, uint8_t* dst, int32_t count) {
  for (int32_t x = 0; x < PickOutputs(p, count); ++x) {
    const int32_t base = p.group * (x / p.per);
    const int8_t* o = p.off[x % p.per];
    // The 1 added before the shift rounds a mean up, 1 and 2 giving 2, and leaves a plain pick
    // unchanged, as (2v + 1) >> 1 is v.
    dst[x] = static_cast<uint8_t>((Sample(src, count, base + o[0]) + Sample(src, count, base + o[1]) + 1) >> 1);
  }
}
#define PICK_MODEL(name, pattern) \
  void name(const uint8_t* s, uint8_t* d, int32_t n) { PickModel(pattern, s, d, n); }
PICK_MODEL(ModelP12, kP12)
PICK_MODEL(ModelL12, kL12)
PICK_MODEL(ModelP23, kP23)
PICK_MODEL(ModelL23, kL23)
PICK_MODEL(ModelP34, kP34)
PICK_MODEL(ModelL34, kL34)
PICK_MODEL(ModelP1115, kP1115)
PICK_MODEL(ModelL1115, kL1115)
#undef PICK_MODEL

// The staggered-grid pickers: the same picks from a shifted start, with
// their own block counts.
void ModelChess12(const uint8_t* s, uint8_t* d, int32_t n, int32_t offset) { PickModel(kP12, s + offset, d, n); }
// A started block counts as a whole one, unlike in PickOutputs: 1 to 96 samples give 64 outputs,
// 97 give 128.
int32_t Chess23Outputs(int32_t count) { return count <= 0 ? 0 : (count + 95) / 96 * 64; }
void ModelChess23(const uint8_t* s, uint8_t* d, int32_t n) {
  // x / 2 is the group of three and x % 2 the sample in it, so the picks are samples 0, 1, 3, 4,
  // 6, 7 and so on.
  for (int32_t x = 0; x < Chess23Outputs(n); ++x) d[x] = static_cast<uint8_t>(Sample(s, n, 3 * (x / 2) + x % 2));
}
// An odd start plus 2 and an even start plus 1 are both odd addresses, so the groups of four that
// follow begin at an odd address either way.
int32_t Chess34Lead(const uint8_t* s) { return (reinterpret_cast<uintptr_t>(s) & 1) ? 2 : 1; }
int32_t Chess34Outputs(const uint8_t* s, int32_t count) {
  // The lead samples are copied outside the blocks. For 128 samples from an even address, 127 are
  // left, which start two blocks: 1 + 96 = 97 outputs; from an odd address 126 are left and give 2
  // + 96 = 98.
  const int32_t left = count - Chess34Lead(s);
  return Chess34Lead(s) + (left > 0 ? (left + 63) / 64 * 48 : 0);
}
void ModelChess34(const uint8_t* s, uint8_t* d, int32_t n) {
  const int32_t lead = Chess34Lead(s);
  // The lead is written even for a count of 0, so the line is taken to hold one sample at least.
  for (int32_t x = 0; x < lead; ++x) d[x] = static_cast<uint8_t>(Sample(s, std::max(n, 1), x));
  constexpr int32_t kGroup[3] = {0, 2, 3};
  for (int32_t x = 0; x < Chess34Outputs(s, n) - lead; ++x) {
    // After a lead of 1 the picks are samples 1, 3, 4, then 5, 7, 8; the second of each four is
    // dropped.
    d[lead + x] = static_cast<uint8_t>(Sample(s, n, lead + 4 * (x / 3) + kGroup[x % 3]));
  }
}

// A source line of n samples against a guard page, filled by `f`.
struct SourceLine {
  // The round number sets both the guard side, by its parity, and the fill. A count of 0 still
  // gets one byte, so the kernels are handed a real address. The contents are made in a
  // GuardedArea and copied to the buffer the kernels read.
  SourceLine(int32_t n, int round) : guard(round & 1 ? Guard::kBefore : Guard::kAfter),
                                     buffer(static_cast<size_t>(std::max(n, 1)), guard == Guard::kBefore) {
    GuardedArea fill = GuardedArea::Contiguous(std::max(n, 1), guard);
    fill.FillBytes(Rng(), static_cast<Fill>(round % static_cast<int>(Fill::kCount)));
    std::memcpy(buffer.data(), fill.origin(), buffer.size());
  }
  // guard has to stay declared ahead of buffer: members are initialised in declaration order, and
  // the buffer's initialiser reads guard.
  Guard guard;
  zorl::test::GuardBuffer buffer;
};

void CheckFixedPhase() {
  declare_func(void, uint8_t*, const uint8_t*, int32_t, int32_t);
  struct Member {
    FixedPhaseScaler* model;
    FixedPhaseScaler* form;
    const char* name;
    int32_t group, outputs;
  };
  const Member members[] = {{Model34, SSE2_Super_Scale_Down_Line_34, "Super_Scale_Down_Line_34", 4, 3},
                            {Model23, SSE2_Super_Scale_Down_Line_23, "Super_Scale_Down_Line_23", 3, 2},
                            {Model58, SSE2_Super_Scale_Down_Line_58, "Super_Scale_Down_Line_58", 8, 5},
                            {Model12, SSE2_Super_Scale_Down_Line_12, "Super_Scale_Down_Line_12", 2, 1}};
  for (const Member& m : members) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.model), Pending<func_type>(m.form, m.name, kCpuSSE2), m.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    // Widths in the ratio, whole blocks and not, and a width off the ratio.
    std::vector<int32_t> units = {1, 2, 3, 7, 16, 48, 160, 240, 359, 360, 480, 641};
    // Each width is used in two rounds in a row, an even and an odd one, so it is met once with
    // the guard on each side.
    for (int round = 0; round < static_cast<int>(units.size()) * 2 && !CurrentFailed(); ++round) {
      const int32_t u = units[round / 2];
      const int32_t srcW = m.group * u, dstW = m.outputs * u;
      SourceLine src(srcW, round);
      const int align = static_cast<int>(Rng()() & 15);
      GuardedArea ref = GuardedArea::Contiguous(dstW, src.guard, align);
      GuardedArea got = GuardedArea::Contiguous(dstW, src.guard, align);
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      // Both destinations start from the same random bytes, so a skipped output shows as a
      // difference wherever the model changed the byte. The snapshot must be taken before
      // call_new, as Canaries holds the surroundings against it afterwards.
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(ref.origin(), src.buffer.data(), dstW, srcW);
      call_new(got.origin(), src.buffer.data(), dstW, srcW);
      if (!checkasm_check_pixel("scaled line", ref.origin(), 0, got.origin(), 0, dstW, 1)) {
        fail("%d to %d samples", srcW, dstW);
      } else if (const int n = got.Canaries(before)) {
        fail("%d to %d samples: %d bytes written beyond the line", srcW, dstW, n);
      }
    }
    std::vector<uint8_t> line(1920), out(1920);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 29);
    bench_new(out.data(), line.data(), 1920 / m.group * m.outputs, 1920 / m.group * m.group);
  }
}

void CheckSamplePicking() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  struct Member {
    SamplePickScaler* model;
    SamplePickScaler* form;
    const char* name;
  };
  const Member members[] = {{ModelP12, SSE2_ScaleLine_1_2, "ScaleLine_1_2"},
                            {ModelL12, SSE2_ScaleLine_lin_1_2, "ScaleLine_lin_1_2"},
                            {ModelP23, SSE2_ScaleLine_2_3, "ScaleLine_2_3"},
                            {ModelL23, SSE2_ScaleLine_lin_2_3, "ScaleLine_lin_2_3"},
                            {ModelP34, SSE2_ScaleLine_3_4, "ScaleLine_3_4"},
                            {ModelL34, SSE2_ScaleLine_lin_3_4, "ScaleLine_lin_3_4"},
                            {ModelP1115, SSE2_ScaleLine_11_15, "ScaleLine_11_15"},
                            {ModelL1115, SSE2_ScaleLine_lin_11_15, "ScaleLine_lin_11_15"},
                            {ModelL1115, SSE2_ScaleLine_lin_11_15_ua, "ScaleLine_lin_11_15_ua"}};
  // The counts lie on both sides of the points where a block is gained: 23 and 24 for 2/3, 59 and
  // 60 for 11/15, 31 and 32 for 1/2, 63 and 64 for 3/4.
  const int32_t counts[] = {0, 23, 24, 31, 32, 59, 60, 63, 64, 119, 120, 179, 360, 636, 720, 1080, 1276, 1920, 1999};
  for (const Member& m : members) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.model), Pending<func_type>(m.form, m.name, kCpuSSE2), m.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    int round = 0;
    for (int32_t count : counts) {
      if (CurrentFailed()) break;
      // The destinations are sized by ScaleLineOutputs, while the model writes as many bytes as
      // PickOutputs says, so the two rules have to agree for each pattern.
      const int32_t outputs = zorl::x86::ScaleLineOutputs(m.form, count);
      SourceLine src(count, round++);
      const int align = static_cast<int>(Rng()() & 15);
      GuardedArea ref = GuardedArea::Contiguous(std::max(outputs, 1), src.guard, align);
      GuardedArea got = GuardedArea::Contiguous(std::max(outputs, 1), src.guard, align);
      ref.FillBytes(Rng(), Fill::kRandom);
      got.CopyFrom(ref);
      const std::vector<uint8_t> before = got.Snapshot();
      call_ref(src.buffer.data(), ref.origin(), count);
      call_new(src.buffer.data(), got.origin(), count);
      if (!checkasm_check_pixel("picked line", ref.origin(), 0, got.origin(), 0, std::max(outputs, 1), 1)) {
        fail("count %d", count);
      } else if (const int n = got.Canaries(before)) {
        fail("count %d: %d bytes written beyond its blocks", count, n);
      }
    }
    std::vector<uint8_t> line(1920), out(1920);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 29);
    bench_new(line.data(), out.data(), 1920);
  }
}

// The staggered-grid pickers against their models at every source
// alignment (the parity of the address moves the 3/4 grid), lines against
// a guard page, destinations ringed by canaries.
void CheckChess() {
  const int32_t counts[] = {0, 1, 2, 3, 31, 32, 63, 64, 65, 95, 96, 97, 128, 129, 191, 720, 1920};
  {
    declare_func(void, const uint8_t*, uint8_t*, int32_t, int32_t);
    if (check_func_unslotted(ModelChess12, CHESS_SSE2_ScaleLine_1_2, kCpuSSE2, "CHESS_ScaleLine_1_2")) {
      int round = 0;
      for (int32_t count : counts) {
        for (int32_t offset = 0; offset < 2 && !CurrentFailed(); ++offset) {
          // Whole blocks of 32 only, the same number PickOutputs gives for kP12; 97 samples give
          // 48 outputs.
          const int32_t outputs = count / 32 * 16;
          SourceLine src(count + offset, round++);
          GuardedArea ref = GuardedArea::Contiguous(std::max(outputs, 1), src.guard);
          GuardedArea got = GuardedArea::Contiguous(std::max(outputs, 1), src.guard);
          ref.FillBytes(Rng(), Fill::kRandom);
          got.CopyFrom(ref);
          const std::vector<uint8_t> before = got.Snapshot();
          call_ref(src.buffer.data(), ref.origin(), count, offset);
          call_new(src.buffer.data(), got.origin(), count, offset);
          if (!checkasm_check_pixel("picked line", ref.origin(), 0, got.origin(), 0, std::max(outputs, 1), 1)) {
            fail("count %d, offset %d", count, offset);
          } else if (const int n = got.Canaries(before)) {
            fail("count %d, offset %d: %d bytes written beyond its blocks", count, offset, n);
          }
        }
      }
      std::vector<uint8_t> line(1921), out(960);
      bench_new(line.data(), out.data(), 1920, 1);
    }
  }
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  struct Member {
    SamplePickScaler* model;
    SamplePickScaler* form;
    const char* name;
  };
  const Member members[] = {{ModelChess23, CHESS_SSE2_ScaleLine_2_3, "CHESS_ScaleLine_2_3"},
                            {ModelChess34, CHESS_SSE2_ScaleLine_3_4, "CHESS_ScaleLine_3_4"}};
  for (const Member& m : members) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.model), Pending<func_type>(m.form, m.name, kCpuSSE2), m.name)) {
      continue;
    }
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    int round = 0;
    for (int32_t count : counts) {
      for (int align = 0; align < 4 && !CurrentFailed(); ++align) {
        // The line starts `align` bytes into a buffer that ends at the guard.
        const int32_t n = std::max(count, 1);
        zorl::test::GuardBuffer line(static_cast<size_t>(n + align));
        for (size_t i = 0; i < line.size(); ++i) line.data()[i] = static_cast<uint8_t>(Rng()());
        const uint8_t* src = line.data() + align;
        // The 3/4 number depends on the parity of src, so it is worked out from the very address
        // the kernels are given and not from the count alone.
        const int32_t outputs = m.form == CHESS_SSE2_ScaleLine_2_3 ? Chess23Outputs(count) : Chess34Outputs(src, count);
        GuardedArea ref = GuardedArea::Contiguous(std::max(outputs, 1), Guard::kAfter, align);
        GuardedArea got = GuardedArea::Contiguous(std::max(outputs, 1), Guard::kAfter, align);
        ref.FillBytes(Rng(), static_cast<Fill>(round++ % static_cast<int>(Fill::kCount)));
        got.CopyFrom(ref);
        const std::vector<uint8_t> before = got.Snapshot();
        call_ref(src, ref.origin(), count);
        call_new(src, got.origin(), count);
        if (!checkasm_check_pixel("picked line", ref.origin(), 0, got.origin(), 0, std::max(outputs, 1), 1)) {
          fail("count %d, source alignment %d", count, align);
        } else if (const int k = got.Canaries(before)) {
          fail("count %d, source alignment %d: %d bytes written beyond its blocks", count, align, k);
        }
      }
    }
    std::vector<uint8_t> line(1920 + 64), out(1920);
    bench_new(line.data() + 1, out.data(), 1920);
  }
}

// The worked examples of the fixed-ratio family, as literal rows.
void CheckWorkedExamples() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  if (!check_func_unslotted(ModelP23, SSE2_ScaleLine_2_3, kCpuSSE2, "fixed_ratio_examples")) return;
  // Alternating 0 and 255 shrunk by two: 147, then 128 thirty times, 108.
  {
    uint8_t line[64], out[32];
    for (int i = 0; i < 64; ++i) line[i] = i % 2 ? 255 : 0;
    SSE2_Super_Scale_Down_Line_12(out, line, 32, 64);
    // The first output sees sample 0 twice: (16,384 * 255 + 2,457 * 255 + 16,384) >> 15 = 147.
    // Inside the line the outer terms cancel and leave 128. The last one reads past the end, so
    // its third difference is 0 and 16,384 - 2,457 = 13,927 times 255 rounds to 108.
    bool ok = out[0] == 147 && out[31] == 108;
    for (int i = 1; i < 31; ++i) ok = ok && out[i] == 128;
    if (!ok) fail("1/2 spline of alternating 0, 255: %d %d .. %d", out[0], out[1], out[31]);
    std::memset(line, 77, sizeof line);
    SSE2_Super_Scale_Down_Line_12(out, line, 32, 64);
    for (int i = 0; i < 32; ++i) {
      if (out[i] != 77) fail("1/2 spline of a constant 77 gives %d at %d", out[i], i);
    }
  }
  // Outputs written per count: a canary byte follows the expected number.
  struct Row {
    SamplePickScaler* form;
    int32_t count, outputs;
    bool odd;  // the line starts at an odd address
  };
  // The expected numbers follow from the counting rules: 1080 at 11/15 is (1080 + 60) / 120 = 9
  // blocks of 88, which makes 792.
  const Row rows[] = {{SSE2_ScaleLine_lin_11_15, 1080, 792, false}, {SSE2_ScaleLine_lin_11_15, 179, 88, false},
                      {SSE2_ScaleLine_lin_11_15, 59, 0, false},     {SSE2_ScaleLine_2_3, 24, 32, false},
                      {SSE2_ScaleLine_2_3, 23, 0, false},           {CHESS_SSE2_ScaleLine_3_4, 128, 97, false},
                      {CHESS_SSE2_ScaleLine_3_4, 128, 98, true}};
  for (const Row& r : rows) {
    std::vector<uint8_t> line(2048, 9), out(2048, 0xA5);
    // Whether the address is odd rests on the vector's storage starting at an even one, which the
    // default allocator's alignment gives.
    uint8_t* src = line.data() + (r.odd ? 17 : 16);
    r.form(src, out.data(), r.count);
    // Picks from a line of 9s can only be 9, so the first 0xA5 left marks the end of what was
    // written.
    const auto written = std::find(out.begin(), out.end(), 0xA5) - out.begin();
    if (written != r.outputs) fail("count %d: %d bytes written, %d expected", r.count, int(written), r.outputs);
  }
  // The 1/2 staggered picker takes the odd samples from an offset of 1.
  {
    uint8_t line[65], out[16];
    for (int i = 0; i < 65; ++i) line[i] = static_cast<uint8_t>(i);
    CHESS_SSE2_ScaleLine_1_2(line, out, 32, 1);
    for (int i = 0; i < 16; ++i) {
      if (out[i] != 2 * i + 1) fail("offset 1: output %d is %d, not %d", i, out[i], 2 * i + 1);
    }
  }
  // The 2/3 staggered picker matches the aligned one over whole 96-sample
  // blocks at any alignment.
  for (int align = 0; align < 16; ++align) {
    std::vector<uint8_t> line(192 + 16), a(128), b(128 + 16);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(Rng()());
    // SSE2_ScaleLine_2_3 gets an aligned copy while the staggered picker reads the samples where
    // they lie. 192 samples are four blocks of 48 for the first and two of 96 for the second, 128
    // outputs either way.
    alignas(16) uint8_t aligned[192];
    std::memcpy(aligned, line.data() + align, 192);
    SSE2_ScaleLine_2_3(aligned, a.data(), 192);
    CHESS_SSE2_ScaleLine_2_3(line.data() + align, b.data() + align, 192);
    if (std::memcmp(a.data(), b.data() + align, 128) != 0) fail("2/3 staggered picker at alignment %d", align);
  }
}

// Where the kernel choice lands on the cubic spline and both interpolate,
// the SSE2 row pair and line give the portable bytes.
void CheckScaledRows() {
  struct Widths {
    int32_t srcW, dstW;
  };
  const Widths widths[] = {{1000, 700}, {333, 200}, {17, 13}, {64, 64}, {1921, 719}, {100, 300}, {5, 3}};
  {
    declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
    if (check_func_unslotted(C_UYVYToYUV420S_2Lines_XX, SSE2_UYVYToYUV420S_2Lines_XX, kCpuSSE2,
                             "UYVYToYUV420S_2Lines_XX")) {
      int round = 0;
      for (const Widths& w : widths) {
        if (CurrentFailed()) break;
        const int32_t pitch = 2 * w.srcW;
        SourceLine src(2 * pitch, round++);
        const int32_t cw = w.dstW / 2;
        // One buffer holds two luma rows, the two chroma rows and two spare bytes; 17 to 13 uses
        // 26 + 12 + 2. The vectors start as zeros and are compared whole, so a nonzero write to
        // the spare bytes by one side alone shows as well.
        std::vector<uint8_t> ref(2 * static_cast<size_t>(w.dstW) + 2 * cw + 2), got(ref.size());
        call_ref(src.buffer.data(), ref.data(), ref.data() + 2 * w.dstW, ref.data() + 2 * w.dstW + cw, w.srcW, w.dstW,
                 pitch);
        call_new(src.buffer.data(), got.data(), got.data() + 2 * w.dstW, got.data() + 2 * w.dstW + cw, w.srcW, w.dstW,
                 pitch);
        if (!checkasm_check_pixel("row pair", ref.data(), 0, got.data(), 0, static_cast<int>(ref.size()), 1)) {
          fail("%d to %d", w.srcW, w.dstW);
        }
      }
    }
  }
  {
    declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t);
    if (check_func_unslotted(C_UYVYToYUV422S_Line_XX, SSE2_UYVYToYUV422S_Line_XX, kCpuSSE2,
                             "UYVYToYUV422S_Line_XX")) {
      int round = 0;
      for (const Widths& w : widths) {
        if (CurrentFailed()) break;
        SourceLine src(2 * w.srcW, round++);
        const int32_t cw = w.dstW / 2;
        std::vector<uint8_t> ref(static_cast<size_t>(w.dstW) + 2 * cw + 2), got(ref.size());
        call_ref(src.buffer.data(), ref.data(), ref.data() + w.dstW, ref.data() + w.dstW + cw, w.srcW, w.dstW);
        call_new(src.buffer.data(), got.data(), got.data() + w.dstW, got.data() + w.dstW + cw, w.srcW, w.dstW);
        if (!checkasm_check_pixel("line", ref.data(), 0, got.data(), 0, static_cast<int>(ref.size()), 1)) {
          fail("%d to %d", w.srcW, w.dstW);
        }
      }
    }
  }
}

// The whole-picture slots: where both forms use the cubic spline (no fixed
// ratio, a source not 720 wide, at most 720 outputs) the SSE2 form gives
// the portable bytes, over the same source lines; destinations are exactly
// the planes, the source exactly its lines.
void CheckScaledPictures() {
  struct Size {
    int32_t srcW, srcH, dstW, dstH;
  };
  const Size sizes[] = {{1000, 6, 700, 6}, {333, 5, 200, 3}, {17, 9, 13, 9}, {1921, 4, 719, 2}, {100, 3, 300, 7}};
  declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
  for (int is420 = 1; is420 >= 0; --is420) {
    const bool selected = is420 ? check_func(CHECKASM_SLOT(UYVYToYUV420S), "UYVYToYUV420S")
                                : check_func(CHECKASM_SLOT(UYVYToYUV422S), "UYVYToYUV422S");
    if (!selected) continue;
    int round = 0;
    for (const Size& z : sizes) {
      if (CurrentFailed()) break;
      SourceLine src(2 * z.srcW * z.srcH, round++);
      // Chroma width is rounded down, 719 giving 359. Chroma height is rounded up for 4:2:0, so 3
      // rows give 2, and is the full height for 4:2:2.
      const int32_t cw = z.dstW / 2, ch = is420 ? (z.dstH + 1) / 2 : z.dstH;
      const size_t ySize = static_cast<size_t>(z.dstW) * z.dstH, cSize = static_cast<size_t>(cw) * ch;
      // The three planes lie end to end with no spare bytes, so only the last one borders the end
      // of the buffer; a write past an earlier plane lands in the next one.
      zorl::test::GuardBuffer ref(ySize + 2 * cSize), got(ySize + 2 * cSize);
      std::memset(ref.data(), 0, ref.size());
      std::memset(got.data(), 0, got.size());
      call_ref(src.buffer.data(), ref.data(), ref.data() + ySize, ref.data() + ySize + cSize, z.srcW, z.srcH, z.dstW,
               z.dstH, 2 * z.srcW);
      call_new(src.buffer.data(), got.data(), got.data() + ySize, got.data() + ySize + cSize, z.srcW, z.srcH, z.dstW,
               z.dstH, 2 * z.srcW);
      if (!checkasm_check_pixel("picture", ref.data(), 0, got.data(), 0, static_cast<int>(ref.size()), 1)) {
        fail("%dx%d to %dx%d", z.srcW, z.srcH, z.dstW, z.dstH);
      }
    }
  }
}

}  // namespace

// The first four checks share one report and the other two have one each, so the group of a
// failure tells which part of the family it belongs to.
void CheckFixedRatioScalers() {
  CheckFixedPhase();
  CheckSamplePicking();
  CheckChess();
  CheckWorkedExamples();
  report("fixed_ratio");
  CheckScaledRows();
  report("scaled_rows");
  CheckScaledPictures();
  report("scaled_pictures");
}

}  // namespace zorl::checkasm
