#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "Lib/common/fdct.h"
#include "Lib/common/idct.h"
#include "Lib/x86/block_kernels_sse2.h"
#include "Lib/x86/transforms_sse2.h"

namespace {

// A batch of blocks so that one iteration is not just one block in cache.
constexpr int kBlocks = 256;

struct Blocks {
  alignas(16) int16_t in[kBlocks][64];
  alignas(16) int16_t out[kBlocks][64];
};

// Sparse coefficient blocks like those of a coded frame: a DC and a few low
// frequencies (those the short transform takes), or dense ones.
void FillCoefficients(Blocks& b, bool dense) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-300, 300);
  for (auto& block : b.in) {
    for (int i = 0; i < 64; ++i) {
      const bool low = i / 8 + i % 8 <= 3;
      block[i] = static_cast<int16_t>((dense || low) ? d(rng) : 0);
    }
  }
}

void FillSamples(Blocks& b) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> d(-256, 255);
  for (auto& block : b.in)
    for (int16_t& v : block) v = static_cast<int16_t>(d(rng));
}

template <void (*Kernel)(const int16_t*, int16_t*)>
void RunBatch(benchmark::State& state, Blocks& b) {
  for (auto _ : state) {
    for (int k = 0; k < kBlocks; ++k) Kernel(b.in[k], b.out[k]);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_IDCT(benchmark::State& state) {
  static Blocks b;
  FillCoefficients(b, state.range(0) != 0);
  RunBatch<C_IEEE_IDCT>(state, b);
}
BENCHMARK(BM_IDCT)->Arg(0)->Arg(1)->ArgName("dense");

void BM_IDCT_short(benchmark::State& state) {
  static Blocks b;
  FillCoefficients(b, false);
  RunBatch<C_IEEE_IDCT_short>(state, b);
}
BENCHMARK(BM_IDCT_short);

void BM_IDCT_NoAntiGibbs(benchmark::State& state) {
  static Blocks b;
  FillCoefficients(b, state.range(0) != 0);
  RunBatch<C_IEEE_IDCT_NoAntiGibbs>(state, b);
}
BENCHMARK(BM_IDCT_NoAntiGibbs)->Arg(0)->Arg(1)->ArgName("dense");

void BM_FDCT(benchmark::State& state) {
  static Blocks b;
  FillSamples(b);
  RunBatch<C_IEEE_FDCT>(state, b);
}
BENCHMARK(BM_FDCT);

void BM_FDCT_LLM(benchmark::State& state) {
  static Blocks b;
  FillSamples(b);
  RunBatch<C_FDCT>(state, b);
}
BENCHMARK(BM_FDCT_LLM);

// The inverse transforms on blocks of a given count of rows (0: a DC alone),
// the whole-block kernel against the form that takes the count, portable and
// SSE2, in one run: the ratio of each pair is what the row count gains.
void FillRows(Blocks& b, int rows) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-300, 300);
  for (auto& block : b.in) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>((i == 0 || i < 8 * rows) && rng() % 2 ? d(rng) : 0);
  }
}

template <void (*Kernel)(const int16_t*, int16_t*)>
void BM_InverseWhole(benchmark::State& state) {
  static Blocks b;
  FillRows(b, static_cast<int>(state.range(0)));
  RunBatch<Kernel>(state, b);
}

template <void (*Kernel)(const int16_t*, int16_t*, int32_t)>
void BM_InverseByRows(benchmark::State& state) {
  static Blocks b;
  const auto rows = static_cast<int32_t>(state.range(0));
  FillRows(b, rows);
  for (auto _ : state) {
    for (int k = 0; k < kBlocks; ++k) Kernel(b.in[k], b.out[k], rows);
    benchmark::DoNotOptimize(b.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

#define ZORL_ROWS_ARGS ->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("rows")
BENCHMARK(BM_InverseWhole<C_IEEE_IDCT>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseByRows<C_IEEE_IDCT_rows>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseWhole<SSE2_IEEE_idct>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseByRows<SSE2_IEEE_idct_rows>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseWhole<C_IEEE_IDCT_NoAntiGibbs>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseByRows<C_IEEE_IDCT_NoAntiGibbs_rows>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseWhole<SSE2_IEEE_IDCT_NoAntiGibbs>) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseByRows<SSE2_IEEE_IDCT_NoAntiGibbs_rows>) ZORL_ROWS_ARGS;

// The transform added into a picture area: the row-count form then the
// residual add, against the fused form that adds its rows as they come.
// Each block adds into its own 8x8 area of a plane, as the decoder's do.
constexpr int32_t kPlanePitch = 8 * 64;
alignas(16) uint8_t plane[kBlocks / 64 * 8][kPlanePitch];

uint8_t* AreaOf(int k) { return &plane[k / 64 * 8][k % 64 * 8]; }

void BM_InverseThenAdd(benchmark::State& state) {
  static Blocks b;
  const auto rows = static_cast<int32_t>(state.range(0));
  FillRows(b, rows);
  for (auto _ : state) {
    for (int k = 0; k < kBlocks; ++k) {
      SSE2_IEEE_idct_rows(b.in[k], b.out[k], rows);
      SSE2_Add8x8Residual(AreaOf(k), b.out[k], kPlanePitch);
    }
    benchmark::DoNotOptimize(plane);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_InverseAdd(benchmark::State& state) {
  static Blocks b;
  const auto rows = static_cast<int32_t>(state.range(0));
  FillRows(b, rows);
  for (auto _ : state) {
    for (int k = 0; k < kBlocks; ++k) SSE2_IEEE_idct_rows_add(b.in[k], AreaOf(k), kPlanePitch, rows);
    benchmark::DoNotOptimize(plane);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

BENCHMARK(BM_InverseThenAdd) ZORL_ROWS_ARGS;
BENCHMARK(BM_InverseAdd) ZORL_ROWS_ARGS;
#undef ZORL_ROWS_ARGS

}  // namespace
