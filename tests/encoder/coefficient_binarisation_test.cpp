// The encoder's binarisation of AC and DC levels: the worked bin lists, the
// block order and which blocks take part, the coefficient counts, and the
// bin array's limit and room.
#include "Lib/encoder/coefficient_binarisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/residual_decode.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::Decision;
using zorl::test::EncoderInstance;
using zorl::test::GuardBuffer;
using Bins = std::vector<std::pair<int, int>>;  // (context, decision)

Bins Binarise(int32_t base, int32_t N, const int16_t* raster, const int16_t* classes, int32_t* count) {
  std::vector<uint16_t> words(kMaxBinsPerBlock + 8, 0xFFFF);
  uint16_t* cursor = words.data();
  *count = C_Code_AC3(base, N, raster, cursor, classes);
  Bins out;
  for (const uint16_t* w = words.data(); w != cursor; ++w) {
    EXPECT_EQ(*w & 0x7C00, 0) << "bits 10-14 of a bin word";
    out.push_back({*w & 1023, *w >> 15});
  }
  EXPECT_EQ(*cursor, 0xFFFF) << "written past the returned cursor";
  return out;
}

// Levels by scan position (two's complement) into a raster block of
// sign-magnitude words.
std::vector<int16_t> Raster(const std::vector<std::pair<int, int>>& at) {
  std::vector<int16_t> b(64, 0);
  for (auto [k, v] : at) b[iZigZag[k]] = static_cast<int16_t>(v < 0 ? 0x8000 | -v : v);
  return b;
}

std::vector<int16_t> Classes(int16_t fill) {
  std::vector<int16_t> c(64, fill);
  c[0] = 1;
  return c;
}

TEST(CodeAC3, WorkedExample) {
  // I frame, index 6 (B = 3), N = 10, every class general: +3 at scan
  // position 1, -1 at position 3.
  const std::vector<int16_t> block = Raster({{1, 3}, {3, -1}});
  int32_t count = 0;
  const Bins bins = Binarise(3, 10, block.data(), Classes(-1).data(), &count);
  const Bins want = {{132, 0}, {3, 1},    {264, 0}, {1000, 1}, {265, 1}, {1023, 0},
                     {133, 0}, {5, 0},    {7, 1},   {280, 1},  {1023, 1}, {135, 1}};
  EXPECT_EQ(bins, want);
  EXPECT_EQ(count, 4);
}

TEST(CodeAC3, EdgeCases) {
  struct Case {
    const char* name;
    int32_t base, N;
    std::vector<std::pair<int, int>> levels;
    std::vector<std::pair<int, int16_t>> classes;  // positions whose class is not general
    Bins want;
    int32_t count;
  };
  const Case cases[] = {
      {"N = 1 carries no AC", 5, 1, {{1, 4}}, {}, {}, 1},
      {"all zero, N = 2", 2, 2, {}, {}, {{131, 1}}, 1},
      {"last position after zeros: no run end, no end of block", 0, 4, {{3, 1}}, {},
       {{129, 0}, {3, 0}, {5, 0}, {280, 1}, {1023, 0}}, 4},
      {"magnitude 1 at a general position", 0, 8, {{2, -1}}, {},
       {{129, 0}, {3, 0}, {5, 1}, {272, 1}, {1023, 1}, {131, 1}}, 3},
      {"class 1 carries no magnitude", 0, 8, {{2, 1}}, {{2, 1}}, {{129, 0}, {3, 0}, {5, 1}, {1023, 0}, {131, 1}}, 3},
      {"class 0 positions take no decision, also inside a run", 0, 8, {{3, 2}, {4, 0}}, {{1, 0}, {2, 0}},
       {{129, 0}, {3, 1}, {280, 0}, {1000, 0}, {281, 1}, {1023, 0}, {132, 1}}, 4},
      {"a run as long as T ends in the second context set", 0, 8, {{4, 1}}, {},
       {{129, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 1}, {288, 1}, {1023, 0}, {133, 1}}, 5},
      {"contexts wrap at 1024", 900, 3, {{1, 1}}, {}, {{1029 % 1024, 0}, {3, 1}, {264, 1}, {1023, 0}, {1030 % 1024, 1}},
       2},
      {"long scan: T = 2", 0, 40, {{5, 1}}, {},
       {{129, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 0}, {10, 1}, {296, 1}, {1023, 0}, {134, 1}}, 6},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> classes = Classes(-1);
    for (auto [k, v] : c.classes) classes[k] = v;
    const std::vector<int16_t> block = Raster(c.levels);
    int32_t count = 0;
    EXPECT_EQ(Binarise(c.base, c.N, block.data(), classes.data(), &count), c.want) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(CodeAC3, WorstCaseBlockFitsItsReserve) {
  std::vector<std::pair<int, int>> all;
  for (int k = 1; k < 64; ++k) all.push_back({k, k % 2 ? 32767 : -32767});
  const std::vector<int16_t> block = Raster(all);
  int32_t count = 0;
  const Bins bins = Binarise(0, 64, block.data(), Classes(-1).data(), &count);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(static_cast<int32_t>(bins.size()), 63 * 32 - 1);  // the last position has no run end
  EXPECT_LE(static_cast<int32_t>(bins.size()), kMaxBinsPerBlock);
}

// The binarisation visiting every scan position in turn, as the format
// describes it; the coder skips from level to level on bit masks.
Bins VisitEveryPosition(int32_t base, int32_t N, const int16_t* raster, const int16_t* classes, int32_t* count) {
  Bins out;
  *count = 1;
  if (N <= 1) return out;
  N = std::min(N, 64);
  const int32_t T = N >= 37 ? 2 : 3;
  int32_t L = 1, R = 0;
  auto emit = [&](int context, int bit) { out.push_back({context & 1023, bit}); };
  for (int32_t i = 1; i < N; ++i) {
    if (classes[i] == 0) continue;
    const auto word = static_cast<uint16_t>(raster[iZigZag[i]]);
    const int32_t m = word & 0x7FFF;
    if (m == 0) {
      ++R;
      if (i == N - 1) emit(base + L + 128, 1);
      continue;
    }
    emit(base + L + 128, 0);
    for (int32_t k = 0; k < R; ++k) emit(2 * (L + k) + (k < T), 0);
    if (i != N - 1) emit(2 * (L + R) + (R < T), 1);
    if (classes[i] != 1) {
      int32_t K = 0;
      while ((m >> (K + 1)) != 0) ++K;
      for (int32_t t = 0; t < K; ++t) {
        emit(8 * i + 256 + t, 0);
        emit(1000 + t, (m >> t) & 1);
      }
      emit(8 * i + 256 + K, 1);
    }
    emit(1023, word >> 15);
    L = i + 1;
    R = 0;
  }
  *count = L;
  return out;
}

TEST(CodeAC3, RandomBlocksAsEveryPositionVisitedInTurn) {
  // Sparse to dense blocks, every scan length, class maps mixing the three
  // classes, negative zeros (0x8000) and the largest magnitudes.
  std::mt19937 rng(17);
  for (int round = 0; round < 4000; ++round) {
    const int32_t N = static_cast<int32_t>(rng() % 66);
    const int32_t base = static_cast<int32_t>(rng() % 1024);
    const uint32_t density = 1 + rng() % 16;  // chance of a level in 16ths
    std::vector<int16_t> block(64), classes(64);
    for (int k = 0; k < 64; ++k) {
      const uint32_t pick = rng() % 16;
      uint16_t w = 0;
      if (pick < density) {
        const uint32_t kind = rng() % 8;
        const uint32_t m = kind == 0 ? 0x7FFF : kind < 3 ? 1 + rng() % 0x7FFF : 1 + rng() % 4;
        w = static_cast<uint16_t>((rng() % 2 ? 0x8000 : 0) | m);
      } else if (rng() % 8 == 0) {
        w = 0x8000;
      }
      block[k] = static_cast<int16_t>(w);
      const uint32_t c = rng() % 8;
      classes[k] = static_cast<int16_t>(round % 3 == 0 ? -1 : c == 0 ? 0 : c < 3 ? 1 : -1);
    }
    int32_t want_count = 0, count = 0;
    const Bins want = VisitEveryPosition(base, N, block.data(), classes.data(), &want_count);
    ASSERT_EQ(Binarise(base, N, block.data(), classes.data(), &count), want) << "round " << round << " N " << N;
    ASSERT_EQ(count, want_count) << "round " << round;
  }
}

// The bytes of a coder given these decisions.
std::vector<uint8_t> CoderBytes(const std::vector<Decision>& d) { return zorl::test::EncodeDecisions(d); }

std::vector<uint8_t> CodeDC(int32_t value, int32_t prediction, int32_t cls) {
  std::vector<uint8_t> bytes(64);
  SectionBuffer out = MakeSectionBuffer(bytes);
  AC_CoderState coder;
  AC_Init_Coder(&coder, &out);
  AC3_CodeDC(value, prediction, &coder, cls);
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(out.BytePos));
  return bytes;
}

TEST(CodeDC, WorkedExamples) {
  struct Case {
    int32_t value, prediction, cls;
    std::vector<Decision> want;
  };
  const Case cases[] = {
      // Intra, prediction 8, value 11: v = 3, X = 4.
      {11, 8, 1, {{0, 1023}, {0, 64}, {0, 65}, {1, 66}, {0, 512}, {0, 513}, {0, 1018}}},
      // v = 0: one decision at 16 X.
      {8, 8, 1, {{0, 1023}, {1, 64}}},
      {0, 0, 0, {{0, 1023}, {1, 0}}},
      // v = -3, inter, prediction 0.
      {-3, 0, 0, {{0, 1023}, {0, 0}, {0, 1}, {1, 2}, {0, 512}, {0, 513}, {1, 1022}}},
      // Negative prediction: d = 2 (X = 2); v = 1.
      {-7, -8, 0, {{0, 1023}, {0, 32}, {1, 33}, {0, 512}, {0, 1020}}},
      // Far from the prediction: coded directly, d = 1 (X = 5 for intra).
      {2, -40, 1, {{1, 1023}, {0, 80}, {1, 81}, {1, 512}, {0, 1017}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeDC(c.value, c.prediction, c.cls), CoderBytes(c.want))
        << c.value << " against " << c.prediction;
  }
}

// ---- Whole planes on an encoder instance ----

class PlaneBinarisation : public ::testing::Test {
 protected:
  PlaneBinarisation() : enc_(32, 32) {}
  void SetUp() override {
    ASSERT_TRUE(enc_.ok());
    inst()->FrameType = kFrameI;
    for (int k = 0; k < 64; ++k) inst()->CoefficientClassMap[k] = -1;
    const int32_t blocks = 16 + 4 + 4;
    for (int32_t i = 0; i < blocks; ++i) {
      BlockDescriptor& d = inst()->BlockDescriptorArea[i];
      d = BlockDescriptor{};
      d.NonZero = d.Coded = 1;
      d.Intra = 1;
      d.QuantIndex = 4;
      d.FrameOrder = 1;
      std::memset(Levels(i), 0, 128);
    }
  }
  _CodecInstanceStruct* inst() { return enc_.get(); }
  int16_t* Levels(int32_t i) { return inst()->QuantizedBlocks + 64 * i; }
  EncoderInstance enc_;
};

TEST_F(PlaneBinarisation, LumaByMacroblockColumnsAndOnlyTakingPartBlocks) {
  // Each luma block's own DC becomes its end-of-block base in a P frame, so
  // the first bin of each block names the block.
  inst()->FrameType = kFrameP;
  for (int32_t i = 0; i < 16; ++i) Levels(i)[0] = static_cast<int16_t>(10 * i);
  inst()->BlockDescY[5].NonZero = 0;  // not coded
  // Macroblock 3 (blocks 10, 11, 14, 15) at half resolution: only 10.
  for (int32_t i : {10, 11, 14, 15}) inst()->BlockDescY[i].HalfRes = 1;
  for (int32_t i = 0; i < 16; ++i) inst()->BlockDescY[i].CoefCount = 99;

  std::vector<uint8_t> memory(kBinArrayBytes);
  SectionBuffer bins = MakeSectionBuffer(memory);
  ASSERT_EQ(Encode_AC(inst(), 0, 2, &bins), 0);
  const std::vector<int32_t> order = {0, 4, 1, 2, 6, 3, 7, 8, 12, 9, 13, 10};
  ASSERT_EQ(BinArrayCount(&bins), static_cast<int32_t>(order.size()));
  const auto* words = reinterpret_cast<const uint16_t*>(memory.data() + kBinArrayHeaderBytes);
  for (size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(words[k], 0x8000 | ((10 * order[k] + 129) & 1023)) << "bin " << k;
  }
  for (int32_t i = 0; i < 16; ++i) {
    const bool part = i != 5 && i != 11 && i != 14 && i != 15;
    EXPECT_EQ(inst()->BlockDescY[i].CoefCount, part ? 1 : 99) << i;
  }
}

TEST_F(PlaneBinarisation, IntraBaseIsHalfTheQuantiserIndexAndChromaRunsInRasterOrder) {
  for (int32_t i = 0; i < 4; ++i) inst()->BlockDescU[i].QuantIndex = static_cast<uint8_t>(2 * i + 1);
  Levels(16 + 2)[iZigZag[1]] = 5;
  std::vector<uint8_t> memory(kBinArrayBytes);
  SectionBuffer bins = MakeSectionBuffer(memory);
  ASSERT_EQ(Encode_AC(inst(), 1, 3, &bins), 0);
  const auto* w = reinterpret_cast<const uint16_t*>(memory.data() + kBinArrayHeaderBytes);
  // Block 0 (base 0), block 1 (base 1): end of block at once; block 2 (base
  // 2) holds 5 at position 1; block 3 (base 3).
  EXPECT_EQ(w[0], 0x8000 | 129);
  EXPECT_EQ(w[1], 0x8000 | 130);
  EXPECT_EQ(w[2], 131);
  EXPECT_EQ(inst()->BlockDescU[2].CoefCount, 2);
  EXPECT_EQ(inst()->BlockDescU[3].CoefCount, 1);
}

// 176 x 176 luma of worst-case blocks: 484 x 2016 bins, past the 960,000 a
// plane may hold. The array ends at an inaccessible page: the last block
// before the limit is tested must fit the reserve.
TEST(EncodeAC, OverflowStopsWithinTheArray) {
  EncoderInstance enc(176, 176);
  ASSERT_TRUE(enc.ok());
  _CodecInstanceStruct* inst = enc.get();
  inst->FrameType = kFrameI;
  for (int k = 0; k < 64; ++k) inst->CoefficientClassMap[k] = -1;
  for (int32_t i = 0; i < 22 * 22; ++i) {
    BlockDescriptor& d = inst->BlockDescY[i];
    d = BlockDescriptor{};
    d.NonZero = 1;
    for (int k = 1; k < 64; ++k) inst->QuantizedBlocks[64 * i + k] = static_cast<int16_t>(0xFFFF);
  }
  for (size_t size : {static_cast<size_t>(kBinArrayBytes), size_t{300000}, size_t{100}}) {
    GuardBuffer memory(size);
    SectionBuffer bins = MakeSectionBuffer(memory.bytes());
    EXPECT_EQ(Encode_AC(inst, 0, 64, &bins), 1) << size;
    if (size == static_cast<size_t>(kBinArrayBytes)) {
      // Stopped at the first block that passed the limit.
      const int32_t count = BinArrayCount(&bins);
      EXPECT_GT(2 * count, kBinArrayLimitBytes);
      EXPECT_LE(2 * count, kBinArrayLimitBytes + 2 * 2016);
    }
  }
  // 476 such blocks stay within the limit.
  for (int32_t i = 476; i < 22 * 22; ++i) inst->BlockDescY[i].NonZero = 0;
  GuardBuffer memory(kBinArrayBytes);
  SectionBuffer bins = MakeSectionBuffer(memory.bytes());
  EXPECT_EQ(Encode_AC(inst, 0, 64, &bins), 0);
  EXPECT_EQ(BinArrayCount(&bins), 476 * 2015);
}

TEST_F(PlaneBinarisation, DcOfHalfResolutionAndFillBlocks) {
  // Macroblock 0 at half resolution: its DC shows in all four blocks.
  for (int32_t i : {0, 1, 4, 5}) inst()->BlockDescY[i].HalfRes = 1;
  Levels(0)[0] = 40;
  for (int32_t i : {1, 4, 5}) inst()->BlockDescY[i].DC = -7;
  std::vector<uint8_t> memory(3 * 32 * 32 + 5);
  SectionBuffer out = MakeSectionBuffer(memory);
  ASSERT_EQ(Encode_DC(inst(), inst()->BlockDescriptorArea, &out), 0);
  for (int32_t i : {0, 1, 4, 5}) EXPECT_EQ(inst()->BlockDescY[i].DC, 40) << i;

  // P frame in the 8x8-vector mode: a block over a fill block stores DC 0
  // and emits nothing; I frames code it whatever the records say.
  for (int32_t i = 0; i < 24; ++i) {
    BlockDescriptor& d = inst()->BlockDescriptorArea[i];
    d.HalfRes = 0;
    d.NonZero = i == 0 ? 1 : 0;
    d.Intra = 0;
  }
  Levels(0)[0] = 12;
  inst()->Vector8x8Mode = 1;
  inst()->MotionRecords[0].AltRef = 1;
  for (int32_t type : {kFrameP, kFrameI}) {
    inst()->FrameType = type;
    std::vector<uint8_t> bytes(64);
    SectionBuffer dc = MakeSectionBuffer(bytes);
    Encode_DC(inst(), inst()->BlockDescriptorArea, &dc);
    bytes.resize(static_cast<size_t>(dc.BytePos));
    if (type == kFrameP) {
      EXPECT_EQ(inst()->BlockDescY[0].DC, 0);
      EXPECT_EQ(bytes, CoderBytes({}));
    } else {
      EXPECT_EQ(inst()->BlockDescY[0].DC, 12);
      EXPECT_EQ(bytes, CoderBytes({{0, 1023}, {0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 512}, {0, 513}, {1, 514}, {0, 1022}}));
    }
  }
  inst()->MotionRecords[0].AltRef = 0;
  inst()->Vector8x8Mode = 0;
}

// P-frame DC sections of planes whose coded blocks lie scattered, each
// block's prediction found by PredictDC's scans along its row and column:
// the section and every block's DC as Encode_DC leaves them. Coded blocks
// that take no part (no non-zero level, or a half-resolution macroblock's
// other blocks) still stand as neighbours with the DC they hold.
struct ScatteredDc {
  uint32_t seed;
  int32_t codedPercent;  // of the blocks, coded
  int32_t takingPercent;  // of the coded blocks, with a non-zero level
  int32_t intraPercent;
  int32_t halfResPercent;  // of the luma macroblocks
};

class DcOfScatteredBlocks : public ::testing::TestWithParam<ScatteredDc> {};

// Encode_DC's walk with the scanning predictor, one block at a time.
std::vector<uint8_t> DcByScans(_CodecInstanceStruct* inst) {
  std::vector<uint8_t> bytes(1 << 16);
  SectionBuffer out = MakeSectionBuffer(bytes);
  AC_CoderState coder;
  AC_Init_Coder(&coder, &out);
  BlockDescriptor* const starts[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  for (int32_t plane = 0; plane < 3; ++plane) {
    const int32_t bpr = plane == 0 ? inst->Width / 8 : inst->Width / 16;
    const int32_t rows = plane == 0 ? inst->Height / 8 : inst->Height / 16;
    std::vector<std::pair<int32_t, int32_t>> order;
    if (plane == 0) {
      for (int32_t my = 0; my < rows / 2; ++my)
        for (int32_t mx = 0; mx < bpr / 2; ++mx)
          for (int32_t k = 0; k < 4; ++k) order.push_back({2 * mx + (k >> 1), 2 * my + (k & 1)});
    } else {
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < bpr; ++x) order.push_back({x, y});
    }
    for (auto [x, y] : order) {
      BlockDescriptor* d = starts[plane] + y * bpr + x;
      if (d->NonZero == 0 || (d->HalfRes != 0 && ((x | y) & 1) != 0)) continue;
      const int16_t value = inst->QuantizedBlocks[64 * (d - inst->BlockDescriptorArea)];
      AC3_CodeDC(value, PredictDC(d, x, y, bpr, 2), &coder, d->Intra);
      d->DC = value;
      if (d->HalfRes != 0 && x + 1 < bpr && y + 1 < rows) d[1].DC = d[bpr].DC = d[bpr + 1].DC = value;
    }
  }
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(out.BytePos));
  return bytes;
}

TEST_P(DcOfScatteredBlocks, AsThePredictorsScansFindTheirNeighbours) {
  const ScatteredDc& c = GetParam();
  EncoderInstance enc(96, 64);
  ASSERT_TRUE(enc.ok());
  _CodecInstanceStruct* inst = enc.get();
  inst->FrameType = kFrameP;
  inst->Vector8x8Mode = 0;
  std::mt19937 rng(c.seed);
  auto percent = [&](int32_t p) { return static_cast<int32_t>(rng() % 100) < p; };
  const int32_t blocks = 96 * 64 / 64 * 3 / 2;
  for (int32_t i = 0; i < blocks; ++i) {
    BlockDescriptor& d = inst->BlockDescriptorArea[i];
    d = BlockDescriptor{};
    d.Coded = percent(c.codedPercent) ? 1 : 0;
    d.NonZero = d.Coded != 0 && percent(c.takingPercent) ? 1 : 0;
    d.Intra = percent(c.intraPercent) ? 1 : 0;
    d.DC = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000);
    // Levels near the predictions and far from them, up to the extremes.
    const uint32_t kind = rng() % 8;
    inst->QuantizedBlocks[64 * i] = static_cast<int16_t>(
        kind == 0 ? (rng() % 2 ? INT16_MAX : INT16_MIN) : static_cast<int32_t>(rng() % 401) - 200);
  }
  for (int32_t my = 0; my < 4; ++my) {
    for (int32_t mx = 0; mx < 6; ++mx) {
      if (!percent(c.halfResPercent)) continue;
      for (int32_t k = 0; k < 4; ++k) inst->BlockDescY[(2 * my + (k & 1)) * 12 + 2 * mx + (k >> 1)].HalfRes = 1;
    }
  }
  const std::vector<BlockDescriptor> before(inst->BlockDescriptorArea, inst->BlockDescriptorArea + blocks);
  const std::vector<uint8_t> want = DcByScans(inst);
  const std::vector<BlockDescriptor> wantAfter(inst->BlockDescriptorArea, inst->BlockDescriptorArea + blocks);

  std::copy(before.begin(), before.end(), inst->BlockDescriptorArea);
  std::vector<uint8_t> bytes(1 << 16);
  SectionBuffer out = MakeSectionBuffer(bytes);
  ASSERT_EQ(Encode_DC(inst, inst->BlockDescriptorArea, &out), 0);
  bytes.resize(static_cast<size_t>(out.BytePos));
  EXPECT_EQ(bytes, want);
  for (int32_t i = 0; i < blocks; ++i) EXPECT_EQ(inst->BlockDescriptorArea[i].DC, wantAfter[static_cast<size_t>(i)].DC) << i;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DcOfScatteredBlocks,
                         ::testing::Values(ScatteredDc{1, 10, 100, 50, 0}, ScatteredDc{2, 50, 60, 30, 0},
                                           ScatteredDc{3, 95, 90, 10, 0}, ScatteredDc{4, 40, 70, 50, 40},
                                           ScatteredDc{5, 100, 100, 0, 0}, ScatteredDc{6, 70, 30, 90, 60}));

}  // namespace
