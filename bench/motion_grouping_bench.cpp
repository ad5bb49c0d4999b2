// The encoder's grouping of a 1080 vector field into 2x2, 4x4 and 8x8
// groups (ClusterMV), one thread, on a field the caches no longer hold: the
// coder groups the field between trial codings, with a frame's other work
// in between. A pan: most 2x2 groups agree, fewer 4x4, few 8x8.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"
#include "Lib/encoder/motion_field_encode.h"

namespace {

constexpr int32_t kW = 1920, kH = 1088;

void BM_GroupVectorField(benchmark::State& state) {
  const int32_t cols = kW / 8, rows = kH / 8;
  std::vector<BlockMotionRecord> records(static_cast<size_t>(cols) * rows);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      BlockMotionRecord r{};
      // One vector per 8x8 group, moved per 4x4 group a third of the time
      // and per 2x2 group a third of the rest; a block of its own now and
      // then.
      int32_t vx = kZeroVector + 6 + static_cast<int32_t>((x / 8 + y / 8) % 3);
      int32_t vy = kZeroVector - 2;
      if ((x / 4 * 7 + y / 4 * 3) % 3 == 0) vx += 1;
      if ((x / 2 * 5 + y / 2) % 9 == 0) vy += 1;
      if (rng() % 16 == 0) vy += 2;
      r.VecX = r.Vec2X = static_cast<int16_t>(vx);
      r.VecY = r.Vec2Y = static_cast<int16_t>(vy);
      records[static_cast<size_t>(y) * cols + x] = r;
    }
  }
  auto inst = std::make_unique<_CodecInstanceStruct>();
  inst->Width = kW;
  inst->Height = kH;
  inst->MotionRecords = records.data();
  inst->Threads = 0;
  // Grouping is idempotent, so every call does the same work; between calls
  // a buffer larger than the caches is walked to push the field out.
  std::vector<uint8_t> sweep(64u << 20, 1);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ClusterMV(inst.get()));
  }
}

}  // namespace

BENCHMARK(BM_GroupVectorField)->Unit(benchmark::kMicrosecond);
