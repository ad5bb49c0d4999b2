// Speed of the 16x16 matching kernels, the inner loop of the motion search.
// Runs whatever the dispatch installs for this processor (set
// ZORL_CPU_FEATURES=none for the portable kernels).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Lib/common/cpu_dispatch.h"

namespace {

// Entry of getErrBlock16x16: 0 half x and y, 1 half y, 2 half x, 3 full-pel.
void BM_Match16x16(benchmark::State& state) {
  ZorlInitCompressorProcessState();
  const int entry = static_cast<int>(state.range(0));
  const int pitch = 1920, rows = 64;
  std::vector<uint8_t> plane(static_cast<size_t>(pitch) * rows);
  alignas(16) static uint8_t cur[256];
  std::mt19937 rng(1);
  for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : cur) b = static_cast<uint8_t>(rng());
  const auto kernel = getErrBlock16x16[entry];
  // Walk candidate positions along a band, as a search does.
  int x = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(plane.data() + pitch + x, cur, pitch, 16));
    x = x < pitch - 40 ? x + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Match16x16)->DenseRange(0, 3)->ArgName("entry");

void BM_Match16x8(benchmark::State& state) {
  ZorlInitCompressorProcessState();
  const int entry = static_cast<int>(state.range(0));
  const int pitch = 1920, rows = 64;
  std::vector<uint8_t> plane(static_cast<size_t>(pitch) * rows);
  alignas(16) static uint8_t cur[256];
  std::mt19937 rng(2);
  for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : cur) b = static_cast<uint8_t>(rng());
  const auto kernel = getErrBlock16x8[entry];
  int x = 1;
  for (auto _ : state) {
    // One field: doubled pitches.
    benchmark::DoNotOptimize(kernel(plane.data() + 2 * pitch + x, cur, 2 * pitch, 32));
    x = x < pitch - 40 ? x + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Match16x8)->DenseRange(0, 3)->ArgName("entry");

}  // namespace
