// Whole residuals through the encoder's entropy coding (CodeBlocks) and back
// through the residual decoder: the sections carry the same payloads as the
// independent test-side writer makes from the same levels, the decoder
// accepts every byte, rebuilds the encoder's block parameters and DC levels,
// and reconstructs the picture the levels stand for. Worker threads change
// nothing in the bytes; the overflow paths give 700000 or more.
#include "Lib/encoder/residual_entropy_coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/encoder/coefficient_binarisation.h"
#include "Lib/encoder/compressor_setup.h"
#include "Lib/encoder/residual_section_packing.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/residual_model.h"
#include "tests/support/residual_writer.h"

namespace {

using zorl::test::BlockLevels;
using zorl::test::DecoderInstance;
using zorl::test::EncoderInstance;
using zorl::test::GuardBuffer;
using zorl::test::ModelPicture;
using zorl::test::ResidualLayout;
using zorl::test::SectionSpec;
using Bytes = std::vector<uint8_t>;

// Room for section 1, the main part and the scratch area of the threaded
// packer.
constexpr size_t kOutputBytes = 64 + kResidualScratchOffset + kResidualOutputReach;

uint16_t SignMagnitude(int32_t v) {
  return static_cast<uint16_t>(v < 0 ? 0x8000 | -v : v);
}

// Puts a layout into the encoder's state: DC steps, the class map in scan
// order, every block's descriptor and quantised levels, and (P frames) the
// fill blocks of the 8x8-vector mode.
void LoadLayout(_CodecInstanceStruct* inst, const ResidualLayout& s) {
  inst->FrameType = s.intra_frame ? kFrameI : kFrameP;
  inst->IntraQuantMatrix[0] = s.dc_step_luma;
  inst->IntraChromaQuantMatrix[0] = s.dc_step_chroma;
  inst->InterQuantMatrix[0] = s.dc_step_inter;
  int16_t* map = inst->CoefficientClassMap;
  std::memset(map, 0, 64 * sizeof(int16_t));
  if (s.n > 0) map[0] = 1;
  for (int k = 1; k < s.n; ++k) map[k] = s.class_bits ? s.classes[k] : -1;

  const bool c422 = s.chroma == 1;
  const int32_t mbw = s.width / 16, bprY = s.width / 8, bprC = s.width / 16;
  const std::vector<BlockLevels>* planes[3] = {&s.y, &s.u, &s.v};
  BlockDescriptor* starts[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  for (int p = 0; p < 3; ++p) {
    const std::vector<BlockLevels>& blocks = *planes[p];
    const int32_t bpr = p == 0 ? bprY : bprC;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int32_t x = static_cast<int32_t>(i) % bpr, y = static_cast<int32_t>(i) / bpr;
      const int32_t mb = p == 0 ? (y / 2) * mbw + x / 2 : (c422 ? y / 2 : y) * mbw + x;
      const zorl::test::MacroblockParams& m = s.mb[static_cast<size_t>(mb)];
      BlockDescriptor& d = starts[p][i];
      d = BlockDescriptor{};
      d.Plane = static_cast<uint8_t>(p);
      d.QuantIndex = m.q;
      d.FrameOrder = p == 0 ? ((x & 1) ? m.order_right : m.order_left) : 1;
      d.HalfRes = p == 0 && m.halfres ? 1 : 0;
      const bool subordinate = d.HalfRes != 0 && ((x | y) & 1) != 0;
      const bool coded = (s.intra_frame || blocks[i].coded) && !subordinate;
      d.NonZero = d.Coded = coded ? 1 : 0;
      d.Intra = s.intra_frame || (coded && blocks[i].intra) ? 1 : 0;
      int16_t* levels = inst->QuantizedBlocks + 64 * (starts[p] - inst->BlockDescriptorArea + static_cast<int64_t>(i));
      std::memset(levels, 0, 64 * sizeof(int16_t));
      levels[0] = blocks[i].dc;
      for (int k = 1; k < 64; ++k) levels[iZigZag[k]] = static_cast<int16_t>(SignMagnitude(blocks[i].ac[k]));
    }
  }
  inst->Vector8x8Mode = s.fill_records.empty() ? 0 : 1;
  for (size_t r = 0; r < s.fill_records.size(); ++r) inst->MotionRecords[r].AltRef = s.fill_records[r];
}

// The sections of a residual, split by their words; coded payloads decoded
// with fresh models.
std::vector<Bytes> SplitSections(const Bytes& bytes, bool intraFrame, int n) {
  std::vector<int> ids = {1};
  if (n > 0) {
    if (!intraFrame) ids.insert(ids.end(), {2, 3});
    ids.insert(ids.end(), {4, 5, 58, 7, 8, 9});
  }
  std::vector<Bytes> out;
  size_t pos = 0;
  for (size_t k = 0; k < ids.size(); ++k) {
    EXPECT_LE(pos + 2, bytes.size());
    if (pos + 2 > bytes.size()) break;
    const uint16_t word = GetLE_WORD(bytes.data() + pos);
    const size_t len = SectionPayloadBytes(word);
    if (SectionIsRaw(word)) {
      out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), pos + 2 + len)));
      pos += 2 + len;
    } else {
      Bytes payload(len + kDecodedPayloadSlack);
      const int32_t used = C_ArithmDecode(bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos),
                                          payload.data(), nullptr, 0);
      payload.resize(len);
      out.push_back(payload);
      pos += static_cast<size_t>(used);
    }
  }
  EXPECT_EQ(pos, bytes.size()) << "bytes after the last section";
  return out;
}

struct Coded {
  int32_t result;
  Bytes bytes;
};

Coded Encode(_CodecInstanceStruct* inst, const ResidualLayout& s, int threads) {
  LoadLayout(inst, s);
  inst->Threads = threads;
  inst->KeepModels = 0;
  Bytes out(kOutputBytes, 0xA5);
  const int32_t r = CodeBlocks(inst, inst->BlockDescriptorArea, inst->Width, inst->Height, out);
  out.resize(r > 0 && r < kSectionOverflow ? static_cast<size_t>(r) : 0);
  return {r, out};
}

void RandomLevels(std::mt19937& rng, BlockLevels& b, const ResidualLayout& s, int dcRange, int acRange) {
  b.dc = static_cast<int16_t>(std::uniform_int_distribution<int>(-dcRange, dcRange)(rng));
  b.ac.fill(0);
  for (int k = 1; k < s.n; ++k) {
    if (s.classes[k] == 0 || rng() % 3 != 0) continue;
    int v = std::uniform_int_distribution<int>(-acRange, acRange)(rng);
    if (s.classes[k] == 1) v = v < 0 ? -1 : 1;
    b.ac[k] = static_cast<int16_t>(v);
  }
}

struct Scene {
  const char* name;
  bool intra;
  int32_t chroma;
  int32_t w, h;
  int32_t n;
  bool classes;   // a class map with class 0 and class 1 positions
  bool halfres;   // some half-resolution macroblocks (4:2:0)
  bool worst;     // every coefficient at the largest magnitude
  bool fills;     // P frame in the 8x8-vector mode with fill blocks
};

void PrintTo(const Scene& c, std::ostream* os) { *os << c.name; }

ResidualLayout MakeLayout(const Scene& c, uint32_t seed) {
  std::mt19937 rng(seed);
  ResidualLayout s;
  s.intra_frame = c.intra;
  s.width = c.w;
  s.height = c.h;
  s.chroma = c.chroma;
  s.n = c.n;
  s.class_bits = c.classes;
  if (c.classes) {
    for (int k = 1; k < 64; ++k) s.classes[k] = static_cast<int16_t>(rng() % 4 == 0 ? 0 : rng() % 3 == 0 ? 1 : -1);
    s.classes[c.n - 1] = -1;
  }
  s.Resize();
  for (size_t m = 0; m < s.mb.size(); ++m) {
    s.mb[m].q = static_cast<uint8_t>(rng() % 16);
    s.mb[m].order_left = static_cast<uint8_t>(rng() % 2);
    s.mb[m].order_right = static_cast<uint8_t>(rng() % 2);
  }
  for (auto* blocks : {&s.y, &s.u, &s.v}) {
    for (BlockLevels& b : *blocks) {
      const unsigned kind = rng() % 4;  // skipped, inter, inter, intra
      b.coded = kind != 0;
      b.intra = kind == 3;
      if (c.worst) {
        b.dc = static_cast<int16_t>(rng() % 2 ? 2047 : -2047);
        for (int k = 1; k < 64; ++k) b.ac[k] = static_cast<int16_t>(rng() % 2 ? 32767 : -32767);
      } else {
        RandomLevels(rng, b, s, 300, 40);
      }
    }
  }
  if (c.halfres) {
    const int32_t mbw = c.w / 16, bpr = c.w / 8;
    for (size_t m = 1; m < s.mb.size(); m += 3) {
      s.mb[m].halfres = true;
      const size_t tl = (m / mbw) * 2 * bpr + (m % mbw) * 2;
      s.y[tl].coded = true;
      for (size_t k : {tl + 1, tl + bpr, tl + bpr + 1}) s.y[k].coded = false;
    }
  }
  if (c.fills) {
    s.fill_records.assign(static_cast<size_t>(c.w / 8) * (c.h / 8), 0);
    for (size_t r = 0; r < s.fill_records.size(); r += 3) s.fill_records[r] = 1;
  }
  return s;
}

// The same layout as the decoder sees it: blocks over fill blocks carry DC 0.
ResidualLayout AsDecoded(ResidualLayout s) {
  if (s.fill_records.empty()) return s;
  const int32_t bprY = s.width / 8, bprC = s.width / 16;
  const int32_t ch = s.chroma == 1 ? s.height : s.height / 2;
  for (size_t i = 0; i < s.y.size(); ++i) {
    if (s.fill_records[i]) s.y[i].dc = 0;
  }
  for (size_t i = 0; i < s.u.size(); ++i) {
    const int32_t x = static_cast<int32_t>(i) % bprC, y = static_cast<int32_t>(i) / bprC;
    const size_t rec = static_cast<size_t>(((y * s.height / ch) * bprC + x) * s.width / (s.width / 2));
    if (s.fill_records[rec]) s.u[i].dc = s.v[i].dc = 0;
  }
  (void)bprY;
  return s;
}

int32_t NoFill(_CodecInstanceStruct*, uint8_t*, int32_t) { return 0; }
int32_t NoFillUV(_CodecInstanceStruct*, uint8_t*, int32_t, int32_t) { return 0; }

class ResidualRoundTrip : public ::testing::TestWithParam<Scene> {};

TEST_P(ResidualRoundTrip, DecodesToTheSameLevelsAndParameters) {
  const Scene& c = GetParam();
  EncoderInstance enc(c.w, c.h, c.chroma);
  ASSERT_TRUE(enc.ok());
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const ResidualLayout s = MakeLayout(c, seed);
    const Coded serial = Encode(enc.get(), s, 0);
    ASSERT_GT(serial.result, 0);
    ASSERT_LT(serial.result, kSectionOverflow) << c.name;

    // Worker threads: the same bytes.
    for (int threads : {1, 2, 3, 4, 8}) {
      const Coded threaded = Encode(enc.get(), s, threads);
      ASSERT_EQ(threaded.result, serial.result) << "threads " << threads;
      EXPECT_EQ(threaded.bytes, serial.bytes) << "threads " << threads;
    }

    // The same payloads as the test-side writer makes from the levels.
    const ResidualLayout decoded = AsDecoded(s);
    std::vector<Bytes> want;
    for (const SectionSpec& spec : zorl::test::WriteResidualSections(decoded)) {
      want.push_back(SplitSections(spec.bytes, true, 0)[0]);
    }
    const std::vector<Bytes> got = SplitSections(serial.bytes, c.intra, c.n);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "section " << k << " seed " << seed;

    // Through the decoder: every byte read, the same block parameters and
    // DC levels, and the picture the levels stand for.
    DecoderInstance dec(c.w, c.h, c.chroma);
    ASSERT_TRUE(dec.ok());
    dec->FrameType = enc->FrameType;
    dec->Vector8x8Mode = enc->Vector8x8Mode;
    for (size_t r = 0; r < s.fill_records.size(); ++r) dec->MotionRecords[r].AltRef = s.fill_records[r];
    std::mt19937 rng(seed);
    const int32_t ch = c.chroma == 1 ? c.h : c.h / 2;
    for (int32_t i = -zorl::test::kModelMargin * c.w; i < (c.h + zorl::test::kModelMargin) * c.w; ++i) {
      dec->CurY[i] = static_cast<uint8_t>(rng());
    }
    for (int32_t i = -zorl::test::kModelMargin * c.w / 2; i < (ch + zorl::test::kModelMargin) * c.w / 2; ++i) {
      dec->CurU[i] = static_cast<uint8_t>(rng());
      dec->CurV[i] = static_cast<uint8_t>(rng());
    }
    ModelPicture model = zorl::test::CapturePicture(dec->CurY, dec->CurU, dec->CurV, c.w, c.h, c.chroma);
    zorl::test::ReconstructModel(decoded, model, chroma_center_dct);
    const FramePredictionSteps old = CodecSetFramePredictionSteps({nullptr, nullptr, &NoFill, &NoFillUV});
    const int32_t used = DecodeResidual(dec.get(), dec->CurY, dec->CurU, dec->CurV, serial.bytes);
    CodecSetFramePredictionSteps(old);
    ASSERT_EQ(used, serial.result);

    const BlockDescriptor* encStarts[3] = {enc->BlockDescY, enc->BlockDescU, enc->BlockDescV};
    const BlockDescriptor* decStarts[3] = {dec->BlockDescY, dec->BlockDescU, dec->BlockDescV};
    const size_t sizes[3] = {s.y.size(), s.u.size(), s.v.size()};
    for (int p = 0; p < 3; ++p) {
      for (size_t i = 0; i < sizes[p]; ++i) {
        const BlockDescriptor& e = encStarts[p][i];
        const BlockDescriptor& d = decStarts[p][i];
        ASSERT_EQ(d.Coded, e.NonZero) << "plane " << p << " block " << i;
        if (!e.NonZero) continue;
        EXPECT_EQ(d.DC, e.DC) << "plane " << p << " block " << i;
        EXPECT_EQ(d.Intra, e.Intra) << "plane " << p << " block " << i;
        EXPECT_EQ(d.QuantIndex, e.QuantIndex) << "plane " << p << " block " << i;
        EXPECT_EQ(d.HalfRes, e.HalfRes) << "plane " << p << " block " << i;
        EXPECT_EQ(d.FrameOrder, e.FrameOrder) << "plane " << p << " block " << i;
      }
    }
    if (!c.fills) {
      const ModelPicture pic = zorl::test::CapturePicture(dec->CurY, dec->CurU, dec->CurV, c.w, c.h, c.chroma);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(pic.Plane(p), model.Plane(p)) << "plane " << p << " seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ResidualRoundTrip,
    ::testing::Values(Scene{"I420", true, 0, 48, 32, 64, false, false, false, false},
                      Scene{"I422", true, 1, 48, 32, 64, false, false, false, false},
                      Scene{"I420_classes_halfres", true, 0, 64, 48, 40, true, true, false, false},
                      Scene{"I422_classes_short", true, 1, 32, 48, 9, true, false, false, false},
                      Scene{"I420_dc_only", true, 0, 32, 32, 1, false, true, false, false},
                      Scene{"P420", false, 0, 48, 48, 64, false, false, false, false},
                      Scene{"P422", false, 1, 48, 48, 64, false, false, false, false},
                      Scene{"P420_classes_halfres", false, 0, 64, 32, 37, true, true, false, false},
                      Scene{"P422_classes", false, 1, 32, 32, 20, true, false, false, false},
                      Scene{"P420_fill_blocks", false, 0, 32, 32, 30, false, false, false, true},
                      Scene{"P422_fill_blocks", false, 1, 32, 32, 64, true, false, false, true},
                      Scene{"I420_worst_case", true, 0, 32, 32, 64, false, false, true, false},
                      // Large enough for the luma coder to follow its bins
                      // over many blocks while the other threads work.
                      Scene{"I420_cif", true, 0, 352, 288, 64, true, true, false, false},
                      Scene{"P420_cif", false, 0, 352, 288, 48, true, true, false, false},
                      Scene{"I422_worst_case", true, 1, 32, 32, 64, false, false, true, false},
                      Scene{"P420_worst_case", false, 0, 32, 32, 64, false, false, true, false},
                      Scene{"P422_worst_case", false, 1, 32, 32, 64, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Limits ----

TEST(CodeBlocks, EmptyClassMapWritesSectionOneAlone) {
  EncoderInstance enc(32, 32);
  ASSERT_TRUE(enc.ok());
  Scene c{"", false, 0, 32, 32, 0, false, false, false, false};
  ResidualLayout s = MakeLayout(c, 1);
  s.n = 0;
  const Coded out = Encode(enc.get(), s, 0);
  EXPECT_EQ(out.result, 4);
  EXPECT_EQ(out.bytes, (Bytes{0x01, 0x80, 0x00, 0x00}));
}

// Every coefficient of every block at the largest magnitude: 176 x 176 has
// 484 luma blocks of 2016 bins each, past the 960,000 bins a plane may hold.
TEST(CodeBlocks, BinOverflowGivesTheTooLargeResultInEveryThreadPlan) {
  EncoderInstance enc(176, 176);
  ASSERT_TRUE(enc.ok());
  Scene c{"", true, 0, 176, 176, 64, false, false, true, false};
  const ResidualLayout s = MakeLayout(c, 2);
  for (int threads : {0, 1, 4}) {
    LoadLayout(enc.get(), s);
    enc->Threads = threads;
    GuardBuffer out(kOutputBytes);
    std::memset(out.data(), 0, out.size());
    EXPECT_EQ(CodeBlocks(enc.get(), enc->BlockDescriptorArea, 176, 176, out.bytes()), kSectionOverflow)
        << "threads " << threads;
  }
}

// Y bins that stay within the 960,000 bins of a plane but that the coder
// cannot shrink below 64,000 bytes (magnitudes of every size, signs at
// random): section 9 fails with and without worker threads, and nothing is
// written past the output.
TEST(CodeBlocks, OversizedSectionGivesTheTooLargeResult) {
  EncoderInstance enc(224, 224);
  ASSERT_TRUE(enc.ok());
  Scene c{"", true, 0, 224, 224, 64, false, false, false, false};
  ResidualLayout s = MakeLayout(c, 4);
  std::mt19937 rng(9);
  for (BlockLevels& b : s.y) {
    for (int k = 1; k < 64; ++k) {
      const int K = static_cast<int>(rng() % 15);
      const int m = (1 << K) | static_cast<int>(rng() & ((1u << K) - 1));
      b.ac[k] = static_cast<int16_t>(rng() % 2 ? m : -m);
    }
  }
  LoadLayout(enc.get(), s);
  std::vector<uint8_t> bins(kBinArrayBytes);
  SectionBuffer y = MakeSectionBuffer(bins);
  ASSERT_EQ(Encode_AC(enc.get(), 0, 64, &y), 0) << "the bins themselves overflowed";
  ASSERT_GT(PackACStream(&y), kMaxResidualSectionBytes);

  for (int threads : {0, 1, 4}) {
    for (size_t bytes : {kOutputBytes, size_t{200000}}) {
      LoadLayout(enc.get(), s);
      enc->Threads = threads;
      GuardBuffer out(bytes);
      EXPECT_GE(CodeBlocks(enc.get(), enc->BlockDescriptorArea, 224, 224, out.bytes()), kSectionOverflow)
          << "threads " << threads << ", output " << bytes;
    }
  }
}

// Frame after frame on one instance: the scratch buffers go back to the
// pool and are found again.
TEST(CodeBlocks, RepeatedFramesKeepFindingTheirBuffers) {
  EncoderInstance enc(176, 144);
  ASSERT_TRUE(enc.ok());
  Scene c{"", false, 0, 176, 144, 64, false, false, false, false};
  const int32_t freeBefore = enc->Pool->FreeTotal;
  for (uint32_t frame = 0; frame < 40; ++frame) {
    c.intra = frame % 5 == 0;
    const Coded out = Encode(enc.get(), MakeLayout(c, frame), static_cast<int>(frame % 3) * 2);
    ASSERT_LT(out.result, kSectionOverflow) << "frame " << frame;
    ASSERT_EQ(enc->Pool->FreeTotal, freeBefore);
  }
}

// An output too short for the residual fails instead of being overrun, and
// an output just long enough (without room for the scratch area) gives the
// same bytes with worker threads.
TEST(CodeBlocks, ShortOutputsFailOrFallBackToSerialPacking) {
  EncoderInstance enc(48, 48);
  ASSERT_TRUE(enc.ok());
  Scene c{"", false, 0, 48, 48, 64, false, false, false, false};
  const ResidualLayout s = MakeLayout(c, 6);
  const Coded full = Encode(enc.get(), s, 0);
  ASSERT_LT(full.result, kSectionOverflow);
  for (int threads : {0, 4}) {
    for (size_t size : {size_t{3}, size_t{40}, full.bytes.size() - 1, full.bytes.size()}) {
      LoadLayout(enc.get(), s);
      enc->Threads = threads;
      GuardBuffer out(size);
      const int32_t r = CodeBlocks(enc.get(), enc->BlockDescriptorArea, 48, 48, out.bytes());
      if (size < full.bytes.size()) {
        EXPECT_GE(r, kSectionOverflow) << size;
      } else {
        ASSERT_EQ(r, full.result);
        EXPECT_EQ(Bytes(out.data(), out.data() + size), full.bytes);
      }
    }
  }
}

// Pools that hold the instance but not all eight scratch buffers: the coding
// fails with the too-large result and returns what it took.
TEST(CodeBlocks, PoolWithoutRoomForTheScratchBuffersFails) {
  const int32_t need = CodecGetCompressorMemory(32, 32, 0);
  ASSERT_GT(need, 0);
  int32_t spare = 0;
  {
    EncoderInstance enc(32, 32);
    ASSERT_TRUE(enc.ok());
    spare = enc->Pool->FreeTotal;
  }
  Scene c{"", true, 0, 32, 32, 64, false, false, false, false};
  const ResidualLayout s = MakeLayout(c, 3);
  // Room for none of the bin arrays, for one, for two.
  for (int32_t room : {20000, kBinArrayBytes + 20000, 2 * kBinArrayBytes + 20000}) {
    EncoderInstance enc(32, 32, 0, need - spare + room);
    ASSERT_TRUE(enc.ok()) << room;
    LoadLayout(enc.get(), s);
    const int32_t freeBefore = enc->Pool->FreeTotal;
    ASSERT_LT(freeBefore, 3 * kBinArrayBytes);
    Bytes out(kOutputBytes);
    EXPECT_EQ(CodeBlocks(enc.get(), enc->BlockDescriptorArea, 32, 32, out), kSectionOverflow) << room;
    EXPECT_EQ(enc->Pool->FreeTotal, freeBefore) << "scratch buffers not returned";
  }
}

// The passes of one frame through one record of DC sections: each pass's
// bytes and the DC each block is left with are those of the same levels
// coded afresh, whatever the passes before it held. Passes differ from the
// first in one DC level (first luma block, last chroma block) or in an AC
// level only; the descriptors are reloaded before each pass, so a pass that
// takes an earlier section must also leave the DC a coded one would.
TEST(DcSectionReuse, EveryPassGetsTheSectionsOfItsOwnLevels) {
  const Scene scenes[] = {
      {"I420", true, 0, 48, 32, 64, false, false, false, false},
      {"I422_classes", true, 1, 32, 48, 20, true, false, false, false},
      {"I420_halfres", true, 0, 64, 48, 40, true, true, false, false},
      {"P420", false, 0, 48, 48, 64, false, false, false, false},
  };
  for (const Scene& c : scenes) {
    EncoderInstance enc(c.w, c.h, c.chroma);
    ASSERT_TRUE(enc.ok());
    const ResidualLayout base = MakeLayout(c, 11);
    ResidualLayout lumaDc = base, chromaDc = base, acOnly = base;
    lumaDc.y.front().dc = static_cast<int16_t>(lumaDc.y.front().dc + 1);
    chromaDc.v.back().dc = static_cast<int16_t>(chromaDc.v.back().dc - 3);
    acOnly.y[1].ac[1] = static_cast<int16_t>(acOnly.y[1].ac[1] == 0 ? 2 : -acOnly.y[1].ac[1]);
    const ResidualLayout* passes[] = {&base, &base, &lumaDc, &base, &chromaDc, &acOnly, &lumaDc, &chromaDc};
    for (int threads : {0, 2}) {
      DcSectionReuse reuse;
      for (size_t k = 0; k < std::size(passes); ++k) {
        const std::string what = std::string(c.name) + " threads " + std::to_string(threads) + " pass " +
                                 std::to_string(k);
        const Coded fresh = Encode(enc.get(), *passes[k], threads);
        ASSERT_LT(fresh.result, kSectionOverflow) << what;
        const int64_t blocks = enc->BlockDescV - enc->BlockDescriptorArea + static_cast<int64_t>(passes[k]->v.size());
        std::vector<int16_t> freshDc;
        for (int64_t b = 0; b < blocks; ++b) freshDc.push_back(enc->BlockDescriptorArea[b].DC);

        LoadLayout(enc.get(), *passes[k]);
        Bytes out(kOutputBytes, 0xA5);
        const int32_t r = CodeBlocks(enc.get(), enc->BlockDescriptorArea, c.w, c.h, out, &reuse);
        ASSERT_EQ(r, fresh.result) << what;
        out.resize(static_cast<size_t>(r));
        EXPECT_EQ(out, fresh.bytes) << what;
        for (int64_t b = 0; b < blocks; ++b) {
          ASSERT_EQ(enc->BlockDescriptorArea[b].DC, freshDc[static_cast<size_t>(b)]) << what << " block " << b;
        }
      }
    }
  }
}

}  // namespace
