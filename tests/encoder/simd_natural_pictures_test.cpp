// The encoder's work on natural pictures, and the decoding of what it makes,
// do not depend on the processor forms: photos of Debian's gnome-backgrounds
// (scaled by ffmpeg) go through the residual analysis and the band
// quantisation at several quantisers and retry levels, intra and against a
// moved prediction, once with the processor forms in force and once with
// ZORL_CPU_FEATURES=none. Coefficients, decisions, levels and class maps
// must be identical, and so must the pictures decoded from an I frame
// written from the intra levels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/dct_compress.h"
#include "Lib/x86/transforms_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/encoder/residual_fixture.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/residual_writer.h"

// Its own names, apart from the files compiled in the same unit.
namespace simd_natural_pictures_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kW = 352, kH = 288;
const char* const kPhotoDir = "/usr/share/backgrounds/gnome";
const char* const kPhotos[] = {"wood-l.webp", "pixels-l.webp", "adwaita-l.webp"};

// A photo as planar 4:2:0 at kW x kH, or nothing when ffmpeg or the photo is
// missing.
std::vector<Bytes> LoadPhoto(const char* name) {
  const fs::path photo = fs::path(kPhotoDir) / name;
  if (!fs::exists(photo) || std::system("ffmpeg -version >/dev/null 2>&1") != 0) return {};
  const fs::path raw = fs::temp_directory_path() / ("zorl_simd_encode_" + std::to_string(getpid()) + ".yuv");
  const std::string cmd = "ffmpeg -v error -y -i '" + photo.string() + "' -vf scale=" + std::to_string(kW) + ":" +
                          std::to_string(kH) + ",format=yuv420p -frames:v 1 -f rawvideo '" + raw.string() +
                          "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const Bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(raw);
  const size_t ys = static_cast<size_t>(kW) * kH, cs = ys / 4;
  if (all.size() != ys + 2 * cs) return {};
  return {Bytes(all.begin(), all.begin() + ys), Bytes(all.begin() + ys, all.begin() + ys + cs),
          Bytes(all.begin() + ys + cs, all.end())};
}

// The picture moved by (dx, dy) with edge replication and a little texture
// change, as the prediction of a predicted frame.
Bytes Moved(const Bytes& plane, int w, int h, int dx, int dy) {
  Bytes out(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
      const int v = plane[static_cast<size_t>(sy) * w + sx] + ((x * 7 + y * 3) % 5) - 2;
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return out;
}

struct Setting {
  int quantizer;
  int retry;
  int budget;
};
const Setting kSettings[] = {{4, 0, 200000}, {16, 1, 20000}, {30, 2, 6000}, {60, 3, 1500}};

struct Outcome {
  int64_t activity = 0;
  int32_t intra[3] = {};
  std::vector<int16_t> coefficients, levels, class_map;
  Bytes descriptors;
  Bytes decoded;  // the I frame written from the levels, decoded (intra only)
  bool operator==(const Outcome&) const = default;
};

// An I frame carrying the levels the quantisation left in the fixture.
Bytes IFrameOf(zorl::test::ResidualFixture& f) {
  zorl::test::ResidualLayout s;
  s.width = f.W;
  s.height = f.H;
  s.n = 64;
  // The DC steps the quantisation chose for the frame.
  s.dc_step_luma = static_cast<uint8_t>(f.inst->IntraQuantMatrix[0]);
  s.dc_step_chroma = static_cast<uint8_t>(f.inst->IntraChromaQuantMatrix[0]);
  s.dc_step_inter = static_cast<uint8_t>(f.inst->InterQuantMatrix[0]);
  s.Resize();
  const int32_t mbw = f.W / 16;
  for (int32_t r = 0; r < f.H / 8; r += 2) {
    for (int32_t c = 0; c < f.W / 8; c += 2) {
      const uint8_t q = f.Desc(f.BlockIndex(0, r, c)).QuantIndex;
      s.mb[static_cast<size_t>(r / 2 * mbw + c / 2)].q = static_cast<uint8_t>(q > 15 ? 15 : q);
    }
  }
  std::vector<zorl::test::BlockLevels>* planes[3] = {&s.y, &s.u, &s.v};
  for (int p = 0; p < 3; ++p) {
    for (int32_t r = 0; r < f.BlockRows(p); ++r) {
      for (int32_t c = 0; c < f.BlocksPerRow(p); ++c) {
        const int16_t* lv = f.Levels(f.BlockIndex(p, r, c));
        zorl::test::BlockLevels& b = (*planes[p])[static_cast<size_t>(r * f.BlocksPerRow(p) + c)];
        b.dc = lv[0];
        // AC levels are kept as sign and magnitude; the writer takes them
        // in two's complement.
        for (int k = 1; k < 64; ++k) {
          const uint16_t word = static_cast<uint16_t>(lv[iZigZag[k]]);
          const int16_t magnitude = static_cast<int16_t>(word & 0x7fff);
          b.ac[k] = (word & 0x8000) ? static_cast<int16_t>(-magnitude) : magnitude;
        }
      }
    }
  }
  return zorl::test::WriteIFrame(s).bytes;
}

Outcome Encode(const std::vector<Bytes>& photo, bool predicted, const Setting& st) {
  zorl::test::ResidualFixture f(kW, kH);
  EXPECT_TRUE(f.ok);
  Outcome o;
  if (!f.ok) return o;
  f.inst->Quantizer = st.quantizer;
  f.inst->ResidualBudget = st.budget;
  f.inst->Threads = 4;
  f.inst->FrameType = predicted ? kFrameP : kFrameI;
  for (int p = 0; p < 3; ++p) {
    f.src[p] = photo[p];
    if (predicted) f.pred[p] = Moved(photo[p], f.PlaneWidth(p), f.PlaneHeight(p), p == 0 ? 3 : 1, p == 0 ? -2 : -1);
  }
  const auto a = f.Analyse(predicted);
  o.activity = a.activity;
  std::memcpy(o.intra, a.intra, sizeof o.intra);
  o.coefficients.assign(f.inst->CoefficientBlocks, f.inst->CoefficientBlocks + 64 * f.TotalBlocks());
  EXPECT_EQ(QuantiseFrameBands(f.inst, st.retry), 0);
  o.levels.assign(f.inst->QuantizedBlocks, f.inst->QuantizedBlocks + 64 * f.TotalBlocks());
  o.class_map.assign(f.inst->CoefficientClassMap, f.inst->CoefficientClassMap + 64);
  const auto* d = reinterpret_cast<const uint8_t*>(f.inst->BlockDescriptorArea);
  o.descriptors.assign(d, d + sizeof(BlockDescriptor) * f.TotalBlocks());
  if (!predicted) {
    const Bytes frame = IFrameOf(f);
    zorl::test::DecoderInstance dec(kW, kH, 0);
    EXPECT_TRUE(dec.ok());
    const int32_t used = CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(used, static_cast<int32_t>(frame.size())) << "I frame from the levels not decoded";
    o.decoded.assign(dec->RefY, dec->RefY + kW * kH);
    o.decoded.insert(o.decoded.end(), dec->RefU, dec->RefU + kW * kH / 4);
    o.decoded.insert(o.decoded.end(), dec->RefV, dec->RefV + kW * kH / 4);
    int64_t diff = 0;
    for (size_t i = 0; i < photo[0].size(); ++i) diff += std::abs(photo[0][i] - o.decoded[i]);
    // The frame really carries the photo: its decoding stays close to it.
    EXPECT_LT(static_cast<double>(diff) / static_cast<double>(photo[0].size()), 16.0) << "quantiser " << st.quantizer;
  }
  return o;
}

TEST(SimdEncodeEquivalence, NaturalPicturesCodeAndDecodeAlikeWithAndWithoutTheForms) {
  ZorlInitCompressorProcessState();
  const unsigned in_force = zorl::platform::CpuFeatures();
  if (!(in_force & zorl::platform::kCpuSSE2)) GTEST_SKIP() << "no SSE2 forms in force (ZORL_CPU_FEATURES)";
  const unsigned none = *zorl::platform::ParseCpuFeatureList("none");
  int photos = 0;
  for (const char* name : kPhotos) {
    const std::vector<Bytes> photo = LoadPhoto(name);
    if (photo.empty()) continue;
    ++photos;
    for (const Setting& st : kSettings) {
      for (bool predicted : {false, true}) {
        zorl::ResetKernelDispatchForTest(in_force);
        // The widest forward transform the processor takes is the one in force.
        ASSERT_EQ(zorl::KernelSlotValue(zorl::kSlot_FDCT),
                  zorl::AsAnyKernel((in_force & zorl::platform::kCpuAVX2) ? &AVX2_IEEE_fdct : &SSE2_IEEE_fdct));
        ASSERT_EQ(zorl::KernelSlotValue(zorl::kSlot_IDCT), zorl::AsAnyKernel(&SSE2_IEEE_idct));
        const Outcome with_forms = Encode(photo, predicted, st);
        zorl::ResetKernelDispatchForTest(none);
        const Outcome portable = Encode(photo, predicted, st);
        const std::string what = std::string(name) + (predicted ? " predicted" : " intra") + " quantiser " +
                                 std::to_string(st.quantizer) + " retry " + std::to_string(st.retry);
        EXPECT_EQ(with_forms.activity, portable.activity) << what;
        EXPECT_EQ(0, std::memcmp(with_forms.intra, portable.intra, sizeof portable.intra)) << what;
        EXPECT_TRUE(with_forms.coefficients == portable.coefficients) << what;
        EXPECT_TRUE(with_forms.descriptors == portable.descriptors) << what;
        EXPECT_TRUE(with_forms.levels == portable.levels) << what;
        EXPECT_TRUE(with_forms.class_map == portable.class_map) << what;
        EXPECT_TRUE(with_forms.decoded == portable.decoded) << what;
        // The pictures carry real detail: many levels are coded.
        int coded = 0;
        for (int16_t v : portable.levels) coded += v != 0;
        EXPECT_GT(coded, 100) << what;
      }
    }
  }
  zorl::ResetKernelDispatchForTest(in_force);
  if (photos == 0) GTEST_SKIP() << "ffmpeg or the photos of gnome-backgrounds are missing";
}

}  // namespace

}  // namespace simd_natural_pictures_test
