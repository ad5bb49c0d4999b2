// The output scale-up: whole pictures into 1920 x 1080 slots by each route
// (ratio scale-up with and without side bars, the 4:3 enlarger, line
// doubling, the merge) and by the kernel scale-up; then the SSE2 row
// kernels beside their portable twins. Items per second are slot pixels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/output/scale_up/kernel_scale_up.h"
#include "Receiver/output/scale_up/ratio_scale_up.h"
#include "Receiver/output/scale_up/scale_up_kernels_sse2.h"

namespace {

using zorl::output::KernelScaler;
using zorl::output::RatioScaler;

// The generator is seeded with the length, so a given size yields the same bytes in every run, and
// both kernels of a C and SSE2 pair work on identical input.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(static_cast<uint32_t>(n));
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Planar picture with chroma halved both ways: 720 x 576 takes 414720 luma bytes and 103680 for
// each chroma plane. A destination is filled with noise too, so its memory has been written before
// timing starts.
struct Picture {
  Picture(int w, int h) : y(Noise(size_t(w) * h)), u(Noise(size_t(w / 2) * h / 2)), v(Noise(size_t(w / 2) * h / 2)) {}
  std::vector<uint8_t> y, u, v;
};

// Arguments: source width, height, slot width, height, wide.
void RatioScaleUp(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), W = int(state.range(2)), H = int(state.range(3));
  // A global that outlives the run, so each argument row must state its own value rather than
  // inherit the previous one's.
  zorl::receiver::DefaultWide = int(state.range(4));
  Picture src(w, h), dst(W, H);
  RatioScaler scaler;
  for (auto _ : state) {
    if (!scaler.Super_Scale_Up(dst.y.data(), dst.u.data(), dst.v.data(), W, H, src.y.data(), src.u.data(),
                               src.v.data(), w, h, 0)) {
      // A false return ends the run as an error, so a size the scaler turns down can't pass for a
      // very fast one. The loop has to be left by hand after SkipWithError.
      state.SkipWithError("refused");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
// 1440 to 1920 stretches the width alone by 4:3, and 540 to 1080 doubles the height alone.
BENCHMARK(RatioScaleUp)
    ->Args({720, 576, 1920, 1080, 1})
    ->Args({720, 480, 1920, 1080, 0})
    ->Args({1440, 1080, 1920, 1080, 0})
    ->Args({1920, 540, 1920, 1080, 0})
    ->Args({640, 480, 1280, 720, 1})
    ->Args({352, 288, 720, 576, 0})
    ->Unit(benchmark::kMillisecond);

void KernelScaleUp(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), W = int(state.range(2)), H = int(state.range(3));
  Picture src(w, h), dst(W, H);
  KernelScaler scaler;
  for (auto _ : state) {
    // Sources come before destinations here, the reverse of Super_Scale_Up; swapped planes would
    // still compile.
    scaler.YUV_Scale_Up(src.y.data(), src.u.data(), src.v.data(), dst.y.data(), dst.u.data(), dst.v.data(), W, H, w,
                        h, w, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(KernelScaleUp)->Args({720, 576, 1920, 1080})->Args({352, 288, 720, 576})->Unit(benchmark::kMillisecond);

// The output row is fixed at 1920, so srcW sets the ratio: 1440 is 3/4 of it, 1200 is 5/8.
void Enlarger(benchmark::State& state, zorl::output::RowEnlarger* fn, int srcW) {
  const std::vector<uint8_t> src = Noise(size_t(srcW));
  std::vector<uint8_t> dst(1920);
  for (auto _ : state) {
    fn(dst.data(), src.data(), 1920, srcW);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920);
}
BENCHMARK_CAPTURE(Enlarger, C_43, zorl::output::C_Super_Scale_Up_Line_43, 1440);
BENCHMARK_CAPTURE(Enlarger, SSE2_43, zorl::output::SSE2_Super_Scale_Up_Line_43, 1440);
BENCHMARK_CAPTURE(Enlarger, C_85, zorl::output::C_Super_Scale_Up_Line_85, 1200);
BENCHMARK_CAPTURE(Enlarger, SSE2_85, zorl::output::SSE2_Super_Scale_Up_Line_85, 1200);

void Medians(benchmark::State& state, zorl::output::MergeMedianRow* fn) {
  // The differing lengths also give differing seeds; rows of equal length would hold equal bytes,
  // leaving the median nothing to choose between.
  const std::vector<uint8_t> e = Noise(1920), q = Noise(1921);
  std::vector<uint8_t> t(1920), h = Noise(1922);
  for (auto _ : state) {
    fn(t.data(), e.data(), q.data(), h.data(), 1920);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920);
}
BENCHMARK_CAPTURE(Medians, C, zorl::output::C_MergeMedianRow);
BENCHMARK_CAPTURE(Medians, SSE2, zorl::output::SSE2_MergeMedianRow);

}  // namespace
