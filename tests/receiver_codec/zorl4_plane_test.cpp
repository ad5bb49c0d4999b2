// ZORL4 plane sections through the plane decoder of a receiver instance:
// sections from the test-side writer decode to the block map they were
// written from, to the coded flags and section lengths the format gives,
// and to the planes that a model written here from the format's rules
// makes (each coded block's inverse transform stretched over the block by
// repetition and added with clamping). Sections no writer makes are refused
// without a read past the bytes given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/receiver/zorl4_residual.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/guarded_array.h"
#include "tests/support/zorl4_model.h"
#include "tests/support/zorl4_writer.h"

namespace {

using zorl::test::Zorl4PlaneSpec;
using zorl::test::Zorl4Vector;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr uint8_t kFlagUntouched = 7;

// The decoder's view of a plane: pixels, coded flags.
struct Plane {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  std::vector<BlockDescriptor> descriptors;

  Plane(int32_t w, int32_t h, std::mt19937& rng) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {
    for (auto& p : pixels) p = static_cast<uint8_t>(rng());
    descriptors.resize(static_cast<size_t>(w / 8) * static_cast<size_t>(h / 8));
    for (auto& d : descriptors) d.Coded = kFlagUntouched;
  }
};

int32_t Decode(_CodecInstanceStruct* inst, Plane& p, std::span<const uint8_t> section) {
  return zorl::receiver::DecodeResidual_ZORL4_Z(inst, p.pixels.data(), section, p.width, p.height, p.descriptors);
}

std::vector<uint8_t> MapOf(_CodecInstanceStruct* inst, const Plane& p) {
  const auto area = zorl::receiver::Zorl4WorkArea(inst);
  return std::vector<uint8_t>(area.begin(), area.begin() + static_cast<ptrdiff_t>(p.descriptors.size()));
}

// One instance, large enough for every plane below.
class Zorl4Plane : public testing::Test {
 protected:
  zorl::test::DecoderInstance dec{720, 576, kChroma420};
};

TEST_F(Zorl4Plane, RandomSectionsDecodeToTheModel) {
  ASSERT_TRUE(dec.ok());
  // Luma and chroma planes of table sizes, 4:2:0 and 4:2:2 chroma.
  const std::pair<int32_t, int32_t> sizes[] = {{16, 16}, {48, 32},  {24, 16},  {176, 144}, {88, 72},
                                               {352, 288}, {176, 288}, {360, 288}, {720, 576}, {360, 576}};
  std::mt19937 rng(1234);
  for (auto [w, h] : sizes) {
    for (int iter = 0; iter < (w * h > 200000 ? 3 : 12); ++iter) {
      const Zorl4PlaneSpec spec = zorl::test::RandomZorl4Spec(w, h, rng);
      const zorl::test::Zorl4Section section = zorl::test::WriteZorl4Section(spec);
      Plane got(w, h, rng);
      Plane want = got;
      zorl::test::ApplyZorl4Model(spec, want.pixels.data(), want.descriptors.data());
      ASSERT_EQ(Decode(dec.get(), got, section.bytes), static_cast<int32_t>(section.bytes.size()))
          << w << "x" << h << " iteration " << iter;
      ASSERT_EQ(section.bytes.size(), 2 + 2 * ((section.bits + 15) / 16));
      ASSERT_EQ(MapOf(dec.get(), got), spec.map) << w << "x" << h << " iteration " << iter;
      for (size_t i = 0; i < got.descriptors.size(); ++i)
        ASSERT_EQ(got.descriptors[i].Coded, want.descriptors[i].Coded) << w << "x" << h << " block " << i;
      ASSERT_EQ(got.pixels, want.pixels) << w << "x" << h << " iteration " << iter;
    }
  }
}

TEST_F(Zorl4Plane, EmptySectionTakesTwoBytesAndChangesNothing) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(2);
  Plane p(64, 48, rng);
  const Plane before = p;
  // Bit 15 of the length word is ignored; what follows the word is not read.
  for (const std::vector<uint8_t>& section : {std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{0, 0x80, 0xFF, 0xFF}}) {
    EXPECT_EQ(Decode(dec.get(), p, section), 2);
    EXPECT_EQ(p.pixels, before.pixels);
    for (const auto& d : p.descriptors) EXPECT_EQ(d.Coded, kFlagUntouched);
  }
}

// A plane of one level everywhere, all vectors of step 0 except those given.
Zorl4PlaneSpec OneLevel(int32_t w, int32_t h, int32_t level, int32_t scanLimit) {
  Zorl4PlaneSpec s;
  s.width = w;
  s.height = h;
  s.lo = s.hi = level;
  s.map.assign(static_cast<size_t>(w / 8) * static_cast<size_t>(h / 8), 0);
  for (int32_t y = 0; y < h; y += 1 << level)
    for (int32_t x = 0; x < w; x += 1 << level) s.map[static_cast<size_t>(y / 8 * (w / 8) + x / 8)] = static_cast<uint8_t>(level);
  s.scan_limit = scanLimit;
  const int64_t coded = zorl::test::Zorl4CodedBlocks(s.map);
  s.vectors.assign(static_cast<size_t>(scanLimit + 1), Zorl4Vector{0, std::vector<int64_t>(static_cast<size_t>(coded), 0)});
  return s;
}

TEST_F(Zorl4Plane, SmallestEqualToLargestLevelMakesEveryCellACodedBlock) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(4);
  for (int32_t level : {3, 4, 6, 10}) {
    const Zorl4PlaneSpec spec = OneLevel(80, 48, level, 0);
    Plane p(80, 48, rng);
    const zorl::test::Zorl4Section s = zorl::test::WriteZorl4Section(spec);
    // Levels (6 bits), no level data, the scan limit (6) and one vector (9).
    EXPECT_EQ(s.bits, 21u);
    ASSERT_EQ(Decode(dec.get(), p, s.bytes), 6);
    EXPECT_EQ(MapOf(dec.get(), p), spec.map);
    for (const auto& d : p.descriptors) EXPECT_EQ(d.Coded, 1);
  }
}

TEST_F(Zorl4Plane, SectionLengthFollowsTheBitsRead) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(6);
  struct Case {
    int32_t scanLimit;
    bool extraBit;  // vector 0 with step 1 and magnitude 0: one bit more
    size_t bits, bytes;
  };
  // 16x16 plane, one coded block: 12 bits, then 9 per step-0 vector.
  const Case cases[] = {
      {3, false, 48, 8},     // ends on a 16-bit boundary
      {3, true, 49, 10},     // one bit after it: 2 bytes longer
      {12, false, 129, 20},
      {0, false, 21, 6},
  };
  for (const Case& c : cases) {
    Zorl4PlaneSpec spec = OneLevel(16, 16, 4, c.scanLimit);
    if (c.extraBit) spec.vectors[0].step = 1;
    const zorl::test::Zorl4Section s = zorl::test::WriteZorl4Section(spec);
    ASSERT_EQ(s.bits, c.bits);
    // A longer stated length (and bytes after it) changes nothing.
    std::vector<uint8_t> bytes = zorl::test::WriteZorl4Section(spec, static_cast<int32_t>(c.bytes / 2 + 3)).bytes;
    bytes.resize(bytes.size() + 6, 0x55);
    Plane p(16, 16, rng);
    EXPECT_EQ(Decode(dec.get(), p, s.bytes), static_cast<int32_t>(c.bytes)) << c.bits;
    EXPECT_EQ(Decode(dec.get(), p, bytes), static_cast<int32_t>(c.bytes)) << c.bits;
  }
}

TEST_F(Zorl4Plane, BlocksCutByTheEdgeStretchOverWhatIsLeft) {
  ASSERT_TRUE(dec.ok());
  struct Case {
    int32_t w, h, level;
    int32_t bx, by;                // the cut block
    int32_t colRepeat, rowRepeat;  // how often each residual column and row repeats
  };
  const Case cases[] = {
      {48, 24, 4, 32, 16, 2, 1},  // side 16, 8 rows left
      {40, 32, 4, 32, 16, 1, 2},  // side 16, 8 columns left
      {48, 64, 5, 32, 32, 2, 4},  // side 32, 16 columns left
      {64, 48, 5, 32, 32, 4, 2},  // side 32, 16 rows left
      {32, 24, 4, 16, 16, 2, 1},
      {24, 24, 5, 0, 0, 3, 3},    // side 32, 24 of each left
  };
  std::mt19937 rng(8);
  for (const Case& c : cases) {
    Zorl4PlaneSpec spec = OneLevel(c.w, c.h, c.level, 63);
    for (auto& v : spec.vectors) {
      v.step = 3;
      for (auto& m : v.magnitudes) m = static_cast<int64_t>(rng() % 21) - 10;
    }
    Plane p(c.w, c.h, rng);
    std::fill(p.pixels.begin(), p.pixels.end(), 128);
    ASSERT_GT(Decode(dec.get(), p, zorl::test::WriteZorl4Section(spec).bytes), 2);
    // The block's residual, from its coefficients.
    size_t index = 0;
    for (int32_t y = 0; y < c.h; y += 8)
      for (int32_t x = 0; x < c.w; x += 8)
        if (spec.map[static_cast<size_t>(y / 8 * (c.w / 8) + x / 8)] != 0 && (y < c.by || (y == c.by && x < c.bx)))
          ++index;
    int16_t coefficients[64], residual[64];
    for (int r = 0; r < 64; ++r) coefficients[r] = static_cast<int16_t>(3 * spec.vectors[ZigZag[r]].magnitudes[index]);
    IDCT_NoAntiGibbs(coefficients, residual);
    for (int32_t r = 0; r < std::min(1 << c.level, c.h - c.by); ++r)
      for (int32_t col = 0; col < std::min(1 << c.level, c.w - c.bx); ++col) {
        const int want = std::clamp(128 + residual[(r / c.rowRepeat) * 8 + col / c.colRepeat], 0, 255);
        ASSERT_EQ(p.pixels[static_cast<size_t>((c.by + r) * c.w + c.bx + col)], want)
            << c.w << "x" << c.h << " at " << col << "," << r;
      }
  }
}

TEST_F(Zorl4Plane, CoefficientsPastTheScanLimitAreZeroEvenAfterALongerOne) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(10);
  Zorl4PlaneSpec full = OneLevel(64, 64, 3, 63);
  for (auto& v : full.vectors) {
    v.step = 5;
    for (auto& m : v.magnitudes) m = static_cast<int64_t>(rng() % 7) - 3;
  }
  Zorl4PlaneSpec dcOnly = full;
  dcOnly.scan_limit = 2;
  dcOnly.vectors.resize(3);
  Plane first(64, 64, rng);
  ASSERT_GT(Decode(dec.get(), first, zorl::test::WriteZorl4Section(full).bytes), 2);
  // The coefficient planes still hold the first section's values.
  Plane got(64, 64, rng);
  Plane want = got;
  zorl::test::ApplyZorl4Model(dcOnly, want.pixels.data(), want.descriptors.data());
  ASSERT_GT(Decode(dec.get(), got, zorl::test::WriteZorl4Section(dcOnly).bytes), 2);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(Zorl4Plane, BrokenSectionsAreRefused) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(12);
  struct Case {
    const char* name;
    std::vector<uint8_t> section;
  };
  auto stream = [](std::initializer_list<std::pair<int64_t, int>> fields, int words) {
    zorl::test::Zorl4BitWriter w;
    for (auto [value, n] : fields) w.BitsMsbFirst(static_cast<uint64_t>(value), n);
    std::vector<uint8_t> s = {static_cast<uint8_t>(words), 0};
    s.insert(s.end(), w.bytes().begin(), w.bytes().end());
    s.resize(2 + 2 * static_cast<size_t>(words), 0);
    return s;
  };
  Zorl4PlaneSpec ok = OneLevel(32, 32, 3, 5);
  for (auto& v : ok.vectors) v.step = 9, std::fill(v.magnitudes.begin(), v.magnitudes.end(), 2);
  const std::vector<uint8_t> good = zorl::test::WriteZorl4Section(ok).bytes;
  const int32_t goodWords = static_cast<int32_t>(good.size() / 2 - 1);
  std::vector<uint8_t> endless = stream({{0, 3}, {0, 3}, {0, 6}, {1, 9}}, 40);  // level 3, g 0, step 1
  std::fill(endless.begin() + 4, endless.end(), 0xFF);                       // then ones to the end
  const Case cases[] = {
      {"levels reversed", stream({{5, 3}, {2, 3}}, 1)},
      {"levels reversed, 4 and 3", stream({{1, 3}, {0, 3}, {0, 10}}, 4)},
      {"endless magnitude list", endless},
      {"length word shorter than the bits", zorl::test::WriteZorl4Section(ok, goodWords - 1).bytes},
      {"one word stated, none given", {1, 0}},
      {"odd byte after the word", {1, 0, 0}},
  };
  for (const Case& c : cases) {
    Plane p(32, 32, rng);
    EXPECT_EQ(Decode(dec.get(), p, c.section), kResidualRefused) << c.name;
  }
  Plane p(32, 32, rng);
  EXPECT_EQ(Decode(dec.get(), p, good), static_cast<int32_t>(good.size()));
  // A plane the work area cannot hold.
  zorl::test::DecoderInstance small(64, 48, kChroma420);
  ASSERT_TRUE(small.ok());
  Plane big(720, 576, rng);
  const std::vector<uint8_t> bigSection = zorl::test::WriteZorl4Section(OneLevel(720, 576, 3, 0)).bytes;
  EXPECT_EQ(Decode(small.get(), big, bigSection), kResidualRefused);
}

TEST_F(Zorl4Plane, TruncatedAndFlippedSectionsNeverReadPastTheirBytes) {
  ASSERT_TRUE(dec.ok());
  std::mt19937 rng(14);
  for (int iter = 0; iter < 6; ++iter) {
    const Zorl4PlaneSpec spec = zorl::test::RandomZorl4Spec(48, 32, rng);
    const std::vector<uint8_t> whole = zorl::test::WriteZorl4Section(spec).bytes;
    // Every shorter cut ends right before a guard page, and is refused.
    for (size_t n = 1; n < whole.size(); n += (whole.size() > 400 ? 7 : 1)) {
      zorl::test::GuardedArray<uint8_t> cut(n, false);
      cut.Assign(whole);
      Plane p(48, 32, rng);
      ASSERT_EQ(Decode(dec.get(), p, cut.span()), kResidualRefused) << "cut at " << n << " of " << whole.size();
    }
    // Flipped bits: refused, or a length within the bytes given.
    for (int flip = 0; flip < 200; ++flip) {
      zorl::test::GuardedArray<uint8_t> damaged(whole.size(), false);
      damaged.Assign(whole);
      for (int k = 0; k < 1 + flip % 3; ++k) damaged[2 + rng() % (whole.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      Plane p(48, 32, rng);
      const int32_t n = Decode(dec.get(), p, damaged.span());
      ASSERT_TRUE(n == kResidualRefused || (n >= 2 && n <= static_cast<int32_t>(whole.size()))) << n;
    }
  }
}

}  // namespace
