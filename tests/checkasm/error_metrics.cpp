// Error metrics of the encoder: 8x8 and interpolated 16x16 sums of absolute
// differences, the frame/field decision, and the energy and variance of a
// 16-bit block. The forms return the portable kernels' values; the variance
// agrees for samples 0 to 255 and gives its own documented value beyond.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/x86/error_metrics_mmx.h"
#include "Lib/x86/error_metrics_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE;
using platform::kCpuSSE2;

constexpr int kIterations = 400;

// Reports only on a difference and hands the outcome back, so that the callers leave their loop at
// the first false and one broken form yields one message, not 400.
bool SameResult(const char* what, int32_t want, int32_t got, int it) {
  if (want == got) return true;
  fail("%s: portable %d, form %d (iteration %d)", what, want, got, it);
  return false;
}

// Each braced scope sets up one signature with declare_func, runs the form and its reference on
// the same guarded blocks, and times the form last.
void CheckBlockErrors() {
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*);
    if (check_func_pending(CHECKASM_SLOT(Get8x8in8x8Error),
                           Pending(&SSE2_Get8x8in8x8Error, "SSE2_Get8x8in8x8Error", kCpuSSE2), "Get8x8in8x8Error")) {
      for (int it = 0; it < kIterations; ++it) {
        // Bits 0 and 1 of the iteration choose the two guards separately, so four passes in a row
        // go through all four pairings. The 64 bytes are eight rows of eight with no gap.
        GuardedArea a = GuardedArea::Contiguous(64, kGuards[it & 1]);
        GuardedArea b = GuardedArea::Contiguous(64, kGuards[(it >> 1) & 1]);
        a.FillBytes(Rng(), FillOf(it));
        b.FillBytes(Rng(), FillOf(it / 6));
        if (!SameResult("Get8x8in8x8Error", call_ref(a.origin(), b.origin()), call_new(a.origin(), b.origin()), it))
          break;
      }
      GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter), b = GuardedArea::Contiguous(64, Guard::kAfter);
      bench_new(a.origin(), b.origin());
    }
  }
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*, const uint8_t*);
    if (check_func_pending(CHECKASM_SLOT(GetInterpolatedError),
                           Pending(&SSE2_GetInterpolatedError, "SSE2_GetInterpolatedError", kCpuSSE2),
                           "GetInterpolatedError")) {
      for (int it = 0; it < kIterations; ++it) {
        GuardedArea s = GuardedArea::Contiguous(256, kGuards[it & 1]);
        GuardedArea p1 = GuardedArea::Contiguous(256, kGuards[(it >> 1) & 1]);
        GuardedArea p2 = GuardedArea::Contiguous(256, kGuards[(it >> 2) & 1]);
        s.FillBytes(Rng(), FillOf(it));
        p1.FillBytes(Rng(), FillOf(it / 6));
        // The three fill numbers advance every 1, 6 and 36 passes, like digits: pass 50 uses 50, 8
        // and 1, and the last pass, 399, uses 399, 66 and 11.
        p2.FillBytes(Rng(), FillOf(it / 36));
        if (!SameResult("GetInterpolatedError", call_ref(s.origin(), p1.origin(), p2.origin()),
                        call_new(s.origin(), p1.origin(), p2.origin()), it))
          break;
      }
      GuardedArea s = GuardedArea::Contiguous(256, Guard::kAfter), p1 = GuardedArea::Contiguous(256, Guard::kAfter);
      GuardedArea p2 = GuardedArea::Contiguous(256, Guard::kAfter);
      bench_new(s.origin(), p1.origin(), p2.origin());
    }
  }
  report("sad");
}

// Blocks whose rows follow a field pattern (even and odd rows from two
// levels) with a little noise, so that both answers and ties occur.
void FieldBlock(uint8_t* block, std::mt19937& rng, int it) {
  // The one caller passes odd iterations, so it % 4 is 1 or 3 and the noise spans -1 to 1 or -3 to
  // 3.
  std::uniform_int_distribution<int> level(0, 255), noise(-(it % 4), it % 4);
  const int even = level(rng), odd = it % 3 == 0 ? even : level(rng);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) block[16 * r + c] = static_cast<uint8_t>(std::clamp((r % 2 ? odd : even) + noise(rng), 0, 255));
  }
}

void CheckFieldDecision() {
  declare_func(int32_t, const uint8_t*);
  if (check_func_pending(CHECKASM_SLOT(CheckBlockInterlaced),
                         Pending(&SSE2_CheckBlockInterlaced, "SSE2_CheckBlockInterlaced", kCpuSSE2),
                         "CheckBlockInterlaced")) {
    for (int it = 0; it < kIterations; ++it) {
      GuardedArea k = GuardedArea::Contiguous(256, kGuards[it & 1]);
      if (it % 2) {
        FieldBlock(k.origin(), Rng(), it);
      } else {
        k.FillBytes(Rng(), FillOf(it / 2));
      }
      if (!SameResult("CheckBlockInterlaced", call_ref(k.origin()), call_new(k.origin()), it)) break;
    }
    GuardedArea k = GuardedArea::Contiguous(256, Guard::kAfter);
    bench_new(k.origin());
  }
  report("field_decision");
}

// The form's documented variance: the sum and the deviations in 16 bits.
int32_t DocumentedVariance(const int16_t* b) {
  // Each partial sum is cut to 16 bits, so the total is right modulo 65,536: 64 samples of 255
  // give 16,320, which fits, while 64 of 1023 give 65,472, kept as -64.
  int16_t s = 0;
  for (int i = 0; i < 64; ++i) s = static_cast<int16_t>(s + b[i]);
  uint32_t lo = 0, hi = 0;
  for (int i = 0; i < 64; ++i) {
    // This is 64 times the distance of a sample from the mean, with the sign turned, since s is
    // already 64 times the mean. Product and difference are each cut to 16 bits; one 255 among
    // zeros gives 255 - 16,320 = -16,065, which still fits.
    const int16_t d = static_cast<int16_t>(s - static_cast<int16_t>(b[i] * 64));
    const uint32_t sq = static_cast<uint32_t>(d * d);
    // A plain sum of 64 such squares could reach 2^36. Split at bit 6, the low parts add up to at
    // most 4,032 and the high parts to at most 2^30, so neither sum overflows.
    lo += sq & 63;
    hi += sq >> 6;
  }
  // The shifts by 6 and 12 divide by 64 samples and by 64 squared, each with rounding, and the
  // added 1 makes a flat block give 1. With 32 samples of 0 and 32 of 255, s is 8,160, each square
  // 66,585,600, and the result 16,256 + 1 = 16,257.
  return static_cast<int32_t>(((((lo + 32) >> 6) + hi + 2048) >> 12) + 1);
}

void CheckBlockEnergy() {
  struct Range {
    int lo, hi;
  };
  {
    declare_func(int32_t, const int16_t*);
    if (check_func_pending(CHECKASM_SLOT(GetMSE64), Pending(&SSE2_GetMSE64, "SSE2_GetMSE64", kCpuSSE2), "GetMSE64")) {
      // Full 16-bit values, whose squares overflow 32-bit sums as the
      // portable kernel's do.
      constexpr Range kRanges[] = {{-32768, 32767}, {-255, 255}, {-32768, -32760}, {32760, 32767}, {-1, 1}};
      for (int it = 0; it < kIterations; ++it) {
        const Range r = kRanges[it % std::size(kRanges)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        b.FillShorts(Rng(), r.lo, r.hi);
        if (!SameResult("GetMSE64", call_ref(b.origin16()), call_new(b.origin16()), it)) break;
      }
      GuardedArea b = GuardedArea::Contiguous(128, Guard::kAfter);
      b.FillShorts(Rng(), -255, 255);
      bench_new(b.origin16());
    }
  }
  {
    declare_func(int32_t, const int16_t*);
    if (check_func_pending(CHECKASM_SLOT(GetVariance), Pending(&SSE2_GetVariance, "SSE2_GetVariance", kCpuSSE2),
                           "GetVariance")) {
      // Equal to the portable kernel on samples 0 to 255.
      constexpr Range kPixels[] = {{0, 255}, {0, 1}, {254, 255}, {0, 0}, {255, 255}, {100, 140}};
      for (int it = 0; it < kIterations; ++it) {
        const Range r = kPixels[it % std::size(kPixels)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        // Coin flips between 0 and 255 come close to the largest variance bytes allow, near the
        // 16,257 that DocumentedVariance gives an even split; evenly spread values from 0 to 255
        // stay around a third of it.
        if (it % 7 == 0) {
          // Half the samples 0, half 255, in a random order.
          for (int i = 0; i < 64; ++i) b.origin16()[i] = static_cast<int16_t>(Rng()() & 1 ? 255 : 0);
        } else {
          b.FillShorts(Rng(), r.lo, r.hi);
        }
        if (!SameResult("GetVariance", call_ref(b.origin16()), call_new(b.origin16()), it)) break;
      }
      // Beyond 0..255 the form's 16-bit sums give their own value.
      constexpr Range kBeyond[] = {{-32768, 32767}, {-256, 511}, {256, 1023}, {-255, 0}};
      for (int it = 0; it < kIterations && !CurrentFailed(); ++it) {
        const Range r = kBeyond[it % std::size(kBeyond)];
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        b.FillShorts(Rng(), r.lo, r.hi);
        // The expected value comes from DocumentedVariance and not from call_ref, because outside
        // 0 to 255 the portable kernel and the form need not agree.
        const int32_t want = DocumentedVariance(b.origin16()), got = call_new(b.origin16());
        if (want != got) fail("GetVariance beyond 0..255 (values %d..%d): documented %d, form %d", r.lo, r.hi, want, got);
      }
      // Blocks of two values, one of them in a few places only: the
      // deviations reach their extremes, and past -255..255 they leave 16
      // bits (a form taking its residual path too far out gives its own
      // value there).
      constexpr Range kTwoValues[] = {{-255, 255}, {0, 255}, {-256, 255}, {-255, 256}, {-300, 300}, {-512, 511}};
      for (int it = 0; it < kIterations && !CurrentFailed(); ++it) {
        const Range r = kTwoValues[it % std::size(kTwoValues)];
        const bool few_low = (it / std::size(kTwoValues)) % 2 == 0;
        GuardedArea b = GuardedArea::Contiguous(128, kGuards[it & 1]);
        for (int i = 0; i < 64; ++i) {
          const bool rare = Rng()() % 8 == 0;
          // With few_low set the one-in-eight places take lo, otherwise hi. A lone value lies
          // farthest from the mean: one -255 among 255s gives s = 15,810 and a deviation of
          // 32,130, inside 16 bits, while one -300 among 300s gives 37,800, which wraps to
          // -27,736.
          b.origin16()[i] = static_cast<int16_t>(rare == few_low ? r.lo : r.hi);
        }
        const int32_t want = DocumentedVariance(b.origin16()), got = call_new(b.origin16());
        if (want != got) fail("GetVariance on values %d and %d: documented %d, form %d", r.lo, r.hi, want, got);
      }
      GuardedArea b = GuardedArea::Contiguous(128, Guard::kAfter);
      b.FillShorts(Rng(), 0, 255);
      bench_new(b.origin16());
    }
  }
  report("energy");
}

// The MMX and SSE block metrics no slot receives, against the slots'
// portable kernels: 8x8 blocks and 56-wide windows at every alignment, next
// to a guard page, random and extreme contents.
void CheckMmxBlockErrors() {
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*);
    struct Member {
      func_type* portable;
      func_type* form;
      const char* name;
    };
    const Member members[] = {{C_Get8x8in8x8Error, SSE_Get8x8in8x8Error, "SSE_Get8x8in8x8Error"},
                              {C_Get8x8in8x8ErrorHQ, MMX_Get8x8in8x8ErrorHQ, "MMX_Get8x8in8x8ErrorHQ"}};
    for (const Member& m : members) {
      if (!CheckUnslotted(AsAnyKernel<func_type>(m.portable), Pending<func_type>(m.form, m.name, kCpuSSE), m.name))
        continue;
      // call_ref and call_new go through these two pointers, so each member has to set them before
      // its first call, cast back to the signature declared above.
      func_ref = reinterpret_cast<func_type*>(RefKernel());
      func_new = reinterpret_cast<func_type*>(NewKernel());
      for (int it = 0; it < kIterations; ++it) {
        // The first alignment changes on each pass and the second after sixteen, so the first 256
        // of the 400 passes meet every pair of offsets from 0 to 15.
        GuardedArea a = GuardedArea::Contiguous(64, kGuards[it & 1], it % 16);
        GuardedArea b = GuardedArea::Contiguous(64, kGuards[(it >> 1) & 1], (it / 16) % 16);
        a.FillBytes(Rng(), FillOf(it));
        b.FillBytes(Rng(), FillOf(it / 6));
        if (!SameResult(m.name, call_ref(a.origin(), b.origin()), call_new(a.origin(), b.origin()), it)) break;
      }
      // Worked rows: equal blocks give 0; 0 against 255 gives 16,320.
      uint8_t zero[64] = {}, full[64];
      std::memset(full, 255, sizeof full);
      // 64 differences of 255 make 16,320. The condition names the plain form because only its
      // totals are pinned here; the HQ form is held to its portable kernel alone.
      if (m.form == SSE_Get8x8in8x8Error && (call_new(full, full) != 0 || call_new(zero, full) != 16320)) {
        fail("equal blocks give %d, 0 against 255 gives %d", call_new(full, full), call_new(zero, full));
      }
      GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter), b = GuardedArea::Contiguous(64, Guard::kAfter);
      bench_new(a.origin(), b.origin());
    }
  }
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*);
    if (check_func_unslotted(C_Get8x8in56x56Error, SSE_Get8x8in56x56Error, kCpuSSE, "SSE_Get8x8in56x56Error")) {
      for (int it = 0; it < kIterations; ++it) {
        GuardedArea a = GuardedArea::Contiguous(64, kGuards[it & 1], it % 16);
        // The window's eight rows start 56 bytes apart, so from first to last byte it spans 7 * 56
        // + 8 = 400 bytes. Its alignment moves on every third pass and is back at 0 after 48.
        GuardedArea w(0, 7, 0, 7, 56, (it / 3) % 16, kGuards[(it >> 1) & 1]);
        a.FillBytes(Rng(), FillOf(it));
        w.FillBytes(Rng(), FillOf(it / 6));
        if (!SameResult("Get8x8in56x56Error", call_ref(a.origin(), w.origin()), call_new(a.origin(), w.origin()), it))
          break;
      }
      GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter);
      GuardedArea w(0, 7, 0, 7, 56, 0, Guard::kAfter);
      bench_new(a.origin(), w.origin());
    }
  }
  {
    declare_func(int32_t, const uint8_t*, const uint8_t*, const uint8_t*);
    if (check_func_unslotted(C_Get8x8in56x56ErrorB, SSE_Get8x8in56x56ErrorB, kCpuSSE, "SSE_Get8x8in56x56ErrorB")) {
      for (int it = 0; it < kIterations; ++it) {
        GuardedArea a = GuardedArea::Contiguous(64, kGuards[it & 1], it % 16);
        GuardedArea w(0, 7, 0, 7, 56, (it / 3) % 16, kGuards[(it >> 1) & 1]);
        GuardedArea p = GuardedArea::Contiguous(64, kGuards[(it >> 2) & 1], (it / 5) % 16);
        a.FillBytes(Rng(), FillOf(it));
        w.FillBytes(Rng(), FillOf(it / 6));
        p.FillBytes(Rng(), FillOf(it / 36));
        if (!SameResult("Get8x8in56x56ErrorB", call_ref(a.origin(), w.origin(), p.origin()),
                        call_new(a.origin(), w.origin(), p.origin()), it))
          break;
      }
      GuardedArea a = GuardedArea::Contiguous(64, Guard::kAfter), p = GuardedArea::Contiguous(64, Guard::kAfter);
      GuardedArea w(0, 7, 0, 7, 56, 0, Guard::kAfter);
      bench_new(a.origin(), w.origin(), p.origin());
    }
  }
  report("mmx_sad");
}

// The vector-value routines against per-lane models, on random lanes and
// the extremes (0, 1, -1, 255, -32768, 32767). They take vector values, so
// each is wrapped in a function over memory that the harness selects.
template <typename T, size_t N>
void Lanes(std::mt19937& rng, T (&out)[N], int it) {
  constexpr int64_t kExtremes[] = {0, 1, -1, 255, 254, -32768, 32767, -32767, 128};
  // Every third iteration draws each lane from the extremes alone.
  for (size_t i = 0; i < N; ++i) {
    const bool extreme = it % 3 == 0 || rng() % 4 == 0;
    out[i] = static_cast<T>(extreme ? kExtremes[rng() % std::size(kExtremes)] : static_cast<int64_t>(rng()));
  }
}

// Four 32-bit lanes folded into one word (wrapping, order-sensitive).
int32_t Mix(const int32_t q[4]) {
  // The factors differ, so swapped lanes change the word: 1, 2, 0, 0 gives 1 ^ 6 = 7 and 2, 1, 0,
  // 0 gives 2 ^ 3 = 1. Unsigned arithmetic lets the products wrap.
  const uint32_t v = static_cast<uint32_t>(q[0]) ^ (static_cast<uint32_t>(q[1]) * 3u) ^
                     (static_cast<uint32_t>(q[2]) * 5u) ^ (static_cast<uint32_t>(q[3]) * 7u);
  return static_cast<int32_t>(v);
}

// The routines' own results, lane by lane, into out (ten 32-bit words).
void FormRoutines(const uint8_t* in, int32_t* out) {
  __m64 a, b;
  std::memcpy(&a, in, 8);
  std::memcpy(&b, in + 8, 8);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  int16_t w[8];
  __m64 r = MMX_ABS(a);
  std::memcpy(w, &r, 8);
  r = mmx_avg_pu8(a, b);
  std::memcpy(w + 4, &r, 8);
  // w holds the absolute values in its first 8 bytes and the averages in the rest, and fills words
  // 0 to 3. The order of the words must match ModelRoutines and the name table in
  // CheckVectorRoutines.
  std::memcpy(out, w, 16);
  r = mmx_sad_pu8(a, b);
  std::memcpy(out + 4, &r, 8);
  out[6] = mmx_sum_to_int(a);
  out[7] = CheckZero128(x) != 0;
  // The MMX registers share storage with the x87 stack, so they are released here, after the last
  // __m64 use; without it, later x87 floating-point code could fail. The rest needs only SSE2.
  _mm_empty();
  int32_t q[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), sse2_sqradd(acc, x));
  out[8] = Mix(q);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), SSE2_ABS(x));
  out[9] = Mix(q);
}

// Reads the same 32 bytes through copies in several lane types and fills the same ten words in
// plain arithmetic, so that word i can be compared with word i of FormRoutines.
void ModelRoutines(const uint8_t* in, int32_t* out) {
  int16_t a[4], x[8];
  uint8_t ab[16];
  uint16_t ua[4];
  int32_t acc[4];
  std::memcpy(a, in, 8);
  std::memcpy(ua, in, 8);
  std::memcpy(ab, in, 16);
  std::memcpy(x, in, 16);
  std::memcpy(acc, in + 16, 16);
  int16_t w[8];
  // MMX_ABS is modelled with saturation, -32,768 becoming 32,767, whereas SSE2_ABS below leaves
  // -32,768 as it is; the two cases must not be merged.
  for (int i = 0; i < 4; ++i) w[i] = static_cast<int16_t>(a[i] == -32768 ? 32767 : std::abs(a[i]));
  uint8_t avg[8];
  for (int i = 0; i < 8; ++i) avg[i] = static_cast<uint8_t>((ab[i] + ab[8 + i] + 1) >> 1);
  std::memcpy(w + 4, avg, 8);
  std::memcpy(out, w, 16);
  uint16_t sad[4];
  // Each 16-bit lane adds the differences of byte i and byte i + 4, so it is at most 510.
  for (int i = 0; i < 4; ++i) sad[i] = static_cast<uint16_t>(std::abs(ab[i] - ab[8 + i]) + std::abs(ab[i + 4] - ab[12 + i]));
  std::memcpy(out + 4, sad, 8);
  out[6] = ua[0] + ua[1] + ua[2] + ua[3];
  bool any = false;
  for (int i = 0; i < 16; ++i) any = any || ab[i] != 0;
  out[7] = any;
  int32_t q[4], m[4];
  for (int i = 0; i < 4; ++i) {
    // Two squares of -32,768 make 2^31, one too many for an int32_t, so they are added in 64 bits;
    // the sum with the accumulator then wraps in unsigned arithmetic, and a zero accumulator gives
    // 0x80000000.
    const int64_t squares = int64_t{x[2 * i]} * x[2 * i] + int64_t{x[2 * i + 1]} * x[2 * i + 1];
    q[i] = static_cast<int32_t>(static_cast<uint32_t>(acc[i]) + static_cast<uint32_t>(squares));
  }
  out[8] = Mix(q);
  for (int i = 0; i < 4; ++i) {
    // Lanes 2i and 2i + 1 as one 32-bit word (little-endian), like the form.
    int16_t h[2];
    for (int k = 0; k < 2; ++k) h[k] = x[2 * i + k] == -32768 ? int16_t(-32768) : static_cast<int16_t>(std::abs(x[2 * i + k]));
    std::memcpy(&m[i], h, 4);
  }
  out[9] = Mix(m);
}

void CheckVectorRoutines() {
  declare_func(void, const uint8_t*, int32_t*);
  if (!check_func_unslotted(ModelRoutines, FormRoutines, kCpuSSE2, "vector_routines")) return;
  for (int it = 0; it < 20 * kIterations; ++it) {
    alignas(16) uint8_t in[32];
    int16_t lanes[8];
    Lanes(Rng(), lanes, it);
    std::memcpy(in, lanes, 16);
    if (it % 5 == 1) std::memset(in, 0, 16);  // all zero for CheckZero128
    // Only the high byte of the last lane survives, so the answer of CheckZero128 rests on that
    // one byte.
    if (it % 5 == 2) std::memset(in, 0, 15);  // one byte set
    int32_t acc[4];
    // The shifted iteration number puts the all-extreme accumulators on other passes than the
    // all-extreme lanes: pass 2 has the former, pass 3 the latter.
    Lanes(Rng(), acc, it + 1);
    std::memcpy(in + 16, acc, 16);
    int32_t want[10], got[10];
    call_ref(in, want);
    call_new(in, got);
    for (int i = 0; i < 10; ++i) {
      if (want[i] != got[i]) {
        // The table is indexed by output word, so a routine that fills two words is listed twice;
        // it has to be changed together with the layout of out.
        static const char* const kNames[] = {"MMX_ABS",  "MMX_ABS",        "mmx_avg_pu8", "mmx_avg_pu8", "mmx_sad_pu8",
                                             "mmx_sad_pu8", "mmx_sum_to_int", "CheckZero128", "sse2_sqradd", "SSE2_ABS"};
        fail("%s: word %d is 0x%08x, model 0x%08x (iteration %d)", kNames[i], i, got[i], want[i], it);
        break;
      }
    }
    if (CurrentFailed()) break;
  }
  report("vector_routines");
}

}  // namespace

void CheckErrorMetrics() {
  CheckBlockErrors();
  CheckFieldDecision();
  CheckBlockEnergy();
  CheckMmxBlockErrors();
  CheckVectorRoutines();
}

}  // namespace zorl::checkasm
