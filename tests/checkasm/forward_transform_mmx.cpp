// The MMX forward transforms that no slot receives: the whole-block forms
// against the portable forward kernel on samples in -256..255 (where the
// saturating and wrapping sums agree), with the worked blocks as rows, and
// against their rule with saturating sums on full 16-bit blocks; the
// single-row step against its rule with saturating sums on full 16-bit
// rows and weights.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/common/fdct.h"
#include "Lib/x86/fdct_mmx.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE;

void InPlace(const int16_t* samples, int16_t* coeffs) {
  std::memcpy(coeffs, samples, 128);
  fdct_mm32_2(coeffs);
}

int16_t Sat(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The row step in the 64-bit layout: pair q = (0, 2), (4, 6), (1, 3), (5, 7)
// from the sums (q < 2) or differences of the row, saturated.
void ModelRow(const uint8_t* in, int32_t* out) {
  int16_t z[8], w[32];
  std::memcpy(z, in, 16);
  std::memcpy(w, in + 16, 64);
  int16_t s[4], d[4];
  for (int n = 0; n < 4; ++n) {
    s[n] = Sat(z[n] + z[7 - n]);
    d[n] = Sat(z[n] - z[7 - n]);
  }
  constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
  int16_t row[8];
  for (int q = 0; q < 4; ++q) {
    const int16_t* v = q < 2 ? s : d;
    const int16_t* k = w + 8 * q;
    for (int half = 0; half < 2; ++half) {
      const int64_t x = int64_t{v[0]} * k[2 * half] + int64_t{v[2]} * k[2 * half + 1] + int64_t{v[1]} * k[4 + 2 * half] +
                        int64_t{v[3]} * k[5 + 2 * half];
      // 32-bit sums, as the multiply-add forms them.
      const int32_t x32 = static_cast<int32_t>(static_cast<uint32_t>(x));
      const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(x32) + (1u << 19)) >> 20;
      row[kPairs[q][half]] = Sat(r);
    }
  }
  std::memcpy(out, row, 16);
}
int16_t Wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int16_t Hi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

// The whole block by the rule of the MMX forms: the column step with every
// sum and difference saturated (the multiplications by 8 and 16 wrap), then
// the row step of ModelRow on each row with its weights.
void ModelSaturating(const int16_t* samples, int16_t* coeffs) {
  int16_t y[64];
  for (int c = 0; c < 8; ++c) {
    int16_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = samples[8 * r + c];
    const int16_t t0 = Wrap(Sat(x[0] + x[7]) * 8), t7 = Wrap(Sat(x[0] - x[7]) * 8);
    const int16_t t1 = Wrap(Sat(x[1] + x[6]) * 8), t2 = Wrap(Sat(x[2] + x[5]) * 8);
    const int16_t t3 = Wrap(Sat(x[3] + x[4]) * 8), t4 = Wrap(Sat(x[3] - x[4]) * 8);
    const int16_t t5 = Wrap(Sat(x[1] - x[6]) * 16), t6 = Wrap(Sat(x[2] - x[5]) * 16);
    const int16_t tp65 = static_cast<int16_t>(Hi(Sat(t5 + t6), 23170) | 1), tm65 = Hi(Sat(t5 - t6), 23170);
    const int16_t tp03 = Sat(t0 + t3), tm03 = Sat(t0 - t3), tp12 = Sat(t1 + t2), tm12 = Sat(t1 - t2);
    const int16_t tp765 = Sat(t7 + tp65), tm765 = Sat(t7 - tp65), tp465 = Sat(t4 + tm65), tm465 = Sat(t4 - tm65);
    const int16_t col[8] = {
        Sat(tp03 + tp12),
        static_cast<int16_t>(Sat(tp765 + Hi(tp465, 13036)) | 1),
        static_cast<int16_t>(Sat(tm03 + Hi(tm12, 27146)) | 1),
        Sat(tm765 - Sat(tm465 + Hi(tm465, -21746))),
        Sat(tp03 - tp12),
        Sat(Hi(tm765, -21746) + Sat(tm465 + tm765)),
        static_cast<int16_t>(Sat(Hi(tm03, 27146) - tm12) | 1),
        Sat(Hi(tp765, 13036) - tp465),
    };
    for (int r = 0; r < 8; ++r) y[8 * r + c] = col[r];
  }
  for (int r = 0; r < 8; ++r) {
    int16_t in[40];
    std::memcpy(in, y + 8 * r, 16);
    std::memcpy(in + 8, TAB_frw_L1234567 + 32 * r, 64);
    int32_t out[4];
    ModelRow(reinterpret_cast<const uint8_t*>(in), out);
    std::memcpy(coeffs + 8 * r, out, 16);
  }
}

void FormRow(const uint8_t* in, int32_t* out) {
  int16_t z[8], w[32];
  std::memcpy(z, in, 16);
  std::memcpy(w, in + 16, 64);
  FDCT_ROW_XMM(z, w);
  std::memcpy(out, z, 16);
}

void CheckForward() {
  {
    declare_func(void, const int16_t*, int16_t*);
    struct Member {
      func_type* form;
      const char* name;
    };
    const Member members[] = {{SSE_IEEE_fdct, "SSE_IEEE_fdct"}, {InPlace, "fdct_mm32_2"}};
    for (const Member& m : members) {
      if (!CheckUnslotted(AsAnyKernel<func_type>(C_IEEE_FDCT), Pending<func_type>(m.form, m.name, kCpuSSE), m.name)) {
        continue;
      }
      func_ref = reinterpret_cast<func_type*>(RefKernel());
      func_new = reinterpret_cast<func_type*>(NewKernel());
      for (int it = 0; it < 2000 && !CurrentFailed(); ++it) {
        GuardedArea src = GuardedArea::Contiguous(128, kGuards[it & 1], 2 * (it % 8));
        GuardedArea ref = GuardedArea::Contiguous(128, Other(kGuards[it & 1]));
        GuardedArea got = GuardedArea::Contiguous(128, Other(kGuards[it & 1]), 2 * ((it / 8) % 8));
        switch (it % 4) {
          case 0: src.FillShorts(Rng(), -256, 255); break;
          case 1: src.FillShorts(Rng(), 0, 255); break;
          case 2: src.FillShorts(Rng(), -255, 255); break;
          // The extremes of the range, mixed.
          default:
            for (int i = 0; i < 64; ++i) src.origin16()[i] = static_cast<int16_t>(Rng()() % 2 ? 255 : -256);
        }
        call_ref(src.origin16(), ref.origin16());
        call_new(src.origin16(), got.origin16());
        if (!checkasm_check_pixel(m.name, ref.origin16(), 8, got.origin16(), 8, 8, 8)) fail("iteration %d", it);
      }
      // Full 16-bit blocks, where the column step's sums saturate: random
      // values, the two extremes mixed, and extremes among small values.
      for (int it = 0; it < 3000 && !CurrentFailed(); ++it) {
        GuardedArea src = GuardedArea::Contiguous(128, kGuards[it & 1], 2 * (it % 8));
        GuardedArea got = GuardedArea::Contiguous(128, Other(kGuards[it & 1]), 2 * ((it / 8) % 8));
        int16_t* in = src.origin16();
        for (int i = 0; i < 64; ++i) {
          const uint32_t r = Rng()();
          switch (it % 3) {
            case 0: in[i] = static_cast<int16_t>(r >> 8); break;
            case 1: in[i] = static_cast<int16_t>(r & 1 ? 32767 : -32768); break;
            default:
              in[i] = static_cast<int16_t>(r % 4 == 0 ? (r & 4 ? 32767 : -32768) : static_cast<int>(r >> 8) % 1024);
          }
        }
        int16_t want[64];
        ModelSaturating(in, want);
        call_new(in, got.origin16());
        if (!checkasm_check_pixel(m.name, want, 8, got.origin16(), 8, 8, 8)) {
          fail("full-range block %d against the saturating rule", it);
        }
      }
      // Flat 128, 255 and -255 give 1024, 2040 and -2040 with 63 zeros; the
      // ramp 8 r + c gives 252, -18, 0, -2, 0, -1, 0, 0 in row 0 and 252,
      // -146, 0, -15, 0, -4, 0, -1 in column 0, zeros elsewhere.
      struct Flat {
        int16_t value, dc;
      };
      for (const Flat f : {Flat{128, 1024}, Flat{255, 2040}, Flat{-255, -2040}, Flat{0, 0}}) {
        int16_t in[64], out[64];
        std::fill(in, in + 64, f.value);
        call_new(in, out);
        if (out[0] != f.dc || std::any_of(out + 1, out + 64, [](int16_t v) { return v != 0; })) {
          fail("flat %d: first coefficient %d", f.value, out[0]);
        }
      }
      int16_t ramp[64], out[64];
      for (int i = 0; i < 64; ++i) ramp[i] = static_cast<int16_t>(i);
      call_new(ramp, out);
      constexpr int16_t kRow0[8] = {252, -18, 0, -2, 0, -1, 0, 0};
      constexpr int16_t kCol0[8] = {252, -146, 0, -15, 0, -4, 0, -1};
      for (int i = 0; i < 64; ++i) {
        const int r = i / 8, c = i % 8;
        const int16_t want = r == 0 ? kRow0[c] : c == 0 ? kCol0[r] : 0;
        if (out[i] != want) {
          fail("ramp: coefficient (%d, %d) is %d, not %d", r, c, out[i], want);
          break;
        }
      }
      GuardedArea src = GuardedArea::Contiguous(128, Guard::kAfter), dst = GuardedArea::Contiguous(128, Guard::kAfter);
      src.FillShorts(Rng(), -255, 255);
      bench_new(src.origin16(), dst.origin16());
    }
  }
  {
    declare_func(void, const uint8_t*, int32_t*);
    if (check_func_unslotted(ModelRow, FormRow, kCpuSSE, "FDCT_ROW_XMM")) {
      for (int it = 0; it < 4000 && !CurrentFailed(); ++it) {
        int16_t in[40];
        for (int i = 0; i < 40; ++i) {
          const uint32_t r = Rng()();
          if (i >= 8 && it % 2 == 0) {
            // The codec's weights, one row of the table.
            in[i] = TAB_frw_L1234567[32 * (it / 2 % 8) + i - 8];
          } else {
            in[i] = static_cast<int16_t>(r % 4 == 0 ? (r & 4 ? 32767 : -32768) : static_cast<int16_t>(r >> 8));
          }
        }
        int32_t want[4], got[4];
        call_ref(reinterpret_cast<const uint8_t*>(in), want);
        call_new(reinterpret_cast<const uint8_t*>(in), got);
        if (std::memcmp(want, got, 16) != 0) {
          checkasm_check_pixel("FDCT_ROW_XMM row", reinterpret_cast<int16_t*>(want), 8, reinterpret_cast<int16_t*>(got),
                               8, 8, 1);
          fail("iteration %d", it);
        }
      }
    }
  }
  report("forward_mmx");
}

}  // namespace

void CheckForwardTransformMmx() { CheckForward(); }

}  // namespace zorl::checkasm
