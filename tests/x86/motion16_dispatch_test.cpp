// The 16x16 and 16x8 motion kernels change no decision of the encoder: a
// block-matching search that reaches them only through the slots and the
// kernel tables finds the same vectors, costs and predictions under every
// feature mask (portable kernels, the SSE fetches, the SSE3 forms, the SSE2
// forms), and P frames coded from that search are the same bytes and decode
// to the same pictures with and without the processor forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/halfpel16_kernels.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/frame_coders.h"
#include "Lib/encoder/main_decompress.h"
#include "Lib/encoder/motion_search_steps.h"
#include "Lib/encoder/residual_coding.h"
#include "Lib/x86/motion16_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/scaled_photo.h"

namespace {

using zorl::platform::kCpuSSE;
using zorl::platform::kCpuSSE2;
using zorl::platform::kCpuSSE3;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kW = 176;
constexpr int32_t kH = 144;
constexpr int32_t kMargin = 32;
constexpr int32_t kPitch = kW + 2 * kMargin;  // a multiple of 16, as coded widths give
constexpr int kRange = 6;                      // half-pel units each way

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCompressorProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// A luma plane with replicated margins; macroblock rows start on 16-byte
// boundaries.
class PaddedPlane {
 public:
  explicit PaddedPlane(const uint8_t* pixels) : storage_(new uint8_t[kPitch * (kH + 2 * kMargin) + 16]) {
    const auto base = reinterpret_cast<std::uintptr_t>(storage_.get());
    top_ = storage_.get() + ((16 - (base & 15)) & 15);
    for (int y = -kMargin; y < kH + kMargin; ++y) {
      const int sy = std::clamp(y, 0, kH - 1);
      for (int x = -kMargin; x < kW + kMargin; ++x) At(x, y)[0] = pixels[sy * kW + std::clamp(x, 0, kW - 1)];
    }
  }
  uint8_t* At(int x, int y) { return top_ + (y + kMargin) * kPitch + x + kMargin; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* top_;
};

int PelOffset(int v) { return (v + 1) >> 1; }  // v / 2 rounded up

struct Best {
  int vx = 0, vy = 0;
  int32_t cost = 1 << 20;
  bool operator==(const Best&) const = default;
};

struct MacroblockResult {
  Best frame, field[2];
  Bytes prediction;
  bool operator==(const MacroblockResult&) const = default;
};

// Full search of +-kRange half-pels: the frame vector of every macroblock
// with the 16x16 errors, each field's with the 16x8 errors on lines of
// that field, and the frame prediction at the chosen vector.
std::vector<MacroblockResult> Search(PaddedPlane& cur, PaddedPlane& ref) {
  std::vector<MacroblockResult> out;
  alignas(16) uint8_t block[256], field[128], pred[256];
  for (int my = 0; my < kH / 16; ++my) {
    for (int mx = 0; mx < kW / 16; ++mx) {
      MacroblockResult r;
      Get16x16Block(cur.At(16 * mx, 16 * my), block, kPitch);
      for (int vy = -kRange; vy <= kRange; ++vy) {
        for (int vx = -kRange; vx <= kRange; ++vx) {
          const uint8_t* p = ref.At(16 * mx + PelOffset(vx), 16 * my + PelOffset(vy));
          const int32_t e = getErrBlock16x16[zorl::HalfPelTableEntry(vx & 1, vy & 1)](p, block, kPitch, 16);
          if (e < r.frame.cost) r.frame = {vx, vy, e};
        }
      }
      for (int f = 0; f < 2; ++f) {
        Get16x8Block(cur.At(16 * mx, 16 * my + f), field, 2 * kPitch);
        for (int vy = -kRange; vy <= kRange; ++vy) {
          for (int vx = -kRange; vx <= kRange; ++vx) {
            const uint8_t* p = ref.At(16 * mx + PelOffset(vx), 16 * my + f + 2 * PelOffset(vy));
            const int32_t e = getErrBlock16x8[zorl::HalfPelTableEntry(vx & 1, vy & 1)](p, field, 2 * kPitch, 16);
            if (e < r.field[f].cost) r.field[f] = {vx, vy, e};
          }
        }
      }
      const Best& b = r.frame;
      getBlock16x16[zorl::HalfPelTableEntry(b.vx & 1, b.vy & 1)](
          ref.At(16 * mx + PelOffset(b.vx), 16 * my + PelOffset(b.vy)), pred, kPitch, 16);
      r.prediction.assign(pred, pred + 256);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Feature masks whose installed sets differ, limited to what the processor
// has: none, SSE fetches, SSE3 forms (no SSE2), SSE2 forms.
std::vector<unsigned> Masks() {
  const unsigned have = zorl::platform::DetectCpuFeatures();
  std::vector<unsigned> masks = {0};
  for (unsigned m : {0u | kCpuSSE, kCpuSSE | kCpuSSE3, kCpuSSE | kCpuSSE2, kCpuSSE | kCpuSSE2 | kCpuSSE3}) {
    if ((m & have) == m) masks.push_back(m);
  }
  return masks;
}

// What the slots hold under a mask, to show which forms a comparison ran.
std::string Installed() {
  const zorl::KernelInfo* err = zorl::FindKernel(zorl::AsAnyKernel(GetInter16x16_x_y_E));
  const zorl::KernelInfo* fetch = zorl::FindKernel(zorl::AsAnyKernel(Get16x8Block));
  return std::string(err ? err->name : "?") + ", " + (fetch ? fetch->name : "?");
}

// Luma of the pictures the tests search and code: two frames of a photo
// panned by ffmpeg when available, otherwise a smooth random texture moved
// by a known whole-pixel step.
struct Sequence {
  Bytes first, second;  // planar 4:2:0 pictures
  bool natural = false;
};

// The picture's move in half-pels, by macroblock row: both half phases,
// half x only, half y only, whole pixels, so that every entry of the tables
// wins somewhere.
struct Move {
  int dx2, dy2;
};
constexpr Move kBandMoves[] = {{5, -3}, {3, 2}, {-4, 1}, {4, -2}};
Move BandMove(int y) { return kBandMoves[(y / 16) % 4]; }

// A smooth random texture sampled at half-pel precision, moved by `step`
// times the band's move: bilinear between coarse points 8 pixels apart, so
// there are gradients everywhere and half-pel positions differ from whole
// ones.
Bytes Texture(uint32_t seed, int step) {
  std::mt19937 rng(seed);
  const int cw = kW / 8 + 8;
  std::vector<int> coarse(static_cast<size_t>(cw * (kH / 8 + 8)));
  for (int& c : coarse) c = static_cast<int>(rng() % 200) + 28;
  Bytes pic(static_cast<size_t>(kW * kH * 3 / 2), 128);
  for (int y = 0; y < kH; ++y) {
    const Move m = BandMove(y);
    for (int x = 0; x < kW; ++x) {
      const int sx = 2 * x + step * m.dx2 + 64, sy = 2 * y + step * m.dy2 + 64;  // half-pels
      const int cx = sx / 16, cy = sy / 16, fx = sx % 16, fy = sy % 16;
      const int a = coarse[cy * cw + cx], b = coarse[cy * cw + cx + 1], c = coarse[(cy + 1) * cw + cx],
                d = coarse[(cy + 1) * cw + cx + 1];
      pic[y * kW + x] =
          static_cast<uint8_t>(((a * (16 - fx) + b * fx) * (16 - fy) + (c * (16 - fx) + d * fx) * fy + 128) / 256);
    }
  }
  return pic;
}

// A photo panned by ffmpeg (macroblock rows 4 and below; those above stay
// still), with rows 2, 3, 7 and 8 also moved down by about half a line, so
// that every entry of the tables wins somewhere.
Bytes PannedPhoto(int shift) {
  const Bytes still = zorl::test::ScaledPhoto("pixels-l.webp", kW, kH, "yuv420p", 2, 0);
  Bytes p = zorl::test::ScaledPhoto("pixels-l.webp", kW, kH, "yuv420p", 2, shift);
  if (p.size() != static_cast<size_t>(kW * kH * 3 / 2) || still.size() != p.size()) return {};
  std::copy(still.begin(), still.begin() + 64 * kW, p.begin());
  for (int y = kH - 1; y > 0; --y) {
    const int band = y / 16;
    if (band != 2 && band != 3 && band != 7 && band != 8) continue;
    for (int x = 0; x < kW; ++x) p[y * kW + x] = static_cast<uint8_t>((p[y * kW + x] + p[(y - 1) * kW + x] + 1) >> 1);
  }
  return p;
}

Sequence MakeSequence(bool want_natural) {
  Sequence s;
  if (want_natural && zorl::test::HaveFfmpeg()) {
    s.first = zorl::test::ScaledPhoto("pixels-l.webp", kW, kH, "yuv420p", 2, 0);
    s.second = PannedPhoto(5);
    s.natural = s.first.size() == static_cast<size_t>(kW * kH * 3 / 2) && s.second.size() == s.first.size();
    if (s.natural) return s;
  }
  s.first = Texture(17, 0);
  s.second = Texture(17, 1);
  return s;
}

Bytes ThirdPicture(bool natural) { return natural ? PannedPhoto(9) : Texture(17, 2); }

TEST(MotionKernelsThroughTheSlots, SearchGivesTheSameVectorsCostsAndPredictionsUnderEveryMask) {
  const unsigned in_force = zorl::platform::CpuFeatures();
  for (bool natural : {false, true}) {
    const Sequence seq = MakeSequence(natural);
    if (natural && !seq.natural) continue;
    SCOPED_TRACE(natural ? "photo" : "generated");
    PaddedPlane ref(seq.first.data()), cur(seq.second.data());

    zorl::ResetKernelDispatchForTest(0);
    const std::vector<MacroblockResult> want = Search(cur, ref);
    // Every table entry wins somewhere, so no phase goes uncompared; on the
    // generated texture most macroblocks find their band's move.
    int phases[4] = {}, found = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const Best& b = want[i].frame;
      ++phases[zorl::HalfPelTableEntry(b.vx & 1, b.vy & 1)];
      const Move m = BandMove(static_cast<int>(i / (kW / 16)) * 16);
      found += b.vx == m.dx2 && b.vy == m.dy2;
    }
    for (int e = 0; e < 4; ++e) EXPECT_GT(phases[e], 0) << "table entry " << e;
    if (!seq.natural) { EXPECT_GE(found, static_cast<int>(want.size()) * 2 / 3); }
    for (unsigned mask : Masks()) {
      if (mask == 0) continue;
      zorl::ResetKernelDispatchForTest(mask);
      SCOPED_TRACE("mask " + std::to_string(mask) + ": " + Installed());
      const std::vector<MacroblockResult> got = Search(cur, ref);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].frame) << "macroblock " << i;
        EXPECT_EQ(got[i].field[0], want[i].field[0]) << "macroblock " << i;
        EXPECT_EQ(got[i].field[1], want[i].field[1]) << "macroblock " << i;
        EXPECT_EQ(got[i].prediction, want[i].prediction) << "macroblock " << i;
      }
    }
  }
  zorl::ResetKernelDispatchForTest(in_force);
}

TEST(MotionKernelsThroughTheSlots, EachMaskInstallsItsForms) {
  const unsigned in_force = zorl::platform::CpuFeatures();
  zorl::ResetKernelDispatchForTest(kCpuSSE | kCpuSSE3);
  EXPECT_EQ(GetInter16x16_x_y_E, &SSE3_GetInter16x16_x_y_E);
  EXPECT_EQ(Get16x16Block, &SSE3_Get16x16Block);
  zorl::ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2 | kCpuSSE3);
  EXPECT_EQ(GetInter16x16_x_y_E, &SSE2_GetInter16x16_x_y_E);
  EXPECT_EQ(Get16x16Block, &SSE2_Get16x16Block);
  zorl::ResetKernelDispatchForTest(in_force);
}

// ---- P frames coded from the search ----

PaddedPlane* g_search_ref = nullptr;
PaddedPlane* g_search_cur = nullptr;

// The search installed as the coder's motion search: every 8x8 record of a
// macroblock takes its frame vector and cost.
int32_t SlotSearch(_CodecInstanceStruct* inst) {
  const std::vector<MacroblockResult> found = Search(*g_search_cur, *g_search_ref);
  const int32_t bw = inst->Width / 8;
  for (int my = 0; my < kH / 16; ++my) {
    for (int mx = 0; mx < kW / 16; ++mx) {
      const Best& b = found[my * (kW / 16) + mx].frame;
      for (int k = 0; k < 4; ++k) {
        BlockMotionRecord& r = inst->MotionRecords[(2 * my + k / 2) * bw + 2 * mx + k % 2];
        r.VecX = r.Vec2X = r.Vec16X = static_cast<int16_t>(kZeroVector + b.vx);
        r.VecY = r.Vec2Y = r.Vec16Y = static_cast<int16_t>(kZeroVector + b.vy);
        r.FieldVectors = 0;
        r.AltRef = 0;
        r.Mode = 0;
        r.Cost = b.cost / 4;
        r.ObmcLuma = 0;
        r.ObmcChroma = 0;
      }
    }
  }
  return (kW / 16) * (kH / 16);
}

struct Coded {
  std::vector<Bytes> frames;
  std::vector<Bytes> pictures;  // the decoder's picture after each frame
  std::vector<std::vector<int16_t>> vectors;
};

Bytes DecodedPicture(_CodecInstanceStruct* dec) {
  Bytes p(dec->RefY, dec->RefY + kW * kH);
  p.insert(p.end(), dec->RefU, dec->RefU + kW * kH / 4);
  p.insert(p.end(), dec->RefV, dec->RefV + kW * kH / 4);
  return p;
}

// Codes `pictures` as an I frame and P frames, decodes each frame and checks
// the decoder's picture against the encoder's reconstruction.
Coded CodeSequence(const std::vector<const Bytes*>& pictures) {
  Coded out;
  zorl::test::EncoderInstance enc(kW, kH, kChroma420);
  zorl::test::DecoderInstance dec(kW, kH, kChroma420);
  EXPECT_TRUE(enc.ok() && dec.ok());
  if (!enc.ok() || !dec.ok()) return out;
  enc->Threads = 0;
  enc->BitRate = 8000;
  enc->FrameRate = 25.0f;
  enc->Quantizer = 20;
  enc->KeyOnDemand = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    _CodecInstanceStruct* e = enc.get();
    const Bytes& src = *pictures[i];
    std::memcpy(e->InputY, src.data(), kW * kH);
    std::memcpy(e->InputU, src.data() + kW * kH, kW * kH / 4);
    std::memcpy(e->InputV, src.data() + kW * kH * 5 / 4, kW * kH / 4);
    const int32_t type = i == 0 ? kFrameI : kFrameP;
    e->FrameType = type;
    e->RefreshMode = 0;
    const std::span<uint8_t> sections(e->OutputBuffer + 7, kOutputBufferSize - 7);
    int32_t n;
    if (type == kFrameI) {
      CodecResetAC(e);
      n = Compress_IFrame(e, 0, sections, e->InputY, e->InputU, e->InputV, e->BlockMap, kW, kH, 100000);
    } else {
      PaddedPlane ref(pictures[i - 1]->data()), cur(src.data());
      g_search_ref = &ref;
      g_search_cur = &cur;
      n = Compress_PFrame(e, sections, e->RefY, e->RefU, e->RefV, 100000);
      g_search_ref = g_search_cur = nullptr;
      std::vector<int16_t> v;
      for (int32_t b = 0; b < (kW / 8) * (kH / 8); ++b) {
        v.push_back(e->MotionRecords[b].VecX);
        v.push_back(e->MotionRecords[b].VecY);
      }
      out.vectors.push_back(std::move(v));
    }
    EXPECT_GT(n, 0);
    if (n <= 0) return out;
    EXPECT_EQ(CodecMainDecompressFrame(e), 0);
    EXPECT_EQ(CodecSaveHeader(std::span<uint8_t>(e->OutputBuffer + 4, 3), type, kW, kH, 1), 3);
    PutLE_INT(e->OutputBuffer, static_cast<uint32_t>(3 + n));
    Bytes frame(e->OutputBuffer, e->OutputBuffer + 7 + n);
    EXPECT_EQ(CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0),
              static_cast<int32_t>(frame.size()));
    const Bytes decoded = DecodedPicture(dec.get());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + kW * kH, e->CurY)) << "frame " << i;
    out.frames.push_back(std::move(frame));
    out.pictures.push_back(decoded);
    CodecMainPostfilter(e);
    e->LastFrameType = type;
    e->FrameCount += 1.0;
  }
  return out;
}

TEST(MotionKernelsThroughTheSlots, PredictedFramesAreTheSameBytesAndPicturesWithAndWithoutTheForms) {
  const unsigned in_force = zorl::platform::CpuFeatures();
  const MotionSearchSteps saved = CodecSetMotionSearchSteps({&SlotSearch, nullptr, nullptr, nullptr});
  for (bool natural : {false, true}) {
    Sequence seq = MakeSequence(natural);
    if (natural && !seq.natural) continue;
    SCOPED_TRACE(natural ? "photo" : "generated");
    const Bytes third = ThirdPicture(seq.natural);
    const std::vector<const Bytes*> pictures = {&seq.first, &seq.second, &third};

    zorl::ResetKernelDispatchForTest(0);
    const Coded want = CodeSequence(pictures);
    ASSERT_EQ(want.frames.size(), 3u);
    // The search found motion, so the comparison covers moving blocks.
    int moving = 0;
    for (size_t b = 0; b < want.vectors[0].size(); ++b) moving += want.vectors[0][b] != kZeroVector;
    EXPECT_GT(moving, 0);
    for (unsigned mask : Masks()) {
      if (mask == 0) continue;
      zorl::ResetKernelDispatchForTest(mask);
      SCOPED_TRACE("mask " + std::to_string(mask) + ": " + Installed());
      const Coded got = CodeSequence(pictures);
      ASSERT_EQ(got.frames.size(), want.frames.size());
      EXPECT_EQ(got.vectors, want.vectors);
      for (size_t i = 0; i < want.frames.size(); ++i) {
        EXPECT_EQ(got.frames[i], want.frames[i]) << "frame " << i;
        EXPECT_EQ(got.pictures[i], want.pictures[i]) << "frame " << i;
      }
    }
  }
  CodecSetMotionSearchSteps(saved);
  zorl::ResetKernelDispatchForTest(in_force);
}

}  // namespace
