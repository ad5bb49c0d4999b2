// The SSE2 colour converters beside their portable twins, whole pictures
// at 720x576 and 1920x1080 with 16-byte aligned planes and rows (the
// forms' own loops, no fallback). Items per second are pixels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/lookup_tables.h"
#include "Lib/x86/convert_sse2.h"

namespace {

// Memory from std::aligned_alloc has to go back through std::free; the default deleter of
// unique_ptr would use delete[].
struct Free {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], Free>;

// The size is rounded up to a multiple of the alignment, as std::aligned_alloc expects: 100 bytes
// become 128. Seeding with n gives equal contents for equal sizes, so the portable and SSE2 runs
// convert the same data.
Buffer Aligned(size_t n) {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64));
  std::mt19937 rng(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
  return Buffer(p);
}

constexpr int kSizes[][2] = {{720, 576}, {1920, 1080}};

// Times a planar to packed converter. The 4:2:2 converters share this function type, so chroma420
// only decides the plane size: at 1920x1080 a chroma plane takes 960 * 540 = 518400 bytes, or
// 1036800 for 4:2:2.
void Output(benchmark::State& state, YUV420ToYUY2_fn fn, bool chroma420) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t cBytes = static_cast<size_t>(w / 2) * (chroma420 ? h / 2 : h);
  Buffer y = Aligned(static_cast<size_t>(w) * h), u = Aligned(cBytes), v = Aligned(cBytes);
  Buffer dst = Aligned(static_cast<size_t>(2 * w) * h);
  for (auto _ : state) {
    fn(y.get(), u.get(), v.get(), dst.get(), w, h, w, h, 2 * w);
    // Makes the compiler treat the written picture as read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Times a packed to planar converter. bytesPerPixel sets both the source size and its row pitch,
// so it must match the format fn reads: 3 for BMP24 gives 5760 bytes a row at width 1920.
void Input(benchmark::State& state, UYVYToYUV420_fn fn, int bytesPerPixel, bool chroma420) {
  // Called ahead of the timed loop, so filling the table is not counted.
  ClipTableInit();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t cBytes = static_cast<size_t>(w / 2) * (chroma420 ? h / 2 : h);
  Buffer src = Aligned(static_cast<size_t>(bytesPerPixel) * w * h);
  Buffer y = Aligned(static_cast<size_t>(w) * h), u = Aligned(cBytes), v = Aligned(cBytes);
  for (auto _ : state) {
    fn(src.get(), y.get(), u.get(), v.get(), w, h, w, h, bytesPerPixel * w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// A picture's lines through the single-line kernel, chroma on every other
// line as the 4:2:0 input does.
void Line(benchmark::State& state, UYVYToYUV420_line_fn fn) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Buffer src = Aligned(static_cast<size_t>(2) * w * h);
  Buffer y = Aligned(static_cast<size_t>(w) * h), u = Aligned(static_cast<size_t>(w / 2) * (h / 2)),
         v = Aligned(static_cast<size_t>(w / 2) * (h / 2));
  for (auto _ : state) {
    for (int l = 0; l < h; ++l) {
      const size_t c = static_cast<size_t>(l / 2) * (w / 2);
      fn(src.get() + static_cast<size_t>(2) * w * l, y.get() + static_cast<size_t>(w) * l,
         l % 2 ? nullptr : u.get() + c, l % 2 ? nullptr : v.get() + c, w);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// The kernel takes a byte count rather than a width and height, so the picture goes through as a
// single run of two bytes a pixel.
void Swap(benchmark::State& state, YUY2ToUYVY_fn fn) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int n = 2 * w * h;
  Buffer src = Aligned(n), dst = Aligned(n);
  for (auto _ : state) {
    fn(src.get(), dst.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Registers four benchmarks a call, the portable and SSE2 forms at both sizes. Args puts width in
// range(0) and height in range(1), where the run functions read them; extra is passed on after the
// function pointer and must follow the order of run's own parameters.
template <typename F, typename... Extra>
void Pair(const std::string& name, void (*run)(benchmark::State&, F, Extra...), F portable, F sse2, Extra... extra) {
  for (const auto& size : kSizes) {
    const std::vector<int64_t> args = {size[0], size[1]};
    benchmark::RegisterBenchmark((name + "/C").c_str(), run, portable, extra...)->Args(args);
    benchmark::RegisterBenchmark((name + "/SSE2").c_str(), run, sse2, extra...)->Args(args);
  }
}

// The lambda runs while the program's static objects are initialised, which registers the
// benchmarks without a BENCHMARK macro for each. The bool exists only to give that call a place.
const bool kRegistered = [] {
  Pair<YUV420ToYUY2_fn, bool>("YUV420ToYUY2", Output, C_YUV420ToYUY2, SSE2_YUV420ToYUY2, true);
  Pair<YUV420ToYUY2_fn, bool>("YUV422ToYUY2", Output, C_YUV422ToYUY2, SSE2_YUV422ToYUY2, false);
  Pair<YUV420ToYUY2_fn, bool>("YUV422ToUYVY", Output, C_YUV422ToUYVY, SSE2_YUV422ToUYVY, false);
  Pair<YUV420ToYUY2_fn, bool>("YUV420ToYUY2_Quasi", Output, C_YUV420ToYUY2_Quasi, SSE2_YUV420ToYUY2_Quasi, true);
  Pair<UYVYToYUV420_fn, int, bool>("UYVYToYUV420", Input, C_UYVYToYUV420, SSE2_UYVYToYUV420, 2, true);
  Pair<UYVYToYUV420_fn, int, bool>("YUY2ToYUV420", Input, C_YUY2ToYUV420, SSE2_YUY2ToYUV420, 2, true);
  Pair<UYVYToYUV420_fn, int, bool>("UYVYToYUV420_Quasi", Input, C_UYVYToYUV420_Quasi, SSE2_UYVYToYUV420_Quasi, 2,
                                   true);
  Pair<UYVYToYUV420_fn, int, bool>("UYVYToYUV422", Input, C_UYVYToYUV422, SSE2_UYVYToYUV422, 2, false);
  Pair<UYVYToYUV420_fn, int, bool>("YUY2ToYUV422", Input, C_YUY2ToYUV422, SSE2_YUY2ToYUV422, 2, false);
  // Four bytes a pixel here and three in the next entry, against two for the UYVY and YUY2
  // sources.
  Pair<UYVYToYUV420_fn, int, bool>("RGB32ToYUV422", Input, C_RGB32ToYUV422, SSE2_RGB32ToYUV422, 4, false);
  Pair<UYVYToYUV420_fn, int, bool>("BMP24ToYUV422", Input, C_BMP24ToYUV422, SSE2_BMP24ToYUV422, 3, false);
  // Line and Swap take nothing beyond the function pointer, so Extra is empty.
  Pair<UYVYToYUV420_line_fn>("UYVYToYUV420_line", Line, C_UYVYToYUV420_line, SSE2_UYVYToYUV420_line);
  Pair<YUY2ToUYVY_fn>("YUY2ToUYVY", Swap, C_YUY2ToUYVY, SSE2_YUY2ToUYVY);
  return true;
}();

}  // namespace
