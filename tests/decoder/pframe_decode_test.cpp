// P and R frames through the frame interface with the real prediction: a
// motion field written by StoreMV and an empty residual decode to the frame
// prediction of the padded references, as a model of the prediction rules
// written in the test works it out; a frame whose vectors reach beyond
// the references' borders is refused and leaves the decoder as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/frame_prediction.h"
#include "Lib/common/arith_byte.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_field.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/prediction_model.h"
#include "tests/support/prediction_picture.h"
#include "tests/support/section_builder.h"
#include "Lib/encoder/motion_field_encode.h"

// Its own names, apart from the files compiled in the same unit.
namespace pframe_decode_test {

namespace {

using zorl::test::BorderedPlane;
using zorl::test::DecoderInstance;
using zorl::test::PredictionPicture;
using Bytes = std::vector<uint8_t>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// Section 1 of a residual with scan length 0: nothing else follows.
const Bytes kEmptyResidual = {0x01, 0x80, 0x00, 0x00};

int32_t DecodeFrame(_CodecInstanceStruct* inst, const Bytes& frame) {
  return CodecDecompressFrame(inst, frame, 0, nullptr, nullptr, nullptr, 0, 0);
}

int ChromaLines(int H, int chroma) { return chroma == kChroma420 ? H / 2 : H; }

// The picture of a plane, and the same with the border the padder makes:
// line -i is line i, line h - 1 + i is line h - 1 - i.
void CopyReflected(BorderedPlane& to, const uint8_t* from) {
  const int w = to.width(), h = to.lines();
  to.Fill([&](int x, int y) {
    // Past the mirrored lines of a short plane the source line falls into
    // the decoder's own border above the picture: a signed offset.
    const int src = y < 0 ? -y : y >= h ? 2 * (h - 1) - y : y;
    return from[static_cast<ptrdiff_t>(src) * w + x];
  });
}

void Randomise(uint8_t* p, size_t n, std::mt19937& rng) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

enum class Kind { kP, kR, kR8x8 };

struct FrameCase {
  const char* name;
  Kind kind;
  int chroma;
};

class PredictedFrame : public testing::TestWithParam<FrameCase> {};

// Header of an R frame: form 2 (or 3 for the 8x8-vector mode, with an extra
// word), flags, end index and count of the refreshed run.
Bytes RefreshHeader(bool vector8x8, uint16_t end, uint16_t count) {
  Bytes h = {static_cast<uint8_t>(vector8x8 ? 3 : 2), 0x80, static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8),
             static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  if (vector8x8) h.insert(h.end(), {0, 0});
  return h;
}

Bytes BuildFrame(_CodecInstanceStruct* inst, Kind kind, const Bytes& motion) {
  Bytes body;
  if (kind != Kind::kP) body = RefreshHeader(kind == Kind::kR8x8, 3, 2);
  zorl::test::Append(body, motion);
  zorl::test::Append(body, kEmptyResidual);
  const uint16_t word = zorl::test::HeaderWord(kind == Kind::kP ? zorl::test::kCodeP : zorl::test::kCodeR,
                                               zorl::test::ResolutionIndexOf(inst->Width),
                                               zorl::test::ResolutionIndexOf(inst->Height));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, body}}).bytes;
}

Bytes WriteMotion(_CodecInstanceStruct* inst) {
  Bytes out(1 << 16);
  const int32_t n = StoreMV(inst, out, 0);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, kSectionOverflow);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

TEST_P(PredictedFrame, DecodesToThePredictionOfItsMotionField) {
  const FrameCase& c = GetParam();
  const int W = 64, H = 48;
  DecoderInstance dec(W, H, c.chroma);
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(99 + static_cast<int>(c.kind) * 3 + c.chroma);
  const size_t lumaBytes = static_cast<size_t>(W) * H;
  const size_t chromaBytes = static_cast<size_t>(W / 2) * ChromaLines(H, c.chroma);
  // Two different references: A (RefY...) and B (PrevY...).
  if (dec->PrevY == dec->RefY) GTEST_SKIP() << "decoder starts with one picture in both roles";
  for (uint8_t* p : {dec->RefY, dec->PrevY}) Randomise(p, lumaBytes, rng);
  for (uint8_t* p : {dec->RefU, dec->RefV, dec->PrevU, dec->PrevV}) Randomise(p, chromaBytes, rng);

  // The motion field: vectors within 12 half-pels, some blocks from B, some
  // averaged, some by fields; in the 8x8-vector mode some macroblocks of
  // pseudo-vector blocks (each block its own luma value, the macroblock one
  // U and one V value), as the encoder makes them.
  dec->Vector8x8Mode = c.kind == Kind::kR8x8;
  std::uniform_int_distribution<int> vec(-12, 12), pick(0, 5), fill(0, 255);
  const int blocks = (W / 8) * (H / 8);
  for (int i = 0; i < blocks; ++i) {
    BlockMotionRecord& r = dec->MotionRecords[i];
    r = BlockMotionRecord{};
    const int k = pick(rng);
    // In the 8x8-vector mode the second-reference flag marks pseudo-vector
    // blocks only.
    r.AltRef = c.kind != Kind::kR8x8 && (k == 1 || k == 2);
    r.FieldVectors = k == 2 || k == 3;
    const int x1 = 4096 + vec(rng), y1 = 4096 + vec(rng);
    PredictionPicture::SetVectors(r, x1, y1, r.FieldVectors ? 4096 + vec(rng) : x1,
                                  r.FieldVectors ? 4096 + vec(rng) : y1);
  }
  if (c.kind == Kind::kR8x8) {
    for (int my = 0; my < H / 16; ++my)
      for (int mx = 0; mx < W / 16; ++mx) {
        if (pick(rng) > 1) continue;
        const int u = fill(rng), v = fill(rng);
        for (int i : {0, 1, W / 8, W / 8 + 1}) {
          BlockMotionRecord& r = dec->MotionRecords[(2 * my) * (W / 8) + 2 * mx + i];
          r = BlockMotionRecord{};
          r.AltRef = 1;
          PredictionPicture::SetVectors(r, 4096, fill(rng), u, v);
        }
      }
  }
  const std::vector<BlockMotionRecord> built(dec->MotionRecords, dec->MotionRecords + blocks);
  const Bytes frame = BuildFrame(dec.get(), c.kind, WriteMotion(dec.get()));

  // The prediction the frame must decode to, from copies of the references
  // with the padder's border.
  PredictionPicture want(W, H, c.chroma);
  CopyReflected(*want.refA().y, dec->RefY);
  CopyReflected(*want.refA().u, dec->RefU);
  CopyReflected(*want.refA().v, dec->RefV);
  CopyReflected(*want.refB().y, dec->PrevY);
  CopyReflected(*want.refB().u, dec->PrevU);
  CopyReflected(*want.refB().v, dec->PrevV);
  std::vector<uint8_t> map(dec->RefreshMap, dec->RefreshMap + (W / 16) * (H / 16));

  uint8_t* const target = dec->CurY;
  ASSERT_EQ(DecodeFrame(dec.get(), frame), static_cast<int32_t>(frame.size()));
  ASSERT_EQ(dec->RefY, target) << "the decoded picture becomes reference A";

  // The field arrived as written.
  for (int i = 0; i < blocks; ++i) {
    const BlockMotionRecord& got = dec->MotionRecords[i];
    const bool pseudo = c.kind == Kind::kR8x8 && built[i].AltRef;
    ASSERT_EQ(got.AltRef, built[i].AltRef) << i;
    ASSERT_EQ(got.VecY, built[i].VecY) << i;
    if (!pseudo) {
      ASSERT_EQ(got.VecX, built[i].VecX) << i;
      ASSERT_EQ(got.FieldVectors, built[i].FieldVectors) << i;
    }
    // The second vector travels with the two-vector flag; a pseudo-vector
    // block's U and V values ride in its place.
    if (pseudo || built[i].FieldVectors) {
      ASSERT_EQ(got.Vec2X, built[i].Vec2X) << i;
      ASSERT_EQ(got.Vec2Y, built[i].Vec2Y) << i;
    }
  }
  if (c.kind != Kind::kP) {
    // During the frame the run of 2 macroblocks ending before index 3 is
    // marked refreshed by this frame.
    map[1] = map[2] = 1;
  }
  // The prediction the rules give, from a model written in the test.
  zorl::test::PredictionModelInput in;
  in.W = W;
  in.H = H;
  in.chroma = c.chroma;
  const zorl::test::PlaneSet* refs[2] = {&want.refA(), &want.refB()};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* planes[3] = {refs[k]->y->origin(), refs[k]->u->origin(), refs[k]->v->origin()};
    for (int p = 0; p < 3; ++p) (k == 0 ? in.refA : in.refB)[p] = planes[p];
  }
  const std::vector<BlockMotionRecord> decoded(dec->MotionRecords, dec->MotionRecords + blocks);
  in.records = decoded.data();
  in.map = map.data();
  in.refresh = c.kind != Kind::kP;
  in.vector8x8 = c.kind == Kind::kR8x8;
  std::vector<uint8_t> model[3] = {Bytes(lumaBytes), Bytes(chromaBytes), Bytes(chromaBytes)};
  uint8_t* const dst[3] = {model[0].data(), model[1].data(), model[2].data()};
  EXPECT_EQ(zorl::test::PredictFrameModel(in, dst), 0);

  // Pseudo-vector blocks are shaped after the prediction, which keeps the
  // sum of every line and column of the block: each 8x8 block of a
  // pseudo-vector macroblock sums to 64 times its fill value; every other
  // pixel is the model's.
  const uint8_t* got[3] = {dec->RefY, dec->RefU, dec->RefV};
  const int cw = W / 2, ch = ChromaLines(H, c.chroma);
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? W : cw, h = p == 0 ? H : ch;
    for (int y0 = 0; y0 < h; y0 += 8) {
      for (int x0 = 0; x0 < w; x0 += 8) {
        // The luma block whose record decides: the block itself, or the
        // top-left block of the chroma block's luma area.
        const int bx = p == 0 ? x0 / 8 : 2 * (x0 / 8);
        const int by = p == 0 ? y0 / 8 : (c.chroma == kChroma420 ? 2 * (y0 / 8) : y0 / 8);
        const BlockMotionRecord& r = decoded[static_cast<size_t>(by * (W / 8) + bx)];
        const bool pseudo = c.kind == Kind::kR8x8 && r.AltRef;
        int sum = 0, modelSum = 0;
        for (int y = y0; y < y0 + 8; ++y)
          for (int x = x0; x < x0 + 8; ++x) {
            const uint8_t g = got[p][y * w + x], m = model[p][static_cast<size_t>(y * w + x)];
            sum += g;
            modelSum += m;
            if (!pseudo) {
              ASSERT_EQ(g, m) << "plane " << p << " at " << x << "," << y;
            }
          }
        if (pseudo) {
          const int fill = static_cast<uint8_t>(p == 0 ? r.VecY : p == 1 ? r.Vec2X : r.Vec2Y);
          EXPECT_EQ(modelSum, 64 * fill) << "plane " << p << " block at " << x0 << "," << y0;
          EXPECT_EQ(sum, 64 * fill) << "plane " << p << " block at " << x0 << "," << y0;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, PredictedFrame,
                         testing::Values(FrameCase{"P420", Kind::kP, kChroma420}, FrameCase{"P422", Kind::kP, kChroma422},
                                         FrameCase{"R420", Kind::kR, kChroma420}, FrameCase{"R422", Kind::kR, kChroma422},
                                         FrameCase{"R8x8_420", Kind::kR8x8, kChroma420},
                                         FrameCase{"R8x8_422", Kind::kR8x8, kChroma422}),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(PredictedFrame, FarVectorIsRefusedAndKeepsTheReferences) {
  // 64 x 48 picture: a fetch may reach 31 lines above and below the planes
  // (a column beyond the line's end is a sample of the next line).
  const struct {
    int bx, by;
    int x1, y1;
    int fieldVectors;
    int x2, y2;
  } cases[] = {
      {5, 0, 0, 4096, 0, 4096, 4096},     // 2048 columns left: 32 lines above the first
      {5, 3, 4096, 0, 0, 4096, 4096},     // far above
      {5, 3, 4096, 8191, 0, 4096, 4096},  // far below
      {5, 3, 4096, 4096, 1, 4096, 4300},  // odd lines from far below
  };
  for (const auto& c : cases) {
    for (int chroma : {kChroma420, kChroma422}) {
      DecoderInstance dec(64, 48, chroma);
      ASSERT_TRUE(dec.ok());
      std::mt19937 rng(5);
      const size_t lumaBytes = 64 * 48, chromaBytes = static_cast<size_t>(32) * ChromaLines(48, chroma);
      Randomise(dec->RefY, lumaBytes, rng);
      Randomise(dec->RefU, chromaBytes, rng);
      CodecResetVectors(dec.get());
      BlockMotionRecord& r = dec->MotionRecords[c.by * 8 + c.bx];
      PredictionPicture::SetVectors(r, c.x1, c.y1, c.x2, c.y2);
      r.FieldVectors = static_cast<uint8_t>(c.fieldVectors);
      const Bytes frame = BuildFrame(dec.get(), Kind::kP, WriteMotion(dec.get()));
      uint8_t* const ref[3] = {dec->RefY, dec->RefU, dec->RefV};
      uint8_t* const cur = dec->CurY;
      const Bytes refY(dec->RefY, dec->RefY + lumaBytes), refU(dec->RefU, dec->RefU + chromaBytes);
      EXPECT_EQ(DecodeFrame(dec.get(), frame), 0);
      EXPECT_EQ(dec->RefY, ref[0]);
      EXPECT_EQ(dec->RefU, ref[1]);
      EXPECT_EQ(dec->RefV, ref[2]);
      EXPECT_EQ(dec->CurY, cur);
      EXPECT_EQ(Bytes(dec->RefY, dec->RefY + lumaBytes), refY);
      EXPECT_EQ(Bytes(dec->RefU, dec->RefU + chromaBytes), refU);

      // The same frame with the vector pulled back decodes.
      PredictionPicture::SetVectors(r, 4096, 4096, 4096, 4096);
      const Bytes good = BuildFrame(dec.get(), Kind::kP, WriteMotion(dec.get()));
      EXPECT_EQ(DecodeFrame(dec.get(), good), static_cast<int32_t>(good.size()));
    }
  }
}

}  // namespace

}  // namespace pframe_decode_test
