// Speed of the in-loop edge filters, portable and SSE2, on fresh edges: a
// plane strip of 64 edge segments (smooth content with noise and a step
// across each edge, as decoded pictures have) is restored before every pass,
// so each call meets unfiltered pixels. Arguments: strength (12 and up use
// the short flat runs), and whether the edge is vertical. The mosquito
// filter runs on the 10x10 windows of the strip's blocks, shifted by half a
// block so each straddles a level step, at the thresholds of a few
// quantiser indices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/deblock_kernels.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/x86/deblock_sse2.h"

namespace {

constexpr int kEdges = 64;
constexpr int kPitch = 16 * kEdges;
constexpr int kRows = 16;

// Block pairs 8 apart along the strip: each edge between two 8x8 blocks of
// different levels, with mild noise.
std::vector<uint8_t> Strip() {
  std::vector<uint8_t> plane(static_cast<size_t>(kPitch) * kRows);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(40, 210), step(-12, 12), noise(-2, 2);
  for (int b = 0; b < 2 * kEdges; ++b) {
    const int base = level(rng) + step(rng);
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < 8; ++x) {
        plane[static_cast<size_t>(y) * kPitch + 8 * b + x] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0, 255));
      }
    }
  }
  return plane;
}

template <FilterVert_fnt* Filter>
void BM_Edges(benchmark::State& state) {
  const int strength = static_cast<int>(state.range(0));
  const bool vertical = state.range(1) != 0;
  const std::vector<uint8_t> pristine = Strip();
  std::vector<uint8_t> plane = pristine;
  for (auto _ : state) {
    std::memcpy(plane.data(), pristine.data(), plane.size());
    for (int e = 0; e < kEdges; ++e) {
      // A vertical edge at column 16e + 8 (rows 4..11), or a horizontal one
      // at row 8 (columns 16e .. 16e + 7, pixels of rows 2..13).
      uint8_t* edge = vertical ? plane.data() + 4 * kPitch + 16 * e + 8 : plane.data() + 8 * kPitch + 16 * e;
      Filter(edge, kPitch, strength, 0, 0, 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEdges);
}

// Every (strength, vertical) pair: horizontal edges, then vertical ones.
void Args(benchmark::internal::Benchmark* b) {
  for (int vertical : {0, 1}) {
    for (int strength : {4, 8, 11, 13, 15}) b->Args({strength, vertical});
  }
  b->ArgNames({"strength", "vertical"});
}

void BM_EdgeC(benchmark::State& state) {
  if (state.range(1) != 0) {
    BM_Edges<&C_FilterVert>(state);
  } else {
    BM_Edges<&C_FilterHoriz>(state);
  }
}
void BM_EdgeSSE2(benchmark::State& state) {
  if (state.range(1) != 0) {
    BM_Edges<&SSE2_FilterVert>(state);
  } else {
    BM_Edges<&SSE2_FilterHoriz>(state);
  }
}
BENCHMARK(BM_EdgeC)->Apply(Args);
BENCHMARK(BM_EdgeSSE2)->Apply(Args);

template <FilterDemosquito_fnt* Filter>
void BM_Mosquito(benchmark::State& state) {
  const int32_t threshold = zorl::MosquitoThreshold(static_cast<int32_t>(state.range(0)));
  const std::vector<uint8_t> pristine = Strip();
  constexpr int kBlocks = 2 * kEdges - 1;
  std::vector<uint8_t> windows(static_cast<size_t>(kBlocks) * 100);
  for (int b = 0; b < kBlocks; ++b) {
    for (int r = 0; r < 10; ++r) {
      std::memcpy(&windows[static_cast<size_t>(b) * 100 + 10 * r], &pristine[static_cast<size_t>(r + 3) * kPitch + 8 * b + 3],
                  10);
    }
  }
  std::vector<uint8_t> plane = pristine;
  for (auto _ : state) {
    std::memcpy(plane.data(), pristine.data(), plane.size());
    for (int b = 0; b < kBlocks; ++b) {
      Filter(&windows[static_cast<size_t>(b) * 100], threshold, plane.data() + 4 * kPitch + 8 * b + 4, kPitch);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
void MosquitoArgs(benchmark::internal::Benchmark* b) {
  for (int q : {2, 6, 10, 15}) b->Arg(q);
  b->ArgName("q");
}
BENCHMARK(BM_Mosquito<&C_FilterDemosquito>)->Name("BM_MosquitoC")->Apply(MosquitoArgs);
BENCHMARK(BM_Mosquito<&SSE2_FilterDemosquito>)->Name("BM_MosquitoSSE2")->Apply(MosquitoArgs);

// The block schedule as the decoder runs it over a luma plane (64x32 blocks,
// in macroblock order, the processor's kernels installed), with the given
// percentage of coded blocks placed at random: at low rates most blocks of a
// P frame are uncoded, and what the step costs them is what this shows. The
// plane is restored before every pass.
void BM_Schedule(benchmark::State& state) {
  ZorlInitCommonProcessState();
  constexpr int kBpr = 64, kBlockRows = 32, kWidth = 8 * kBpr, kMargin = 16;
  const int codedPercent = static_cast<int>(state.range(0));
  std::mt19937 rng(3);
  std::vector<BlockDescriptor> pristineRecords(static_cast<size_t>(kBpr) * kBlockRows);
  for (BlockDescriptor& b : pristineRecords) {
    b = BlockDescriptor{};
    b.Coded = static_cast<int>(rng() % 100) < codedPercent;
    b.FrameOrder = 1;
    b.QuantIndex = static_cast<uint8_t>(6 + rng() % 8);
  }
  std::vector<uint8_t> pristine(static_cast<size_t>(kWidth) * (8 * kBlockRows + 2 * kMargin));
  std::uniform_int_distribution<int> noise(-3, 3);
  for (size_t i = 0; i < pristine.size(); ++i) {
    const int line = static_cast<int>(i) / kWidth, col = static_cast<int>(i) % kWidth;
    pristine[i] = static_cast<uint8_t>(std::clamp(90 + 9 * ((line / 8 + 3 * (col / 8)) % 7) + noise(rng), 0, 255));
  }
  std::vector<uint8_t> plane = pristine;
  std::vector<BlockDescriptor> records = pristineRecords;
  uint8_t* origin = plane.data() + kMargin * kWidth;
  for (auto _ : state) {
    std::memcpy(plane.data(), pristine.data(), plane.size());
    for (int my = 0; my < kBlockRows / 2; ++my) {
      for (int mx = 0; mx < kBpr / 2; ++mx) {
        for (int k = 0; k < 4; ++k) {
          const int x = 2 * mx + (k >> 1), y = 2 * my + (k & 1);
          FilterBlock(&records[static_cast<size_t>(y) * kBpr + x], origin + 8 * y * kWidth + 8 * x, kBpr, kBlockRows, x,
                      y);
        }
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBpr * kBlockRows);
}
BENCHMARK(BM_Schedule)->Arg(5)->Arg(20)->Arg(60)->Arg(100)->ArgName("coded%");

}  // namespace
