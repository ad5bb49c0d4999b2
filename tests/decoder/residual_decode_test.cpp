#include "Lib/decoder/residual_decode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/common/section_io.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/residual_levels_reference.h"
#include "tests/support/residual_model.h"
#include "tests/support/residual_writer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::BlockLevels;
using zorl::test::DecoderInstance;
using zorl::test::Decision;
using zorl::test::EncodeDecisions;
using zorl::test::ModelPicture;
using zorl::test::ResidualLayout;
using zorl::test::SectionSpec;
using Bytes = std::vector<uint8_t>;

Bytes Join(const std::vector<SectionSpec>& sections) {
  Bytes out;
  for (const SectionSpec& s : sections) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

// Fills the current picture (margins included) with a deterministic pattern.
void FillCurrent(_CodecInstanceStruct* inst, uint32_t seed) {
  std::mt19937 rng(seed);
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t ch = inst->ChromaFormat == kChroma422 ? H : H / 2;
  uint8_t* planes[3] = {inst->CurY, inst->CurU, inst->CurV};
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p == 0 ? W : W / 2, h = p == 0 ? H : ch;
    uint8_t* from = planes[p] - zorl::test::kModelMargin * w;
    for (int32_t i = 0; i < w * (h + 2 * zorl::test::kModelMargin); ++i) from[i] = static_cast<uint8_t>(rng());
  }
}

ModelPicture CaptureCurrent(_CodecInstanceStruct* inst) {
  return zorl::test::CapturePicture(inst->CurY, inst->CurU, inst->CurV, inst->Width, inst->Height,
                                    inst->ChromaFormat);
}

int32_t Decode(_CodecInstanceStruct* inst, bool intraFrame, std::span<const uint8_t> bytes) {
  inst->FrameType = intraFrame ? kFrameI : kFrameP;
  return DecodeResidual(inst, inst->CurY, inst->CurU, inst->CurV, bytes);
}

void ExpectPicture(const ModelPicture& want, const ModelPicture& got, const std::string& what) {
  for (int p = 0; p < 3; ++p) {
    const Bytes a = want.Plane(p), b = got.Plane(p);
    ASSERT_EQ(a.size(), b.size());
    size_t bad = 0;
    while (bad < a.size() && a[bad] == b[bad]) ++bad;
    EXPECT_EQ(bad, a.size()) << what << ": plane " << p << " first differs at line " << bad / want.width[p]
                             << " column " << bad % want.width[p] << " (want " << int(a[bad % a.size()])
                             << ", got " << int(b[bad % b.size()]) << ")";
  }
}

// Random small AC levels at the first `reach` scan positions.
void RandomLevels(std::mt19937& rng, BlockLevels& b, int reach, int dcLo, int dcHi) {
  b.dc = static_cast<int16_t>(std::uniform_int_distribution<int>(dcLo, dcHi)(rng));
  b.ac.fill(0);
  for (int k = 1; k < reach; ++k) {
    if (rng() % 3 == 0) b.ac[k] = static_cast<int16_t>(std::uniform_int_distribution<int>(-5, 5)(rng));
  }
}

// ---- Whole residuals against the model ----

TEST(ResidualDecode, DcOnlyBlocksDecodeToTheirLevels) {
  // With the DC steps at 8 a DC-only intra block is flat at its level (luma)
  // or 128 above it (chroma, relative to a flat 128 block).
  for (int chroma : {0, 1}) {
    DecoderInstance dec(32, 32, chroma);
    ASSERT_TRUE(dec.ok());
    ResidualLayout s;
    s.width = s.height = 32;
    s.chroma = chroma;
    s.n = 1;
    s.Resize();
    for (size_t i = 0; i < s.y.size(); ++i) s.y[i].dc = static_cast<int16_t>(20 + 13 * i);
    for (size_t i = 0; i < s.u.size(); ++i) {
      s.u[i].dc = static_cast<int16_t>(-40 + 9 * i);
      s.v[i].dc = static_cast<int16_t>(70 - 11 * i);
    }
    const Bytes bytes = Join(WriteResidualSections(s));
    ASSERT_EQ(Decode(dec.get(), true, bytes), static_cast<int32_t>(bytes.size()));
    for (int32_t line = 0; line < 32; ++line) {
      for (int32_t col = 0; col < 32; ++col) {
        const int block = (line / 8) * 4 + col / 8;
        ASSERT_EQ(dec->CurY[line * 32 + col], 20 + 13 * block) << "chroma " << chroma << " at " << line << "," << col;
      }
    }
    const int32_t ch = chroma == 1 ? 32 : 16;
    for (int32_t line = 0; line < ch; ++line) {
      for (int32_t col = 0; col < 16; ++col) {
        const int block = (line / 8) * 2 + col / 8;
        ASSERT_EQ(dec->CurU[line * 16 + col], 128 - 40 + 9 * block);
        ASSERT_EQ(dec->CurV[line * 16 + col], 128 + 70 - 11 * block);
      }
    }
  }
}

// The per-block byte map takes the quantiser index of the first (3 W H) >> 7
// block records (luma, then U, then V), sized for 4:2:0 whatever the chroma
// format: with 4:2:2 that ends after the U plane and the V bytes stay.
TEST(ResidualDecode, BlockMapRecordsTheIndexOfTheFirstFourTwoZeroCountOfBlocks) {
  const uint8_t q[4] = {3, 7, 11, 14};  // macroblocks in raster order
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "4:2:2" : "4:2:0");
    DecoderInstance dec(32, 32, chroma);
    ASSERT_TRUE(dec.ok());
    ResidualLayout s;
    s.width = s.height = 32;
    s.chroma = chroma;
    s.n = 1;
    s.Resize();
    for (int i = 0; i < 4; ++i) s.mb[static_cast<size_t>(i)].q = q[i];
    const int32_t total = (1024 + 4 * (chroma ? 512 : 256)) / 64;
    std::fill(dec->BlockMap, dec->BlockMap + total, 0xA5);
    const Bytes bytes = Join(WriteResidualSections(s));
    ASSERT_EQ(Decode(dec.get(), true, bytes), static_cast<int32_t>(bytes.size()));
    // Expected bytes worked out by hand: luma blocks 4 x 4, chroma blocks
    // 2 x 2 (4:2:0) or 2 x 4 (4:2:2) per plane, each under its macroblock.
    std::vector<int> want;
    for (int b = 0; b < 16; ++b) want.push_back(q[(b / 4 / 2) * 2 + (b % 4) / 2]);
    const int chromaRows = chroma ? 4 : 2;
    for (int plane = 0; plane < 2; ++plane)
      for (int b = 0; b < 2 * chromaRows; ++b) want.push_back(q[(b / 2 / (chromaRows / 2)) * 2 + b % 2]);
    const int copied = 3 * 32 * 32 >> 7;
    for (int i = 0; i < total; ++i) {
      const int expected = i < copied ? want[static_cast<size_t>(i)] : 0xA5;
      EXPECT_EQ(dec->BlockMap[i], expected) << "entry " << i;
    }
  }
}

struct IntraCase {
  const char* name;
  int32_t chroma;
  int32_t w, h;
  int32_t n;
  bool halfres;     // every third macroblock at half resolution
  bool field;       // some macroblocks in field order
  bool classBits;   // a class map with class 0 and class 1 positions
  bool byteCoded;   // sections 4 and 58 byte-coded
  uint8_t q;        // 0: no deblocking; above 3: deblocked
  bool interlaced = true;  // field-order marks place blocks in fields
};

void PrintTo(const IntraCase& c, std::ostream* os) { *os << c.name; }

class IntraResidual : public ::testing::TestWithParam<IntraCase> {};

TEST_P(IntraResidual, DecodesToTheModel) {
  const IntraCase& c = GetParam();
  DecoderInstance dec(c.w, c.h, c.chroma);
  ASSERT_TRUE(dec.ok());
  dec->InterlacedCoding = c.interlaced ? 1 : 0;
  FillCurrent(dec.get(), 7);
  std::mt19937 rng(11);
  ResidualLayout s;
  s.width = c.w;
  s.height = c.h;
  s.chroma = c.chroma;
  s.n = c.n;
  s.byte_coded = c.byteCoded;
  s.class_bits = c.classBits;
  if (c.classBits) {
    for (int k = 1; k < 64; ++k) s.classes[k] = k % 5 == 0 ? 0 : k % 3 == 0 ? 1 : -1;
    s.classes[c.n - 1] = -1;
  }
  s.Resize();
  for (size_t m = 0; m < s.mb.size(); ++m) {
    s.mb[m].q = static_cast<uint8_t>(c.q == 0 ? 0 : c.q + m % 3);
    s.mb[m].halfres = c.halfres && m % 3 == 1;
    s.mb[m].order_left = c.field && m % 2 == 0 ? 0 : 1;
    s.mb[m].order_right = c.field && m % 4 < 2 ? 0 : 1;
  }
  auto levels = [&](std::vector<BlockLevels>& blocks, int lo, int hi) {
    for (BlockLevels& b : blocks) {
      RandomLevels(rng, b, c.n, lo, hi);
      for (int k = 1; k < 64; ++k) {
        if (k >= c.n || s.classes[k] == 0) b.ac[k] = 0;
        if (s.classes[k] == 1 && b.ac[k] != 0) b.ac[k] = b.ac[k] > 0 ? 1 : -1;
      }
    }
  };
  levels(s.y, 20, 230);
  levels(s.u, -60, 60);
  levels(s.v, -60, 60);

  const Bytes bytes = Join(WriteResidualSections(s));
  ModelPicture want = CaptureCurrent(dec.get());
  ReconstructModel(s, want, zorl::test::kModelChromaCenter, nullptr, c.interlaced);
  ASSERT_EQ(Decode(dec.get(), true, bytes), static_cast<int32_t>(bytes.size()));
  ExpectPicture(want, CaptureCurrent(dec.get()), c.name);
  // The mirrored margin lines are part of the result too.
  const ModelPicture got = CaptureCurrent(dec.get());
  EXPECT_EQ(want.planes[0], got.planes[0]);

  // An I frame owes nothing to what the picture held before: over another
  // pattern it decodes to the same picture.
  FillCurrent(dec.get(), 8);
  ASSERT_EQ(Decode(dec.get(), true, bytes), static_cast<int32_t>(bytes.size()));
  const ModelPicture again = CaptureCurrent(dec.get());
  for (int p = 0; p < 3; ++p) EXPECT_EQ(got.Plane(p), again.Plane(p)) << c.name << ": plane " << p << " over another pattern";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntraResidual,
    ::testing::Values(IntraCase{"420_plain", 0, 48, 32, 64, false, false, false, false, 0},
                      IntraCase{"422_plain", 1, 48, 32, 64, false, false, false, false, 0},
                      IntraCase{"420_halfres", 0, 48, 48, 64, true, false, false, false, 0},
                      IntraCase{"422_halfres", 1, 48, 48, 64, true, false, false, false, 0},
                      IntraCase{"420_halfres_field", 0, 48, 48, 30, true, true, false, false, 0},
                      IntraCase{"422_field_classes", 1, 32, 32, 40, false, true, true, true, 0},
                      IntraCase{"420_short_scan_classes", 0, 32, 48, 9, true, false, true, false, 0},
                      IntraCase{"420_deblocked", 0, 48, 48, 64, true, true, false, true, 5, true},
                      IntraCase{"422_deblocked", 1, 48, 32, 20, true, true, true, false, 9},
                      // Without interlaced coding the field marks still steer
                      // the deblocking, but blocks are written in frame order.
                      IntraCase{"420_progressive_deblocked", 0, 48, 48, 64, true, true, false, false, 6, false},
                      IntraCase{"422_progressive_deblocked", 1, 32, 48, 30, false, true, false, true, 12, false},
                      // Blocks far enough from every edge that the loop takes
                      // them without edge tests.
                      IntraCase{"420_wide_deblocked", 0, 96, 80, 64, true, true, false, false, 5, true},
                      IntraCase{"422_wide_deblocked", 1, 96, 64, 30, false, true, true, true, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct InterCase {
  const char* name;
  int32_t chroma;
  bool halfres;
  uint8_t q;
  bool byteCoded;
  bool interlaced = true;
  // Wider and taller pictures have blocks far enough from every edge that
  // the loop takes them without edge tests.
  int32_t w = 48, h = 48;
  // Below 8, a block the draw codes stays coded with chance keepOf8 / 8, so
  // that coded and skipped blocks mix about evenly or few are coded.
  uint32_t keepOf8 = 8;
};

void PrintTo(const InterCase& c, std::ostream* os) { *os << c.name; }

class InterResidual : public ::testing::TestWithParam<InterCase> {};

TEST_P(InterResidual, AddsToThePredictionAsTheModel) {
  const InterCase& c = GetParam();
  DecoderInstance dec(c.w, c.h, c.chroma);
  ASSERT_TRUE(dec.ok());
  dec->InterlacedCoding = c.interlaced ? 1 : 0;
  FillCurrent(dec.get(), 3);  // the prediction
  std::mt19937 rng(5);
  ResidualLayout s;
  s.intra_frame = false;
  s.width = c.w;
  s.height = c.h;
  s.chroma = c.chroma;
  s.n = 40;
  s.byte_coded = c.byteCoded;
  s.Resize();
  auto levels = [&](std::vector<BlockLevels>& blocks) {
    for (BlockLevels& b : blocks) {
      const unsigned kind = rng() % 4;  // skipped, inter, inter, intra
      b.coded = kind != 0;
      if (c.keepOf8 < 8) b.coded = b.coded && rng() % 8 < c.keepOf8;
      b.intra = kind == 3;
      RandomLevels(rng, b, 40, b.intra ? -30 : -12, b.intra ? 30 : 12);
    }
  };
  levels(s.y);
  levels(s.u);
  levels(s.v);
  for (size_t m = 0; m < s.mb.size(); ++m) {
    s.mb[m].q = static_cast<uint8_t>(c.q + m % 2);
    s.mb[m].order_left = m % 3 == 0 ? 0 : 1;
    s.mb[m].order_right = m % 2;
  }
  // An empty macroblock and, with half resolution, a few half-resolution ones
  // (their first block coded, the other three not).
  const int32_t bpr = c.w / 8;
  const int32_t mbw = c.w / 16;
  for (int32_t k : {0, 1, bpr, bpr + 1}) s.y[static_cast<size_t>(k)].coded = false;
  s.u[0].coded = s.v[0].coded = false;
  if (c.chroma == 1) s.u[3].coded = s.v[3].coded = false;
  if (c.halfres) {
    for (int32_t mb : {2, 4, 7}) {
      const int32_t tl = (mb / mbw) * 2 * bpr + (mb % mbw) * 2;
      s.mb[static_cast<size_t>(mb)].halfres = true;
      s.y[static_cast<size_t>(tl)].coded = true;
      s.y[static_cast<size_t>(tl)].intra = mb == 4;
      for (int32_t k : {tl + 1, tl + bpr, tl + bpr + 1}) s.y[static_cast<size_t>(k)].coded = false;
    }
  }

  const Bytes bytes = Join(WriteResidualSections(s));
  ModelPicture want = CaptureCurrent(dec.get());
  ReconstructModel(s, want, zorl::test::kModelChromaCenter, nullptr, c.interlaced);
  ASSERT_EQ(Decode(dec.get(), false, bytes), static_cast<int32_t>(bytes.size()));
  ExpectPicture(want, CaptureCurrent(dec.get()), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterResidual,
                         ::testing::Values(InterCase{"420", 0, false, 0, false}, InterCase{"422", 1, false, 0, true},
                                           InterCase{"420_halfres", 0, true, 0, false},
                                           InterCase{"420_halfres_deblocked", 0, true, 6, true},
                                           InterCase{"422_deblocked", 1, false, 12, false},
                                           InterCase{"420_progressive_deblocked", 0, true, 7, false, false},
                                           // Strengths 10 and 11 on each side of the fixed smoothing's limit.
                                           InterCase{"420_deblocked_10_11", 0, false, 10, true},
                                           InterCase{"420_wide_deblocked", 0, true, 6, false, true, 96, 80},
                                           InterCase{"422_wide_deblocked", 1, false, 9, true, true, 96, 64},
                                           // About half and a fifth of the blocks coded.
                                           InterCase{"420_half_coded", 0, true, 6, false, true, 96, 80, 5},
                                           InterCase{"422_half_coded", 1, false, 0, true, true, 48, 48, 4},
                                           InterCase{"420_few_coded", 0, false, 9, true, false, 96, 64, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Prediction built as the residual goes ----

// Stands in for a prediction built a block row at a time: rows below the
// last one asked for are copied from `pred`, and the last one asked for is
// left wrong (the row under it would still change it) until a later call
// asks for more. Lines nobody asked for yet hold garbage.
struct LazyPrediction {
  _CodecInstanceStruct* inst;
  const ModelPicture* pred;
  int32_t built = 0;     // rows copied so far
  int32_t lastEnd = 0;   // the largest end asked for
  bool rising = true;    // ends never went down

  int32_t Rows() const { return inst->Height / 8; }

  // Luma lines of block row r and its chroma lines, from the model or filled.
  void PutRow(int32_t r, bool wrong) {
    uint8_t* planes[3] = {inst->CurY, inst->CurU, inst->CurV};
    const int32_t chromaLines = inst->ChromaFormat == kChroma422 ? 8 : 4;
    for (int p = 0; p < 3; ++p) {
      const int32_t w = pred->width[p], lines = p == 0 ? 8 : chromaLines;
      const size_t at = static_cast<size_t>(r) * lines * w;
      const size_t n = static_cast<size_t>(lines) * w;
      if (wrong) {
        std::memset(planes[p] + at, 0xA5, n);
      } else {
        std::memcpy(planes[p] + at, pred->origin(p) + at, n);
      }
    }
  }

  static void Through(void* ctx, int32_t end) {
    auto* self = static_cast<LazyPrediction*>(ctx);
    self->rising = self->rising && end >= self->lastEnd;
    self->lastEnd = std::max(self->lastEnd, end);
    const int32_t stop = std::min(end, self->Rows());
    if (stop <= self->built) return;
    // The row left wrong last time is final now.
    for (int32_t r = std::max(self->built - 1, 0); r < stop; ++r) self->PutRow(r, false);
    if (stop < self->Rows()) self->PutRow(stop - 1, true);
    self->built = stop;
  }
};

struct RowOrderCase {
  const char* name;
  int32_t chroma;
  int32_t width, height;
  uint8_t q;  // quantiser index: 6 and up deblock
  bool halfres;
  bool interlaced;
};

void PrintTo(const RowOrderCase& c, std::ostream* os) { *os << c.name; }

class ResidualOverRows : public ::testing::TestWithParam<RowOrderCase> {};

// The residual decoded while the prediction is built a few rows ahead gives
// the picture, margins included, of the residual added to a whole prediction.
TEST_P(ResidualOverRows, GivesThePictureOfAWholePrediction) {
  const RowOrderCase& c = GetParam();
  DecoderInstance dec(c.width, c.height, c.chroma);
  ASSERT_TRUE(dec.ok());
  dec->InterlacedCoding = c.interlaced ? 1 : 0;
  FillCurrent(dec.get(), 11);
  const ModelPicture pred = CaptureCurrent(dec.get());

  std::mt19937 rng(29);
  ResidualLayout s;
  s.intra_frame = false;
  s.width = c.width;
  s.height = c.height;
  s.chroma = c.chroma;
  s.n = 48;
  s.byte_coded = true;
  s.Resize();
  for (auto* blocks : {&s.y, &s.u, &s.v}) {
    for (BlockLevels& b : *blocks) {
      const unsigned kind = rng() % 4;  // skipped, inter, inter, intra
      b.coded = kind != 0;
      b.intra = kind == 3;
      RandomLevels(rng, b, 48, b.intra ? -30 : -12, b.intra ? 30 : 12);
    }
  }
  const int32_t bpr = c.width / 8;
  for (size_t m = 0; m < s.mb.size(); ++m) {
    s.mb[m].q = static_cast<uint8_t>(c.q + m % 2);
    s.mb[m].order_left = m % 3 == 0 ? 0 : 1;
    s.mb[m].order_right = m % 2;
    if (c.halfres && m % 5 == 2) {
      const int32_t mbr = bpr / 2;
      const int32_t tl = static_cast<int32_t>(m) / mbr * 2 * bpr + static_cast<int32_t>(m) % mbr * 2;
      s.mb[m].halfres = true;
      s.y[static_cast<size_t>(tl)].coded = true;
      for (int32_t k : {tl + 1, tl + bpr, tl + bpr + 1}) s.y[static_cast<size_t>(k)].coded = false;
    }
  }
  const Bytes bytes = Join(WriteResidualSections(s));

  ASSERT_EQ(Decode(dec.get(), false, bytes), static_cast<int32_t>(bytes.size()));
  const ModelPicture want = CaptureCurrent(dec.get());

  // The same planes again, their margins as before, the picture lines garbage.
  for (int p = 0; p < 3; ++p) {
    uint8_t* planes[3] = {dec->CurY, dec->CurU, dec->CurV};
    std::memcpy(planes[p] - zorl::test::kModelMargin * pred.width[p], pred.planes[p].data(), pred.planes[p].size());
    std::memset(planes[p], 0x3C, static_cast<size_t>(pred.width[p]) * pred.height[p]);
  }
  LazyPrediction lazy{dec.get(), &pred};
  dec->FrameType = kFrameP;
  ASSERT_EQ(DecodeResidualOverPrediction(dec.get(), dec->CurY, dec->CurU, dec->CurV, bytes,
                                         ResidualRowPrediction{&LazyPrediction::Through, &lazy}),
            static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(lazy.rising);
  EXPECT_EQ(lazy.built, c.height / 8) << "the prediction is complete";
  const ModelPicture got = CaptureCurrent(dec.get());
  for (int p = 0; p < 3; ++p) EXPECT_EQ(want.planes[p], got.planes[p]) << c.name << " plane " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualOverRows,
    ::testing::Values(RowOrderCase{"420_deblocked_field", 0, 32, 160, 8, false, true},
                      RowOrderCase{"420_halfres_deblocked", 0, 48, 128, 12, true, true},
                      RowOrderCase{"422_deblocked_field", 1, 32, 144, 9, false, true},
                      RowOrderCase{"420_progressive", 0, 48, 96, 6, true, false},
                      RowOrderCase{"420_two_rows", 0, 32, 32, 10, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResidualDecode, RefreshFramesDeblockThroughTheMap) {
  // 96 x 64: the refresh states by macroblock row (3 not yet refreshed, 1
  // refreshed now, 0 earlier in the cycle). Macroblocks (1, 2), (2, 2) and
  // (3, 2) have an unrefreshed neighbour only below them; (4, 1), (4, 2) and
  // (4, 3) none at all; (1, 0) and (2, 0) are unrefreshed after unrefreshed.
  const uint8_t states[4][6] = {{3, 3, 3, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, {0, 0, 3, 0, 0, 1}};
  // Chroma blocks of 4:2:0 (one per macroblock) and of 4:2:2 (two per
  // macroblock) meet the map differently.
  for (int chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "4:2:2" : "4:2:0");
    DecoderInstance dec(96, 64, chroma);
    ASSERT_TRUE(dec.ok());
    // Full 64-position blocks of levels up to 20 at step index 9.
    FillCurrent(dec.get(), 9);
    std::mt19937 rng(2);
    ResidualLayout s;
    s.intra_frame = false;
    s.width = 96;
    s.height = 64;
    s.chroma = chroma;
    s.n = 64;
    s.Resize();
    for (auto* blocks : {&s.y, &s.u, &s.v})
      for (BlockLevels& b : *blocks) RandomLevels(rng, b, 64, -20, 20);
    for (auto& m : s.mb) m.q = 9;
    for (int mx = 0; mx < 6; ++mx)
      for (int my = 0; my < 4; ++my) dec->RefreshMap[mx * 4 + my] = states[my][mx];
    dec->RefreshMode = 1;
    const Bytes bytes = Join(WriteResidualSections(s));
    ModelPicture want = CaptureCurrent(dec.get());
    ReconstructModel(s, want, zorl::test::kModelChromaCenter, dec->RefreshMap);
    ModelPicture unmapped = CaptureCurrent(dec.get());
    ReconstructModel(s, unmapped, zorl::test::kModelChromaCenter);
    ASSERT_EQ(Decode(dec.get(), false, bytes), static_cast<int32_t>(bytes.size()));
    ExpectPicture(want, CaptureCurrent(dec.get()), "refresh");
    EXPECT_NE(want.Plane(0), unmapped.Plane(0)) << "the map should change the deblocking";
    EXPECT_NE(want.Plane(1), unmapped.Plane(1)) << "the map should change the deblocking";
  }
}

// The model's transform and filters against values worked out by hand, so
// that agreement with the decoder means agreement with the rules.
TEST(ResidualModel, TransformGivesTheWorkedExamples) {
  struct Case {
    int position;
    int16_t value;
    bool weighted;
    std::vector<int16_t> firstColumnOrRow;  // see below
    bool row;  // true: the first row; false: the first column
  };
  const Case cases[] = {
      {0, 1024, false, {128, 128, 128, 128, 128, 128, 128, 128}, false},
      {0, -1024, true, {-128, -128, -128, -128, -128, -128, -128, -128}, false},
      {0, 8, false, {1, 1, 1, 1, 1, 1, 1, 1}, false},
      // The rounding of a half is not the same on every row.
      {0, 4, false, {1, 1, 1, 0, 0, 1, 1, 1}, false},
      {0, -4, true, {0, 0, 0, -1, -1, 0, 0, 0}, false},
      // The weight of entry 1 (32557) takes 100 to 99: same first row.
      {1, 100, false, {17, 15, 10, 3, -3, -10, -15, -17}, true},
      {1, 100, true, {17, 15, 10, 3, -3, -10, -15, -17}, true},
      {0, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    int16_t in[64] = {};
    in[c.position] = c.value;
    int16_t out[64];
    zorl::test::ModelInverseTransform(in, out, c.weighted);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(c.row ? out[k] : out[8 * k], c.firstColumnOrRow[static_cast<size_t>(k)])
          << "coefficient " << c.value << " at " << c.position << ", sample " << k;
    }
    // A lone DC gives a flat row: every column equals the first one.
    if (c.position == 0) {
      for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], out[8 * (i / 8)]) << i;
    }
  }
}

TEST(ResidualDecode, EmptyResidualOnlyMirrorsTheEdges) {
  DecoderInstance dec(32, 32, 0);
  ASSERT_TRUE(dec.ok());
  FillCurrent(dec.get(), 1);
  for (int32_t i = 0; i < 3 * 32 * 32 / 64; ++i) dec->BlockDescriptorArea[i].Coded = 1;
  ResidualLayout s;
  s.n = 0;
  const Bytes bytes = Join(WriteResidualSections(s));
  ASSERT_EQ(bytes, (Bytes{0x01, 0x80, 0x00, 0x00}));
  ModelPicture want = CaptureCurrent(dec.get());
  s.width = s.height = 32;
  ReconstructModel(s, want, zorl::test::kModelChromaCenter);
  // Step-8 steps from before stay: an empty residual reads nothing else.
  ASSERT_EQ(Decode(dec.get(), false, bytes), 4);
  const ModelPicture got = CaptureCurrent(dec.get());
  for (int p = 0; p < 3; ++p) EXPECT_EQ(want.planes[p], got.planes[p]) << "plane " << p;
  for (int32_t i = 0; i < 3 * 32 * 32 / 128; ++i) EXPECT_EQ(dec->BlockDescriptorArea[i].Coded, 0) << i;
}

// ---- Damaged residuals ----

ResidualLayout SmallIntraSpec(int chroma) {
  std::mt19937 rng(21);
  ResidualLayout s;
  s.width = s.height = 32;
  s.chroma = chroma;
  s.n = 24;
  s.Resize();
  for (auto* blocks : {&s.y, &s.u, &s.v})
    for (BlockLevels& b : *blocks) RandomLevels(rng, b, 24, -50, 50);
  s.mb[1].halfres = true;
  return s;
}

TEST(ResidualDecode, EveryCutResidualIsRefused) {
  for (bool byteCoded : {false, true}) {
    ResidualLayout s = SmallIntraSpec(0);
    s.byte_coded = byteCoded;
    const Bytes bytes = Join(WriteResidualSections(s));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      DecoderInstance dec(32, 32, 0);
      ASSERT_TRUE(dec.ok());
      // Exactly the bytes given: anything beyond them would fault in the
      // sanitizer build.
      const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(Decode(dec.get(), true, part), kResidualRefused) << "cut at " << cut;
    }
  }
}

TEST(ResidualDecode, TrailingBytesAreNotConsumed) {
  DecoderInstance dec(32, 32, 0);
  ASSERT_TRUE(dec.ok());
  Bytes bytes = Join(WriteResidualSections(SmallIntraSpec(0)));
  const auto size = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(Decode(dec.get(), true, bytes), size);
}

// Replaces section `id` of a residual by a raw section with these bytes.
Bytes WithSection(std::vector<SectionSpec> sections, int32_t id, const Bytes& payload) {
  for (SectionSpec& s : sections)
    if (s.id == id) s.bytes = zorl::test::RawSection(payload);
  return Join(sections);
}

TEST(ResidualDecode, SyntaxOutOfRangeIsRefused) {
  ResidualLayout s;
  s.width = s.height = 16;
  s.n = 2;
  s.Resize();
  const std::vector<SectionSpec> good = WriteResidualSections(s);
  // q = 0 (B = 0), N = 2: the single AC position 1 is the last, so its level
  // follows the end-of-block 0 without run decisions.
  // The first luma block carries the level; the other three end at once.
  auto acWithExponent = [](int rounds) {
    std::vector<Decision> d = {{0, 0 + 1 + 128}, {0, 8 + 256}};
    for (int k = 0; k < rounds; ++k) {
      d.push_back({1, 1000 + k});
      d.push_back({k == rounds - 1 ? 1 : 0, 8 + 257 + k});
    }
    d.push_back({0, 1023});
    for (int b = 0; b < 3; ++b) d.push_back({1, 129});
    return EncodeDecisions(d);
  };
  // Five blocks at their prediction 0, then the V block with the prefix.
  auto dcWithPrefix = [](int zeros) {
    std::vector<Decision> d;
    for (int b = 0; b < 5; ++b) {
      d.push_back({0, 1023});
      d.push_back({1, 16 * 4});
    }
    d.push_back({0, 1023});
    d.push_back({0, 16 * 4});
    for (int k = 1; k <= zeros; ++k) d.push_back({k == zeros ? 1 : 0, 16 * 4 + k});
    for (int j = 0; j < zeros; ++j) d.push_back({1, 512 + j});
    d.push_back({0, 1022 - 4});
    return EncodeDecisions(d);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
    int32_t frameType = kFrameI;
  };
  const Bytes empty = {0x01, 0x80, 0x00, 0x00};
  const Case cases[] = {
      {"largest AC magnitude", WithSection(good, 9, acWithExponent(kMaxAcExponent)), true},
      {"AC magnitude of 16 bits", WithSection(good, 9, acWithExponent(kMaxAcExponent + 1)), false},
      {"DC level prefix at the cap", WithSection(good, 5, dcWithPrefix(kMaxDcPrefix - 1)), true},
      {"DC level beyond 16 bits", WithSection(good, 5, dcWithPrefix(kMaxDcPrefix)), false},
      {"DC prefix beyond the cap", WithSection(good, 5, dcWithPrefix(kMaxDcPrefix + 1)), false},
      {"scan length 65", WithSection(good, 1, Bytes{65, 8, 8, 8, 0, 0}), false},
      {"quantiser nibbles missing", WithSection(good, 4, Bytes{}), false},
      {"field bits missing", WithSection(good, 58, Bytes{}), false},
      {"DC section of two bytes", WithSection(good, 5, Bytes{0, 0}), false},
      // An I frame has no prediction to show in its place.
      {"scan length 0 in an I frame", empty, false},
      {"scan length 0 in a P frame", empty, true, kFrameP},
      {"scan length 0 in an R frame", empty, true, kFrameR},
  };
  for (const Case& c : cases) {
    DecoderInstance dec(16, 16, 0);
    ASSERT_TRUE(dec.ok());
    dec->FrameType = c.frameType;
    const int32_t r = DecodeResidual(dec.get(), dec->CurY, dec->CurU, dec->CurV, c.bytes);
    if (c.accepted) {
      EXPECT_EQ(r, static_cast<int32_t>(c.bytes.size())) << c.name;
    } else {
      EXPECT_EQ(r, kResidualRefused) << c.name;
    }
  }
}

TEST(ResidualDecode, HalfResolutionMacroblockWithMoreCodedBlocksIsRefused) {
  ResidualLayout s;
  s.intra_frame = false;
  s.width = s.height = 16;
  s.n = 8;
  s.Resize();
  s.mb[0].halfres = true;  // TL coded, and TR, BL, BR left coded
  DecoderInstance dec(16, 16, 0);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(Decode(dec.get(), false, Join(WriteResidualSections(s))), kResidualRefused);
  for (int k : {1, 2, 3}) s.y[static_cast<size_t>(k)].coded = false;
  EXPECT_GT(Decode(dec.get(), false, Join(WriteResidualSections(s))), 0);
}

TEST(ResidualDecode, ChromaLayoutsWithoutMacroblockLayerDecodeOnlyEmptyResiduals) {
  for (int chroma : {kChroma411, kChroma444}) {
    DecoderInstance dec(32, 32, chroma);
    ASSERT_TRUE(dec.ok());
    ResidualLayout s = SmallIntraSpec(0);
    EXPECT_EQ(Decode(dec.get(), true, Join(WriteResidualSections(s))), kResidualRefused) << chroma;
    EXPECT_EQ(Decode(dec.get(), false, Bytes{0x01, 0x80, 0x00, 0x00}), 4) << chroma;
  }
}

// ---- The 8x8-vector mode ----

struct FillCalls {
  static inline std::vector<std::string> log;
  static int32_t Y(_CodecInstanceStruct*, uint8_t*, int32_t after) {
    log.push_back("Y" + std::to_string(after));
    return 0;
  }
  static int32_t UV(_CodecInstanceStruct*, uint8_t*, int32_t after, int32_t isU) {
    log.push_back(std::string(isU ? "U" : "V") + std::to_string(after));
    return 0;
  }
};

TEST(ResidualDecode, VectorModeSkipsDcOfFillBlocksAndRunsTheFillsAfterwards) {
  DecoderInstance dec(32, 32, 0);
  ASSERT_TRUE(dec.ok());
  FillCurrent(dec.get(), 4);
  dec->Vector8x8Mode = 1;
  std::mt19937 rng(8);
  ResidualLayout s;
  s.intra_frame = false;
  s.width = s.height = 32;
  s.n = 16;
  s.Resize();
  for (auto* blocks : {&s.y, &s.u, &s.v})
    for (BlockLevels& b : *blocks) RandomLevels(rng, b, 16, -20, 20);
  s.fill_records.assign(16, 0);
  for (int r : {0, 5, 10, 12}) {
    s.fill_records[static_cast<size_t>(r)] = 1;
    dec->MotionRecords[r].AltRef = 1;
  }
  const Bytes bytes = Join(WriteResidualSections(s));

  // Without the fills in the build, the frame is refused.
  const FramePredictionSteps built = CodecSetFramePredictionSteps({nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(Decode(dec.get(), false, bytes), kResidualRefused);
  CodecSetFramePredictionSteps(built);

  FillCurrent(dec.get(), 4);
  ModelPicture want = CaptureCurrent(dec.get());
  ReconstructModel(s, want, zorl::test::kModelChromaCenter);
  FillCalls::log.clear();
  const FramePredictionSteps old = CodecSetFramePredictionSteps({nullptr, nullptr, &FillCalls::Y, &FillCalls::UV});
  const int32_t r = Decode(dec.get(), false, bytes);
  CodecSetFramePredictionSteps(old);
  ASSERT_EQ(r, static_cast<int32_t>(bytes.size()));
  ExpectPicture(want, CaptureCurrent(dec.get()), "fill blocks");
  EXPECT_EQ(FillCalls::log, (std::vector<std::string>{"Y1", "U1", "V1"}));

  // An empty residual runs no fill pass.
  FillCalls::log.clear();
  CodecSetFramePredictionSteps({nullptr, nullptr, &FillCalls::Y, &FillCalls::UV});
  EXPECT_EQ(Decode(dec.get(), false, Bytes{0x01, 0x80, 0x00, 0x00}), 4);
  CodecSetFramePredictionSteps(old);
  EXPECT_TRUE(FillCalls::log.empty());
}

// ---- Pieces ----

struct DecisionStream {
  explicit DecisionStream(const std::vector<Decision>& d) : bytes(EncodeDecisions(d)) {
    reader = MakeSectionReader(bytes);
    AC_Init_Decoder(&state, &reader);
  }
  Bytes bytes;
  SectionReader reader;
  AC_CoderState state;
  bool consumedExactly() const { return !SectionReadOverrun(&reader); }
};

TEST(ResidualDecode, AcLevelsFollowTheEncodersExample) {
  // I frame, index 6 (B = 3), N = 10: +3 at position 1 and -1 at position 3.
  DecisionStream s({{0, 132}, {1, 3}, {0, 264}, {1, 1000}, {1, 265}, {0, 1023}, {0, 133}, {0, 5}, {1, 7}, {1, 280},
                    {1, 1023}, {1, 135}});
  int16_t block[64] = {};
  std::vector<int16_t> classes(64, -1);
  EXPECT_EQ(C_Decode_AC3(3, 10, block, &s.state, classes.data()), 4);
  int16_t want[64] = {};
  want[1] = 3;
  want[3] = -1;
  EXPECT_EQ(0, std::memcmp(block, want, sizeof(want)));
  EXPECT_TRUE(s.consumedExactly());
}

TEST(ResidualDecode, AcDecisionsSkipClassZeroAndClassOne) {
  std::vector<int16_t> classes(64, -1);
  classes[1] = 0;
  classes[2] = 1;
  classes[3] = 0;
  classes[4] = 0;
  {
    // End of block at the first position with a class: count 2.
    DecisionStream s({{1, 0 + 1 + 128}});
    int16_t block[64] = {};
    EXPECT_EQ(C_Decode_AC3(0, 20, block, &s.state, classes.data()), 2);
  }
  {
    // A level at class-1 position 2 takes no magnitude decision; the run to
    // position 5 crosses positions 3 and 4 without decisions.
    DecisionStream s({{0, 129}, {1, 3}, {1, 1023}, {0, 128 + 3}, {0, 2 * 3 + 1}, {1, 2 * 3 + 2 + 1}, {1, 8 * 6 + 256},
                      {0, 1023}, {1, 128 + 7}});
    int16_t block[64] = {};
    EXPECT_EQ(C_Decode_AC3(0, 20, block, &s.state, classes.data()), 7);
    EXPECT_EQ(block[2], -1);
    EXPECT_EQ(block[5], 0);
    EXPECT_EQ(block[6], 1);
  }
  {
    // N = 1: nothing is read.
    DecisionStream s({});
    int16_t block[64] = {};
    EXPECT_EQ(C_Decode_AC3(0, 1, block, &s.state, classes.data()), 1);
    EXPECT_EQ(s.reader.BytePos, 2);
  }
  {
    DecisionStream s({});
    int16_t block[64] = {};
    EXPECT_EQ(C_Decode_AC3(0, 65, block, &s.state, classes.data()), kResidualRefused);
  }
}

TEST(ResidualDecode, DcLevelsFollowTheEncodersExamples) {
  struct Case {
    std::vector<Decision> d;
    int32_t prediction, intra;
    int16_t want;
  };
  const Case cases[] = {
      {{{0, 1023}, {0, 64}, {0, 65}, {1, 66}, {0, 512}, {0, 513}, {0, 1018}}, 8, 1, 11},
      {{{0, 1023}, {1, 0}}, 20, 0, 20},
      {{{0, 1023}, {0, 32}, {0, 33}, {1, 34}, {0, 512}, {0, 513}, {1, 1022 - 2}}, -8, 0, -11},
      {{{1, 1023}, {0, 16}, {1, 17}, {1, 512}, {1, 1021}}, 100, 0, -2},
  };
  for (const Case& c : cases) {
    DecisionStream s(c.d);
    int16_t level = 0;
    ASSERT_TRUE(AC3_DecodeDC(c.prediction, &s.state, c.intra, &level));
    EXPECT_EQ(level, c.want);
    EXPECT_TRUE(s.consumedExactly());
  }
}

// Sections of random bytes decode to arbitrary decisions: long zero runs,
// large magnitudes, refusals. Block after block on one coder (so contexts
// adapt across blocks), the decoder's levels, counts, refusals and coder
// state must match the plain one-decision-at-a-time decoder's, for class
// maps that skip positions, mark magnitude-one positions, or leave the last
// position without a class.
TEST(ResidualDecode, LevelsMatchThePlainDecoderOnArbitrarySections) {
  std::mt19937 rng(89);
  auto classMap = [&](int kind, int32_t N) {
    std::vector<int16_t> c(64, 0);
    for (int32_t i = 1; i < N; ++i) {
      switch (kind) {
        case 0: c[i] = 2; break;
        case 1: c[i] = static_cast<int16_t>(rng() % 3); break;
        case 2: c[i] = static_cast<int16_t>(rng() % 5 == 0 ? 0 : 1 + rng() % 2); break;
        default: c[i] = static_cast<int16_t>(i % 2 == 0 ? 1 : 0); break;
      }
    }
    if (kind == 1 && N > 1) c[N - 1] = 0;
    return c;
  };
  auto section = [&](int kind) {
    Bytes b(6000);
    for (auto& v : b) {
      const uint32_t r = rng();
      v = static_cast<uint8_t>(kind == 0 ? r : kind == 1 ? (r & 0x0F) : (r | 0xF0));
    }
    return b;
  };
  auto sameState = [](const AC_CoderState& a, const AC_CoderState& b) {
    return a.Range == b.Range && a.Low == b.Low && a.CodeValue == b.CodeValue && a.InputByte == b.InputByte &&
           a.BitCounter == b.BitCounter && std::memcmp(a.Contexts, b.Contexts, sizeof(a.Contexts)) == 0;
  };
  int64_t decisions = 0;
  int64_t longForms = 0;
  for (int32_t N : {2, 3, 10, 36, 37, 50, 63, 64}) {
    for (int kind = 0; kind < 4; ++kind) {
      for (int bytes = 0; bytes < 3; ++bytes) {
        SCOPED_TRACE(testing::Message() << "N " << N << " class map " << kind << " bytes " << bytes);
        const std::vector<int16_t> C = classMap(kind, N);
        const Bytes data = section(bytes);
        SectionReader refIn = MakeSectionReader(data), in = MakeSectionReader(data);
        AC_CoderState ref, got;
        AC_Init_Decoder(&ref, &refIn);
        AC_Init_Decoder(&got, &in);
        for (int block = 0; block < 200; ++block) {
          const int32_t base = static_cast<int32_t>(rng() % 40);
          int16_t want[64] = {}, have[64] = {};
          const int32_t n = zorl::test::ReferenceAcLevels(base, N, want, &ref, C.data(), &decisions);
          ASSERT_EQ(C_Decode_AC3(base, N, have, &got, C.data()), n == -1 ? kResidualRefused : n) << "block " << block;
          if (n == -1) break;
          for (int16_t v : want) longForms += v > 1 || v < -1;
          ASSERT_EQ(0, std::memcmp(want, have, sizeof(want))) << "block " << block;
          ASSERT_TRUE(sameState(ref, got)) << "block " << block;
          ASSERT_EQ(refIn.BytePos, in.BytePos);
        }
      }
    }
  }
  // The sections reach long runs and magnitudes of the long form.
  EXPECT_GT(decisions, 50000);
  EXPECT_GT(longForms, 1000);
  for (int bytes = 0; bytes < 3; ++bytes) {
    SCOPED_TRACE(testing::Message() << "DC, bytes " << bytes);
    const Bytes data = section(bytes);
    SectionReader refIn = MakeSectionReader(data), in = MakeSectionReader(data);
    AC_CoderState ref, got;
    AC_Init_Decoder(&ref, &refIn);
    AC_Init_Decoder(&got, &in);
    decisions = 0;
    for (int block = 0; block < 2000; ++block) {
      const int32_t prediction = 4 * (static_cast<int32_t>(rng() % 2001) - 1000);
      const int32_t intra = static_cast<int32_t>(rng() % 2);
      int16_t want = 7, have = 7;
      const bool ok = zorl::test::ReferenceDcLevel(prediction, &ref, intra, &want, &decisions);
      ASSERT_EQ(AC3_DecodeDC(prediction, &got, intra, &have), ok) << "block " << block;
      if (!ok) break;
      ASSERT_EQ(want, have) << "block " << block;
      ASSERT_TRUE(sameState(ref, got)) << "block " << block;
    }
    EXPECT_GT(decisions, 2000);
  }
}

TEST(ResidualDecode, DcPredictionRules) {
  auto block = [](int16_t dc, uint8_t coded = 1, uint8_t intra = 1) {
    BlockDescriptor d{};
    d.DC = dc;
    d.Coded = coded;
    d.Intra = intra;
    return d;
  };
  // Mode 1 on a 2x2 plane: (0,0) (1,0) / (0,1) (1,1).
  {
    BlockDescriptor p[4] = {block(6), block(3), block(4), block(0)};
    EXPECT_EQ(PredictDC(&p[0], 0, 0, 2, 1), 0);
    EXPECT_EQ(PredictDC(&p[1], 1, 0, 2, 1), 4) << "row 0 uses the left value twice: T(24)";
    EXPECT_EQ(PredictDC(&p[2], 0, 1, 2, 1), 4) << "column 0 uses the above value twice: T(24)";
    p[0].DC = 2;
    EXPECT_EQ(PredictDC(&p[2], 0, 1, 2, 1), 0) << "T(8)";
    p[2].DC = 4;
    p[1].DC = 3;
    EXPECT_EQ(PredictDC(&p[3], 1, 1, 2, 1), 0) << "left + above = 7";
    p[1].DC = 4;
    EXPECT_EQ(PredictDC(&p[3], 1, 1, 2, 1), 4) << "left + above = 8";
    p[1].DC = -13;
    EXPECT_EQ(PredictDC(&p[3], 1, 1, 2, 1), -4) << "left + above = -9";
  }
  // Mode 2 on one row of 5 and one column of 5.
  {
    BlockDescriptor row[5] = {block(40), block(99, 1, 0), block(77, 0, 1), block(5), block(0)};
    EXPECT_EQ(PredictDC(&row[4], 4, 0, 5, 2), 4) << "nearest coded intra block, 1 away: T(4 * 5)";
    row[3].Coded = 0;
    EXPECT_EQ(PredictDC(&row[4], 4, 0, 5, 2), 40) << "skips uncoded and inter blocks: T(4 * 40)";
    row[0].Intra = 0;
    EXPECT_EQ(PredictDC(&row[4], 4, 0, 5, 2), 0) << "no candidate";
  }
  {
    // Left candidate far (f = 4), upper near (h = 1): r = m + 3l.
    BlockDescriptor p[10] = {block(0), block(0, 0), block(0, 0), block(0, 0), block(0, 0),
                             block(16), block(0, 0), block(0, 0), block(0, 0), block(0)};
    p[4] = block(40);
    EXPECT_EQ(PredictDC(&p[9], 4, 1, 5, 2), (16 + 3 * 40) / 16 * 4);
    // Both at distance 1: 2m + 2l.
    p[8] = block(8);
    EXPECT_EQ(PredictDC(&p[9], 4, 1, 5, 2), (2 * 8 + 2 * 40) / 16 * 4);
  }
}

// The prediction against the encoder's rule over every nearness of the two
// candidates (each 1 to 5 blocks away or missing) and levels of both signs
// around the quarter's rounding steps, in both modes. Blocks between a
// candidate and the predicted one are uncoded or of the other intra flag.
TEST(ResidualDecode, DcPredictionMatchesTheEncodersRuleAtEveryDistanceAndSign) {
  constexpr int32_t kSide = 6;
  constexpr int32_t kMissing = 0;
  struct Levels {
    int16_t left, up;
  };
  const Levels kLevels[] = {{5, 40},   {-13, 4},  {-1, -2},  {17, -16},  {-16, 15},
                            {-40, -9}, {3, -3},   {-7, 0},   {31, 33},   {-2047, 2046}};
  const int32_t kDistances[] = {kMissing, 1, 2, 3, 4, 5};
  for (const Levels& lv : kLevels) {
    for (const int32_t f : kDistances) {
      for (const int32_t h : kDistances) {
        std::vector<int16_t> dc(kSide * kSide, 0);
        std::vector<uint8_t> coded(kSide * kSide, 0), intra(kSide * kSide, 1);
        const int32_t x = kSide - 1, y = kSide - 1;
        auto at = [](int32_t cx, int32_t cy) { return static_cast<size_t>(cy) * kSide + cx; };
        // Fillers: coded inter blocks and uncoded intra ones, never taken.
        for (int32_t k = 0; k < kSide; ++k) {
          coded[at(k, y)] = (k & 1);
          intra[at(k, y)] = 0;
          dc[at(k, y)] = 99;
          coded[at(x, k)] = (k & 1);
          intra[at(x, k)] = 0;
          dc[at(x, k)] = -99;
        }
        coded[at(x, y)] = 1;
        intra[at(x, y)] = 1;
        if (f != kMissing) {
          coded[at(x - f, y)] = 1;
          intra[at(x - f, y)] = 1;
          dc[at(x - f, y)] = lv.left;
        }
        if (h != kMissing) {
          coded[at(x, y - h)] = 1;
          intra[at(x, y - h)] = 1;
          dc[at(x, y - h)] = lv.up;
        }
        std::vector<BlockDescriptor> d(kSide * kSide);
        for (size_t i = 0; i < d.size(); ++i) {
          d[i] = BlockDescriptor{};
          d[i].Coded = coded[i];
          d[i].Intra = intra[i];
          d[i].DC = dc[i];
        }
        const BlockDescriptor* self = &d[at(x, y)];
        EXPECT_EQ(PredictDC(self, x, y, kSide, 2), zorl::test::ReferencePredictDC(dc, coded, intra, kSide, x, y, 2))
            << "mode 2, left " << lv.left << " at " << f << ", up " << lv.up << " at " << h;
      }
    }
    // Mode 1 at each corner case: inside, first row, first column.
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{1, 0}, std::pair{0, 1}, std::pair{0, 0}}) {
      std::vector<int16_t> dc(4, 0);
      std::vector<uint8_t> coded(4, 1), intra(4, 1);
      dc[0] = lv.up;
      dc[1] = lv.left;
      dc[2] = lv.left;
      std::vector<BlockDescriptor> d(4);
      for (size_t i = 0; i < d.size(); ++i) {
        d[i] = BlockDescriptor{};
        d[i].Coded = 1;
        d[i].Intra = 1;
        d[i].DC = dc[i];
      }
      EXPECT_EQ(PredictDC(&d[static_cast<size_t>(y) * 2 + x], x, y, 2, 1),
                zorl::test::ReferencePredictDC(dc, coded, intra, 2, x, y, 1))
          << "mode 1 at (" << x << ", " << y << "), levels " << lv.left << ", " << lv.up;
    }
  }
}

TEST(ResidualDecode, SignMagnitudeLevelsBecomeCoefficients) {
  int16_t levels[64] = {};
  int16_t coeffs[64];
  std::memset(coeffs, 0x55, sizeof(coeffs));
  EXPECT_EQ(FastRestoreCoeffs(levels, coeffs), 1);
  EXPECT_EQ(coeffs[0], 0x5555) << "position 0 is left alone";
  levels[2] = static_cast<int16_t>(0x8003);
  levels[17] = 0x7FFF;
  levels[18] = static_cast<int16_t>(0x8000);  // negative zero
  EXPECT_EQ(FastRestoreCoeffs(levels, coeffs), 18);
  EXPECT_EQ(coeffs[2], -3);
  EXPECT_EQ(coeffs[17], 32767);
  EXPECT_EQ(coeffs[18], 0);
}

}  // namespace
