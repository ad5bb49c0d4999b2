// A stream decodes to the same pictures with the processor forms in force
// as with every form switched off (ZORL_CPU_FEATURES=none): an intra frame
// with AC detail, then predicted frames whose motion fields mix half-pel
// vectors, second-reference and field blocks, with a residual on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_field.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/quant.h"
#include "Lib/common/quant_steps.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Platform/cpu_features.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/prediction_picture.h"
#include "tests/support/residual_writer.h"
#include "tests/support/section_builder.h"

// Its own names, apart from the files compiled in the same unit.
namespace simd_stream_equivalence_test {

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::BlockLevels;
using zorl::test::DecoderInstance;
using zorl::test::ResidualLayout;

constexpr int kW = 176, kH = 144;
constexpr int kPredicted = 8;

void RandomLevels(ResidualLayout& s, std::mt19937& rng, bool intra) {
  for (auto* blocks : {&s.y, &s.u, &s.v}) {
    for (BlockLevels& b : *blocks) {
      if (!intra) {
        b.coded = rng() % 3 != 0;
        b.intra = rng() % 4 == 0;
      }
      b.dc = static_cast<int16_t>(intra ? static_cast<int>(rng() % 200) - 100 : static_cast<int>(rng() % 41) - 20);
      for (int k = 1; k < s.n; ++k) {
        b.ac[k] = rng() % 4 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 15) - 7) : 0;
      }
    }
  }
}

// Keeps every block where an encoder's blocks lie: each AC reconstruction no
// larger than the 2047 a forward transform gives. (Dense blocks of such
// coefficients still carry the inverse transforms' sums beyond 16 bits,
// where the forms must keep the portable kernels' bits.)
void KeepToEncoderRange(ResidualLayout& s) {
  const int mbw = kW / 16;
  for (int plane = 0; plane < 3; ++plane) {
    std::vector<BlockLevels>& blocks = plane == 0 ? s.y : plane == 1 ? s.u : s.v;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int bx = static_cast<int>(i) % (plane == 0 ? kW / 8 : mbw);
      const int by = static_cast<int>(i) / (plane == 0 ? kW / 8 : mbw);
      const int mb = plane == 0 ? (by / 2) * mbw + bx / 2 : by * mbw + bx;
      BlockLevels& b = blocks[i];
      const bool intra = s.intra_frame || b.intra;
      const uint16_t* steps = zorl::quant::RowsFor(s.mb[static_cast<size_t>(mb)].q, plane, intra).steps;
      for (int k = 1; k < 64; ++k) {
        const int most = 2047 * 8 / steps[iZigZag[k]];
        b.ac[k] = static_cast<int16_t>(std::clamp<int>(b.ac[k], -most, most));
      }
    }
  }
}

Bytes IntraFrame(std::mt19937& rng) {
  ResidualLayout s;
  s.width = kW;
  s.height = kH;
  s.n = 24;
  s.Resize();
  for (auto& mb : s.mb) mb.q = static_cast<uint8_t>(rng() % 16);
  RandomLevels(s, rng, true);
  KeepToEncoderRange(s);
  return zorl::test::WriteIFrame(s).bytes;
}

Bytes PredictedFrame(_CodecInstanceStruct* writer, std::mt19937& rng) {
  std::uniform_int_distribution<int> vec(-12, 12), pick(0, 5);
  for (int i = 0; i < (kW / 8) * (kH / 8); ++i) {
    BlockMotionRecord& r = writer->MotionRecords[i];
    r = BlockMotionRecord{};
    const int k = pick(rng);
    r.AltRef = k == 1 || k == 2;
    r.FieldVectors = k == 2 || k == 3;
    const int x1 = kZeroVector + vec(rng), y1 = kZeroVector + vec(rng);
    zorl::test::PredictionPicture::SetVectors(r, x1, y1, r.FieldVectors ? kZeroVector + vec(rng) : x1,
                                              r.FieldVectors ? kZeroVector + vec(rng) : y1);
  }
  Bytes body(1 << 16);
  const int32_t n = StoreMV(writer, body, 0);
  if (n <= 0 || n >= kSectionOverflow) return {};
  body.resize(static_cast<size_t>(n));

  ResidualLayout s;
  s.intra_frame = false;
  s.width = kW;
  s.height = kH;
  s.n = 20;
  s.Resize();
  for (auto& mb : s.mb) mb.q = static_cast<uint8_t>(rng() % 16);
  RandomLevels(s, rng, false);
  KeepToEncoderRange(s);
  for (const zorl::test::SectionSpec& sec : zorl::test::WriteResidualSections(s)) zorl::test::Append(body, sec.bytes);
  const uint16_t word = zorl::test::HeaderWord(zorl::test::kCodeP, zorl::test::ResolutionIndexOf(kW),
                                               zorl::test::ResolutionIndexOf(kH));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, body}}).bytes;
}

std::vector<Bytes> Stream() {
  std::mt19937 rng(31);
  DecoderInstance writer(kW, kH, 0);
  EXPECT_TRUE(writer.ok());
  std::vector<Bytes> frames = {IntraFrame(rng)};
  for (int f = 0; f < kPredicted; ++f) frames.push_back(PredictedFrame(writer.get(), rng));
  return frames;
}

// Every decoded picture (Y, U, V) of the stream under the given features.
std::vector<Bytes> DecodeAll(const std::vector<Bytes>& frames, unsigned features) {
  zorl::ResetKernelDispatchForTest(features);
  DecoderInstance dec(kW, kH, 0);
  EXPECT_TRUE(dec.ok());
  std::vector<Bytes> pictures;
  for (size_t f = 0; f < frames.size(); ++f) {
    const int32_t used = CodecDecompressFrame(dec.get(), frames[f], 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(used, static_cast<int32_t>(frames[f].size())) << "frame " << f << " not decoded";
    Bytes picture(dec->RefY, dec->RefY + kW * kH);
    picture.insert(picture.end(), dec->RefU, dec->RefU + kW * kH / 4);
    picture.insert(picture.end(), dec->RefV, dec->RefV + kW * kH / 4);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

TEST(SimdStreamEquivalence, FormsInForceDecodeAsThePortableKernels) {
  ZorlInitCompressorProcessState();
  const unsigned in_force = zorl::platform::CpuFeatures();
  if (!(in_force & zorl::platform::kCpuSSE2)) GTEST_SKIP() << "no SSE2 forms in force (ZORL_CPU_FEATURES)";
  const std::vector<Bytes> frames = Stream();
  for (const Bytes& f : frames) ASSERT_FALSE(f.empty());

  const std::vector<Bytes> with_forms = DecodeAll(frames, in_force);
  // The forms the decoding runs through are really installed.
  for (int slot : {zorl::kSlot_Add8x8Residual, zorl::kSlot_GetInter8x8_x_y, zorl::kSlot_Copy8x8NA,
                   zorl::kSlot_Block8x8Inter, zorl::kSlot_Get10x10Block, zorl::kSlot_FilterVert,
                   zorl::kSlot_FilterHoriz, zorl::kSlot_FilterDemosquito, zorl::kSlot_IDCT, zorl::kSlot_IDCT_short,
                   zorl::kSlot_IDCT_NoAntiGibbs}) {
    EXPECT_NE(zorl::KernelSlotValue(slot), zorl::KernelSlotPortable(slot)) << zorl::KernelSlotName(slot);
  }
  const std::vector<Bytes> portable = DecodeAll(frames, *zorl::platform::ParseCpuFeatureList("none"));
  zorl::ResetKernelDispatchForTest(in_force);

  ASSERT_EQ(with_forms.size(), portable.size());
  for (size_t f = 0; f < portable.size(); ++f) {
    EXPECT_TRUE(with_forms[f] == portable[f]) << "picture " << f << " differs";
    // The stream moves: no picture repeats the one before.
    if (f > 0) {
      EXPECT_NE(portable[f], portable[f - 1]) << "picture " << f;
    }
  }
}

}  // namespace

}  // namespace simd_stream_equivalence_test
