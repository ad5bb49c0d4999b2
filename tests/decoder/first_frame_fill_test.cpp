// A P frame decoded before any I frame predicts from the picture the
// decoder starts with: its luma plane holds 128, its two luma margins the
// configuration's first-frame fill (0 in the SD decompressors' builds, 128
// everywhere else). The padder reflects 31 lines about the picture's first
// line; a 16-line plane has only 15 lines of its own to give, so the lines
// it reflects from past its end are the margin below, and a vector reaching
// far enough above the picture shows the fill.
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
// writes them (checked against it in the full build below). The second
// row's blocks cannot reach the margin: 31 lines above line 8 is line -23,
// and what the padder puts at lines -16 to -19 comes from the pool's
// padding after the plane, not from the margin.
struct Fixture {
  const char* name;
  int32_t dy;                  // half-pels
  Bytes motion;                // the coded motion field
  std::vector<bool> fillRows;  // luma rows that read the margin's fill
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<bool> firstBlockRow = {true,  true,  true,  true,  true,  true,  true,  true,
                                                  false, false, false, false, false, false, false, false};
  static const std::vector<Fixture> fixtures = {
      // Lines -31 .. -24 are the reflection of lines 31 .. 24: margin.
      {"31 lines up", -62, {0x02, 0x80, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x80, 0xC7, 0x98, 0x00, 0x00, 0x02, 0x80, 0xA8, 0x00, 0x00, 0x00,
       0x02, 0x80, 0x07, 0x8D, 0x48, 0x00, 0x02, 0x80, 0x22, 0x30, 0x00, 0x00}, firstBlockRow},
      // Lines -8 .. -1 are the reflection of the picture's own lines.
      {"8 lines up", -16, {0x02, 0x80, 0x7E, 0x00, 0x00, 0x00, 0x02, 0x80, 0xC7, 0x98, 0x00, 0x00, 0x02, 0x80, 0xA8, 0x00, 0x00, 0x00,
       0x02, 0x80, 0x0B, 0xCE, 0xC0, 0x00, 0x02, 0x80, 0x22, 0x30, 0x00, 0x00}, std::vector<bool>(kH, false)},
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

TEST(FirstFrameFill, FirstPFrameShowsTheConfigurationsMarginFill) {
  for (int32_t chroma : kChromaFormats) {
    for (const Fixture& f : Fixtures()) {
      SCOPED_TRACE(testing::Message() << f.name << ", chroma " << chroma);
      DecoderInstance dec(kW, kH, chroma);
      ASSERT_TRUE(dec.ok());
      const Bytes frame = PFrame(f.motion);
      ASSERT_EQ(CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0),
                static_cast<int32_t>(frame.size()));
      const uint8_t* y = dec->RefY;  // the decoded picture
      for (int32_t r = 0; r < kH; ++r) {
        const uint8_t want = f.fillRows[size_t(r)] ? kExpectedFill : 128;
        for (int32_t c = 0; c < kW; ++c)
          ASSERT_EQ(y[r * kW + c], want) << "row " << r << " column " << c;
      }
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
