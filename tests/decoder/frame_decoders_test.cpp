// The frame decoders through the frame interface: I frames to their pixels,
// P and R frames with a stand-in prediction (a copy of the reference), the
// refresh header and map, and refused frames leaving the decoder as it was.
#include "Lib/decoder/frame_decoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/decoder/prediction_steps.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/residual_model.h"
#include "tests/support/residual_writer.h"
#include "tests/support/section_builder.h"
#include "Lib/encoder/motion_field_encode.h"

namespace {

using zorl::test::BlockLevels;
using zorl::test::BuildFrame;
using zorl::test::DecoderInstance;
using zorl::test::HeaderWord;
using zorl::test::ModelPicture;
using zorl::test::ResidualLayout;
using zorl::test::ResolutionIndexOf;
using zorl::test::SectionSpec;
using Bytes = std::vector<uint8_t>;

const Bytes kEmptyResidual = {0x01, 0x80, 0x00, 0x00};

int32_t DecodeFrame(_CodecInstanceStruct* inst, const Bytes& frame) {
  return CodecDecompressFrame(inst, frame, 0, nullptr, nullptr, nullptr, 0, 0);
}

Bytes PlaneBytes(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// ---- I frames ----

struct IFrameCase {
  const char* name;
  int32_t chroma;
  bool halfres;
};

void PrintTo(const IFrameCase& c, std::ostream* os) { *os << c.name; }

class IFrameDecode : public ::testing::TestWithParam<IFrameCase> {};

TEST_P(IFrameDecode, DecodesToTheExpectedPicture) {
  const IFrameCase& c = GetParam();
  DecoderInstance dec(48, 32, c.chroma);
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(17);
  ResidualLayout s;
  s.width = 48;
  s.height = 32;
  s.chroma = c.chroma;
  s.n = 36;
  s.byte_coded = true;
  s.Resize();
  for (auto* blocks : {&s.y, &s.u, &s.v}) {
    for (BlockLevels& b : *blocks) {
      b.dc = static_cast<int16_t>(blocks == &s.y ? 30 + rng() % 190 : static_cast<int>(rng() % 81) - 40);
      for (int k = 1; k < 36; ++k) b.ac[k] = rng() % 4 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 9) - 4) : 0;
    }
  }
  for (size_t m = 0; m < s.mb.size(); ++m) {
    s.mb[m].q = static_cast<uint8_t>(m % 2 ? 7 : 2);
    s.mb[m].halfres = c.halfres && m % 2 == 1;
    s.mb[m].order_left = m == 3 ? 0 : 1;
  }
  const zorl::test::BuiltFrame frame = WriteIFrame(s);

  ModelPicture want = zorl::test::CapturePicture(dec->CurY, dec->CurU, dec->CurV, 48, 32, c.chroma);
  ReconstructModel(s, want, chroma_center_dct);
  uint8_t* const decodedInto = dec->CurY;
  ASSERT_EQ(DecodeFrame(dec.get(), frame.bytes), static_cast<int32_t>(frame.bytes.size()));
  // The decoded picture is now the reference.
  ASSERT_EQ(dec->RefY, decodedInto);
  const ModelPicture got = zorl::test::CapturePicture(dec->RefY, dec->RefU, dec->RefV, 48, 32, c.chroma);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(want.Plane(p), got.Plane(p)) << c.name << " plane " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, IFrameDecode,
                         ::testing::Values(IFrameCase{"yuv420", kChroma420, false},
                                           IFrameCase{"yuv420_halfres", kChroma420, true},
                                           IFrameCase{"yuv422", kChroma422, false},
                                           IFrameCase{"yuv422_halfres", kChroma422, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IFrameDecode, DamagedFrameIsRefusedAndKeepsTheReference) {
  DecoderInstance dec(32, 32, kChroma420);
  ASSERT_TRUE(dec.ok());
  ResidualLayout s;
  s.width = s.height = 32;
  s.n = 10;
  s.Resize();
  zorl::test::BuiltFrame frame = WriteIFrame(s);
  // Section 9 loses its last bytes; the prefix still covers what is left.
  frame.bytes.resize(frame.bytes.size() - 3);
  PutLE_INT(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size() - 4));
  const Bytes ref = PlaneBytes(dec->RefY, 32 * 32);
  uint8_t* const roles[3] = {dec->RefY, dec->CurY, dec->SpareY};
  EXPECT_EQ(DecodeFrame(dec.get(), frame.bytes), 0);
  EXPECT_EQ(dec->FrameType, 0);
  EXPECT_EQ(PlaneBytes(dec->RefY, 32 * 32), ref);
  EXPECT_EQ(dec->RefY, roles[0]);
  EXPECT_EQ(dec->CurY, roles[1]);
  EXPECT_EQ(dec->SpareY, roles[2]);
}

TEST(IFrameDecode, EmptyResidualIsRefusedWhateverTheBuffersHeld) {
  ResidualLayout s;
  s.width = s.height = 32;
  s.n = 10;
  s.Resize();
  std::mt19937 levels(5);
  for (BlockLevels& b : s.y) b.dc = static_cast<int16_t>(40 + levels() % 150);
  const Bytes first = WriteIFrame(s).bytes;
  const Bytes empty = BuildFrame(HeaderWord(zorl::test::kCodeI, ResolutionIndexOf(32), ResolutionIndexOf(32)),
                                 {SectionSpec{1, kEmptyResidual}})
                          .bytes;
  ASSERT_EQ(Bytes(empty.begin() + 7, empty.end()), kEmptyResidual);

  // The same frame after two different fills of the buffers it could be
  // decoded into: the decoder shows the picture before it both times.
  Bytes shown[2];
  for (uint32_t fill : {0u, 1u}) {
    DecoderInstance dec(32, 32, kChroma420);
    ASSERT_TRUE(dec.ok());
    ASSERT_EQ(DecodeFrame(dec.get(), first), static_cast<int32_t>(first.size()));
    const Bytes before = PlaneBytes(dec->RefY, 32 * 32);
    std::mt19937 rng(fill);
    for (uint8_t* p : {dec->CurY, dec->CurU, dec->CurV, dec->SpareY, dec->SpareU, dec->SpareV}) {
      const size_t n = p == dec->CurY || p == dec->SpareY ? 32 * 32 : 16 * 16;
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    uint8_t* const roles[3] = {dec->RefY, dec->CurY, dec->SpareY};
    EXPECT_EQ(DecodeFrame(dec.get(), empty), 0) << "fill " << fill;
    EXPECT_EQ(dec->RefY, roles[0]) << "fill " << fill;
    EXPECT_EQ(dec->CurY, roles[1]) << "fill " << fill;
    EXPECT_EQ(dec->SpareY, roles[2]) << "fill " << fill;
    shown[fill] = PlaneBytes(dec->RefY, 32 * 32);
    EXPECT_EQ(shown[fill], before) << "fill " << fill;
  }
  EXPECT_EQ(shown[0], shown[1]);
}

// ---- P and R frames with a stand-in prediction ----

// The prediction stand-in: the reference itself, with a snapshot of the
// refresh map as the prediction sees it.
struct Stand {
  static inline std::vector<uint8_t> mapDuringFrame;
  static inline int32_t result = 0;
  static inline int obmcCalls = 0;
  static inline int32_t inRange = 1;
  static int32_t Predict(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v) {
    std::memcpy(y, inst->RefY, static_cast<size_t>(CodecYPixels(inst)));
    std::memcpy(u, inst->RefU, static_cast<size_t>(CodecUPixels(inst)));
    std::memcpy(v, inst->RefV, static_cast<size_t>(CodecVPixels(inst)));
    const size_t M = static_cast<size_t>(inst->Width / 16) * (inst->Height / 16);
    mapDuringFrame.assign(inst->RefreshMap, inst->RefreshMap + M);
    return result;
  }
  static int32_t Obmc(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) {
    ++obmcCalls;
    return 0;
  }
  static int32_t InRange(const _CodecInstanceStruct*) { return inRange; }
};

class PFrameDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPredict_ = ConstrApprNew;
    ConstrApprNew = &Stand::Predict;
    oldSteps_ = CodecSetFramePredictionSteps({&Stand::InRange, &Stand::Obmc, nullptr, nullptr});
    Stand::result = 0;
    Stand::obmcCalls = 0;
    Stand::inRange = 1;
    Stand::mapDuringFrame.clear();
  }
  void TearDown() override {
    ConstrApprNew = oldPredict_;
    CodecSetFramePredictionSteps(oldSteps_);
  }

  // The motion sections of a field of zero vectors, but for the blocks
  // `moved` names, given the vector (vx, vy).
  struct Moved {
    int bx, by, vx, vy;
  };
  static Bytes ZeroMotion(_CodecInstanceStruct* inst, const std::vector<Moved>& moved = {}) {
    CodecResetVectors(inst);
    for (const Moved& m : moved) {
      BlockMotionRecord& r = inst->MotionRecords[m.by * (inst->Width / 8) + m.bx];
      r.VecX = static_cast<int16_t>(m.vx);
      r.VecY = static_cast<int16_t>(m.vy);
    }
    Bytes out(1 << 16);
    const int32_t n = StoreMV(inst, out, 0);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kSectionOverflow);
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // A P (header empty) or R frame: refresh header, motion, residual.
  static Bytes Frame(_CodecInstanceStruct* inst, bool refresh, const Bytes& header, const Bytes& residual,
                     const std::vector<Moved>& moved = {}) {
    Bytes body = header;
    zorl::test::Append(body, ZeroMotion(inst, moved));
    zorl::test::Append(body, residual);
    const uint16_t word = HeaderWord(refresh ? zorl::test::kCodeR : zorl::test::kCodeP,
                                     ResolutionIndexOf(inst->Width), ResolutionIndexOf(inst->Height));
    return BuildFrame(word, {SectionSpec{0, body}}).bytes;
  }

  static Bytes Header(uint8_t first, uint8_t second, uint16_t e, uint16_t k, int extra = -1) {
    Bytes h = {first, second, static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(k),
               static_cast<uint8_t>(k >> 8)};
    if (extra >= 0) {
      h.push_back(static_cast<uint8_t>(extra));
      h.push_back(static_cast<uint8_t>(extra >> 8));
    }
    return h;
  }

  ConstrApprNew_fn oldPredict_ = nullptr;
  FramePredictionSteps oldSteps_{};
};

constexpr int32_t kCifM = 396;  // 352 x 288

std::vector<int> EntriesEqualTo(const uint8_t* map, int32_t M, uint8_t v) {
  std::vector<int> out;
  for (int i = 0; i < M; ++i)
    if (map[i] == v) out.push_back(i);
  return out;
}

std::vector<int> Range(int first, int end) {
  std::vector<int> out;
  for (int i = first; i < end; ++i) out.push_back(i);
  return out;
}

TEST_F(PFrameDecode, RefreshRunEndingAtTheMapEndClosesTheCycle) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  const Bytes frame = Frame(dec.get(), true, Header(2, 0x80, 0, 5), kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), frame), static_cast<int32_t>(frame.size()));
  EXPECT_EQ(EntriesEqualTo(Stand::mapDuringFrame.data(), kCifM, 1), Range(391, 396));
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 3).size(), static_cast<size_t>(kCifM));
  EXPECT_EQ(dec->Vector8x8Mode, 0);
}

TEST_F(PFrameDecode, RefreshRunBecomesRefreshedAfterTheFrame) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  const Bytes r = Frame(dec.get(), true, Header(2, 0x80, 10, 4), kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), r), static_cast<int32_t>(r.size()));
  EXPECT_EQ(EntriesEqualTo(Stand::mapDuringFrame.data(), kCifM, 1), Range(6, 10));
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 0), Range(6, 10));
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 3).size(), static_cast<size_t>(kCifM - 4));
  EXPECT_EQ(dec->RefreshPos, 10);
  EXPECT_EQ(dec->RefreshCoded, 4);

  // A P frame repeats the last R frame's update.
  dec->RefreshMap[7] = 3;
  const Bytes p = Frame(dec.get(), false, {}, kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), p), static_cast<int32_t>(p.size()));
  EXPECT_TRUE(EntriesEqualTo(Stand::mapDuringFrame.data(), kCifM, 1).empty());
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 0), Range(6, 10));
}

TEST_F(PFrameDecode, PFrameWithoutRefreshHistoryResetsTheMap) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  std::memset(dec->RefreshMap, 0, kCifM);
  const Bytes p = Frame(dec.get(), false, {}, kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), p), static_cast<int32_t>(p.size()));
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 3).size(), static_cast<size_t>(kCifM));
}

TEST_F(PFrameDecode, ThreeWordHeaderSwitchesTheVectorModeForLaterPFrames) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  const Bytes r = Frame(dec.get(), true, Header(3, 0x80, 0, 0, 0), kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), r), static_cast<int32_t>(r.size()));
  EXPECT_EQ(dec->Vector8x8Mode, 1);
  const Bytes p = Frame(dec.get(), false, {}, kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), p), static_cast<int32_t>(p.size()));
  EXPECT_EQ(dec->Vector8x8Mode, 1);
  const Bytes r2 = Frame(dec.get(), true, Header(2, 0x80, 0, 0), kEmptyResidual);
  ASSERT_EQ(DecodeFrame(dec.get(), r2), static_cast<int32_t>(r2.size()));
  EXPECT_EQ(dec->Vector8x8Mode, 0);
}

TEST_F(PFrameDecode, MalformedRefreshHeadersAreRefusedWithNothingChanged) {
  struct Case {
    const char* name;
    Bytes header;
    bool accepted;
  };
  const Case cases[] = {
      {"whole map, run to the end", Header(2, 0x80, 0, kCifM), true},
      {"run ending at E", Header(2, 0x80, 395, 395), true},
      {"three words", Header(3, 0x80, 20, 2, 0), true},
      {"first byte 1", Header(1, 0x80, 10, 2), false},
      {"first byte 4", Header(4, 0x80, 10, 2), false},
      {"coded section word", Header(2, 0x00, 10, 2), false},
      {"second byte 0x81", Header(2, 0x81, 10, 2), false},
      {"extra word not 0", Header(3, 0x80, 10, 2, 1), false},
      {"extra word 0x8000", Header(3, 0x80, 10, 2, 0x8000), false},
      {"E equal to M", Header(2, 0x80, kCifM, 2), false},
      {"E far beyond M", Header(2, 0x80, 0xFFFF, 0), false},
      {"K above M", Header(2, 0x80, 0, kCifM + 1), false},
      {"run starting before the map", Header(2, 0x80, 3, 4), false},
      {"three words, run before the map", Header(3, 0x80, 1, 2, 0), false},
  };
  for (const Case& c : cases) {
    DecoderInstance dec(352, 288, kChroma420);
    ASSERT_TRUE(dec.ok());
    for (int i = 0; i < kCifM; ++i) dec->RefreshMap[i] = static_cast<uint8_t>(i % 4 == 0 ? 0 : 3);
    dec->RefreshPos = 40;
    dec->RefreshCoded = 8;
    dec->Vector8x8Mode = 0;
    const Bytes map(dec->RefreshMap, dec->RefreshMap + kCifM);
    const Bytes ref = PlaneBytes(dec->RefY, 352 * 288);
    uint8_t* const refPlane = dec->RefY;
    const Bytes frame = Frame(dec.get(), true, c.header, kEmptyResidual);
    Stand::mapDuringFrame.clear();
    const int32_t r = DecodeFrame(dec.get(), frame);
    if (c.accepted) {
      EXPECT_EQ(r, static_cast<int32_t>(frame.size())) << c.name;
      continue;
    }
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_TRUE(Stand::mapDuringFrame.empty()) << c.name << ": nothing may be predicted";
    EXPECT_EQ(Bytes(dec->RefreshMap, dec->RefreshMap + kCifM), map) << c.name;
    EXPECT_EQ(dec->RefreshPos, 40) << c.name;
    EXPECT_EQ(dec->RefreshCoded, 8) << c.name;
    EXPECT_EQ(dec->Vector8x8Mode, 0) << c.name;
    EXPECT_EQ(dec->RefY, refPlane) << c.name;
    EXPECT_EQ(PlaneBytes(dec->RefY, 352 * 288), ref) << c.name;
  }
}

TEST_F(PFrameDecode, CutRefreshHeadersAreRefused) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  for (const Bytes& header : {Header(2, 0x80, 0, 1), Header(3, 0x80, 0, 1, 0)}) {
    for (size_t cut = 0; cut < header.size(); ++cut) {
      const Bytes part(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
      const Bytes frame =
          BuildFrame(HeaderWord(zorl::test::kCodeR, ResolutionIndexOf(352), ResolutionIndexOf(288)),
                     {SectionSpec{0, part}})
              .bytes;
      EXPECT_EQ(DecodeFrame(dec.get(), frame), 0) << "cut at " << cut;
    }
  }
}

TEST_F(PFrameDecode, FrameRefusedAfterItsHeaderRestoresTheDecoderState) {
  DecoderInstance dec(352, 288, kChroma420);
  ASSERT_TRUE(dec.ok());
  dec->KeepModels = 1;
  CodecResetAC(dec.get());
  // A residual with byte-coded sections, which adapt the persistent models.
  ResidualLayout s;
  s.intra_frame = false;
  s.width = 352;
  s.height = 288;
  s.n = 6;
  s.byte_coded = true;
  s.Resize();
  for (size_t i = 0; i < s.y.size(); ++i) s.y[i].coded = i % 7 == 0;
  for (size_t i = 0; i < s.u.size(); ++i) s.u[i].coded = s.v[i].coded = i % 5 == 0;
  Bytes residual;
  for (const SectionSpec& sec : WriteResidualSections(s)) zorl::test::Append(residual, sec.bytes);
  Bytes damaged = residual;
  damaged.resize(damaged.size() - 3);

  for (int i = 0; i < kCifM; ++i) dec->RefreshMap[i] = static_cast<uint8_t>(i < 100 ? 0 : 3);
  dec->RefreshPos = 100;
  dec->RefreshCoded = 10;
  const Bytes map(dec->RefreshMap, dec->RefreshMap + kCifM);
  const Bytes models(dec->ByteModels, dec->ByteModels + kByteModelSavedBytes);
  const Bytes ref = PlaneBytes(dec->RefY, 352 * 288);

  dec->Vector8x8Mode = 1;
  const Bytes bad = Frame(dec.get(), true, Header(2, 0x80, 120, 20), damaged);
  EXPECT_EQ(DecodeFrame(dec.get(), bad), 0);
  EXPECT_EQ(EntriesEqualTo(Stand::mapDuringFrame.data(), kCifM, 1), Range(100, 120)) << "the header was applied";
  EXPECT_EQ(Bytes(dec->RefreshMap, dec->RefreshMap + kCifM), map);
  EXPECT_EQ(dec->RefreshPos, 100);
  EXPECT_EQ(dec->RefreshCoded, 10);
  EXPECT_EQ(dec->Vector8x8Mode, 1);
  EXPECT_EQ(Bytes(dec->ByteModels, dec->ByteModels + kByteModelSavedBytes), models);
  EXPECT_EQ(PlaneBytes(dec->RefY, 352 * 288), ref);

  // The same frame undamaged decodes, and its coded sections adapt models.
  const Bytes good = Frame(dec.get(), true, Header(2, 0x80, 120, 20), residual);
  EXPECT_EQ(DecodeFrame(dec.get(), good), static_cast<int32_t>(good.size()));
  EXPECT_NE(Bytes(dec->ByteModels, dec->ByteModels + kByteModelSavedBytes), models);
  EXPECT_EQ(EntriesEqualTo(dec->RefreshMap, kCifM, 0), Range(0, 120));
}

TEST_F(PFrameDecode, PredictionStepsDecideWhetherAFrameDecodes) {
  DecoderInstance dec(64, 48, kChroma420);
  ASSERT_TRUE(dec.ok());
  const Bytes p = Frame(dec.get(), false, {}, kEmptyResidual);

  Stand::inRange = 0;
  EXPECT_EQ(DecodeFrame(dec.get(), p), 0) << "vectors outside the reference";
  Stand::inRange = 1;

  Stand::result = 1;  // blocks left for the overlapped blend
  EXPECT_EQ(DecodeFrame(dec.get(), p), static_cast<int32_t>(p.size()));
  EXPECT_EQ(Stand::obmcCalls, 1);
  CodecSetFramePredictionSteps({&Stand::InRange, nullptr, nullptr, nullptr});
  EXPECT_EQ(DecodeFrame(dec.get(), p), 0) << "no blend in the build";
  Stand::result = 0;
  EXPECT_EQ(DecodeFrame(dec.get(), p), static_cast<int32_t>(p.size()));

  CodecSetFramePredictionSteps({nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(DecodeFrame(dec.get(), p), 0) << "no vector check in the build";
}

// With the decoder's own prediction and range check: a frame whose vectors
// leave the reference somewhere is refused, and the frame after it decodes
// to the same pictures and refresh map as in a decoder that never saw it.
TEST_F(PFrameDecode, AFrameWithAVectorOutsideTheReferenceLeavesTheNextAsItWas) {
  ConstrApprNew = oldPredict_;
  CodecSetFramePredictionSteps(oldSteps_);
  // 64 x 48, 31 border lines: luma lines -31 .. 78; 4096 + 2d reaches d
  // lines down.
  const auto macroblock = [](int mx, int my, int vx, int vy) {
    return std::vector<Moved>{{2 * mx, 2 * my, vx, vy},
                              {2 * mx + 1, 2 * my, vx, vy},
                              {2 * mx, 2 * my + 1, vx, vy},
                              {2 * mx + 1, 2 * my + 1, vx, vy}};
  };
  struct Case {
    const char* what;
    std::vector<Moved> moved;
  };
  const Case cases[] = {
      {"first macroblock row, far up", macroblock(1, 0, 4096, 4000)},
      {"lower blocks of the middle row 48 down", macroblock(2, 1, 4096, 4192)},
      {"lower left block of the last row 32 down", {{6, 5, 4096, 4160}}},
      {"lower blocks of the last row 32 down", macroblock(3, 2, 4096, 4160)},
  };
  const std::vector<Moved> next = macroblock(1, 1, 4101, 4093);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderInstance seen(64, 48, kChroma420), unseen(64, 48, kChroma420);
    ASSERT_TRUE(seen.ok() && unseen.ok());
    std::mt19937 rng(17);
    for (_CodecInstanceStruct* inst : {seen.get(), unseen.get()}) {
      rng.seed(17);
      for (int32_t i = 0; i < CodecYPixels(inst); ++i) inst->RefY[i] = static_cast<uint8_t>(rng());
      for (int32_t i = 0; i < CodecUPixels(inst); ++i) inst->RefU[i] = static_cast<uint8_t>(rng());
      for (int32_t i = 0; i < CodecVPixels(inst); ++i) inst->RefV[i] = static_cast<uint8_t>(rng());
    }
    // An R frame, whose refresh header must be undone with it.
    const Bytes bad = Frame(seen.get(), true, Header(2, 0x80, 10, 4), kEmptyResidual, c.moved);
    const Bytes good = Frame(seen.get(), false, {}, kEmptyResidual, next);
    ASSERT_EQ(ConstrApprVectorsInRange(seen.get()), 1);
    EXPECT_EQ(DecodeFrame(seen.get(), bad), 0);
    ASSERT_EQ(DecodeFrame(seen.get(), good), static_cast<int32_t>(good.size()));
    ASSERT_EQ(DecodeFrame(unseen.get(), good), static_cast<int32_t>(good.size()));
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t* a = plane == 0 ? seen->RefY : plane == 1 ? seen->RefU : seen->RefV;
      const uint8_t* b = plane == 0 ? unseen->RefY : plane == 1 ? unseen->RefU : unseen->RefV;
      const auto n = static_cast<size_t>(plane == 0 ? CodecYPixels(seen.get()) : CodecUPixels(seen.get()));
      EXPECT_EQ(PlaneBytes(a, n), PlaneBytes(b, n)) << "plane " << plane;
    }
    EXPECT_EQ(PlaneBytes(seen->RefreshMap, 12), PlaneBytes(unseen->RefreshMap, 12));
    EXPECT_EQ(seen->RefreshPos, unseen->RefreshPos);
  }
}

TEST_F(PFrameDecode, ResidualIsAddedToThePrediction) {
  DecoderInstance dec(48, 48, kChroma420);
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(4);
  for (int32_t i = 0; i < 48 * 48; ++i) dec->RefY[i] = static_cast<uint8_t>(rng());
  ResidualLayout s;
  s.intra_frame = false;
  s.width = s.height = 48;
  s.n = 20;
  s.Resize();
  for (auto* blocks : {&s.y, &s.u, &s.v}) {
    for (BlockLevels& b : *blocks) {
      b.coded = rng() % 3 != 0;
      b.intra = rng() % 4 == 0;
      b.dc = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
      for (int k = 1; k < 20; ++k) b.ac[k] = rng() % 5 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 7) - 3) : 0;
    }
  }
  Bytes residual;
  for (const SectionSpec& sec : WriteResidualSections(s)) zorl::test::Append(residual, sec.bytes);
  const Bytes frame = Frame(dec.get(), false, {}, residual);

  // The prediction (the reference) in the current picture, then the model.
  ModelPicture want = zorl::test::CapturePicture(dec->CurY, dec->CurU, dec->CurV, 48, 48, kChroma420);
  std::memcpy(want.origin(0), dec->RefY, 48 * 48);
  std::memcpy(want.origin(1), dec->RefU, 24 * 24);
  std::memcpy(want.origin(2), dec->RefV, 24 * 24);
  ReconstructModel(s, want, chroma_center_dct);
  uint8_t* const decodedInto = dec->CurY;
  ASSERT_EQ(DecodeFrame(dec.get(), frame), static_cast<int32_t>(frame.size()));
  ASSERT_EQ(dec->RefY, decodedInto);
  const ModelPicture got = zorl::test::CapturePicture(dec->RefY, dec->RefU, dec->RefV, 48, 48, kChroma420);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(want.Plane(p), got.Plane(p)) << "plane " << p;
}

}  // namespace
