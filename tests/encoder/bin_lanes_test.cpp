// Several coders' bin words coded two at a time: each coder's bytes must be
// those of coding its words alone, whatever the runs' lengths and however
// the lanes pair the coders.

#include "Lib/encoder/bin_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bin_lanes_test {

constexpr int32_t kCoders = 5;

// Five coders with their own outputs, flushed into bytes.
struct Coders {
  std::vector<std::vector<uint8_t>> memory;
  SectionBuffer out[kCoders];
  AC_CoderState state[kCoders];
  Coders() : memory(kCoders, std::vector<uint8_t>(1 << 16)) {
    for (int32_t k = 0; k < kCoders; ++k) {
      out[k] = MakeSectionBuffer(memory[static_cast<size_t>(k)]);
      AC_Init_Coder(&state[k], &out[k]);
    }
  }
  std::vector<uint8_t> Bytes(int32_t k) {
    AC_Flush_Coder(&state[k]);
    const auto& m = memory[static_cast<size_t>(k)];
    return {m.begin(), m.begin() + out[k].BytePos};
  }
};

// Skewed decisions in a few contexts, so the coders' counts and ranges move
// far from even odds, and a context of each coder's own.
std::vector<uint16_t> Words(int32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> words(static_cast<size_t>(count));
  for (auto& w : words) {
    const uint32_t context = rng() % 7 == 0 ? rng() % 1024 : seed % 16;
    const uint32_t bit = rng() % 8 == 0 ? 1u : 0u;
    w = static_cast<uint16_t>(bit << 15 | context);
  }
  return words;
}

TEST(BinLanes, EachCoderCodesItsWordsAsAlone) {
  struct Case {
    const char* what;
    int32_t counts[kCoders];
  };
  const Case cases[] = {
      {"all empty", {0, 0, 0, 0, 0}},
      {"one run", {0, 0, 37, 0, 0}},
      {"two runs, first and last coder", {300, 0, 0, 0, 5}},
      {"equal lengths end together", {40, 40, 40, 40, 40}},
      {"a field's column", {105, 74, 250, 221, 281}},
      {"longest run beyond the rest together", {2, 3, 1, 900, 4}},
      {"rising lengths", {1, 2, 3, 4, 5}},
      {"falling lengths, one empty", {500, 400, 0, 200, 100}},
      {"two pairs end together", {60, 60, 9, 9, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> words[kCoders];
    zorl::arith::BinRun runs[kCoders];
    for (int32_t k = 0; k < kCoders; ++k) {
      words[k] = Words(c.counts[k], static_cast<uint32_t>(11 * k + c.counts[k]));
      runs[k] = {k, words[k].data(), c.counts[k]};
    }
    Coders lanes, alone;
    // Twice, as a field codes column after column on the same coders.
    for (int pass = 0; pass < 2; ++pass) {
      zorl::arith::CodeRunsInTwoLanes(lanes.state, runs);
      for (int32_t k = 0; k < kCoders; ++k) AC_Code_BitArray(&alone.state[k], words[k].data(), c.counts[k]);
    }
    for (int32_t k = 0; k < kCoders; ++k) {
      EXPECT_EQ(lanes.Bytes(k), alone.Bytes(k)) << "coder " << k;
    }
  }
}

}  // namespace bin_lanes_test
