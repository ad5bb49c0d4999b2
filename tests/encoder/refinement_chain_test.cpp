// Which refinement passes the P-frame coder runs: on natural pictures at a
// rate where the vectors are cheap it tries 8x8 vectors, where they are dear
// it merges 32x32 regions (and loosens the merging while they stay dear);
// the single-reference switch runs neither the 8x8 pass nor the late
// merging. The passes are the library's own, counted on their way through
// the steps table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_steps.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/scaled_photo.h"

namespace {

using zorl::test::EncoderInstance;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

struct Counts {
  int split = 0, regions = 0, mergeAll = 0, late = 0, merged = 0;
};
Counts g_counts;

int32_t CountedSplit(_CodecInstanceStruct* inst) {
  ++g_counts.split;
  return MVSearchLoopNew8x8(inst);
}
int32_t CountedRegions(_CodecInstanceStruct* inst, int32_t mergeAll) {
  ++(mergeAll != 0 ? g_counts.mergeAll : g_counts.regions);
  const int32_t n = MVSearchLoopNew32x32(inst, mergeAll);
  g_counts.merged += n;
  return n;
}
int32_t CountedLate(_CodecInstanceStruct* inst, int32_t shift) {
  ++g_counts.late;
  return MVSearchSet32x32(inst, shift);
}

class CountedSteps {
 public:
  CountedSteps() {
    g_counts = {};
    saved_ = CodecSetMotionSearchSteps({&MVSearchLoopFast16x16, &CountedSplit, &CountedRegions, &CountedLate});
  }
  ~CountedSteps() { CodecSetMotionSearchSteps(saved_); }

 private:
  MotionSearchSteps saved_;
};

constexpr int32_t kW = 176, kH = 144;

// Frames of a photo panned 6 pixels right and 2 down per frame: crops of
// one larger picture, which ffmpeg scales once.
constexpr int32_t kFrames = 5;
constexpr int32_t kBigW = kW + 6 * kFrames, kBigH = kH + 2 * kFrames;
const std::vector<std::vector<uint8_t>>& PannedFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    const std::vector<uint8_t> big = zorl::test::ScaledPhoto(zorl::test::kGnomePhotos[1], kBigW, kBigH, "yuv444p");
    if (big.empty()) return f;
    for (int32_t i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> frame(kW * kH * 3 / 2);
      for (int32_t p = 0; p < 3; ++p) {
        const uint8_t* plane = big.data() + p * kBigW * kBigH;
        const int32_t sub = p == 0 ? 1 : 2;
        uint8_t* out = frame.data() + (p == 0 ? 0 : kW * kH + (p - 1) * kW * kH / 4);
        for (int32_t y = 0; y < kH / sub; ++y)
          for (int32_t x = 0; x < kW / sub; ++x)
            out[y * (kW / sub) + x] = plane[(sub * y + 2 * i) * kBigW + sub * x + 6 * i];
      }
      f.push_back(std::move(frame));
    }
    return f;
  }();
  return frames;
}

Counts Encode(int32_t kbit, int32_t singleRef) {
  CountedSteps steps;
  EncoderInstance inst(kW, kH);
  EXPECT_TRUE(inst.ok());
  inst->BitRate = kbit;
  inst->FrameRate = 25.0f;
  inst->Quantizer = 30;
  inst->BufferSeconds = 1.0f;
  inst->DropEnable2 = 1;
  inst->MotionOption = singleRef;
  int predicted = 0;
  for (const std::vector<uint8_t>& f : PannedFrames()) {
    std::memcpy(inst->InputY, f.data(), kW * kH);
    std::memcpy(inst->InputU, f.data() + kW * kH, kW * kH / 4);
    std::memcpy(inst->InputV, f.data() + kW * kH * 5 / 4, kW * kH / 4);
    EXPECT_EQ(CodecCompress(inst.get(), 1), 1);
    predicted += inst->LastFrameType == kFrameP;
  }
  EXPECT_GT(predicted, 0) << kbit << " kbit/s";
  return g_counts;
}

TEST(RefinementChain, CheapVectorsTrySplitsDearVectorsMergeRegions) {
  if (PannedFrames().empty()) GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  const Counts high = Encode(20000, 0);
  EXPECT_GT(high.split, 0);
  EXPECT_EQ(high.mergeAll, 0);

  const Counts low = Encode(16, 0);
  EXPECT_GT(low.regions, 0);
  EXPECT_GT(low.merged, 0);
  EXPECT_GT(low.late, 0);
  EXPECT_EQ(low.mergeAll, 0);
}

TEST(RefinementChain, SingleReferenceSkipsSplitsAndLateMerging) {
  if (PannedFrames().empty()) GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  for (const int32_t kbit : {16, 20000}) {
    const Counts c = Encode(kbit, 1);
    EXPECT_EQ(c.split, 0) << kbit;
    EXPECT_EQ(c.regions, 0) << kbit;
    EXPECT_EQ(c.late, 0) << kbit;
  }
}

}  // namespace
