// Dithering post filter: bit cuts by level and brightness, and the column
// carries that run on from block to block and from call to call.
#include "Lib/common/dithering_postfilter.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <random>
#include <thread>

#include "Lib/common/kernel_slots.h"

// Its own names, apart from the files compiled in the same unit.
namespace dithering_postfilter_test {

namespace {

using Block = std::array<uint8_t, 100>;

Block Flat(uint8_t v) {
  Block b;
  b.fill(v);
  return b;
}

struct Macroblock {
  std::array<Block, 4> luma;
  Block cb, cr;
  explicit Macroblock(uint8_t v) : cb(Flat(77)), cr(Flat(99)) { luma.fill(Flat(v)); }
  uint8_t* const* Pointers() {
    ptrs = {luma[0].data(), luma[1].data(), luma[2].data(), luma[3].data()};
    return ptrs.data();
  }
  std::array<uint8_t*, 4> ptrs{};
};

std::array<int, 8> Column(const Block& b, int c) {
  std::array<int, 8> out;
  for (int r = 1; r <= 8; ++r) out[r - 1] = b[r * 10 + c];
  return out;
}

// Runs one of the three forms on a macroblock with the filter level given
// (counted from 0), each starting from fresh carries.
enum class Form { kArray, kSlotForm, kThreadForm };

void Dither(Form form, Macroblock& mb, int32_t level, DitheringCarries& carries) {
  switch (form) {
    case Form::kArray:
      Block10x10DitheringHor(carries, mb.Pointers(), level);
      break;
    case Form::kSlotForm:
      PostfilterDitheringHor(carries, mb.luma[0].data(), mb.luma[1].data(), mb.luma[2].data(), mb.luma[3].data(),
                             mb.cb.data(), mb.cr.data(), level + 1);
      break;
    case Form::kThreadForm:
      // Fresh thread, fresh carries; through the slot.
      std::thread([&] {
        PostfilterDithering(mb.luma[0].data(), mb.luma[1].data(), mb.luma[2].data(), mb.luma[3].data(), mb.cb.data(),
                            mb.cr.data(), level + 1);
      }).join();
      break;
  }
}

TEST(Dithering, ColumnsOfFlatBlocksForEveryForm) {
  for (Form form : {Form::kArray, Form::kSlotForm, Form::kThreadForm}) {
    SCOPED_TRACE(static_cast<int>(form));
    DitheringCarries carries;
    Macroblock bright(101);
    Dither(form, bright, 2, carries);
    // Brightness 808 is not below 568: two bits from odd columns, three from even.
    EXPECT_EQ(Column(bright.luma[0], 1), (std::array<int, 8>{100, 100, 100, 104, 100, 100, 100, 104}));
    EXPECT_EQ(Column(bright.luma[0], 2), (std::array<int, 8>{96, 104, 104, 96, 104, 96, 104, 104}));
    EXPECT_EQ(bright.cb, Flat(77));
    EXPECT_EQ(bright.cr, Flat(99));

    DitheringCarries fresh;
    Macroblock dark(50);
    Dither(form, dark, 2, fresh);
    // Brightness 400 is below 568: one bit less.
    for (int c = 1; c <= 7; c += 2) EXPECT_EQ(Column(dark.luma[0], c), (std::array<int, 8>{50, 50, 50, 50, 50, 50, 50, 50}));
    EXPECT_EQ(Column(dark.luma[0], 2), (std::array<int, 8>{48, 52, 48, 52, 48, 52, 48, 52}));
    // The ring is neither read nor written.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dark.luma[0][i], 50);
  }
}

TEST(Dithering, LevelZeroCutsOnlyTheEvenColumnsLowestBit) {
  DitheringCarries carries;
  Macroblock mb(0);
  std::mt19937 rng(2);
  for (auto& b : mb.luma)
    for (auto& p : b) p = static_cast<uint8_t>(rng() % 255);
  const Macroblock before = mb;
  Block10x10DitheringHor(carries, mb.Pointers(), 0);
  // Initial carries 0, 1, 1, 0, 1, 1, 1, 0: the odd columns 3, 5 and 7 take
  // their carry of 1 in the first row and pass through after it.
  for (int c = 1; c <= 7; c += 2) {
    const int carry = c == 1 ? 0 : 1;
    EXPECT_EQ(mb.luma[0][10 + c], before.luma[0][10 + c] + carry) << c;
    for (int r = 2; r <= 8; ++r) EXPECT_EQ(mb.luma[0][r * 10 + c], before.luma[0][r * 10 + c]);
  }
  for (int k = 0; k < 4; ++k)
    for (int r = 1; r <= 8; ++r)
      for (int c = 2; c <= 8; c += 2) EXPECT_EQ(mb.luma[k][r * 10 + c] & 1, 0);
}

TEST(Dithering, SaturatedPixelLosesItsCarry) {
  DitheringCarries carries;
  Macroblock mb(255);
  Block10x10DitheringHor(carries, mb.Pointers(), 2);
  // Column 3 arrives with a carry of 1: acc stays 255, two bits go.
  EXPECT_EQ(mb.luma[0][13], 252);
  EXPECT_EQ(mb.luma[0][23], 252);  // carry 3 again: 258 saturates to 255
}

TEST(Dithering, CarriesRunOnSoEachColumnKeepsItsMean) {
  std::mt19937 rng(9);
  DitheringCarries carries;
  const DitheringCarries initial;
  std::array<int64_t, 8> in{}, out{};
  for (int call = 0; call < 50; ++call) {
    Macroblock mb(0);
    for (auto& b : mb.luma)
      for (auto& p : b) p = static_cast<uint8_t>(40 + rng() % 160);
    for (const auto& b : mb.luma)
      for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) in[c - 1] += b[r * 10 + c];
    Block10x10DitheringHor(carries, mb.Pointers(), call % 3);
    for (const auto& b : mb.luma)
      for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 8; ++c) out[c - 1] += b[r * 10 + c];
  }
  // Nothing saturates below 255, so every cut bit reappears further down.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c] + carries.cnt[c], in[c] + initial.cnt[c]) << "column " << c + 1;
}

TEST(Dithering, LevelsOutsideTheTableAreTakenAsTheNearestEnd) {
  const struct {
    int32_t given;
    int32_t level;
  } arrayCases[] = {{-1, 0}, {INT_MIN, 0}, {3, 2}, {INT_MAX, 2}};
  for (const auto& c : arrayCases) {
    DitheringCarries a, b;
    Macroblock given(101), expected(101);
    Block10x10DitheringHor(a, given.Pointers(), c.given);
    Block10x10DitheringHor(b, expected.Pointers(), c.level);
    EXPECT_EQ(given.luma, expected.luma) << c.given;
  }
  const struct {
    int32_t given;
    int32_t level;
  } slotCases[] = {{1, 0}, {0, 0}, {INT_MIN, 0}, {3, 2}, {4, 2}, {INT_MAX, 2}};
  for (const auto& c : slotCases) {
    DitheringCarries a, b;
    Macroblock given(101), expected(101);
    PostfilterDitheringHor(a, given.luma[0].data(), given.luma[1].data(), given.luma[2].data(), given.luma[3].data(),
                           given.cb.data(), given.cr.data(), c.given);
    Block10x10DitheringHor(b, expected.Pointers(), c.level);
    EXPECT_EQ(given.luma, expected.luma) << c.given;
  }
}

TEST(Dithering, ThreadFormsShareOneSetPerThread) {
  // Two calls on one thread continue each other's carries, exactly as one
  // caller-owned set does.
  std::mt19937 rng(31);
  Macroblock a1(0), a2(0);
  for (Macroblock* mb : {&a1, &a2})
    for (auto& b : mb->luma)
      for (auto& p : b) p = static_cast<uint8_t>(rng() % 250);
  Macroblock b1 = a1, b2 = a2, fresh2 = a2;
  std::thread([&] {
    C_Block10x10DitheringHor(a1.Pointers(), 2);
    C_PostfilterDitheringHor(a2.luma[0].data(), a2.luma[1].data(), a2.luma[2].data(), a2.luma[3].data(),
                             a2.cb.data(), a2.cr.data(), 3);
  }).join();
  DitheringCarries own, other;
  Block10x10DitheringHor(own, b1.Pointers(), 2);
  Block10x10DitheringHor(own, b2.Pointers(), 2);
  Block10x10DitheringHor(other, fresh2.Pointers(), 2);
  EXPECT_EQ(a1.luma, b1.luma);
  EXPECT_EQ(a2.luma, b2.luma);
  EXPECT_NE(b2.luma, fresh2.luma);  // the second call started from other carries
}

TEST(Dithering, SlotHoldsThePortableKernel) { EXPECT_EQ(PostfilterDithering, &C_PostfilterDitheringHor); }

}  // namespace

}  // namespace dithering_postfilter_test
