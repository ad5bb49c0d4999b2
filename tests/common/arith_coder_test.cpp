#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::CodedSection;
using zorl::test::Decision;
using zorl::test::DecodeDecisions;
using zorl::test::EncodeDecisions;
using zorl::test::GuardBuffer;
using Bytes = std::vector<uint8_t>;

std::vector<int> ContextsOf(const std::vector<Decision>& d) {
  std::vector<int> c;
  for (const Decision& x : d) c.push_back(x.context);
  return c;
}

std::vector<int> BitsOf(const std::vector<Decision>& d) {
  std::vector<int> b;
  for (const Decision& x : d) b.push_back(x.bit ? 1 : 0);
  return b;
}

// A range after a decision brought back into 128..255 one doubling at a
// time: how many doublings, and the range they make.
struct Doubling {
  int steps;
  int doubled;
};

Doubling DoublingOf(int range) {
  Doubling d{0, range};
  while (d.doubled < 128) {
    d.doubled *= 2;
    ++d.steps;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Binary coder

TEST(ArithTables, FollowTheirFormulas) {
  for (int i = 0; i < 512; ++i) EXPECT_EQ(xLog[i], static_cast<int>(std::floor(98.0 * std::log(i + 1.0)))) << i;
  for (int j = 0; j < 545; ++j)
    EXPECT_EQ(xExp[j], static_cast<int>(std::floor(std::exp((j - 68) / 98.0)) + 1)) << j;
  for (int j = 545; j < 576; ++j) EXPECT_EQ(xExp[j], 0) << j;

  const struct {
    int i, v;
  } log_rows[] = {{0, 0}, {1, 67}, {2, 107}, {3, 135}, {254, 543}, {510, 611}, {511, 611}};
  for (auto r : log_rows) EXPECT_EQ(xLog[r.i], r.v) << r.i;
  const struct {
    int j, v;
  } exp_rows[] = {{0, 1}, {67, 1}, {68, 2}, {136, 3}, {176, 4}, {475, 64}, {476, 65}, {543, 128}, {544, 129}};
  for (auto r : exp_rows) EXPECT_EQ(xExp[r.j], r.v) << r.j;
}

// The decoder's own copies: the exponent table at its row offset, and per
// range after a decision (1..255) the doublings back into 128..255, the
// range they make and that range's log, as one doubling at a time gives
// them.
TEST(ArithTables, DecoderCopiesFollowTheTablesAndSingleDoublings) {
  const zorl::arith::DecoderTables& t = zorl::arith::kDecoderTables;
  for (int i = 0; i < 512; ++i) EXPECT_EQ(t.log[i], xLog[i]) << i;
  for (int j = 0; j < 545; ++j) EXPECT_EQ(t.exp[zorl::arith::kExpRowOffset + j], xExp[j]) << j;
  for (int r = 1; r < 256; ++r) {
    const Doubling d = DoublingOf(r);
    EXPECT_EQ(t.doublings[r], d.steps) << r;
    EXPECT_EQ(t.doubled[r], d.doubled) << r;
    EXPECT_EQ(t.logAfterDoubling[r], xLog[d.doubled - 1]) << r;
  }
}

TEST(ArithSplit, StaysInsideTheTablesAndTheRange) {
  // Every range a decision can meet and every pair of counts: the width is
  // the table entry of the formula, and leaves both parts of the interval
  // non-empty (so a renormalisation never meets a range of 0).
  for (int range = 128; range <= 255; ++range) {
    for (uint32_t n0 = 0; n0 < 256; ++n0) {
      for (uint32_t n1 = 0; n1 < 256; ++n1) {
        const uint32_t minority = n0 < n1 ? n0 : n1;
        const int index = xLog[minority] + xLog[range - 1] - xLog[n0 + n1 + 1] + 68;
        ASSERT_TRUE(index >= 0 && index <= 544) << range << " " << n0 << " " << n1;
        int32_t lps = -1;
        const int32_t r = zorl::arith::LpsWidth(range, n0, n1, &lps);
        ASSERT_TRUE(r >= 1 && r < range) << range << " " << n0 << " " << n1;
        ASSERT_EQ(r, xExp[index]) << range << " " << n0 << " " << n1;
        ASSERT_EQ(lps, n0 < n1 ? 0 : 1);
      }
    }
  }
}

// The coder's own tables: for every range a decision can meet, every pair
// of counts and either decision, the entry its split and doubled log reach
// is the width of the formula, and the split's low bit says which decision
// is the less probable.
TEST(ArithSplit, WriterTablesReachTheFormulasWidth) {
  const zorl::arith::WriterTables& t = zorl::arith::kWriterTables;
  const auto* base = reinterpret_cast<const uint8_t*>(&t);
  for (int range = 128; range <= 255; ++range) {
    ASSERT_EQ(t.logAfterDoubling[range], 2 * xLog[range - 1]) << range;
    for (uint32_t n0 = 0; n0 < 256; ++n0) {
      for (uint32_t n1 = 0; n1 < 256; ++n1) {
        const uint32_t split = zorl::arith::kSplitRows.byWord[n0 << 8 | n1];
        int32_t lps = -1;
        const int32_t r = zorl::arith::LpsWidth(range, n0, n1, &lps);
        ASSERT_EQ(split & 1u, lps == 0 ? 1u : 0u) << range << " " << n0 << " " << n1;
        for (uint32_t bit : {0u, 1u}) {
          const intptr_t at = t.logAfterDoubling[range] - static_cast<intptr_t>(split ^ bit) +
                              zorl::arith::kWriterExpFromTables;
          ASSERT_GE(at, static_cast<intptr_t>(offsetof(zorl::arith::WriterTables, exp)));
          ASSERT_LT(at, static_cast<intptr_t>(sizeof(t)));
          ASSERT_EQ(base[at], r) << range << " " << n0 << " " << n1 << " " << bit;
        }
      }
    }
  }
  for (int r = 1; r < 256; ++r) {
    const Doubling d = DoublingOf(r);
    EXPECT_EQ(t.doublings[r], d.steps) << r;
    EXPECT_EQ(t.doubled[r], d.doubled) << r;
    EXPECT_EQ(t.logAfterDoubling[r], 2 * xLog[d.doubled - 1]) << r;
  }
}

TEST(ArithSplit, EqualCountsMakeOneTheLessProbable) {
  for (uint32_t n : {0u, 1u, 7u, 128u, 255u}) {
    int32_t lps = -1;
    zorl::arith::LpsWidth(200, n, n, &lps);
    EXPECT_EQ(lps, 1) << n;
  }
  // A fresh context (counts equal) puts a 1 in the upper part: 7E 00 00 00.
  EXPECT_EQ(EncodeDecisions(std::vector<Decision>{{1, 0}}), (Bytes{0x7E, 0, 0, 0}));
}

TEST(ArithCoder, ByteVectors) {
  const struct {
    const char* name;
    std::vector<Decision> decisions;
    Bytes expected;
  } cases[] = {
      {"flush only", {}, {0, 0, 0, 0}},
      {"one 0", {{0, 0}}, {0, 0, 0, 0}},
      {"one 1", {{1, 0}}, {0x7E, 0, 0, 0}},
      {"one 1, context 1000", {{1, 1000}}, {0x7E, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeDecisions(c.decisions), c.expected) << c.name;
}

TEST(ArithCoder, ContextsAreTakenModulo1024) {
  std::mt19937 rng(7);
  std::vector<Decision> low, high;
  for (int i = 0; i < 2000; ++i) {
    const int bit = static_cast<int>(rng() % 3 == 0);
    const int ctx = static_cast<int>(rng() % 8);
    low.push_back({bit, ctx});
    high.push_back({bit, ctx + 1024 * static_cast<int>(1 + rng() % 5)});
  }
  EXPECT_EQ(EncodeDecisions(low), EncodeDecisions(high));
  // A non-zero decision value counts as 1.
  std::vector<Decision> wide = low;
  for (Decision& d : wide) d.bit *= 77;
  EXPECT_EQ(EncodeDecisions(low), EncodeDecisions(wide));
}

TEST(ArithCoder, CountsAdaptAndHalveAt255) {
  const struct {
    int zeros_first, ones_after;
    int next_bit;
    uint16_t before, after;
  } cases[] = {
      {255, 0, 0, 0xFF00, 0x7F00},  // N0 = 255: halve, nothing added
      {255, 0, 1, 0xFF00, 0xFF01},  // N1 grows although N0 is full
      {5, 255, 1, 0x05FF, 0x027F},  // N1 = 255: N1 127, N0 floor(5 / 2)
      {255, 3, 0, 0xFF03, 0x7F01},
      {0, 0, 1, 0x0000, 0x0001},
  };
  for (const auto& c : cases) {
    std::vector<Decision> d;
    for (int i = 0; i < c.zeros_first; ++i) d.push_back({0, 9});
    for (int i = 0; i < c.ones_after; ++i) d.push_back({1, 9});

    Bytes out(4096);
    SectionBuffer buffer = MakeSectionBuffer(out);
    AC_CoderState coder;
    AC_Init_Coder(&coder, &buffer);
    for (const Decision& x : d) AC_Code_Bit(&coder, x.bit, x.context);
    EXPECT_EQ(coder.Contexts[9], c.before);
    AC_Code_Bit(&coder, c.next_bit, 9);
    EXPECT_EQ(coder.Contexts[9], c.after);
    AC_Flush_Coder(&coder);
    out.resize(static_cast<size_t>(buffer.BytePos));

    // The decoder adapts its copy of the counts in the same way.
    SectionReader reader = MakeSectionReader(out);
    AC_CoderState decoder;
    AC_Init_Decoder(&decoder, &reader);
    for (const Decision& x : d) ASSERT_EQ(AC_Decode_Bit(&decoder, x.context), x.bit);
    EXPECT_EQ(AC_Decode_Bit(&decoder, 9), c.next_bit);
    EXPECT_EQ(decoder.Contexts[9], c.after);
  }
}

// The packed updates (the decoder's selects and the coder's branch) against
// the one on separate counts, for every pair of counts and both decisions:
// the full count's carry must be told from a carry of the other byte's into
// it.
TEST(ArithCoder, PackedCountUpdateMatchesSeparateCounts) {
  const struct {
    const char* name;
    uint16_t (*adapt)(uint32_t, uint32_t);
  } forms[] = {{"selects", &zorl::arith::AdaptWord}, {"branch", &zorl::arith::AdaptWordRarelyFull}};
  for (const auto& form : forms) {
    int mismatches = 0;
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
      for (uint32_t bit = 0; bit <= 1; ++bit) {
        uint8_t n0 = static_cast<uint8_t>(word >> 8), n1 = static_cast<uint8_t>(word);
        zorl::arith::AdaptCounts(&n0, &n1, bit);
        const uint16_t packed = form.adapt(word, bit);
        if (packed != (n0 << 8 | n1) && ++mismatches <= 5) {
          ADD_FAILURE() << form.name << std::hex << " word " << word << " bit " << bit << ": " << packed
                        << " against " << (n0 << 8 | n1);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << form.name;
  }
}

struct SequenceShape {
  const char* name;
  int length;
  int contexts;      // decisions spread over this many contexts
  double p_one;      // probability of a 1
};

std::vector<Decision> RandomDecisions(const SequenceShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution one(s.p_one);
  std::vector<Decision> d;
  for (int i = 0; i < s.length; ++i) {
    // Contexts above 1023 and negative ones exercise the wrap.
    const int ctx = static_cast<int>(rng() % static_cast<uint32_t>(s.contexts)) - (s.contexts > 1000 ? 64 : 0);
    d.push_back({one(rng) ? 1 : 0, ctx});
  }
  return d;
}

const SequenceShape kShapes[] = {
    {"empty", 0, 1, 0.5},         {"single", 1, 1, 0.5},          {"short", 7, 3, 0.5},
    {"even", 5000, 16, 0.5},      {"skewed", 20000, 4, 0.02},     {"mostly ones", 20000, 4, 0.97},
    {"one context", 50000, 1, 0.1}, {"all contexts", 30000, 2048, 0.3}, {"all zero", 100000, 1, 0.0},
    {"all one", 100000, 2, 1.0},
};

TEST(ArithCoder, DecisionSequencesRoundTripAndConsumeExactlyTheWrittenBytes) {
  for (const SequenceShape& shape : kShapes) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<Decision> d = RandomDecisions(shape, seed);

      // Code, watching the range between decisions.
      Bytes out(2 * d.size() + 8);
      SectionBuffer buffer = MakeSectionBuffer(out);
      AC_CoderState coder;
      AC_Init_Coder(&coder, &buffer);
      for (const Decision& x : d) {
        AC_Code_Bit(&coder, x.bit, x.context);
        ASSERT_TRUE(coder.Range >= 128 && coder.Range <= 255) << shape.name;
        ASSERT_LT(coder.Low + static_cast<uint32_t>(coder.Range), 1u << 31) << shape.name;
      }
      AC_Flush_Coder(&coder);
      out.resize(static_cast<size_t>(buffer.BytePos));

      // Decode from a buffer that ends at an inaccessible page.
      GuardBuffer guarded(out.size());
      if (!out.empty()) std::memcpy(guarded.data(), out.data(), out.size());
      int32_t consumed = 0;
      const std::vector<int> bits = DecodeDecisions(guarded.bytes(), ContextsOf(d), &consumed);
      ASSERT_EQ(bits, BitsOf(d)) << shape.name << " seed " << seed;
      if (out.size() > 4) {
        EXPECT_EQ(consumed, static_cast<int32_t>(out.size())) << shape.name;
      } else {
        EXPECT_LE(consumed, static_cast<int32_t>(out.size())) << shape.name;
      }
    }
  }
}

TEST(ArithCoder, BitArrayIsOneDecisionPerWord) {
  const std::vector<Decision> d = RandomDecisions({"bins", 10000, 1024, 0.2}, 11);
  std::mt19937 rng(3);
  std::vector<uint16_t> bins;
  for (const Decision& x : d) {
    const uint16_t junk = static_cast<uint16_t>((rng() & 0x1F) << 10);  // bits 10-14 are ignored
    bins.push_back(static_cast<uint16_t>((x.bit << 15) | junk | (static_cast<uint32_t>(x.context) & 1023)));
  }
  Bytes out(2 * bins.size() + 8);
  SectionBuffer buffer = MakeSectionBuffer(out);
  AC_CoderState coder;
  AC_Init_Coder(&coder, &buffer);
  AC_Code_BitArray(&coder, bins.data(), static_cast<int32_t>(bins.size()));
  AC_Flush_Coder(&coder);
  out.resize(static_cast<size_t>(buffer.BytePos));
  EXPECT_EQ(out, EncodeDecisions(d));
}

// The count update of the plain forms below: the decision's count grows,
// or at 255 becomes 127 and the other count is halved.
void PlainAdapt(uint16_t& w, bool one) {
  uint32_t n0 = w >> 8, n1 = w & 0xFF;
  uint32_t& mine = one ? n1 : n0;
  uint32_t& other = one ? n0 : n1;
  if (mine == 255) {
    mine = 127;
    other >>= 1;
  } else {
    ++mine;
  }
  w = static_cast<uint16_t>(n0 << 8 | n1);
}

// The coder in its plainest form: one doubling at a time, a byte stored
// whenever 8 doublings complete one, the interval clamped right after it.
// The production coder takes its doublings in runs and selects without
// branches; both must give the same bytes.
struct OneDoublingCoder {
  uint32_t range = 255, low = 0;
  int counter = -24;
  uint16_t contexts[1024] = {};
  Bytes out;
  int clamps = 0;  // clamps that shortened the interval

  void Code(int bit, int context) {
    uint16_t& w = contexts[static_cast<uint32_t>(context) & 1023];
    const uint32_t n0 = w >> 8, n1 = w & 0xFF;
    const bool one = bit != 0;
    const bool lpsIsOne = n0 >= n1;
    const uint32_t minority = lpsIsOne ? n1 : n0;
    const uint32_t r = xExp[xLog[range - 1] - xLog[n0 + n1 + 1] + xLog[minority] + 68];
    if (one == lpsIsOne) {
      low += range - r;
      range = r;
    } else {
      range -= r;
    }
    while (range < 128) {
      range <<= 1;
      low <<= 1;
      if (++counter == 0) {
        out.push_back(static_cast<uint8_t>(low >> 24));
        low &= 0xFFFFFF;
        counter = -8;
        if (0xFFFFFF - low < range) {
          range = 0xFFFFFF - low;
          ++clamps;
        }
      }
    }
    PlainAdapt(w, one);
  }

  Bytes Finish() {
    const uint32_t v = low << -counter;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
  }
};

// Decisions that mostly take the upper part of the interval (the less
// probable value, found by keeping the counts), so the low end climbs to the
// top of its byte and the clamp at a byte boundary comes often.
std::vector<Decision> UpperPartDecisions(int length, uint32_t seed) {
  std::mt19937 rng(seed);
  OneDoublingCoder counts;
  std::vector<Decision> d;
  for (int i = 0; i < length; ++i) {
    const int ctx = static_cast<int>(rng() % 4);
    const uint16_t w = counts.contexts[ctx];
    const int upper = (w >> 8) >= (w & 0xFF) ? 1 : 0;
    d.push_back({rng() % 8 == 0 ? 1 - upper : upper, ctx});
    counts.Code(d.back().bit, ctx);
  }
  return d;
}

TEST(ArithCoder, SingleDecisionsAndBitArraysMatchTheOneDoublingForm) {
  int clamps = 0;
  std::vector<std::pair<std::string, std::vector<Decision>>> streams;
  for (const SequenceShape& shape : kShapes) {
    for (uint32_t seed = 1; seed <= 3; ++seed) streams.emplace_back(shape.name, RandomDecisions(shape, seed));
  }
  for (uint32_t seed = 1; seed <= 3; ++seed) streams.emplace_back("upper part", UpperPartDecisions(20000, seed));
  for (size_t k = 0; k < streams.size(); ++k) {
    const std::string& name = streams[k].first;
    const std::vector<Decision>& d = streams[k].second;
    OneDoublingCoder model;
    for (const Decision& x : d) model.Code(x.bit, x.context);
    clamps += model.clamps;
    const Bytes expected = model.Finish();
    EXPECT_EQ(EncodeDecisions(d), expected) << name << " " << k;

    // The same decisions as bin arrays of random lengths, with single
    // decisions between them, on one coder.
    std::mt19937 rng(static_cast<uint32_t>(k));
    Bytes out(2 * d.size() + 8);
    SectionBuffer buffer = MakeSectionBuffer(out);
    AC_CoderState coder;
    AC_Init_Coder(&coder, &buffer);
    for (size_t i = 0; i < d.size();) {
      if (rng() % 4 == 0) {
        AC_Code_Bit(&coder, d[i].bit, d[i].context);
        ++i;
        continue;
      }
      std::vector<uint16_t> bins;
      for (size_t n = 1 + rng() % 300; n > 0 && i < d.size(); --n, ++i) {
        const uint32_t bit = d[i].bit != 0 ? 0x8000u : 0u;
        bins.push_back(static_cast<uint16_t>(bit | (static_cast<uint32_t>(d[i].context) & 1023)));
      }
      AC_Code_BitArray(&coder, bins.data(), static_cast<int32_t>(bins.size()));
    }
    AC_Flush_Coder(&coder);
    out.resize(static_cast<size_t>(buffer.BytePos));
    EXPECT_EQ(out, expected) << name << " " << k;

    // The same on one writer, with runs of random length coded by writers
    // that borrow its registers (a borrower of a borrower now and then):
    // each run must hand back exactly the state it leaves.
    Bytes borrowed(2 * d.size() + 8);
    SectionBuffer borrowedBuffer = MakeSectionBuffer(borrowed);
    AC_CoderState borrowedCoder;
    AC_Init_Coder(&borrowedCoder, &borrowedBuffer);
    {
      zorl::arith::DecisionWriter writer(&borrowedCoder);
      using Borrow = zorl::arith::DecisionWriter::Borrow;
      for (size_t i = 0; i < d.size();) {
        if (rng() % 3 == 0) {
          writer.Bit(d[i].bit, d[i].context);
          ++i;
          continue;
        }
        zorl::arith::DecisionWriter run(writer, Borrow{});
        for (size_t n = 1 + rng() % 40; n > 0 && i < d.size(); --n, ++i) {
          if (rng() % 16 == 0) {
            zorl::arith::DecisionWriter inner(run, Borrow{});
            inner.Bit(d[i].bit, d[i].context);
          } else {
            run.Bit(d[i].bit, d[i].context);
          }
        }
      }
    }
    AC_Flush_Coder(&borrowedCoder);
    borrowed.resize(static_cast<size_t>(borrowedBuffer.BytePos));
    EXPECT_EQ(borrowed, expected) << name << " " << k;
  }
  // The upper-part streams reach the clamp at a byte boundary, where the run form must
  // stop and store exactly where single doublings do.
  EXPECT_GT(clamps, 0);
}

// Two coders whose decisions are taken in turn must each give the bytes of
// its decisions coded alone: the pairs are cut into runs of random length,
// with runs of one coder alone between them, and each pair of streams is
// coded in both orders (either one on the first record).
TEST(ArithCoder, TwoCodersSideBySideGiveEachItsOwnBytes) {
  std::vector<std::vector<Decision>> streams;
  for (const SequenceShape& shape : kShapes) streams.push_back(RandomDecisions(shape, 7));
  for (uint32_t seed = 1; seed <= 2; ++seed) streams.push_back(UpperPartDecisions(20000, seed));
  auto binsOf = [](const std::vector<Decision>& d) {
    std::vector<uint16_t> bins;
    for (const Decision& x : d) {
      bins.push_back(static_cast<uint16_t>((x.bit != 0 ? 0x8000u : 0u) | (static_cast<uint32_t>(x.context) & 1023)));
    }
    return bins;
  };
  std::mt19937 rng(5);
  for (size_t k = 0; k < streams.size(); ++k) {
    for (size_t j : {k, (k + 1) % streams.size(), (k + 4) % streams.size()}) {
      const std::vector<Decision>* d[2] = {&streams[k], &streams[j]};
      const std::vector<uint16_t> bins[2] = {binsOf(*d[0]), binsOf(*d[1])};
      Bytes out[2];
      SectionBuffer buffers[2];
      AC_CoderState pair[2];
      size_t taken[2] = {0, 0};
      for (int c = 0; c < 2; ++c) {
        out[c].resize(2 * bins[c].size() + 8);
        buffers[c] = MakeSectionBuffer(out[c]);
        AC_Init_Coder(&pair[c], &buffers[c]);
      }
      while (taken[0] < bins[0].size() || taken[1] < bins[1].size()) {
        const size_t left[2] = {bins[0].size() - taken[0], bins[1].size() - taken[1]};
        const uint32_t pick = rng() % 4;
        if (pick < 2 && left[pick] > 0) {
          // One coder alone for a while.
          const size_t n = std::min<size_t>(left[pick], 1 + rng() % 200);
          AC_Code_BitArray(&pair[pick], bins[pick].data() + taken[pick], static_cast<int32_t>(n));
          taken[pick] += n;
          continue;
        }
        const size_t n = std::min<size_t>({left[0], left[1], rng() % 2000});
        AC_Code_BitArrayPair(pair, bins[0].data() + taken[0], bins[1].data() + taken[1], static_cast<int32_t>(n));
        taken[0] += n;
        taken[1] += n;
      }
      for (int c = 0; c < 2; ++c) {
        AC_Flush_Coder(&pair[c]);
        out[c].resize(static_cast<size_t>(buffers[c].BytePos));
        EXPECT_EQ(out[c], EncodeDecisions(*d[c])) << "streams " << k << ", " << j << ": coder " << c;
      }
    }
  }
}

// A writer's single decision from every pair of counts, every range a
// decision can meet and either decision value: it must leave the range, low
// end, bit counter and counts that the plainest form leaves. The streams
// above reach only the counts their decisions happen to make; this reaches
// the full counts, the equal ones and every word between.
TEST(ArithCoder, EveryCountWordAndRangeStepsAsTheOneDoublingForm) {
  constexpr int kContext = 5;
  Bytes unused(8);
  SectionBuffer buffer = MakeSectionBuffer(unused);
  for (uint32_t word = 0; word < 0x10000; ++word) {
    for (uint32_t range = 128; range <= 255; ++range) {
      for (int bit = 0; bit < 2; ++bit) {
        OneDoublingCoder model;
        model.range = range;
        model.low = 0x5A5A;
        model.contexts[kContext] = static_cast<uint16_t>(word);
        model.Code(bit, kContext);

        AC_CoderState coder;
        AC_Init_Coder(&coder, &buffer);
        coder.Range = static_cast<int32_t>(range);
        coder.Low = 0x5A5A;
        coder.Contexts[kContext] = static_cast<uint16_t>(word);
        {
          zorl::arith::DecisionWriter writer(&coder);
          writer.Bit(static_cast<uint32_t>(bit), kContext);
        }
        ASSERT_EQ(static_cast<uint32_t>(coder.Range), model.range) << word << " " << range << " " << bit;
        ASSERT_EQ(coder.Low, model.low) << word << " " << range << " " << bit;
        ASSERT_EQ(coder.BitCounter, model.counter) << word << " " << range << " " << bit;
        ASSERT_EQ(coder.Contexts[kContext], model.contexts[kContext]) << word << " " << range << " " << bit;
      }
    }
  }
  EXPECT_EQ(buffer.BytePos, 0);
}

// A writer takes up a record at any bit counter and low end the coder can
// leave there, and hands back exactly the state and bytes of the plainest
// form: the low end at 0, in a pattern, or as high as the range lets it lie
// (its interval reaching the top of its bits, so the next byte is clamped),
// for decisions that take the lower part, the upper part, or both in turn.
TEST(ArithCoder, WriterTakesUpAndHandsBackTheRecordAtEveryBitCounter) {
  enum class LowEnd { kZero, kPattern, kHighest };
  struct Case {
    uint32_t range;
    LowEnd lowEnd;
    const char* decisions;  // '0' or '1' each, all in one context
  };
  const Case kCases[] = {
      {255, LowEnd::kZero, "0000000000000000"},      {128, LowEnd::kZero, "1111111111"},
      {200, LowEnd::kPattern, "0101101001011010"},   {131, LowEnd::kPattern, "1110001110001110"},
      {255, LowEnd::kHighest, "1111111111111111"},   {128, LowEnd::kHighest, "0000000011111111"},
      {170, LowEnd::kHighest, "1010101010101010101"}};
  constexpr int kContext = 9;
  for (const Case& c : kCases) {
    for (int counter = -24; counter <= -1; ++counter) {
      const int bits = 32 + counter;  // bits the low end may hold
      const uint32_t room = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u);
      uint32_t low = 0;
      if (c.lowEnd == LowEnd::kPattern) low = 0x5A5A5A5Au & (room >> 1);
      if (c.lowEnd == LowEnd::kHighest) low = room + 1u - c.range;
      OneDoublingCoder model;
      model.range = c.range;
      model.low = low;
      model.counter = counter;
      for (const char* d = c.decisions; *d != '\0'; ++d) model.Code(*d - '0', kContext);

      Bytes out(64, 0xEE);
      SectionBuffer buffer = MakeSectionBuffer(out);
      AC_CoderState coder;
      AC_Init_Coder(&coder, &buffer);
      coder.Range = static_cast<int32_t>(c.range);
      coder.Low = low;
      coder.BitCounter = counter;
      {
        zorl::arith::DecisionWriter writer(&coder);
        for (const char* d = c.decisions; *d != '\0'; ++d) writer.Bit(static_cast<uint32_t>(*d - '0'), kContext);
      }
      const std::string where = std::string(c.decisions) + " range " + std::to_string(c.range) + " counter " +
                                std::to_string(counter) + " low " + std::to_string(low);
      EXPECT_EQ(static_cast<uint32_t>(coder.Range), model.range) << where;
      EXPECT_EQ(coder.Low, model.low) << where;
      EXPECT_EQ(coder.BitCounter, model.counter) << where;
      out.resize(static_cast<size_t>(buffer.BytePos));
      EXPECT_EQ(out, model.out) << where;
    }
  }
}

// The decoder in its plainest form, the twin of OneDoublingCoder: one
// doubling at a time, each taking the next bit of the current byte (highest
// first); after its eighth, L and V are cut to 24 bits, the next byte is
// read and the interval clamped as the coder clamped it. The production
// reader takes doublings in runs and keeps L and V in another form; both
// must give the same decisions and leave the same record.
struct OneDoublingDecoder {
  uint32_t range = 255, low = 0, value = 0, input = 0;
  int left = 8;  // bits of input not yet taken
  uint16_t contexts[1024] = {};
  const Bytes& in;
  size_t pos = 0;

  explicit OneDoublingDecoder(const Bytes& bytes) : in(bytes) {
    value = Next();
    input = Next();
  }
  uint32_t Next() { return pos < in.size() ? in[pos++] : (++pos, 0u); }

  int Decode(int context) {
    uint16_t& w = contexts[static_cast<uint32_t>(context) & 1023];
    const uint32_t n0 = w >> 8, n1 = w & 0xFF;
    const bool lpsIsOne = n0 >= n1;
    const uint32_t minority = lpsIsOne ? n1 : n0;
    const uint32_t r = xExp[xLog[range - 1] - xLog[n0 + n1 + 1] + xLog[minority] + 68];
    int bit;
    if (value >= low + range - r) {
      bit = lpsIsOne ? 1 : 0;
      low += range - r;
      range = r;
    } else {
      bit = lpsIsOne ? 0 : 1;
      range -= r;
    }
    while (range < 128) {
      range <<= 1;
      low <<= 1;
      value = value << 1 | ((input >> --left) & 1);
      if (left == 0) {
        low &= 0xFFFFFF;
        value &= 0xFFFFFF;
        input = Next();
        left = 8;
        if (0xFFFFFF - low < range) range = 0xFFFFFF - low;
      }
    }
    PlainAdapt(w, bit != 0);
    return bit;
  }
};

// AC_Decode_Bit must decode what the plainest form does, and a reader's
// branch-free step (EvenBit) and a borrowed reader exactly what
// AC_Decode_Bit does, decision by decision, and leave the same coder record
// and input position: on coded streams of every shape, and on arbitrary
// bytes, where byte steps and the clamp come at any decision.
TEST(ArithDecoder, ReaderFormsDecodeAsTheSingleDecisionStep) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::vector<std::vector<int>> contexts;
  for (const SequenceShape& shape : kShapes) {
    const std::vector<Decision> d = RandomDecisions(shape, 7);
    inputs.emplace_back(shape.name, EncodeDecisions(d));
    contexts.push_back(ContextsOf(d));
  }
  const std::vector<Decision> upper = UpperPartDecisions(20000, 4);
  inputs.emplace_back("upper part", EncodeDecisions(upper));
  contexts.push_back(ContextsOf(upper));
  std::mt19937 rng(31);
  for (const int fill : {-1, 0x00, 0xFF}) {
    Bytes r(400);
    for (uint8_t& b : r) b = static_cast<uint8_t>(fill < 0 ? rng() : fill);
    inputs.emplace_back("bytes " + std::to_string(fill), r);
    std::vector<int> c(6000);
    for (int& x : c) x = static_cast<int>(rng() % 1024);
    contexts.push_back(c);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string& name = inputs[k].first;
    const Bytes& in = inputs[k].second;
    const std::vector<int>& ctx = contexts[k];
    SectionReader plainInput = MakeSectionReader(in);
    AC_CoderState plain;
    AC_Init_Decoder(&plain, &plainInput);
    std::vector<int> expected;
    for (const int c : ctx) expected.push_back(AC_Decode_Bit(&plain, c));
    // The single-decision step itself against the plainest form, decision
    // by decision and in the record it leaves.
    OneDoublingDecoder model(in);
    std::vector<int> modelled;
    for (const int c : ctx) modelled.push_back(model.Decode(c));
    EXPECT_EQ(expected, modelled) << name;
    EXPECT_EQ(plain.Range, static_cast<int32_t>(model.range)) << name;
    EXPECT_EQ(plain.Low, model.low) << name;
    EXPECT_EQ(plain.CodeValue, model.value) << name;
    EXPECT_EQ(plain.InputByte, static_cast<int32_t>(model.input)) << name;
    EXPECT_EQ(plain.BitCounter, -model.left) << name;
    EXPECT_EQ(plainInput.BytePos, static_cast<int32_t>(model.pos)) << name;
    EXPECT_EQ(0, std::memcmp(model.contexts, plain.Contexts, sizeof plain.Contexts)) << name;

    SectionReader formsInput = MakeSectionReader(in);
    AC_CoderState forms;
    AC_Init_Decoder(&forms, &formsInput);
    std::vector<int> got;
    {
      using zorl::arith::DecisionReader;
      DecisionReader reader(&forms);
      auto one = [&](DecisionReader& r, int c) {
        got.push_back(static_cast<int>(rng() % 2 == 0 ? r.EvenBit(c) : r.Bit(c)));
      };
      for (size_t i = 0; i < ctx.size();) {
        if (rng() % 3 == 0) {
          one(reader, ctx[i++]);
          continue;
        }
        DecisionReader run(reader, DecisionReader::Borrow{});
        for (size_t n = 1 + rng() % 40; n > 0 && i < ctx.size(); --n, ++i) {
          if (rng() % 16 == 0) {
            DecisionReader inner(run, DecisionReader::Borrow{});
            one(inner, ctx[i]);
          } else {
            one(run, ctx[i]);
          }
        }
      }
    }
    EXPECT_EQ(got, expected) << name;
    EXPECT_EQ(forms.Range, plain.Range) << name;
    EXPECT_EQ(forms.Low, plain.Low) << name;
    EXPECT_EQ(forms.CodeValue, plain.CodeValue) << name;
    EXPECT_EQ(forms.InputByte, plain.InputByte) << name;
    EXPECT_EQ(forms.BitCounter, plain.BitCounter) << name;
    EXPECT_EQ(formsInput.BytePos, plainInput.BytePos) << name;
    EXPECT_EQ(0, std::memcmp(forms.Contexts, plain.Contexts, sizeof plain.Contexts)) << name;
  }
}

TEST(ArithCoder, WritesNothingBeyondItsBuffer) {
  // A buffer too small for the stream keeps its bytes and reports the
  // overflow through its position.
  const std::vector<Decision> d = RandomDecisions({"even", 3000, 16, 0.5}, 5);
  const Bytes full = EncodeDecisions(d);
  GuardBuffer small(full.size() / 2);
  SectionBuffer buffer = MakeSectionBuffer(small.bytes());
  AC_CoderState coder;
  AC_Init_Coder(&coder, &buffer);
  for (const Decision& x : d) AC_Code_Bit(&coder, x.bit, x.context);
  AC_Flush_Coder(&coder);
  EXPECT_TRUE(SectionWriteOverflow(&buffer));
  EXPECT_EQ(buffer.BytePos, static_cast<int32_t>(full.size()));
  EXPECT_EQ(0, std::memcmp(small.data(), full.data(), small.size()));
}

// The bin-array writers store the byte in progress ahead of the bytes they
// settle. Sections whose bytes end exactly at their buffer's end (before
// the flush, or after it), or that do not fit, must keep every store inside
// the buffer (the buffer ends at an inaccessible page) and settle the bytes
// that per-decision coding settles: alone and on either coder of a pair,
// from the buffer's start or after single decisions.
TEST(ArithCoder, BitArraysStoreNothingBeyondABufferTheyFillExactly) {
  struct Room {
    const char* name;
    int32_t lessThanFull;  // the buffer holds the full stream less this many bytes
  };
  const Room rooms[] = {{"flushed stream", 0}, {"settled bytes", 4}, {"one byte short", 5}, {"half", -1}};
  struct Layout {
    const char* name;
    int single;  // decisions coded one at a time before the array
    int lane;    // -1: alone; else the pair coder the stream is on
  };
  const Layout layouts[] = {{"alone", 0, -1}, {"after singles", 9, -1}, {"first of a pair", 0, 0},
                            {"second of a pair", 0, 1}, {"pair after singles", 9, 0}};
  const SequenceShape shapes[] = {{"even", 3000, 16, 0.5}, {"skewed", 5000, 4, 0.05}, {"short", 40, 3, 0.5}};
  for (const SequenceShape& shape : shapes) {
    const std::vector<Decision> d = RandomDecisions(shape, 9);
    const Bytes full = EncodeDecisions(d);
    for (const Layout& layout : layouts) {
      for (const Room& room : rooms) {
        const std::string name = std::string(shape.name) + ", " + layout.name + ", " + room.name;
        const size_t size = room.lessThanFull < 0 ? full.size() / 2 : full.size() - static_cast<size_t>(room.lessThanFull);
        GuardBuffer guarded(size);
        Bytes other(2 * d.size() + 8);
        SectionBuffer buffers[2] = {MakeSectionBuffer(guarded.bytes()), MakeSectionBuffer(other)};
        const int mine = layout.lane < 0 ? 0 : layout.lane;
        if (mine == 1) std::swap(buffers[0], buffers[1]);
        AC_CoderState pair[2];
        AC_Init_Coder(&pair[0], &buffers[0]);
        AC_Init_Coder(&pair[1], &buffers[1]);
        for (int i = 0; i < layout.single; ++i) AC_Code_Bit(&pair[mine], d[i].bit, d[i].context);
        std::vector<uint16_t> bins;
        for (size_t i = static_cast<size_t>(layout.single); i < d.size(); ++i) {
          bins.push_back(static_cast<uint16_t>((d[i].bit != 0 ? 0x8000u : 0u) | (static_cast<uint32_t>(d[i].context) & 1023)));
        }
        const auto count = static_cast<int32_t>(bins.size());
        if (layout.lane < 0) {
          AC_Code_BitArray(&pair[0], bins.data(), count);
        } else {
          AC_Code_BitArrayPair(pair, bins.data(), bins.data(), count);
        }
        AC_Flush_Coder(&pair[mine]);
        SectionBuffer* out = mine == 0 ? &buffers[0] : &buffers[1];
        EXPECT_EQ(out->BytePos, static_cast<int32_t>(full.size())) << name;
        EXPECT_EQ(0, std::memcmp(guarded.data(), full.data(), size)) << name;
      }
    }
  }
}

TEST(ArithDecoder, DamagedInputStaysInsideItsBytes) {
  const std::vector<Decision> d = RandomDecisions({"even", 4000, 64, 0.4}, 21);
  const Bytes good = EncodeDecisions(d);
  std::vector<Bytes> inputs;
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 4) inputs.emplace_back(good.begin(), good.begin() + cut);
  inputs.emplace_back(64, 0x00);
  inputs.emplace_back(64, 0xFF);
  std::mt19937 rng(99);
  for (int i = 0; i < 20; ++i) {
    Bytes r(1 + rng() % 300);
    for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
    inputs.push_back(r);
  }
  for (const Bytes& in : inputs) {
    GuardBuffer guarded(in.size());
    if (!in.empty()) std::memcpy(guarded.data(), in.data(), in.size());
    SectionReader reader = MakeSectionReader(guarded.bytes());
    AC_CoderState decoder;
    AC_Init_Decoder(&decoder, &reader);
    for (const Decision& x : d) {
      const int bit = AC_Decode_Bit(&decoder, x.context);
      ASSERT_TRUE(bit == 0 || bit == 1);
      ASSERT_TRUE(decoder.Range >= 128 && decoder.Range <= 255);
    }
  }
}

// ---------------------------------------------------------------------------
// Byte coder

Bytes Payload(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ByteCoder, ByteVectors) {
  const struct {
    const char* name;
    Bytes payload;
    Bytes section;
  } cases[] = {
      {"ten zeros", Bytes(10, 0), {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"abcdefghij", Payload("abcdefghij"), {0x05, 0x00, 0x5F, 0x00, 0x69, 0x64, 0xBC, 0x20, 0x5A, 0xFC, 0x00}},
      {"eight bytes are copied", Payload("12345678"), {0x04, 0x00, '1', '2', '3', '4', '5', '6', '7', '8'}},
      {"odd short payload is padded", Payload("abc"), {0x02, 0x00, 'a', 'b', 'c', 0x00}},
      {"empty", {}, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes model(kByteModelBytes, 0);
    Bytes out(64, 0xEE);
    const int32_t n = ArithmEncode(c.payload.data(), static_cast<int32_t>(c.payload.size()), out.data(),
                                   static_cast<int32_t>(out.size()), model.data(), 0);
    ASSERT_EQ(n, static_cast<int32_t>(c.section.size())) << c.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.section) << c.name;

    // The decoder restores the padded payload and finds the section's end,
    // reading nothing beyond it.
    GuardBuffer section(c.section.size());
    std::memcpy(section.data(), c.section.data(), c.section.size());
    Bytes decoded(c.payload.size() + 1 + kDecodedPayloadSlack, 0xEE);
    EXPECT_EQ(ArithmDecode(section.data(), static_cast<int32_t>(section.size()), decoded.data(), model.data(), 0),
              static_cast<int32_t>(c.section.size()))
        << c.name;
    Bytes padded = c.payload;
    if (padded.size() & 1) padded.push_back(0);
    EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(padded.size())), padded) << c.name;
  }
}

TEST(ByteCoder, SectionLengthWords) {
  const struct {
    int32_t n, stored, words;
  } cases[] = {{7, 8, 4}, {0, 0, 0}, {8, 8, 4}, {65533, 65534, 0x7FFF}};
  for (const auto& c : cases) {
    int32_t n = c.n;
    EXPECT_EQ(ProcessACSize(&n), c.words) << c.n;
    EXPECT_EQ(n, c.stored) << c.n;
  }
  EXPECT_EQ(DeprocessACSize(0x7FFF), 65534);
  EXPECT_EQ(DeprocessACSize(0), 0);
}

// Trains the encoder's and the decoder's model of one slot on `rounds`
// sections of `payload` in mode 1.
void Train(const Bytes& payload, int rounds, uint8_t* enc_model, uint8_t* dec_model) {
  for (int i = 0; i < rounds; ++i) {
    Bytes out(16 * payload.size() + 16);
    const int32_t n = ArithmEncode(payload.data(), static_cast<int32_t>(payload.size()), out.data(),
                                   static_cast<int32_t>(out.size()), enc_model, 1);
    Bytes decoded(payload.size() + kDecodedPayloadSlack + 1);
    ASSERT_EQ(ArithmDecode(out.data(), n, decoded.data(), dec_model, 1), n);
  }
}

TEST(ByteCoder, ResultIsAtLeastSixBytes) {
  // With models saturated on zero bytes, ten more zero bytes take so few
  // doublings that the decoder reads fewer than four bytes after the word.
  Bytes enc(kByteModelBytes, 0), dec(kByteModelBytes, 0);
  Train(Bytes(4000, 0), 3, enc.data(), dec.data());
  const Bytes zeros(10, 0);
  Bytes out(64);
  const int32_t n = ArithmEncode(zeros.data(), 10, out.data(), 64, enc.data(), 2);
  EXPECT_EQ(n, 6);  // the word and the four flush bytes
  Bytes decoded(10 + kDecodedPayloadSlack);
  EXPECT_EQ(ArithmDecode(out.data(), n, decoded.data(), dec.data(), 2), 6);
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 10), zeros);
}

TEST(ByteCoder, ModelModes) {
  const Bytes first = Payload("the quick brown fox jumps over the lazy dog; the quick brown fox");
  const Bytes second = Payload("the lazy dog sleeps while the quick brown fox jumps over it again");

  auto encode = [](const Bytes& p, uint8_t* model, int mode) {
    Bytes out(16 * p.size() + 16);
    const int32_t n = ArithmEncode(p.data(), static_cast<int32_t>(p.size()), out.data(),
                                   static_cast<int32_t>(out.size()), model, mode);
    out.resize(static_cast<size_t>(n));
    return out;
  };
  auto decode = [](const Bytes& section, size_t n, uint8_t* model, int mode) {
    Bytes out(n + 1 + kDecodedPayloadSlack);
    const int32_t used = ArithmDecode(section.data(), static_cast<int32_t>(section.size()), out.data(), model, mode);
    EXPECT_EQ(used, static_cast<int32_t>(section.size()));
    out.resize(n);
    return out;
  };

  // Mode 0 neither reads nor writes the slot.
  Bytes junk(kByteModelBytes, 0x5A);
  const Bytes fresh_first = encode(first, junk.data(), 0);
  EXPECT_EQ(junk, Bytes(kByteModelBytes, 0x5A));
  EXPECT_EQ(fresh_first, CodedSection(first));
  EXPECT_EQ(decode(fresh_first, first.size(), junk.data(), 0), first);
  EXPECT_EQ(junk, Bytes(kByteModelBytes, 0x5A));

  // Mode 1: the second section starts from the first one's model.
  Bytes enc(kByteModelBytes, 0), dec(kByteModelBytes, 0);
  const Bytes kept_first = encode(first, enc.data(), 1);
  EXPECT_EQ(kept_first, fresh_first);
  EXPECT_NE(enc, Bytes(kByteModelBytes, 0));
  EXPECT_EQ(decode(kept_first, first.size(), dec.data(), 1), first);
  const Bytes kept_second = encode(second, enc.data(), 1);
  EXPECT_NE(kept_second, CodedSection(second));
  EXPECT_EQ(decode(kept_second, second.size(), dec.data(), 1), second);

  // Mode 2 starts from the slot but leaves it unchanged.
  const Bytes enc_before = enc, dec_before = dec;
  const Bytes read_only = encode(first, enc.data(), 2);
  EXPECT_EQ(enc, enc_before);
  EXPECT_NE(read_only, fresh_first);
  EXPECT_EQ(decode(read_only, first.size(), dec.data(), 2), first);
  EXPECT_EQ(dec, dec_before);
  // And it codes the same as mode 1 would from that slot.
  Bytes enc_copy = enc;
  EXPECT_EQ(encode(first, enc_copy.data(), 1), read_only);
}

Bytes RandomPayload(std::mt19937& rng, size_t n, int kind) {
  Bytes p(n);
  switch (kind) {
    case 0:  // uniform: incompressible
      for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
      break;
    case 1:  // a small alphabet
      for (uint8_t& b : p) b = static_cast<uint8_t>("\x00\x01\x03\x10\xFF"[rng() % 5]);
      break;
    default:  // runs
      for (size_t i = 0; i < n;) {
        const uint8_t v = static_cast<uint8_t>(rng());
        for (size_t k = 1 + rng() % 40; k > 0 && i < n; --k) p[i++] = v;
      }
      break;
  }
  return p;
}

TEST(ByteCoder, RandomPayloadsRoundTripBackToBackUnderEveryMode) {
  const size_t lengths[] = {10, 11, 17, 64, 255, 1000, 4097};
  for (int mode : {0, 1, 2}) {
    std::mt19937 rng(static_cast<uint32_t>(100 + mode));
    Bytes enc_models(kByteModelAreaBytes, 0), dec_models(kByteModelAreaBytes, 0);
    if (mode == 2) {
      // A read-only slot starts from a model trained elsewhere.
      Train(RandomPayload(rng, 3000, 1), 1, ByteModelOf(enc_models.data(), 5), ByteModelOf(dec_models.data(), 5));
    }
    std::vector<Bytes> payloads;
    Bytes stream;
    for (int round = 0; round < 3; ++round) {
      for (size_t n : lengths) {
        for (int kind = 0; kind < 3; ++kind) {
          payloads.push_back(RandomPayload(rng, n, kind));
          const Bytes& p = payloads.back();
          Bytes out(16 * n + 16);
          const int32_t len = ArithmEncode(p.data(), static_cast<int32_t>(n), out.data(),
                                           static_cast<int32_t>(out.size()), ByteModelOf(enc_models.data(), 5), mode);
          ASSERT_GT(len, 0);
          ASSERT_LE(static_cast<size_t>(len), out.size());
          stream.insert(stream.end(), out.begin(), out.begin() + len);
        }
      }
    }
    // Decode the sections one after the other from a buffer that ends at an
    // inaccessible page: each decode must land exactly on the next section.
    GuardBuffer guarded(stream.size());
    std::memcpy(guarded.data(), stream.data(), stream.size());
    int32_t pos = 0;
    for (const Bytes& p : payloads) {
      Bytes decoded(p.size() + 1 + kDecodedPayloadSlack);
      const int32_t used = ArithmDecode(guarded.data() + pos, static_cast<int32_t>(stream.size()) - pos,
                                        decoded.data(), ByteModelOf(dec_models.data(), 5), mode);
      ASSERT_GT(used, 0);
      ASSERT_EQ(Bytes(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(p.size())), p)
          << "mode " << mode << " at " << pos;
      pos += used;
    }
    EXPECT_EQ(pos, static_cast<int32_t>(stream.size())) << "mode " << mode;
  }
}

struct StoredSection {
  int32_t result;
  Bytes bytes;
};

StoredSection Store(const Bytes& payload, uint8_t* models, int id, int mode, size_t capacity) {
  GuardBuffer out(capacity);
  std::memset(out.data(), 0xEE, capacity);
  const int32_t r = StoreByteArraySection(payload, out.bytes(), models, id, mode);
  Bytes bytes;
  if (r > 0 && r <= static_cast<int32_t>(capacity)) bytes.assign(out.data(), out.data() + r);
  return {r, bytes};
}

TEST(ByteSectionWriter, ChoosesTheSmallerFormAndRestoresTheModelOnFallback) {
  std::mt19937 rng(42);
  const Bytes compressible = RandomPayload(rng, 2000, 1);
  const Bytes incompressible = RandomPayload(rng, 2000, 0);

  // The raw form is the word | 0x8000 and the padded payload.
  const struct {
    const char* name;
    Bytes payload;
    bool coded;
  } cases[] = {
      {"eight bytes are always raw", Bytes(8, 0), false},
      {"nine bytes pad to ten and are tried", Bytes(9, 0), true},
      {"ten zero bytes are coded", Bytes(10, 0), true},
      {"compressible", compressible, true},
      {"incompressible", incompressible, false},
      {"odd raw payload", Bytes{1, 2, 3, 4, 5, 6, 7}, false},
  };
  for (const auto& c : cases) {
    Bytes models(kByteModelAreaBytes, 0);
    const size_t raw_size = c.payload.size() + (c.payload.size() & 1) + 2;
    // The output holds exactly the raw form: the coder's trial may not run
    // past it even when it loses.
    const StoredSection s = Store(c.payload, models.data(), 3, 1, raw_size);
    ASSERT_GT(s.result, 0) << c.name;
    if (c.coded) {
      EXPECT_LT(s.result, static_cast<int32_t>(c.payload.size())) << c.name;
      EXPECT_EQ(s.bytes, CodedSection(c.payload)) << c.name;
    } else {
      EXPECT_EQ(s.bytes, zorl::test::RawSection(c.payload)) << c.name;
    }
  }

  // Fallback: a section that loses leaves the model as it was, so the next
  // section codes as though the losing one had never been tried.
  Bytes with_loser(kByteModelAreaBytes, 0), without(kByteModelAreaBytes, 0);
  Store(compressible, with_loser.data(), 7, 1, 4096);
  Store(compressible, without.data(), 7, 1, 4096);
  const Bytes before = with_loser;
  const StoredSection lost = Store(incompressible, with_loser.data(), 7, 1, 4096);
  EXPECT_EQ(lost.bytes, zorl::test::RawSection(incompressible));
  EXPECT_EQ(Bytes(with_loser.begin(), with_loser.begin() + 63 * kByteModelBytes),
            Bytes(before.begin(), before.begin() + 63 * kByteModelBytes));
  EXPECT_EQ(Store(compressible, with_loser.data(), 7, 1, 4096).bytes,
            Store(compressible, without.data(), 7, 1, 4096).bytes);
}

TEST(ByteSectionWriter, RefusesPayloadsOverTheLargestSection) {
  Bytes models(kByteModelAreaBytes, 0);
  const struct {
    size_t n;
    bool fits;
  } cases[] = {{65534, true}, {65533, true}, {65535, false}, {65536, false}};
  for (const auto& c : cases) {
    const Bytes payload(c.n, 0x42);
    Bytes out(c.n + 8, 0xEE);
    const int32_t r = StoreByteArraySection(payload, out, models.data(), 1, 0);
    if (c.fits) {
      EXPECT_LT(r, kSectionOverflow) << c.n;
    } else {
      EXPECT_EQ(r, kSectionOverflow) << c.n;
      EXPECT_EQ(out, Bytes(c.n + 8, 0xEE)) << c.n;  // nothing written
    }
  }
  // An output too small for the raw form fails instead of overrunning.
  Bytes small(20);
  EXPECT_EQ(StoreByteArraySection(Bytes(40, 1), small, models.data(), 1, 0), kSectionOverflow);
}

TEST(ByteDecoder, DamagedSectionsStayInsideTheirBytes) {
  std::mt19937 rng(5);
  const Bytes good = CodedSection(RandomPayload(rng, 3000, 1));
  std::vector<Bytes> inputs;
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 3) inputs.emplace_back(good.begin(), good.begin() + cut);
  Bytes zeros_long{0xFF, 0x7F};  // the largest payload, all-zero coded bytes
  zeros_long.resize(40, 0);
  inputs.push_back(zeros_long);
  inputs.push_back(Bytes(2, 0));
  inputs.push_back(Bytes(64, 0));
  for (int i = 0; i < 30; ++i) {
    Bytes r(2 + rng() % 200);
    for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
    r[1] &= 0x7F;
    inputs.push_back(r);
  }
  for (const Bytes& in : inputs) {
    GuardBuffer guarded(in.size());
    if (!in.empty()) std::memcpy(guarded.data(), in.data(), in.size());
    // Missing word bytes read as zero.
    const uint32_t word = ((in.size() > 0 ? in[0] : 0u) | (in.size() > 1 ? in[1] << 8 : 0u)) & 0x7FFF;
    Bytes out(2 * word + kDecodedPayloadSlack);
    for (int mode : {0, 1, 2}) {
      Bytes model(kByteModelBytes, 0);
      const int32_t used =
          ArithmDecode(guarded.data(), static_cast<int32_t>(in.size()), out.data(), model.data(), mode);
      EXPECT_GE(used, 2);
      if (in.size() < good.size() && in.size() > 2 && in[0] == good[0] && in[1] == good[1]) {
        // A cut coded section needs more bytes than it was given.
        EXPECT_GT(used, static_cast<int32_t>(in.size()));
      }
    }
  }
}

// Two sections coded side by side for a while, then each finished alone:
// each must come out as ArithmEncode gives it alone (result, bytes, the
// slot afterwards), whichever is longer, with odd lengths (the pad byte is
// left to the finish), nothing or everything taken together, and an output
// too small for the coded form.
TEST(ByteCoder, TwoCodingsSideBySideGiveEachItsOwnBytes) {
  struct Case {
    const char* name;
    size_t n[2];
    int kind[2];
    int mode;
    int32_t together;  // bytes coded side by side; -1: as many as both have
    int32_t capacity[2];  // 0: room for anything
  };
  const Case cases[] = {
      {"the first longer", {8160, 3000}, {1, 2}, 1, -1, {0, 0}},
      {"the second longer", {1200, 5000}, {2, 0}, 1, -1, {0, 0}},
      {"equal odd lengths", {4097, 4097}, {1, 1}, 1, -1, {0, 0}},
      {"an odd first", {11, 300}, {0, 1}, 1, -1, {0, 0}},
      {"the shortest coded", {10, 10}, {1, 2}, 1, -1, {0, 0}},
      {"nothing together", {500, 700}, {1, 2}, 1, 0, {0, 0}},
      {"a part together", {500, 700}, {2, 1}, 1, 123, {0, 0}},
      {"fresh models", {2000, 1500}, {1, 2}, 0, -1, {0, 0}},
      {"read-only models", {2000, 1500}, {2, 1}, 2, -1, {0, 0}},
      {"outputs too small", {3000, 3000}, {0, 0}, 1, -1, {40, 3001}},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    Bytes payload[2], modelsAlone[2], modelsTogether[2], outAlone[2], outTogether[2];
    int32_t room[2];
    for (int k = 0; k < 2; ++k) {
      payload[k] = RandomPayload(rng, c.n[k], c.kind[k]);
      // Slots trained on other payloads, so that a mode's use of them shows.
      modelsAlone[k].assign(kByteModelBytes, 0);
      Bytes unused(kByteModelBytes, 0);
      Train(RandomPayload(rng, 700, c.kind[k]), 1, modelsAlone[k].data(), unused.data());
      modelsTogether[k] = modelsAlone[k];
      room[k] = c.capacity[k] != 0 ? c.capacity[k] : static_cast<int32_t>(2 * c.n[k] + 16);
      outAlone[k].assign(static_cast<size_t>(room[k]) + 8, 0xEE);
      outTogether[k] = outAlone[k];
    }
    int32_t want[2];
    for (int k = 0; k < 2; ++k) {
      want[k] = ArithmEncode(payload[k].data(), static_cast<int32_t>(c.n[k]), outAlone[k].data(), room[k],
                             modelsAlone[k].data(), c.mode);
    }
    ByteCoding coding[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(StartByteCoding(&coding[k], payload[k].data(), static_cast<int32_t>(c.n[k]),
                                  outTogether[k].data(), room[k], modelsTogether[k].data(), c.mode))
          << c.name;
    }
    const int32_t both = std::min(ByteCodingLeft(coding[0]), ByteCodingLeft(coding[1]));
    CodeBytesSideBySide(&coding[0], &coding[1], c.together < 0 ? both : c.together);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(FinishByteCoding(&coding[k]), want[k]) << c.name << ", section " << k;
      EXPECT_EQ(outTogether[k], outAlone[k]) << c.name << ", section " << k;
      EXPECT_EQ(modelsTogether[k], modelsAlone[k]) << c.name << ", section " << k;
    }
  }
}

// A coding's bytes taken beside a binary coder's bins, eight bins to a byte,
// then each finished alone: the coding gives ArithmEncode's bytes and model,
// the bins the bytes of the decisions coded by themselves, whatever part of
// either goes side by side, under every model mode.
TEST(ByteCoder, CodingBesideBinsGivesEachItsOwnBytes) {
  struct Case {
    const char* name;
    size_t n;           // payload bytes
    int kind;           // RandomPayload's
    int mode;
    size_t bins;        // bin words
    int contexts;       // bins' contexts 0..contexts-1
    int32_t together;   // bytes taken beside bins (8 bins each)
  };
  const Case cases[] = {
      {"all of both", 3000, 1, 1, 24000, 1024, 3000},
      {"bins left over", 1000, 2, 1, 40000, 64, 1000},
      {"bytes left over", 5000, 1, 1, 8000, 8, 1000},
      {"an odd payload", 4097, 0, 1, 40000, 300, 4097},
      {"nothing together", 700, 1, 1, 500, 16, 0},
      {"fresh model", 2000, 2, 0, 16000, 1024, 2000},
      {"read-only model", 2000, 1, 2, 16000, 1024, 2000},
      {"the shortest coded", 10, 1, 1, 80, 4, 10},
  };
  std::mt19937 rng(91);
  for (const Case& c : cases) {
    const Bytes payload = RandomPayload(rng, c.n, c.kind);
    Bytes modelAlone(kByteModelBytes, 0), unused(kByteModelBytes, 0);
    Train(RandomPayload(rng, 700, c.kind), 1, modelAlone.data(), unused.data());
    Bytes modelBeside = modelAlone;
    const auto room = static_cast<int32_t>(2 * c.n + 16);
    Bytes outAlone(static_cast<size_t>(room) + 8, 0xEE), outBeside = outAlone;
    const int32_t want = ArithmEncode(payload.data(), static_cast<int32_t>(c.n), outAlone.data(), room,
                                      modelAlone.data(), c.mode);

    std::vector<Decision> decisions(c.bins);
    std::vector<uint16_t> words(c.bins);
    for (size_t k = 0; k < c.bins; ++k) {
      decisions[k] = {static_cast<int>(rng() % 4 == 0), static_cast<int>(rng() % c.contexts)};
      words[k] = static_cast<uint16_t>((decisions[k].bit ? 0x8000 : 0) | decisions[k].context);
    }
    Bytes binBytes(2 * c.bins + 16, 0);
    SectionBuffer binOut = MakeSectionBuffer(binBytes);
    AC_CoderState binCoder;
    AC_Init_Coder(&binCoder, &binOut);

    ByteCoding coding;
    ASSERT_TRUE(StartByteCoding(&coding, payload.data(), static_cast<int32_t>(c.n), outBeside.data(), room,
                                modelBeside.data(), c.mode))
        << c.name;
    CodeBytesBesideBins(&coding, c.together, &binCoder, words.data());
    const size_t taken = 8 * static_cast<size_t>(c.together);
    AC_Code_BitArray(&binCoder, words.data() + taken, static_cast<int32_t>(c.bins - taken));
    AC_Flush_Coder(&binCoder);
    EXPECT_EQ(FinishByteCoding(&coding), want) << c.name;
    EXPECT_EQ(outBeside, outAlone) << c.name;
    EXPECT_EQ(modelBeside, modelAlone) << c.name;
    EXPECT_EQ(Bytes(binBytes.begin(), binBytes.begin() + binOut.BytePos), EncodeDecisions(decisions)) << c.name;
  }
}

// Payloads the coder does not take (too short, too long) are left to
// ArithmEncode: nothing is written.
TEST(ByteCoder, StartRefusesWhatIsNotCoded) {
  const struct {
    int32_t n;
    bool coded;
  } cases[] = {{0, false}, {8, false}, {9, true}, {10, true}, {65534, true}, {65535, false}, {-1, false}};
  Bytes payload(65536, 7);
  Bytes model(kByteModelBytes, 0);
  for (const auto& c : cases) {
    Bytes out(16, 0xEE);
    ByteCoding coding;
    EXPECT_EQ(StartByteCoding(&coding, payload.data(), c.n, out.data(), 16, model.data(), 1), c.coded) << c.n;
    if (!c.coded) EXPECT_EQ(out, Bytes(16, 0xEE)) << c.n;
  }
}

}  // namespace
