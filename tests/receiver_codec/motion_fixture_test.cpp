// The motion sections of tests/receiver_codec/motion_fixture.h are what the
// encoder's field coder writes for the fields built here; the receiver's
// frame tests (which cannot link the encoder) take them from the fixture.
// When the coder's output changes, this test fails and prints the arrays to
// put in the fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/encoder/motion_field_encode.h"
#include "tests/receiver_codec/motion_fixture.h"
#include "tests/support/decoder_instance.h"

namespace {

void SetVectors(BlockMotionRecord& r, int x1, int y1, int x2, int y2) {
  r.VecX = static_cast<int16_t>(x1);
  r.VecY = static_cast<int16_t>(y1);
  r.Vec2X = static_cast<int16_t>(x2);
  r.Vec2Y = static_cast<int16_t>(y2);
}

// The fields: vectors within 12 half-pels; for the R form, some macroblocks
// of pseudo-vector blocks (their own luma fill each, one U and one V fill).
std::vector<uint8_t> Write(zorl::test::MotionFixtureKind kind) {
  using zorl::test::MotionFixtureKind;
  constexpr int W = zorl::test::kMotionFixtureWidth, H = zorl::test::kMotionFixtureHeight;
  zorl::test::DecoderInstance dec(W, H, 0);
  EXPECT_TRUE(dec.ok());
  dec->Vector8x8Mode = kind == MotionFixtureKind::kOrdinary ? 0 : 1;
  std::mt19937 rng(static_cast<uint32_t>(kind) + 40);
  auto vec = [&] { return 4096 + static_cast<int>(rng() % 25) - 12; };
  for (int i = 0; i < (W / 8) * (H / 8); ++i) {
    BlockMotionRecord& r = dec->MotionRecords[i];
    r = BlockMotionRecord{};
    r.FieldVectors = rng() % 4 == 0;
    const int x = vec(), y = vec();
    // The stored fixtures drew the second field's y before its x; spelt out,
    // since the order of a call's arguments is the compiler's choice.
    const int y2 = r.FieldVectors ? vec() : y;
    const int x2 = r.FieldVectors ? vec() : x;
    SetVectors(r, x, y, x2, y2);
    if (kind == MotionFixtureKind::kOrdinary) r.AltRef = rng() % 5 == 0;
  }
  if (kind == MotionFixtureKind::kPseudoR) {
    for (int my = 0; my < H / 16; ++my)
      for (int mx = 0; mx < W / 16; ++mx) {
        if (rng() % 3 != 0) continue;
        const int u = static_cast<int>(rng() % 256), v = static_cast<int>(rng() % 256);
        for (int i : {0, 1, W / 8, W / 8 + 1}) {
          BlockMotionRecord& r = dec->MotionRecords[(2 * my) * (W / 8) + 2 * mx + i];
          r = BlockMotionRecord{};
          r.AltRef = 1;
          SetVectors(r, 4096, static_cast<int>(rng() % 256), u, v);
        }
      }
  }
  std::vector<uint8_t> out(1 << 16);
  const int32_t n = StoreMV(dec.get(), out, 0);
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

void Print(const char* name, const std::vector<uint8_t>& bytes) {
  std::printf("inline constexpr uint8_t %s[] = {", name);
  for (size_t i = 0; i < bytes.size(); ++i) std::printf("%s%u", i % 20 == 0 ? "\n    " : " ", bytes[i]), std::printf(",");
  std::printf("\n};\n");
}

TEST(MotionFixture, MatchesTheEncodersFieldCoder) {
  ZorlInitCommonProcessState();
  using zorl::test::MotionFixtureKind;
  const struct {
    MotionFixtureKind kind;
    const char* name;
    std::span<const uint8_t> fixture;
  } cases[] = {
      {MotionFixtureKind::kPseudoR, "kMotionPseudoR", zorl::test::kMotionPseudoR},
      {MotionFixtureKind::kVector8x8, "kMotionVector8x8", zorl::test::kMotionVector8x8},
      {MotionFixtureKind::kOrdinary, "kMotionOrdinary", zorl::test::kMotionOrdinary},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> written = Write(c.kind);
    if (written != std::vector<uint8_t>(c.fixture.begin(), c.fixture.end())) {
      Print(c.name, written);
      ADD_FAILURE() << c.name << " differs from what the field coder writes (printed above)";
    }
  }
}

}  // namespace
