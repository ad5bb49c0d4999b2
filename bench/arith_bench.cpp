// Speed of the binary arithmetic coder and decoder: single decisions through
// AC_Decode_Bit, and bin arrays through AC_Code_BitArray, on contexts from
// nearly certain to even (as the residual and motion coders meet them), and
// whole byte-coded sections through ArithmEncode and C_ArithmDecode. The
// streams are made once by the encoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Lib/common/section_io.h"

namespace {

constexpr int kDecisions = 1 << 16;

// Decisions in 64 contexts whose chance of a 1 runs from 0.01 to 0.5.
struct DecisionStream {
  std::vector<uint16_t> contexts;
  std::vector<uint16_t> bins;  // decision << 15 | context
  std::vector<uint8_t> bytes;
  DecisionStream() {
    std::mt19937 rng(3);
    std::vector<double> chance(64);
    for (int c = 0; c < 64; ++c) chance[c] = 0.01 + 0.49 * c / 63.0;
    std::vector<uint8_t> bits;
    for (int i = 0; i < kDecisions; ++i) {
      const int c = static_cast<int>(rng() % 64);
      contexts.push_back(static_cast<uint16_t>(c));
      bits.push_back(std::bernoulli_distribution(chance[c])(rng) ? 1 : 0);
      bins.push_back(static_cast<uint16_t>(bits.back() << 15 | c));
    }
    bytes.assign(kDecisions / 4 + 64, 0);
    SectionBuffer out = MakeSectionBuffer(bytes);
    AC_CoderState coder;
    AC_Init_Coder(&coder, &out);
    for (int i = 0; i < kDecisions; ++i) AC_Code_Bit(&coder, bits[i], contexts[i]);
    AC_Flush_Coder(&coder);
    bytes.resize(static_cast<size_t>(out.BytePos));
  }
};

void BM_DecodeBit(benchmark::State& state) {
  static const DecisionStream stream;
  uint32_t sum = 0;
  for (auto _ : state) {
    SectionReader in = MakeSectionReader(stream.bytes);
    AC_CoderState decoder;
    AC_Init_Decoder(&decoder, &in);
    for (int i = 0; i < kDecisions; ++i) sum += static_cast<uint32_t>(AC_Decode_Bit(&decoder, stream.contexts[i]));
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kDecisions);
}
BENCHMARK(BM_DecodeBit);

void BM_CodeBitArray(benchmark::State& state) {
  static const DecisionStream stream;
  std::vector<uint8_t> bytes(stream.bytes.size() + 64);
  int32_t written = 0;
  for (auto _ : state) {
    SectionBuffer out = MakeSectionBuffer(bytes);
    AC_CoderState coder;
    AC_Init_Coder(&coder, &out);
    AC_Code_BitArray(&coder, stream.bins.data(), static_cast<int32_t>(stream.bins.size()));
    AC_Flush_Coder(&coder);
    written = out.BytePos;
  }
  if (written != static_cast<int32_t>(stream.bytes.size())) state.SkipWithError("coded length differs");
  state.SetItemsProcessed(state.iterations() * kDecisions);
}
BENCHMARK(BM_CodeBitArray);

// 32 KB of skewed bytes (mostly small values), as a byte-coded section
// carries them.
std::vector<uint8_t> SkewedPayload() {
  std::mt19937 rng(5);
  std::geometric_distribution<int> small(0.3);
  std::vector<uint8_t> payload(32768);
  for (uint8_t& b : payload) b = static_cast<uint8_t>(std::min(small(rng), 255));
  return payload;
}

// A section of the skewed bytes, fresh model.
void BM_ArithmDecode(benchmark::State& state) {
  const std::vector<uint8_t> payload = SkewedPayload();
  std::vector<uint8_t> model(1024, 0), section(payload.size() + 64);
  const int32_t size = ArithmEncode(payload.data(), static_cast<int32_t>(payload.size()), section.data(),
                                    static_cast<int32_t>(section.size()), model.data(), 0);
  std::vector<uint8_t> out(payload.size() + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(C_ArithmDecode(section.data(), size, out.data(), model.data(), 0));
  }
  if (out[0] != payload[0]) state.SkipWithError("decoded bytes differ");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(payload.size()) * 8);
}
BENCHMARK(BM_ArithmDecode);

void BM_ArithmEncode(benchmark::State& state) {
  const std::vector<uint8_t> payload = SkewedPayload();
  std::vector<uint8_t> model(1024, 0), section(payload.size() + 64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ArithmEncode(payload.data(), static_cast<int32_t>(payload.size()), section.data(),
                                          static_cast<int32_t>(section.size()), model.data(), 0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(payload.size()) * 8);
}
BENCHMARK(BM_ArithmEncode);

// A whole 1080-line motion field of lone 8x8 blocks whose vectors follow a
// pan with a few quarter-pels of noise, as a high-rate P frame leaves it,
// coded into its five sections.
void BM_StoreMV(benchmark::State& state) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  auto inst = std::make_unique<_CodecInstanceStruct>();
  std::vector<BlockMotionRecord> records(static_cast<size_t>(kWidth / 8) * (kHeight / 8));
  std::vector<uint8_t> map(records.size());
  std::mt19937 rng(7);
  for (BlockMotionRecord& r : records) {
    r = BlockMotionRecord{};
    r.VecX = static_cast<int16_t>(kZeroVector + 24 + static_cast<int>(rng() % 17) - 8);
    r.VecY = static_cast<int16_t>(kZeroVector - 6 + static_cast<int>(rng() % 9) - 4);
    r.Vec2X = r.VecX;
    r.Vec2Y = r.VecY;
    r.Mode = 1;
  }
  constexpr size_t kPoolBytes = 16u << 20;
  std::vector<std::max_align_t> poolBlock(kPoolBytes / sizeof(std::max_align_t));
  if (CodecInitMemory(poolBlock.data(), static_cast<int32_t>(kPoolBytes)) <= 0) {
    state.SkipWithError("pool set-up failed");
    return;
  }
  inst->Width = kWidth;
  inst->Height = kHeight;
  inst->MotionRecords = records.data();
  inst->BlockMap = map.data();
  inst->Pool = CodecPoolOf(poolBlock.data());
  inst->Vector8x8Mode = 1;  // no grouping: every run codes the same records
  inst->InterlacedCoding = 0;
  std::vector<uint8_t> out(1u << 20);
  int32_t bytes = 0;
  for (auto _ : state) {
    bytes = StoreMV(inst.get(), out, 0);
    benchmark::DoNotOptimize(bytes);
  }
  if (bytes <= 0 || bytes >= kSectionOverflow) state.SkipWithError("field not stored");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_StoreMV);

}  // namespace
