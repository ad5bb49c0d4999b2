// Rate control on its own: the quantiser proposals of a first I frame, the
// no-rate mode, the buffer floors, the step limit between frames of one type,
// and the statistics update after each frame.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Lib/common/codec_instance.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/rate_control.h"
#include "tests/support/encoder_instance.h"

namespace {

using zorl::test::EncoderInstance;

TEST(RateControl, FirstIntraProposal) {
  struct Row {
    int32_t w, h, kbit, maxQuantI, expected;
  };
  // The proposal falls as the rate rises: 21 at 8000 kbit/s becomes 8 at 20000 (21 * 8000 / 20000
  // = 8.4) and 42 at 4000, where the limits take over.
  const Row rows[] = {
      {720, 576, 8000, 40, 21},
      {720, 576, 20000, 40, 8},
      {720, 576, 4000, 40, 40},  // 42 by the formula, capped at 40
      {720, 576, 4000, 30, 30},  // and at MaxQuantI
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.kbit) + " kbit/s, MaxQuantI " + std::to_string(r.maxQuantI));
    EncoderInstance e(r.w, r.h);
    ASSERT_TRUE(e.ok());
    e->BitRate = r.kbit;
    e->FrameRate = 25.0f;
    e->MaxQuantI = r.maxQuantI;
    e->FrameType = kFrameI;
    CodecPresetBuffer(e.get());
    EXPECT_EQ(CodecSetQuality(e.get()), r.expected);
    EXPECT_EQ(e->Quantizer, r.expected);
    EXPECT_EQ(e->LastQuantI, r.expected);
    EXPECT_GT(e->FrameBudget, 0);
  }
}

TEST(RateControl, NoTargetRate) {
  EncoderInstance e(176, 144);
  ASSERT_TRUE(e.ok());
  e->BitRate = 0;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  e->FrameType = kFrameI;
  CodecPresetBuffer(e.get());
  EXPECT_EQ(CodecSetQuality(e.get()), 7);
  EXPECT_EQ(e->FrameBudget, 8192);
  EXPECT_EQ(e->LastQuantI, 7);
  EXPECT_EQ(e->LastQuantP, 30);
  e->FrameType = kFrameP;
  EXPECT_EQ(CodecSetQuality(e.get()), 30);
  EXPECT_EQ(e->FrameBudget, 8192);
}

TEST(RateControl, PassModeKeepsTheQuantiser) {
  EncoderInstance e(176, 144);
  ASSERT_TRUE(e.ok());
  e->BitRate = 8000;
  e->FrameRate = 25.0f;
  e->PassMode = 2;
  e->Quantizer = 17;
  e->FrameType = kFrameR;
  EXPECT_EQ(CodecSetQuality(e.get()), 17);
  // A kFrameR frame records its quantiser in the P slot, not in one of its own.
  EXPECT_EQ(e->LastQuantP, 17);
}

// A stream of frames with random sizes through the statistics: the floors
// and limits the controller promises hold at every step.
TEST(RateControl, FloorsAndStepsOverRandomStreams) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    EncoderInstance e(176, 144);
    ASSERT_TRUE(e.ok());
    e->BitRate = 500 + static_cast<int32_t>(rng() % 4000);
    e->FrameRate = 25.0f;
    e->BufferSeconds = 0.5f + static_cast<float>(rng() % 4);
    e->DropEnable2 = static_cast<int32_t>(rng() & 1);
    e->KeyInterval = 30;
    // Indexed by frame type; -1 marks a type that never got a proposal, which the checks after the
    // loop catch.
    int32_t lastOfType[6] = {-1, -1, -1, -1, -1, -1};
    for (int f = 0; f < 300; ++f) {
      CodecPresetBuffer(e.get());
      e->FrameType = f % 30 == 0 ? kFrameI : (rng() % 10 == 0 ? kFrameS : kFrameP);
      // Both are read before CodecSetQuality, because the floors below are tied to the level the
      // controller found when it chose.
      const int32_t L = e->BufferLevel;
      const int64_t F = RateFrameBytes(e.get());
      if (e->FrameType != kFrameS) {
        const int32_t q = CodecSetQuality(e.get());
        const int32_t lim = e->FrameType == kFrameI ? e->MaxQuantI : e->MaxQuantP;
        EXPECT_GE(q, 0);
        EXPECT_LE(q, lim);
        EXPECT_GE(e->FrameBudget, 8);
        // With less than one frame's bytes left, the average is held at 15 or more and the
        // proposal may not go below it, except where the limit is lower: average 20 asks for at
        // least 20 under a limit of 40, but only 12 under a limit of 12.
        if (L < F) {
          EXPECT_GE(e->AvgQuant, 15) << "frame " << f;
          EXPECT_GE(q, std::min(lim, e->AvgQuant)) << "frame " << f;
        }
        lastOfType[e->FrameType] = q;
      }
      // Coded sizes run from 100 to 100 + 4F bytes, about twice the frame's share on average, so
      // the stream overdraws and drives the level down to where the floors apply.
      e->LastFrameSize = e->FrameType == kFrameS ? 7 : static_cast<int32_t>(100 + rng() % (4 * F + 1));
      CodecMainUpdateVbr(e.get());
      EXPECT_GE(e->WindowFrames, 1);
    }
    EXPECT_GE(lastOfType[kFrameI], 0);
    EXPECT_GE(lastOfType[kFrameP], 0);
  }
}

TEST(RateControl, UpdateAfterEachFrameType) {
  EncoderInstance e(176, 144);
  ASSERT_TRUE(e.ok());
  e->BitRate = 8000;
  e->FrameRate = 25.0f;
  CodecPresetBuffer(e.get());
  const int32_t level = e->BufferLevel;

  struct Step {
    int32_t type, quant, size;
    int32_t framesSinceKey, dropRun, droppedRun;
  };
  // The counter of frames since a key frame restarts at 1, not 0, and dropped frames advance it
  // too. Their quantiser of 200 is far from the others, so it would stand out if it entered the
  // window sum or the P averages.
  const Step steps[] = {
      {kFrameI, 10, 40000, 1, 0, 0}, {kFrameP, 20, 10000, 2, 0, 0}, {kFrameS, 200, 7, 3, 1, 1},
      {kFrameS, 200, 7, 4, 2, 2},    {kFrameR, 30, 20000, 5, 0, 0}, {kFrameI, 12, 30000, 1, 0, 0},
  };
  int64_t taken = 0;
  // CodecSetQuality is not called here: type, quantiser and size are set by hand, so the update
  // works on known numbers alone.
  for (const Step& s : steps) {
    e->FrameType = s.type;
    e->Quantizer = s.quant;
    e->LastFrameSize = s.size;
    CodecMainUpdateVbr(e.get());
    taken += s.size;
    EXPECT_EQ(e->FramesSinceKey, s.framesSinceKey);
    EXPECT_EQ(e->DropRun, s.dropRun);
    EXPECT_EQ(e->DroppedRun, s.droppedRun);
    EXPECT_EQ(e->LastFrameType, s.type);
    EXPECT_EQ(e->RecentSizes[3], s.size);
  }
  EXPECT_EQ(e->BufferLevel, level - taken);
  EXPECT_EQ(e->FrameCount, 6.0);
  // Window: the initial 7 / 1 plus the four coded frames.
  EXPECT_EQ(e->WindowFrames, 5);
  EXPECT_EQ(e->WindowQuantSum, 7 + 10 + 20 + 30 + 12);
  // The second I frame takes the averages of the predicted frames.
  EXPECT_EQ(e->PFrameCount, 2);
  // (20 + 30) / 2 = 25 and (10000 + 20000) / 2 = 15000: the kFrameP and kFrameR frames count
  // together, and the two dropped frames between them are left out.
  EXPECT_EQ(e->LastQuantP, 25);
  EXPECT_EQ(e->LastSizeP, 15000);
  EXPECT_EQ(e->LastQuantI, 12);
  EXPECT_EQ(e->LastSizeI, 30000);
  // The six sizes add up to 100014 bytes, or 800112 bits, and each frame adds 16 more, dropped
  // ones included: 800208 in all.
  EXPECT_EQ(e->TotalBits, 8.0 * static_cast<double>(taken) + 16.0 * 6);
}

}  // namespace
