// Frames per second of the encoder's residual stages (analysis and band
// quantisation of an intra frame) and of decoding an I frame, at 1920x1088
// on a photo of Debian's gnome-backgrounds, with the processor forms in
// force (features:1) and with every form switched off (features:0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/dct_compress.h"
#include "Platform/cpu_features.h"
#include "tests/encoder/residual_fixture.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/residual_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr int kW = 1920, kH = 1088;

// The photo as planar 4:2:0, or a drawn picture when ffmpeg is missing.
std::vector<Bytes> Picture() {
  // Each 4:2:0 chroma plane has a quarter of the luma samples: 2088960 for ys, 522240 for cs.
  const size_t ys = static_cast<size_t>(kW) * kH, cs = ys / 4;
  // The process id keeps two benchmark processes running at once from writing the same file.
  const fs::path raw = fs::temp_directory_path() / ("zorl_fps_bench_" + std::to_string(getpid()) + ".yuv");
  const std::string cmd = "ffmpeg -v error -y -i /usr/share/backgrounds/gnome/wood-l.webp -vf scale=1920:1088,"
                          "format=yuv420p -frames:v 1 -f rawvideo '" + raw.string() + "' >/dev/null 2>&1";
  Bytes all;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(raw);
  }
  // One size test covers a failed command and a short or overlong output alike: anything but
  // 3133440 bytes is replaced in full by the computed pattern.
  if (all.size() != ys + 2 * cs) {
    all.resize(ys + 2 * cs);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>((i * 7 + (i / kW) * 3) % 251);
  }
  return {Bytes(all.begin(), all.begin() + ys), Bytes(all.begin() + ys, all.begin() + ys + cs),
          Bytes(all.begin() + ys + cs, all.end())};
}

unsigned Features(const benchmark::State& state) {
  return state.range(0) ? zorl::platform::DetectCpuFeatures() : *zorl::platform::ParseCpuFeatureList("none");
}

// Shared by both benchmarks, so the decoded frame comes from the same picture and settings as the
// timed encoder stages.
void Prepare(zorl::test::ResidualFixture& f, const std::vector<Bytes>& pic) {
  f.inst->Quantizer = 16;
  f.inst->ResidualBudget = 400000;
  f.inst->Threads = 0;
  f.inst->FrameType = kFrameI;
  for (int p = 0; p < 3; ++p) f.src[p] = pic[p];
}

// Each run sets the dispatch itself, before any coding work, so its figure does not depend on
// which features row ran earlier. Rendering the picture and building the fixture stay outside the
// timed loop.
void BM_EncodeResidualStages(benchmark::State& state) {
  ZorlInitCompressorProcessState();
  zorl::ResetKernelDispatchForTest(Features(state));
  const std::vector<Bytes> pic = Picture();
  zorl::test::ResidualFixture f(kW, kH);
  Prepare(f, pic);
  for (auto _ : state) {
    f.Analyse(false);
    benchmark::DoNotOptimize(QuantiseFrameBands(f.inst, 1));
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeIFrame(benchmark::State& state) {
  ZorlInitCompressorProcessState();
  zorl::ResetKernelDispatchForTest(Features(state));
  const std::vector<Bytes> pic = Picture();
  zorl::test::ResidualFixture f(kW, kH);
  Prepare(f, pic);
  f.Analyse(false);
  QuantiseFrameBands(f.inst, 1);
  zorl::test::ResidualLayout s;
  s.width = kW;
  s.height = kH;
  s.n = 64;
  s.dc_step_luma = static_cast<uint8_t>(f.inst->IntraQuantMatrix[0]);
  s.dc_step_chroma = static_cast<uint8_t>(f.inst->IntraChromaQuantMatrix[0]);
  s.dc_step_inter = static_cast<uint8_t>(f.inst->InterQuantMatrix[0]);
  s.Resize();
  // The steps of 2 visit the top left luma block of each 16x16 macroblock, whose quantiser index
  // stands for all of it. Block row 2, column 4 fills entry 1 * 120 + 2 = 122.
  for (int32_t r = 0; r < kH / 8; r += 2)
    for (int32_t c = 0; c < kW / 8; c += 2) {
      const uint8_t q = f.Desc(f.BlockIndex(0, r, c)).QuantIndex;
      s.mb[static_cast<size_t>(r / 2 * (kW / 16) + c / 2)].q = static_cast<uint8_t>(q > 15 ? 15 : q);
    }
  // In the order of the fixture's plane numbers, so p picks the matching source and destination.
  std::vector<zorl::test::BlockLevels>* planes[3] = {&s.y, &s.u, &s.v};
  for (int p = 0; p < 3; ++p)
    for (int32_t r = 0; r < f.BlockRows(p); ++r)
      for (int32_t c = 0; c < f.BlocksPerRow(p); ++c) {
        const int16_t* lv = f.Levels(f.BlockIndex(p, r, c));
        zorl::test::BlockLevels& b = (*planes[p])[static_cast<size_t>(r * f.BlocksPerRow(p) + c)];
        b.dc = lv[0];
        for (int k = 1; k < 64; ++k) {
          // k counts in scan order, while the fixture's levels are looked up through iZigZag.
          const uint16_t w = static_cast<uint16_t>(lv[iZigZag[k]]);
          // The AC levels are held as sign and magnitude, not two's complement: 0x8005 becomes -5,
          // where a plain cast would give -32763. The DC above is copied unchanged.
          b.ac[k] = static_cast<int16_t>((w & 0x8000) ? -(w & 0x7fff) : (w & 0x7fff));
        }
      }
  const Bytes frame = zorl::test::WriteIFrame(s).bytes;
  zorl::test::DecoderInstance dec(kW, kH, 0);
  for (auto _ : state) {
    // Anything but the full frame length ends the run with an error, so a decode that stops early
    // cannot pass for a fast one.
    if (CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0) != static_cast<int32_t>(frame.size())) {
      state.SkipWithError("frame not decoded");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EncodeResidualStages)->ArgName("features")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIFrame)->ArgName("features")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
