// Whole frames through a receiver instance: an R frame with the three-word
// refresh header (motion from the encoder's 8x8-vector field coder, residual
// as ZORL4 plane sections from the test-side writer) decodes to its
// prediction plus the model's residual, with the pseudo-vector blocks shaped
// again afterwards; later P and I frames keep the ZORL4 syntax until an R
// frame with the two-word header brings back the DCT sections. A frame whose
// ZORL4 section is broken is refused and leaves the decoder as it was.
// The same holds with the motion of frames zorl-enc writes in its rolling
// refresh (8x8-vector) mode on natural pictures.
//
// The prediction a frame must decode to comes from a second instance fed
// the same references and the same frame with empty plane sections (and the
// after-residual pseudo-vector pass switched off); the model's residual and
// that pass are then applied to it in the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/motion_field.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/decoder/prediction_steps.h"
#include "tests/receiver_codec/motion_fixture.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/scaled_photo.h"
#include "tests/support/section_builder.h"
#include "tests/support/zorl4_model.h"
#include "tests/support/zorl4_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::DecoderInstance;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int W = zorl::test::kMotionFixtureWidth;
constexpr int H = zorl::test::kMotionFixtureHeight;
// Section 1 of a DCT residual with scan length 0: nothing else follows.
const Bytes kEmptyResidual = {0x01, 0x80, 0x00, 0x00};
const Bytes kEmptyPlanes = {0, 0, 0, 0, 0, 0};

int ChromaLines(int chroma) { return chroma == kChroma420 ? H / 2 : H; }

Bytes RefreshHeader(bool vector8x8, uint16_t end, uint16_t count) {
  Bytes h = {static_cast<uint8_t>(vector8x8 ? 3 : 2), 0x80, static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8),
             static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  if (vector8x8) h.insert(h.end(), {0, 0});
  return h;
}

Bytes Frame(int32_t code, std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes body;
  for (auto p : parts) zorl::test::Append(body, p);
  const uint16_t word =
      zorl::test::HeaderWord(code, zorl::test::ResolutionIndexOf(W), zorl::test::ResolutionIndexOf(H));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, body}}).bytes;
}

int32_t Decode(_CodecInstanceStruct* inst, const Bytes& frame) {
  return CodecDecompressFrame(inst, frame, 0, nullptr, nullptr, nullptr, 0, 0);
}

int32_t NoFillY(_CodecInstanceStruct*, uint8_t*, int32_t) { return 0; }
int32_t NoFillUV(_CodecInstanceStruct*, uint8_t*, int32_t, int32_t) { return 0; }

// The three plane sections of one frame and the specs they came from.
struct Residual {
  zorl::test::Zorl4PlaneSpec spec[3];
  Bytes bytes;
};

// Random planes; with `mostlyEmpty`, the luma plane is 16x16 blocks of which
// only every third carries a residual, so that the after-residual pass over
// the pseudo-vector blocks has blocks without residual to shape.
Residual RandomResidual(int chroma, std::mt19937& rng, bool mostlyEmpty = false) {
  Residual r;
  const int widths[3] = {W, W / 2, W / 2}, heights[3] = {H, ChromaLines(chroma), ChromaLines(chroma)};
  for (int p = 0; p < 3; ++p) {
    r.spec[p] = zorl::test::RandomZorl4Spec(widths[p], heights[p], rng);
    if (p == 0 && mostlyEmpty) {
      zorl::test::Zorl4PlaneSpec& s = r.spec[0];
      s.lo = 3;
      s.hi = 4;
      s.map.assign(s.map.size(), 0);
      for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; x += 16) s.map[static_cast<size_t>(y / 8 * (W / 8) + x / 8)] = (x + y) % 48 == 0 ? 4 : 128 + 4;
      for (auto& v : s.vectors) v.magnitudes.resize(static_cast<size_t>(zorl::test::Zorl4CodedBlocks(s.map)), 1);
    }
    zorl::test::Append(r.bytes, zorl::test::WriteZorl4Section(r.spec[p]).bytes);
  }
  return r;
}

class Zorl4Frames : public testing::TestWithParam<int> {
 protected:
  int chroma() const { return GetParam(); }
  size_t PlaneBytes(int p) const { return p == 0 ? static_cast<size_t>(W) * H : static_cast<size_t>(W / 2) * ChromaLines(chroma()); }
  static uint8_t* RefPlane(_CodecInstanceStruct* inst, int p) { return p == 0 ? inst->RefY : p == 1 ? inst->RefU : inst->RefV; }
  static uint8_t* CurPlane(_CodecInstanceStruct* inst, int p) { return p == 0 ? inst->CurY : p == 1 ? inst->CurU : inst->CurV; }
  static uint8_t* PrevPlane(_CodecInstanceStruct* inst, int p) { return p == 0 ? inst->PrevY : p == 1 ? inst->PrevU : inst->PrevV; }
  static BlockDescriptor* Desc(_CodecInstanceStruct* inst, int p) {
    return p == 0 ? inst->BlockDescY : p == 1 ? inst->BlockDescU : inst->BlockDescV;
  }

  // Decodes `frame` on `a`, and on `b` the same frame with empty plane
  // sections and no after-residual pass; then brings b's decoded picture to
  // what a's must be and compares.
  void DecodeAndCompare(_CodecInstanceStruct* a, _CodecInstanceStruct* b, const Bytes& frame, const Bytes& predictionOnly,
                        const Residual& residual, bool refresh) {
    ASSERT_EQ(Decode(a, frame), static_cast<int32_t>(frame.size()));
    FramePredictionSteps steps = CodecFramePredictionSteps();
    const FramePredictionSteps saved = CodecSetFramePredictionSteps({steps.VectorsInRange, steps.DecodeOBMCAppr, &NoFillY, &NoFillUV});
    const int32_t n = Decode(b, predictionOnly);
    CodecSetFramePredictionSteps(saved);
    ASSERT_EQ(n, static_cast<int32_t>(predictionOnly.size()));
    for (int p = 0; p < 3; ++p) zorl::test::ApplyZorl4Model(residual.spec[p], RefPlane(b, p), Desc(b, p));
    if (refresh) {
      ASSERT_EQ(b->RefreshMode, 1);
      Filter_Pseudo_MV_CurY(b, b->RefY, 1);
      Filter_Pseudo_MV_CurUV(b, b->RefU, 1, 1);
      Filter_Pseudo_MV_CurUV(b, b->RefV, 1, 0);
    }
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(0, std::memcmp(RefPlane(a, p), RefPlane(b, p), PlaneBytes(p))) << "plane " << p;
      for (size_t i = 0; i < PlaneBytes(p) / 64; ++i) ASSERT_EQ(Desc(a, p)[i].Coded, Desc(b, p)[i].Coded) << p << " " << i;
    }
  }
};

TEST_P(Zorl4Frames, ThreeWordRefreshHeaderSwitchesTheResidualUntilATwoWordOne) {
  DecoderInstance a(W, H, chroma()), b(W, H, chroma());
  ASSERT_TRUE(a.ok() && b.ok());
  std::mt19937 rng(77 + chroma());
  for (int p = 0; p < 3; ++p) {
    for (uint8_t* plane : {RefPlane(a.get(), p), PrevPlane(a.get(), p)})
      for (size_t i = 0; i < PlaneBytes(p); ++i) plane[i] = static_cast<uint8_t>(rng());
    std::memcpy(RefPlane(b.get(), p), RefPlane(a.get(), p), PlaneBytes(p));
    std::memcpy(PrevPlane(b.get(), p), PrevPlane(a.get(), p), PlaneBytes(p));
  }
  ASSERT_EQ(a->Vector8x8Mode, 0);

  // R frame, three-word header: pseudo-vector macroblocks and ZORL4 planes.
  const Bytes header3 = RefreshHeader(true, 0, 12);  // the whole refresh map
  Residual r = RandomResidual(chroma(), rng, true);
  DecodeAndCompare(a.get(), b.get(), Frame(zorl::test::kCodeR, {header3, zorl::test::kMotionPseudoR, r.bytes}),
                   Frame(zorl::test::kCodeR, {header3, zorl::test::kMotionPseudoR, kEmptyPlanes}), r, true);
  ASSERT_EQ(a->Vector8x8Mode, 1);

  // P frames keep the ZORL4 syntax.
  for (int i = 0; i < 2; ++i) {
    r = RandomResidual(chroma(), rng);
    DecodeAndCompare(a.get(), b.get(), Frame(zorl::test::kCodeP, {zorl::test::kMotionVector8x8, r.bytes}),
                     Frame(zorl::test::kCodeP, {zorl::test::kMotionVector8x8, kEmptyPlanes}), r, false);
  }

  // So does an I frame: its residual is added to what the picture buffer
  // held before.
  r = RandomResidual(chroma(), rng);
  std::vector<Bytes> want(3);
  std::vector<std::vector<BlockDescriptor>> flags(3);
  for (int p = 0; p < 3; ++p) {
    want[p].assign(CurPlane(a.get(), p), CurPlane(a.get(), p) + PlaneBytes(p));
    flags[p].resize(PlaneBytes(p) / 64);
    zorl::test::ApplyZorl4Model(r.spec[p], want[p].data(), flags[p].data());
  }
  const Bytes intra = Frame(zorl::test::kCodeI, {r.bytes});
  ASSERT_EQ(Decode(a.get(), intra), static_cast<int32_t>(intra.size()));
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(Bytes(RefPlane(a.get(), p), RefPlane(a.get(), p) + PlaneBytes(p)), want[p]) << "plane " << p;
    for (size_t i = 0; i < flags[p].size(); ++i) ASSERT_EQ(Desc(a.get(), p)[i].Coded, flags[p][i].Coded);
  }

  // R frame, two-word header: back to the DCT sections, for later frames too.
  const Bytes header2 = RefreshHeader(false, 3, 2);
  const Bytes r2 = Frame(zorl::test::kCodeR, {header2, zorl::test::kMotionOrdinary, kEmptyResidual});
  ASSERT_EQ(Decode(a.get(), r2), static_cast<int32_t>(r2.size()));
  EXPECT_EQ(a->Vector8x8Mode, 0);
  const Bytes p2 = Frame(zorl::test::kCodeP, {zorl::test::kMotionOrdinary, kEmptyResidual});
  EXPECT_EQ(Decode(a.get(), p2), static_cast<int32_t>(p2.size()));
}

TEST_P(Zorl4Frames, BrokenPlaneSectionRefusesTheFrameAndKeepsTheDecoder) {
  DecoderInstance a(W, H, chroma());
  ASSERT_TRUE(a.ok());
  std::mt19937 rng(91 + chroma());
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < PlaneBytes(p); ++i) RefPlane(a.get(), p)[i] = static_cast<uint8_t>(rng());
  const Residual good = RandomResidual(chroma(), rng);
  const Bytes header3 = RefreshHeader(true, 0, 12);  // the whole refresh map
  // A Y section whose smallest level lies above its largest; a V section
  // that runs one byte past the frame.
  Bytes reversed = good.bytes;
  reversed[2] = static_cast<uint8_t>((reversed[2] & 0xC0) | 0x07);  // smallest 3 + 7 (first 3 bits, MSB first)
  Bytes cut = good.bytes;
  cut.resize(cut.size() - 1);
  const Bytes broken[] = {reversed, cut};
  uint8_t* const refs[3] = {a->RefY, a->RefU, a->RefV};
  std::vector<Bytes> before(3);
  for (int p = 0; p < 3; ++p) before[p].assign(refs[p], refs[p] + PlaneBytes(p));
  for (const Bytes& residual : broken) {
    EXPECT_EQ(Decode(a.get(), Frame(zorl::test::kCodeR, {header3, zorl::test::kMotionPseudoR, residual})), 0);
    EXPECT_EQ(a->FrameType, 0);
    EXPECT_EQ(a->Vector8x8Mode, 0) << "a refused frame leaves the mode as it was";
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(RefPlane(a.get(), p), refs[p]) << "nothing rotates";
      EXPECT_EQ(Bytes(refs[p], refs[p] + PlaneBytes(p)), before[p]);
    }
  }
  const Bytes ok = Frame(zorl::test::kCodeR, {header3, zorl::test::kMotionPseudoR, good.bytes});
  EXPECT_EQ(Decode(a.get(), ok), static_cast<int32_t>(ok.size()));
}

// zorl-enc's rolling-refresh stream of `frames` natural pictures (a photo
// panned under the camera by ffmpeg, 3 pixels a frame), cut into its frames;
// empty when ffmpeg or the photo is missing.
std::vector<Bytes> RefreshStream(int chroma, int frames, std::vector<Bytes>* pictures) {
  const std::string photo = std::string(zorl::test::kGnomePhotoDir) + "/wood-l.webp";
  if (!zorl::test::HaveFfmpeg() || !std::ifstream(photo).good()) return {};
  char tmpl[] = "/tmp/zorl4_refresh_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // The photo is decoded once and its frame repeated, then cropped.
  const std::string pan = "ffmpeg -nostdin -v error -y -i " + photo + " -vf 'scale=256:-2,loop=loop=" +
                          std::to_string(frames - 1) + ":size=1,crop=" + std::to_string(W) + ":" +
                          std::to_string(H) + ":x=40+3*n:y=60+n,format=" +
                          (chroma == kChroma420 ? "yuv420p" : "yuv422p") + "' -frames:v " +
                          std::to_string(frames) + " -f rawvideo " + dir + "/in.yuv >/dev/null 2>&1";
  EXPECT_EQ(std::system(pan.c_str()), 0) << pan;
  std::ifstream in(dir + "/in.yuv", std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = static_cast<size_t>(W) * H + 2 * static_cast<size_t>(W / 2) * ChromaLines(chroma);
  if (raw.size() != size * static_cast<size_t>(frames)) {
    ADD_FAILURE() << "ffmpeg gave " << raw.size() << " bytes of pictures";
    std::system(("rm -rf " + dir).c_str());
    return {};
  }
  for (int n = 0; n < frames; ++n) {
    pictures->emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(size * n),
                           raw.begin() + static_cast<std::ptrdiff_t>(size * (n + 1)));
  }
  const std::string cmd = std::string(ZORL_ENC) + " --refresh -k 100 -b 1500 -s " + std::to_string(W) + "x" +
                          std::to_string(H) + (chroma == kChroma420 ? "" : " -c 422") + " " + dir + "/in.yuv " + dir +
                          "/out.zrl >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(dir + "/out.zrl", std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + dir).c_str());
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const size_t len = 4 + (stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | size_t{stream[pos + 3]} << 24);
    if (len > stream.size() - pos) {
      ADD_FAILURE() << "zorl-enc stream cut inside a frame at byte " << pos;
      break;
    }
    out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  return out;
}

// The refresh header and the motion sections of a zorl-enc R frame with the
// three-word header; the motion's extent is what the library's field reader
// takes of it.
struct EncodedMotion {
  Bytes header;
  Bytes motion;
};
EncodedMotion MotionOf(const Bytes& frame, int chroma) {
  EncodedMotion m;
  int32_t type = 0, width = 0, height = 0, flag = 0;
  const size_t start = kFramePrefixSize + kFrameHeaderSize;
  EXPECT_EQ(CodecReadHeader(std::span<const uint8_t>(frame).subspan(kFramePrefixSize), &type, &width, &height, &flag),
            kFrameHeaderSize);
  EXPECT_EQ(type, kFrameR);
  if (type != kFrameR || frame.size() < start + 8 || frame[start] != 3 || frame[start + 1] != 0x80) {
    ADD_FAILURE() << "not an R frame with the three-word header";
    return m;
  }
  m.header.assign(frame.begin() + start, frame.begin() + start + 8);
  DecoderInstance scratch(W, H, chroma);
  EXPECT_TRUE(scratch.ok());
  scratch->Vector8x8Mode = 1;
  scratch->RefreshMode = 1;
  const std::span<const uint8_t> rest = std::span<const uint8_t>(frame).subspan(start + 8);
  const int32_t n = RestoreMV(scratch.get(), rest);
  EXPECT_GT(n, 0);
  if (n > 0) m.motion.assign(rest.begin(), rest.begin() + n);
  return m;
}

TEST_P(Zorl4Frames, EncodedRefreshMotionDecodesToPredictionPlusResidual) {
  std::vector<Bytes> pictures;
  const std::vector<Bytes> stream = RefreshStream(chroma(), 4, &pictures);
  if (pictures.empty()) {
    GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  }
  ASSERT_EQ(stream.size(), 4u);
  std::vector<EncodedMotion> motion;
  for (size_t n = 1; n < stream.size(); ++n) {
    motion.push_back(MotionOf(stream[n], chroma()));
    ASSERT_FALSE(motion.back().motion.empty()) << "frame " << n;
  }

  // Both instances start from the first source picture as reference.
  DecoderInstance a(W, H, chroma()), b(W, H, chroma());
  ASSERT_TRUE(a.ok() && b.ok());
  for (_CodecInstanceStruct* inst : {a.get(), b.get()}) {
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      std::memcpy(RefPlane(inst, p), pictures[0].data() + at, PlaneBytes(p));
      std::memcpy(PrevPlane(inst, p), pictures[0].data() + at, PlaneBytes(p));
      at += PlaneBytes(p);
    }
  }
  ASSERT_EQ(a->Vector8x8Mode, 0);
  std::mt19937 rng(177 + chroma());

  // R frame: zorl-enc's three-word header and motion, ZORL4 planes.
  Residual r = RandomResidual(chroma(), rng, true);
  DecodeAndCompare(a.get(), b.get(), Frame(zorl::test::kCodeR, {motion[0].header, motion[0].motion, r.bytes}),
                   Frame(zorl::test::kCodeR, {motion[0].header, motion[0].motion, kEmptyPlanes}), r, true);
  ASSERT_EQ(a->Vector8x8Mode, 1);
  // The pan gives the encoder's field real vectors to carry.
  int moving = 0;
  for (int i = 0; i < (W / 8) * (H / 8); ++i) {
    const BlockMotionRecord& m = a->MotionRecords[i];
    moving += m.AltRef == 0 && (m.VecX != 4096 || m.VecY != 4096);
  }
  EXPECT_GT(moving, 0);

  // P frames after it, with the 8x8-vector motion of zorl-enc's next frames:
  // still ZORL4 planes.
  for (size_t n = 1; n < motion.size(); ++n) {
    SCOPED_TRACE("P frame with the motion of frame " + std::to_string(n + 1));
    r = RandomResidual(chroma(), rng);
    DecodeAndCompare(a.get(), b.get(), Frame(zorl::test::kCodeP, {motion[n].motion, r.bytes}),
                     Frame(zorl::test::kCodeP, {motion[n].motion, kEmptyPlanes}), r, false);
    ASSERT_EQ(a->Vector8x8Mode, 1);
  }

  // An R frame with the two-word header ends it: DCT sections again, for
  // the P frame after it too.
  const Bytes header2 = RefreshHeader(false, 3, 2);
  const Bytes r2 = Frame(zorl::test::kCodeR, {header2, zorl::test::kMotionOrdinary, kEmptyResidual});
  ASSERT_EQ(Decode(a.get(), r2), static_cast<int32_t>(r2.size()));
  EXPECT_EQ(a->Vector8x8Mode, 0);
  const Bytes p2 = Frame(zorl::test::kCodeP, {zorl::test::kMotionOrdinary, kEmptyResidual});
  EXPECT_EQ(Decode(a.get(), p2), static_cast<int32_t>(p2.size()));
}

INSTANTIATE_TEST_SUITE_P(Chroma, Zorl4Frames, testing::Values(kChroma420, kChroma422),
                         [](const testing::TestParamInfo<int>& info) { return info.param == kChroma420 ? "420" : "422"; });

}  // namespace
