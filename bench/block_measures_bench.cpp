/*
 * Measures the throughput of PSNR_pitch on one 1920x1080 plane and a slightly altered copy.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Lib/common/block_measures.h"

namespace {

void BM_PSNR_pitch_1080p(benchmark::State& state) {
  const int w = 1920, h = 1080;
  std::vector<uint8_t> a(w * h), b(w * h);
  std::mt19937 rng(1);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(rng());
    // The XOR touches the two low bits only, so samples differ by at most 3.
    b[i] = static_cast<uint8_t>(a[i] ^ (rng() & 3));
  }
  for (auto _ : state) benchmark::DoNotOptimize(PSNR_pitch(a.data(), b.data(), h, w, w));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}
BENCHMARK(BM_PSNR_pitch_1080p);

}  // namespace
