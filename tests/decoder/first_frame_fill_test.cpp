// A P frame decoded before any I frame predicts from the picture the
// decoder starts with: its luma plane holds 128, its two luma margins the
// configuration's first-frame fill (0 in the SD decompressors' builds, 128
// everywhere else). The padder mirrors 31 lines about the picture's first
// and last lines; a 16-line plane has only 15 lines of its own on each
// side, so the mirror goes on back and forth inside the picture, and no
// vector, however far above the picture it reaches, shows the margins or
// whatever else lies around the plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/motion_record.h"
#include "Lib/decoder/decompress_frame.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/section_builder.h"
#if defined(ZORL_CONFIG_FULL)
#include "Lib/encoder/motion_field_encode.h"
#endif

// Its own names, apart from the files compiled in the same unit.
namespace first_frame_fill_test {

namespace {

using zorl::test::DecoderInstance;
using Bytes = std::vector<uint8_t>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr uint8_t kExpectedFill =
#if defined(ZORL_CONFIG_DECODER_SD)
    0;
#else
    128;
#endif

// The SD PowerPC build decodes 4:2:2 only; every other build is tried in
// both chroma formats.
#if defined(ZORL_CONFIG_DECODER_PPC)
constexpr int32_t kChromaFormats[] = {kChroma422};
#else
constexpr int32_t kChromaFormats[] = {kChroma420, kChroma422};
#endif

constexpr int32_t kW = 32, kH = 16;

// Section 1 of a residual with scan length 0: nothing else follows.
const Bytes kEmptyResidual = {0x01, 0x80, 0x00, 0x00};

// Motion sections of a 32 x 16 picture in which every 8 x 8 block of the
// first block row has the single reference-A vector (0, dy), dy in
// half-pels, and the second block row the zero vector, as the motion coder
// writes them (checked against it in the full build below).
struct Fixture {
  const char* name;
  int32_t dy;                  // half-pels
  Bytes motion;                // the coded motion field
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      // Lines -31 .. -24 lie past the 15 lines the picture has above its
      // first line: they mirror back into the picture (lines 1 .. 8), never
      // the margin's fill.
      {"31 lines up", -62, {0x02, 0x80, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x80, 0xC7, 0x98, 0x00, 0x00, 0x02, 0x80, 0xA8, 0x00, 0x00, 0x00,
       0x02, 0x80, 0x07, 0x8D, 0x48, 0x00, 0x02, 0x80, 0x22, 0x30, 0x00, 0x00}},
      // Lines -8 .. -1 are the reflection of the picture's own lines.
      {"8 lines up", -16, {0x02, 0x80, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x80, 0xC7, 0x98, 0x00, 0x00, 0x02, 0x80, 0xA8, 0x00, 0x00, 0x00,
       0x02, 0x80, 0x0B, 0xCE, 0xC0, 0x00, 0x02, 0x80, 0x22, 0x30, 0x00, 0x00}},
  };
  return fixtures;
}

Bytes PFrame(const Bytes& motion) {
  Bytes body;
  zorl::test::Append(body, motion);
  zorl::test::Append(body, kEmptyResidual);
  const uint16_t word = zorl::test::HeaderWord(zorl::test::kCodeP, zorl::test::ResolutionIndexOf(kW),
                                               zorl::test::ResolutionIndexOf(kH));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, body}}).bytes;
}

// Every margin of the three pictures and its size in bytes.
struct Margin {
  uint8_t* bytes;
  int64_t size;
};
std::vector<Margin> Margins(_CodecInstanceStruct* inst, int32_t chroma) {
  const int64_t Cs = CodecChromaPlaneSize(kW, kH, chroma);
  const int64_t sizes[3] = {int64_t{kW} * kLumaMarginRows, (2 * Cs / kH) * 64, (2 * Cs / kH) * 64};
  std::vector<Margin> margins;
  for (int set = 0; set < 3; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      margins.push_back({inst->MarginAbove[set][plane], sizes[plane]});
      margins.push_back({inst->MarginBelow[set][plane], sizes[plane]});
    }
  return margins;
}

// The decoded picture: luma, then both chroma planes.
Bytes Picture(_CodecInstanceStruct* inst, int32_t chroma) {
  const int64_t Cs = CodecChromaPlaneSize(kW, kH, chroma);
  Bytes out(inst->RefY, inst->RefY + kW * kH);
  out.insert(out.end(), inst->RefU, inst->RefU + Cs);
  out.insert(out.end(), inst->RefV, inst->RefV + Cs);
  return out;
}

TEST(FirstFrameFill, FirstPFrameShowsOnlyThePicture) {
  for (int32_t chroma : kChromaFormats) {
    for (const Fixture& f : Fixtures()) {
      SCOPED_TRACE(testing::Message() << f.name << ", chroma " << chroma);
      DecoderInstance dec(kW, kH, chroma);
      ASSERT_TRUE(dec.ok());
      // The margins start with the configuration's fill...
      ASSERT_EQ(dec->MarginAbove[0][0][0], kExpectedFill);
      ASSERT_EQ(dec->MarginBelow[0][0][kW * kLumaMarginRows - 1], kExpectedFill);
      const Bytes frame = PFrame(f.motion);
      ASSERT_EQ(CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0),
                static_cast<int32_t>(frame.size()));
      // ... which never shows: every predicted line is a picture line.
      const uint8_t* y = dec->RefY;  // the decoded picture
      for (int32_t r = 0; r < kH; ++r)
        for (int32_t c = 0; c < kW; ++c) ASSERT_EQ(y[r * kW + c], 128) << "row " << r << " column " << c;
    }
  }
}

// Whatever the memory around the planes holds, the same frame decodes to
// the same pixels.
TEST(FirstFrameFill, MemoryAroundThePlanesNeverReachesThePicture) {
  for (int32_t chroma : kChromaFormats) {
    for (const Fixture& f : Fixtures()) {
      SCOPED_TRACE(testing::Message() << f.name << ", chroma " << chroma);
      Bytes pictures[2];
      for (int run = 0; run < 2; ++run) {
        DecoderInstance dec(kW, kH, chroma);
        ASSERT_TRUE(dec.ok());
        for (const Margin& m : Margins(dec.get(), chroma))
          for (int64_t i = 0; i < m.size; ++i) m.bytes[i] = static_cast<uint8_t>(run == 0 ? i * 37 + 11 : ~(i * 91));
        const Bytes frame = PFrame(f.motion);
        ASSERT_EQ(CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0),
                  static_cast<int32_t>(frame.size()));
        pictures[run] = Picture(dec.get(), chroma);
      }
      EXPECT_EQ(pictures[0], pictures[1]);
    }
  }
}

#if defined(ZORL_CONFIG_FULL)
// The fixtures are what the motion coder writes for their fields.
TEST(FirstFrameFill, FixturesAreTheMotionCodersFields) {
  for (const Fixture& f : Fixtures()) {
    DecoderInstance dec(kW, kH, kChroma420);
    ASSERT_TRUE(dec.ok());
    for (int i = 0; i < (kW / 8) * (kH / 8); ++i) {
      BlockMotionRecord& r = dec->MotionRecords[i];
      r = BlockMotionRecord{};
      r.VecX = r.Vec2X = 4096;
      r.VecY = r.Vec2Y = static_cast<int16_t>(i < kW / 8 ? 4096 + f.dy : 4096);
    }
    Bytes out(1 << 12);
    const int32_t n = StoreMV(dec.get(), out, 0);
    ASSERT_GT(n, 0);
    out.resize(size_t(n));
    EXPECT_EQ(out, f.motion) << f.name;
  }
}
#endif

}  // namespace

}  // namespace first_frame_fill_test
