// Pseudo-vector pass of R frames in the 8x8-vector mode. The source planes,
// the refresh map and the motion records lie in guarded buffers of exactly
// their sizes, so the pass is held to the picture.
#include "Lib/encoder/pseudo_vectors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"
#include "tests/support/guarded_array.h"

namespace {

using zorl::test::GuardedArray;
using zorl::test::kGuardSides;

constexpr uint8_t kNotRefreshed = 3;

// An encoder instance reduced to what the pass reads.
struct PassPicture {
  int W, H, chroma;
  std::unique_ptr<_CodecInstanceStruct> inst = std::make_unique<_CodecInstanceStruct>();
  GuardedArray<uint8_t> y, u, v, map;
  GuardedArray<BlockMotionRecord> records;

  static int ChromaRows(int H, int chroma) { return chroma == kChroma420 ? H / 2 : H; }

  PassPicture(int w, int h, int chroma_, bool before)
      : W(w), H(h), chroma(chroma_),
        y(w * h, before), u(w / 2 * ChromaRows(h, chroma_), before), v(w / 2 * ChromaRows(h, chroma_), before),
        map((w / 16) * (h / 16), before), records((w / 8) * (h / 8), before) {
    *inst = _CodecInstanceStruct{};
    inst->Width = W;
    inst->Height = H;
    inst->ChromaFormat = chroma;
    inst->RefreshMode = 1;
    inst->Vector8x8Mode = 1;
    inst->InputY = y.data();
    inst->InputU = u.data();
    inst->InputV = v.data();
    inst->RefreshMap = map.data();
    inst->MotionRecords = records.data();
    std::memset(y.data(), 0, y.size());
    std::memset(u.data(), 128, u.size());
    std::memset(v.data(), 128, v.size());
    std::memset(map.data(), kNotRefreshed, map.size());
    for (size_t i = 0; i < records.size(); ++i) {
      BlockMotionRecord r{};
      r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector + 2 * static_cast<int16_t>(i);
      r.FieldVectors = 1;
      r.AltRef = 1;  // the pass clears it
      r.Mode = (i % 2) ? 0 : 1;
      r.BlockCost = -7;
      records[i] = r;
    }
  }

  // Records of the macroblock at (mx, my) in TL, TR, BL, BR order.
  std::vector<BlockMotionRecord*> Macroblock(int mx, int my) {
    const int bpr = W / 8;
    const int head = 2 * my * bpr + 2 * mx;
    return {&records[head], &records[head + 1], &records[head + bpr], &records[head + bpr + 1]};
  }
  void SetCost(int mx, int my, int32_t cost) { Macroblock(mx, my)[0]->Cost = cost; }
  void FillLuma(int x0, int y0, int w, int h, const std::function<int(int, int)>& f) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[(y0 + r) * W + x0 + c] = static_cast<uint8_t>(f(r, c));
  }
  void FillChroma(GuardedArray<uint8_t>& plane, int x0, int y0, int w, int h, int value) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) plane[(y0 + r) * (W / 2) + x0 + c] = static_cast<uint8_t>(value);
  }
};

void ExpectPseudo(const BlockMotionRecord& r, int refreshed, int luma, int u, int v, int deviation,
                  const char* what) {
  EXPECT_EQ(r.AltRef, 1) << what;
  EXPECT_EQ(r.VecX, refreshed) << what;
  EXPECT_EQ(r.VecY, luma) << what;
  EXPECT_EQ(r.Vec2X, u) << what;
  EXPECT_EQ(r.Vec2Y, v) << what;
  EXPECT_EQ(r.Mode, 0) << what;
  EXPECT_EQ(r.FieldVectors, 0) << what;
  EXPECT_EQ(r.BlockCost, deviation) << what;
}

void ExpectKept(const BlockMotionRecord& r, const BlockMotionRecord& before, const char* what) {
  EXPECT_EQ(r.AltRef, 0) << what;
  EXPECT_EQ(r.VecX, before.VecX) << what;
  EXPECT_EQ(r.VecY, before.VecY) << what;
  EXPECT_EQ(r.Vec2X, before.Vec2X) << what;
  EXPECT_EQ(r.Vec2Y, before.Vec2Y) << what;
  EXPECT_EQ(r.FieldVectors, before.FieldVectors) << what;
  EXPECT_EQ(r.Mode, before.Mode) << what;
  EXPECT_EQ(r.BlockCost, before.BlockCost) << what;
}

TEST(PseudoVectors, MotionCostMustExceedTheDeviationsByMoreThan256) {
  for (bool before : kGuardSides) {
    PassPicture p(48, 16, kChroma420, before);
    p.FillLuma(0, 0, 48, 16, [](int, int) { return 90; });  // flat: every D = 0
    p.SetCost(0, 0, 257);
    p.SetCost(1, 0, 256);
    // Third macroblock: one pixel off its block's mean in each block makes
    // D_k = 1 each (means stay 90): 4 + 256 = 260 is not exceeded by 260.
    for (int k = 0; k < 4; ++k) p.y[(8 * (k >> 1)) * 48 + 32 + 8 * (k & 1)] = 91;
    p.SetCost(2, 0, 260);
    const BlockMotionRecord kept1 = *p.Macroblock(1, 0)[1];
    const BlockMotionRecord kept2 = *p.Macroblock(2, 0)[3];
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 1);
    for (BlockMotionRecord* r : p.Macroblock(0, 0)) ExpectPseudo(*r, 0, 90, 128, 128, 0, "cost 257");
    ExpectKept(*p.Macroblock(1, 0)[1], kept1, "cost 256");
    EXPECT_EQ(p.Macroblock(1, 0)[0]->AltRef, 0);
    ExpectKept(*p.Macroblock(2, 0)[3], kept2, "cost 260 against deviations 4");

    p.SetCost(2, 0, 261);
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 2);
    for (BlockMotionRecord* r : p.Macroblock(2, 0)) ExpectPseudo(*r, 0, 90, 128, 128, 1, "cost 261");
  }
}

TEST(PseudoVectors, MacroblocksRefreshedAsIntraAlwaysBecomePseudoVectors) {
  for (bool before : kGuardSides) {
    PassPicture p(32, 32, kChroma420, before);
    p.FillLuma(0, 0, 32, 32, [](int r, int c) { return 3 * r + 5 * c; });
    // The map is column-major: macroblock (column 1, row 0) is entry 2, and
    // entry 1 is macroblock (column 0, row 1).
    p.map[2] = 1;
    p.map[1] = 0;  // refreshed earlier in the cycle: not this frame
    const BlockMotionRecord kept = *p.Macroblock(0, 1)[0];
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 1);
    // Block means of the ramp 3r + 5c over rows 0..7, 8..15 and columns
    // 16..23, 24..31: 3 x 3.5 + 5 x 19.5 = 108, and so on.
    const int luma[4] = {108, 148, 132, 172};
    const auto mb = p.Macroblock(1, 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(mb[k]->VecX, 1) << "map value 1 gives mvX 1";
      EXPECT_EQ(mb[k]->VecY, luma[k]);
      EXPECT_EQ(mb[k]->AltRef, 1);
    }
    ExpectKept(*p.Macroblock(0, 1)[0], kept, "map value 0");
  }
}

TEST(PseudoVectors, ChromaMeanIsTheRoundedMeanOfTheQuadrantMeans) {
  struct Case {
    int chroma;
    int rows;  // quadrant rows
  };
  for (const Case c : {Case{kChroma420, 4}, Case{kChroma422, 8}, Case{kChroma411, 8}}) {
    for (bool before : kGuardSides) {
      PassPicture p(16, 32, c.chroma, before);
      p.map[1] = 1;  // the lower macroblock (column 0, row 1)
      const int top = c.chroma == kChroma420 ? 8 : 16;  // chroma row of the macroblock
      // U quadrants 100, 110, 140, 150: 125. V quadrants 10, 11, 11, 11.
      const int u[4] = {100, 110, 140, 150};
      const int v[4] = {10, 11, 11, 11};
      for (int k = 0; k < 4; ++k) {
        p.FillChroma(p.u, 4 * (k & 1), top + c.rows * (k >> 1), 4, c.rows, u[k]);
        p.FillChroma(p.v, 4 * (k & 1), top + c.rows * (k >> 1), 4, c.rows, v[k]);
      }
      // (10 + 11 + 11 + 11 + 2) >> 2 = 11.
      EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 1);
      for (BlockMotionRecord* r : p.Macroblock(0, 1)) ExpectPseudo(*r, 1, 0, 125, 11, 0, "quadrant means");
      // The upper macroblock's chroma (128) was never mixed in.
      for (BlockMotionRecord* r : p.Macroblock(0, 0)) EXPECT_EQ(r->AltRef, 0);
    }
  }
}

TEST(PseudoVectors, QuadrantMeansRoundHalfUp) {
  for (bool before : kGuardSides) {
    PassPicture p(16, 16, kChroma420, before);
    p.map[0] = 1;
    // Quadrants of 16 samples: TL and TR sum 16 x 50 + 8 (mean 50.5 -> 51),
    // BL 16 x 60 + 7 (60.4 -> 60), BR 16 x 60: (51 + 51 + 60 + 60 + 2) >> 2
    // = 56, where truncated quadrant means would give 55.
    p.FillChroma(p.u, 0, 0, 8, 8, 50);
    p.FillChroma(p.u, 0, 4, 8, 4, 60);
    for (int i = 0; i < 8; ++i) p.u[(i / 4) * 8 + (i % 4)] = 51;      // TL: 8 samples one up
    for (int i = 0; i < 8; ++i) p.u[(i / 4) * 8 + 4 + (i % 4)] = 51;  // TR: 8 samples one up
    for (int i = 0; i < 7; ++i) p.u[(4 + i / 4) * 8 + (i % 4)] = 61;  // BL: 7 samples one up
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 1);
    EXPECT_EQ(p.Macroblock(0, 0)[0]->Vec2X, 56);
  }
}

TEST(PseudoVectors, DeviationIsTheSumOfDistancesFromTheRoundedMean) {
  for (bool before : kGuardSides) {
    PassPicture p(16, 16, kChroma420, before);
    p.map[0] = 1;
    // TL: half 0, half 255: mean (8160 + 32) >> 6 = 128, D = 32 x 128 + 32 x 127.
    p.FillLuma(0, 0, 8, 8, [](int r, int) { return r < 4 ? 0 : 255; });
    // TR: flat 7. BL: 63 of 0 and one 63: mean 1, D = 63 + 62.
    p.FillLuma(8, 0, 8, 8, [](int, int) { return 7; });
    p.FillLuma(0, 8, 8, 8, [](int r, int c) { return r == 0 && c == 0 ? 63 : 0; });
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 1);
    const auto mb = p.Macroblock(0, 0);
    EXPECT_EQ(mb[0]->VecY, 128);
    EXPECT_EQ(mb[0]->BlockCost, 32 * 128 + 32 * 127);
    EXPECT_EQ(mb[1]->VecY, 7);
    EXPECT_EQ(mb[1]->BlockCost, 0);
    EXPECT_EQ(mb[2]->VecY, 1);
    EXPECT_EQ(mb[2]->BlockCost, 63 + 62);
    EXPECT_EQ(mb[3]->VecY, 0);
    EXPECT_EQ(mb[3]->BlockCost, 0);
  }
}

TEST(PseudoVectors, DoesNothingOutsideRFramesOfThe8x8VectorMode) {
  for (int mode = 0; mode < 3; ++mode) {
    PassPicture p(32, 16, kChroma420, false);
    p.map[0] = 1;
    p.SetCost(1, 0, 100000);
    if (mode == 0) p.inst->RefreshMode = 0;
    if (mode == 1) p.inst->Vector8x8Mode = 0;
    if (mode == 2) p.inst->RefreshMode = p.inst->Vector8x8Mode = 0;
    std::vector<BlockMotionRecord> saved(p.records.data(), p.records.data() + p.records.size());
    EXPECT_EQ(MV_Add_PseudoVectors(p.inst.get()), 0);
    EXPECT_EQ(std::memcmp(saved.data(), p.records.data(), saved.size() * sizeof(BlockMotionRecord)), 0)
        << "mode " << mode;
  }
}

TEST(PseudoVectorSteps, AverageOfFourColumnsRoundsHalfUp) {
  struct Case {
    std::vector<uint8_t> pixels;  // h rows of 4, pitch 4 or 6
    int pitch, h, want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 4, 1, 3},                          // (10 + 2) / 4
      {{1, 1, 1, 2}, 4, 1, 1},                          // (5 + 2) / 4
      {{1, 1, 2, 2, 9, 9, 3, 3, 3, 5}, 6, 2, 3},        // (6 + 14 + 4) / 8; the 9s lie between the rows
      {{255, 255, 255, 255, 0, 0, 255, 255, 255, 255}, 6, 2, 255},
  };
  for (bool before : kGuardSides) {
    for (const Case& c : cases) {
      GuardedArray<uint8_t> px(c.pixels.size(), before);
      px.Assign(c.pixels);
      GuardedArray<int32_t> out(1, before);
      out[0] = -1;
      EXPECT_EQ(Get_Aver_4xh(out.data(), px.data(), c.pitch, c.h), c.want);
      EXPECT_EQ(out[0], c.want);
    }
  }
}

TEST(PseudoVectorSteps, SetAndCopyRecords) {
  BlockMotionRecord r{};
  r.Mode = 1;
  r.FieldVectors = 1;
  Set_Pseudo_MV(&r, 321, 200, 110, 120, 1);
  ExpectPseudo(r, 1, 200, 110, 120, 321, "Set_Pseudo_MV");

  _CodecInstanceStruct inst{};
  BlockMotionRecord recs[3] = {};
  recs[0] = r;
  recs[2].Mode = 1;
  recs[2].Cost = 55;
  recs[2].BlockCost = 66;
  inst.MotionRecords = recs;
  CopyVectorsF16(&inst, 2, 0);
  EXPECT_EQ(recs[2].VecX, 1);
  EXPECT_EQ(recs[2].VecY, 200);
  EXPECT_EQ(recs[2].Vec2X, 110);
  EXPECT_EQ(recs[2].Vec2Y, 120);
  EXPECT_EQ(recs[2].AltRef, 1);
  EXPECT_EQ(recs[2].FieldVectors, 0);
  EXPECT_EQ(recs[2].Mode, 0);
  EXPECT_EQ(recs[2].Cost, 55) << "costs are not copied";
  EXPECT_EQ(recs[2].BlockCost, 66);
}

}  // namespace
