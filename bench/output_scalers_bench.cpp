// The receiver's output scalers: each SSE2 form beside its portable twin at
// the sizes the output path uses (1920-byte rows, 1280 and 960 sources, a
// 1088-row plane transposed 16 columns at a time). The ratio of each pair's
// times is the form's speed-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Receiver/output/scalers/flip_buffer.h"
#include "Receiver/output/scalers/horizontal_cubic_spline.h"
#include "Receiver/output/scalers/scale_720_to_1080.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"
#include "Platform/cpu_features.h"

namespace {

// Repeatable bytes, so both forms of a pair work on the same data. The low byte of i * 37 repeats
// every 256 bytes; the XOR with i >> 7 changes every 128, which makes neighbouring rows differ.
// For i = 300, 11100 has the low byte 92, and 92 ^ 2 gives 94.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
  return v;
}

// The kernel is a template argument and is called directly, whatever CPU mask is set. Its four
// source rows lie back to back in one buffer, 1920 bytes apart.
template <zorl::output::VerticalLineFn* Fn>
void RowWorker(benchmark::State& state) {
  const auto rows = Pattern(4 * 1920);
  std::vector<uint8_t> out(1920);
  for (auto _ : state) {
    Fn(out.data(), rows.data(), rows.data() + 1920, rows.data() + 3840, rows.data() + 5760, 1920, 1456, 9102, -1310);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes written, not the four rows read, so the rate is output throughput.
  state.SetBytesProcessed(state.iterations() * 1920);
}
BENCHMARK(RowWorker<C_Vertical_Super_Scale_Line_XX_CubicSpline>)->Name("row_worker/portable");
BENCHMARK(RowWorker<SSE2_Vertical_Super_Scale_Line_XX_CubicSpline>)->Name("row_worker/sse2");

// Needs two rows more than RowWorker, at 7680 (4 * 1920) and 9600 (5 * 1920). The output starts at
// 128 and is not refilled, so later passes write over the previous result.
template <zorl::output::VerticalLineClip3Fn* Fn>
void RowWorkerClip3(benchmark::State& state) {
  const auto rows = Pattern(6 * 1920);
  std::vector<uint8_t> out(1920, 128);
  for (auto _ : state) {
    Fn(out.data(), rows.data(), rows.data() + 1920, rows.data() + 3840, rows.data() + 5760, 1920, 1456, 9102, -1310,
       rows.data() + 7680, rows.data() + 9600);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 1920);
}
BENCHMARK(RowWorkerClip3<C_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3>)->Name("row_worker_clip3/portable");
BENCHMARK(RowWorkerClip3<SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3>)->Name("row_worker_clip3/sse2");

template <zorl::output::FlipBufferFn* Fn>
void Flip(benchmark::State& state) {
  const auto plane = Pattern(1088 * 1920);
  std::vector<uint8_t> out(1920 * 1088);
  for (auto _ : state) {
    // 120 calls cover the plane. A strip of 16 columns becomes 16 output rows of 1088 bytes, so
    // the strip at column x starts at byte x * 1088: column 32 goes to 34816.
    for (int32_t x = 0; x < 1920; x += 16) Fn(out.data() + x * 1088, plane.data() + x, 16, 1088, 1088, 1920);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 1088 * 1920);
}
BENCHMARK(Flip<C_FlipBuffer>)->Name("flip_buffer/portable");
BENCHMARK(Flip<SSE2_FlipBuffer>)->Name("flip_buffer/sse2");

template <zorl::output::Scale720RowsFn* Fn>
void Rows720(benchmark::State& state) {
  const auto rows = Pattern(6 * 1280);
  std::vector<uint8_t> out(3 * 1280);
  for (auto _ : state) {
    Fn(out.data(), out.data() + 1280, out.data() + 2560, rows.data(), rows.data() + 1280, rows.data() + 2560,
       rows.data() + 3840, rows.data() + 5120, rows.data() + 6400, 1280);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 3 * 1280);
}
BENCHMARK(Rows720<C_Super_Scale_x720_x1080>)->Name("scale_720_rows/portable");
BENCHMARK(Rows720<SSE2_Super_Scale_x720_x1080>)->Name("scale_720_rows/sse2");

// SrcW sets the ratio: 1280 to 1920 is 2:3, 960 to 1920 is 1:2. The source buffer holds exactly
// SrcW bytes with no padding, so a kernel must not rely on bytes after the row.
template <zorl::output::ScaleUpLineFn* Fn, int32_t SrcW>
void UpLine(benchmark::State& state) {
  const auto row = Pattern(SrcW);
  std::vector<uint8_t> out(1920);
  for (auto _ : state) {
    Fn(out.data(), row.data(), 1920, SrcW);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 1920);
}
BENCHMARK(UpLine<C_Super_Scale_Up_Line_32, 1280>)->Name("scale_up_32/portable");
BENCHMARK(UpLine<SSE2_Super_Scale_Up_Line_32, 1280>)->Name("scale_up_32/sse2");
BENCHMARK(UpLine<C_Super_Scale_Up_Line_21, 960>)->Name("scale_up_21/portable");
BENCHMARK(UpLine<SSE2_Super_Scale_Up_Line_21, 960>)->Name("scale_up_21/sse2");

// Whole operations through the dispatching names, portable and SSE2 masks.
void Weave(benchmark::State& state) {
  // The mask outlives this function, so it is put back after the loop; otherwise benchmarks run
  // later would inherit it.
  zorl::platform::SetCpuFeaturesForTest(static_cast<unsigned>(state.range(0)));
  const auto y = Pattern(1280 * 720), c = Pattern(640 * 360);
  std::vector<uint8_t> dy(1920 * 1080), du(960 * 540), dv(960 * 540);
  for (auto _ : state) {
    // The same buffers serve as both source pictures, and c as both chroma planes, so a pass
    // touches less memory than two separate pictures would.
    Scale_x720_To_1920x1080(dy.data(), du.data(), dv.data(), 1920, 1080, y.data(), c.data(), c.data(), y.data(),
                            c.data(), c.data(), 1280, 720, 0);
    benchmark::DoNotOptimize(dy.data());
  }
  zorl::platform::SetCpuFeaturesForTest(zorl::platform::DetectCpuFeatures());
}
BENCHMARK(Weave)->Name("weave_1280x720_to_1080i")->Arg(0)->Arg(zorl::platform::kCpuSSE2)->Unit(benchmark::kMillisecond);

void Horizontal(benchmark::State& state) {
  zorl::platform::SetCpuFeaturesForTest(static_cast<unsigned>(state.range(0)));
  const auto src = Pattern(1280 * 720);
  std::vector<uint8_t> dst(1920 * 720);
  // Made before the loop, so its construction is not timed and the passes share it.
  zorl::output::TransBuffer scratch;
  for (auto _ : state) {
    Horizontal_Super_Scale_XX_CubicSpline(scratch, dst.data(), src.data(), 1920, 1280, 0, 720, 1920);
    benchmark::DoNotOptimize(dst.data());
  }
  zorl::platform::SetCpuFeaturesForTest(zorl::platform::DetectCpuFeatures());
}
BENCHMARK(Horizontal)->Name("horizontal_1280_to_1920x720")->Arg(0)->Arg(zorl::platform::kCpuSSE2)->Unit(benchmark::kMillisecond);

}  // namespace
