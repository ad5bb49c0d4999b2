// The encoder's work on a frame gives the same bytes with the processor
// forms in force as with every form switched off (ZORL_CPU_FEATURES=none):
// the visual threshold filter, the quantiser and coefficient-map merge of
// every block, the quantisation header section built from them, and the
// reconstruction deblocked into the reference picture of the next frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/visual_filters.h"
#include "Platform/cpu_features.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kW = 176, kH = 144;
constexpr int kBpr = kW / 8, kRows = kH / 8, kBlocks = kBpr * kRows;
// Margin around the reference picture: the mosquito window reads one pixel
// beyond the block at the picture's border.
constexpr int kMargin = 16, kPitch = kW + 2 * kMargin;

// A picture with smooth areas, texture, hard edges and noise, moving a
// little from frame to frame.
Bytes SourcePicture(int frame) {
  std::mt19937 rng(100 + frame);
  std::uniform_int_distribution<int> noise(-3, 3);
  Bytes p(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int sx = x + 3 * frame, sy = y + frame;
      double v = 60 + 0.6 * sx + 0.3 * sy;
      v += 25 * std::sin(sx * 0.35) * std::cos(sy * 0.21);
      if ((sx / 24 + sy / 20) % 3 == 0) v += 70;  // blocks with hard edges
      if (sx > 100 && sy > 60) v = 230 + noise(rng);  // nearly flat bright area
      p[y * kW + x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise(rng), 0, 255));
    }
  }
  return p;
}

struct EncodedFrame {
  std::vector<int16_t> levels;
  Bytes flags;
  Bytes section;
  Bytes reference;
  bool operator==(const EncodedFrame&) const = default;
};

// The frame's encoder state: an instance reduced to what quantisation, the
// header section and the reconstruction read.
struct FrameCoder {
  std::unique_ptr<CodecInstance> inst = std::make_unique<CodecInstance>();
  alignas(16) uint16_t intra[64], chroma[64], inter[64];
  alignas(16) int16_t thresholds[64];
  alignas(16) int16_t class_map[64] = {};
  alignas(16) int16_t scan_map[64] = {};
  Bytes models = Bytes(kByteModelAreaBytes, 0);
  std::vector<BlockDescriptor> descriptors = std::vector<BlockDescriptor>(kBlocks);
  std::vector<int16_t> coefficients = std::vector<int16_t>(64 * kBlocks + 8);
  std::vector<int16_t> levels = std::vector<int16_t>(64 * kBlocks + 8);

  FrameCoder(int quantizer, int frame_type) {
    *inst = CodecInstance{};
    for (int i = 0; i < 64; ++i) {
      intra[i] = static_cast<uint16_t>(intra_quant[i]);
      chroma[i] = static_cast<uint16_t>(intra_chroma[i]);
      inter[i] = static_cast<uint16_t>(inter_quant[i]);
    }
    inst->IntraQuantMatrix = intra;
    inst->IntraChromaQuantMatrix = chroma;
    inst->InterQuantMatrix = inter;
    inst->VisualThresholds = thresholds;
    inst->CoefficientClassMap = class_map;
    inst->ByteModels = models.data();
    inst->BlockDescriptorArea = descriptors.data();
    inst->CoefficientBlocks = Aligned(coefficients);
    inst->QuantizedBlocks = Aligned(levels);
    inst->Quantizer = quantizer;
    inst->FrameType = frame_type;
    Optimal_QuantDC(inst.get());
    FilterHVS_dct2_Preset(inst.get());
  }
  static int16_t* Aligned(std::vector<int16_t>& v) {
    auto p = reinterpret_cast<std::uintptr_t>(v.data());
    return reinterpret_cast<int16_t*>((p + 15) & ~std::uintptr_t{15});
  }
};

EncodedFrame EncodeFrame(const Bytes& source, const Bytes& previous, int frame) {
  const bool intra = frame % 3 == 0;
  const int kQuantizers[] = {20, 45, 70, 110};
  FrameCoder c(kQuantizers[frame % 4], intra ? kFrameI : kFrameP);
  std::mt19937 rng(7 + frame);

  alignas(16) int16_t samples[64];
  for (int b = 0; b < kBlocks; ++b) {
    const int bx = b % kBpr, by = b / kBpr;
    BlockDescriptor& d = c.descriptors[b];
    d = BlockDescriptor{};
    d.Coded = 1;
    d.Intra = intra ? 1 : 0;
    d.FrameOrder = 1;
    // Every index of the band quantiser, the zeroed-block 16 among them.
    d.QuantIndex = static_cast<uint8_t>(rng() % 17);
    for (int r = 0; r < 8; ++r) {
      for (int x = 0; x < 8; ++x) {
        const int at = (8 * by + r) * kW + 8 * bx + x;
        samples[8 * r + x] = static_cast<int16_t>(intra ? source[at] : source[at] - previous[at]);
      }
    }
    int16_t* coeffs = c.inst->CoefficientBlocks + 64 * b;
    FDCT(samples, coeffs);
    FilterHVS_dct2(c.inst.get(), coeffs);
    QuantBlock(c.inst.get(), b, c.class_map);
  }

  EncodedFrame out;
  out.levels.assign(c.inst->QuantizedBlocks, c.inst->QuantizedBlocks + 64 * kBlocks);
  for (const BlockDescriptor& d : c.descriptors) out.flags.push_back(d.NonZero);
  for (int k = 0; k < 64; ++k) c.scan_map[k] = c.class_map[iZigZag[k]];
  c.inst->CoefficientClassMap = c.scan_map;
  out.section.assign(64, 0);
  const int32_t n = StoreQuantzatioMatrix(c.inst.get(), ScanLength(c.scan_map), out.section);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 64);
  out.section.resize(static_cast<size_t>(std::max(n, 0)));

  // Reconstruction: dequantised, inverse transformed, added to the previous
  // picture for a predicted frame, then deblocked.
  Bytes plane(static_cast<size_t>(kPitch) * (kH + 2 * kMargin), 128);
  uint8_t* origin = plane.data() + kMargin * kPitch + kMargin;
  alignas(16) int16_t dequantised[64], rebuilt[64];
  for (int b = 0; b < kBlocks; ++b) {
    const int bx = b % kBpr, by = b / kBpr;
    const BlockDescriptor& d = c.descriptors[b];
    DequantizeBlockF(c.inst.get(), 64, c.inst->QuantizedBlocks + 64 * b, dequantised, d.QuantIndex, 0, d.Intra);
    IDCT(dequantised, rebuilt);
    for (int r = 0; r < 8; ++r) {
      for (int x = 0; x < 8; ++x) {
        const int at = (8 * by + r) * kW + 8 * bx + x;
        const int v = rebuilt[8 * r + x] + (intra ? 0 : previous[at]);
        origin[(8 * by + r) * kPitch + 8 * bx + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  for (int by = 0; by < kRows; ++by) {
    for (int bx = 0; bx < kBpr; ++bx) {
      FilterBlock(&c.descriptors[by * kBpr + bx], origin + 8 * by * kPitch + 8 * bx, kBpr, kRows, bx, by);
    }
  }
  for (int y = 0; y < kH; ++y) out.reference.insert(out.reference.end(), origin + y * kPitch, origin + y * kPitch + kW);
  return out;
}

std::vector<EncodedFrame> EncodeSequence(unsigned features) {
  zorl::ResetKernelDispatchForTest(features);
  std::vector<EncodedFrame> frames;
  Bytes previous(kW * kH, 128);
  for (int f = 0; f < 6; ++f) {
    frames.push_back(EncodeFrame(SourcePicture(f), previous, f));
    previous = frames.back().reference;
  }
  return frames;
}

TEST(SimdEncodeEquivalence, FormsInForceEncodeAsThePortableKernels) {
  ZorlInitCompressorProcessState();
  const unsigned in_force = zorl::platform::CpuFeatures();
  if (!(in_force & zorl::platform::kCpuSSE2)) GTEST_SKIP() << "no SSE2 forms in force (ZORL_CPU_FEATURES)";

  const std::vector<EncodedFrame> portable = EncodeSequence(*zorl::platform::ParseCpuFeatureList("none"));
  // Every mask whose dispatch installs a different set of forms, within
  // what is in force (AVX2 only where the processor has it).
  using namespace zorl::platform;
  std::vector<unsigned> masks;
  for (unsigned m : {in_force, kCpuSSE | kCpuSSE2 | kCpuSSE3, kCpuSSE | kCpuSSE3, kCpuSSE2 | kCpuAVX2,
                     kCpuSSE | kCpuSSE2 | kCpuSSE3 | kCpuAVX2}) {
    m &= in_force;
    if (std::find(masks.begin(), masks.end(), m) == masks.end()) masks.push_back(m);
  }
  for (unsigned mask : masks) {
    SCOPED_TRACE("features " + std::to_string(mask));
    const std::vector<EncodedFrame> with_forms = EncodeSequence(mask);
    if (mask & kCpuSSE2) {
      for (int slot : {zorl::kSlot_QuantData, zorl::kSlot_ApplyZeroMap, zorl::kSlot_FilterHVS_dct2,
                       zorl::kSlot_FilterVert, zorl::kSlot_FilterHoriz, zorl::kSlot_FilterDemosquito}) {
        EXPECT_NE(zorl::KernelSlotValue(slot), zorl::KernelSlotPortable(slot)) << zorl::KernelSlotName(slot);
      }
    }
    zorl::ResetKernelDispatchForTest(in_force);

    ASSERT_EQ(with_forms.size(), portable.size());
    for (size_t f = 0; f < portable.size(); ++f) {
      EXPECT_TRUE(with_forms[f].levels == portable[f].levels) << "frame " << f << ": levels differ";
      EXPECT_TRUE(with_forms[f].flags == portable[f].flags) << "frame " << f << ": block flags differ";
      EXPECT_TRUE(with_forms[f].section == portable[f].section) << "frame " << f << ": quantisation section differs";
      EXPECT_TRUE(with_forms[f].reference == portable[f].reference) << "frame " << f << ": reference differs";
      // The frames carry levels and the deblocking changes the reconstruction.
      const auto nonzero = std::count_if(portable[f].flags.begin(), portable[f].flags.end(), [](uint8_t v) { return v; });
      EXPECT_GT(nonzero, kBlocks / 8) << "frame " << f;
    }
  }
}

}  // namespace
