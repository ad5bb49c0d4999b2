// The ZORL4 readers on their own: the format's worked examples as table
// rows, everything the test-side writer writes read back exactly (every
// array case, the mean split, bit lines of every shape), and streams that
// no writer makes refused without a read past the bits given.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "Lib/receiver/zorl4_residual.h"
#include "tests/support/guarded_array.h"
#include "tests/support/zorl4_writer.h"

namespace {

using zorl::receiver::Zorl4Bits;
using zorl::receiver::Zorl4Scratch;
using zorl::test::Zorl4BitWriter;

// A bit string given as '0'/'1' characters, first bit first.
std::vector<uint8_t> Bits(const char* s) {
  Zorl4BitWriter w;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') w.Bit(*s == '1');
  return w.bytes();
}

size_t BitCount(const char* s) {
  size_t n = 0;
  for (; *s; ++s) n += (*s == '0' || *s == '1') ? 1 : 0;
  return n;
}

struct NumCase {
  int64_t maximum;
  const char* bits;
  int64_t value;
};

TEST(Zorl4Num, ReadsTheWorkedExamples) {
  const NumCase cases[] = {
      {255, "10100101", 0xA5},  // 8 bits, most significant first
      {255, "11111111", 255},
      {0, "", 0},               // no bit
      {-3, "", 0},
      {1, "1", 1},
      {2, "0", 0},              // value 0 costs one bit
      {2, "10", 1},             // values 1 and 2 cost two
      {2, "11", 2},
      {7, "011", 3},
      {4, "110", 3},
  };
  for (const NumCase& c : cases) {
    const std::vector<uint8_t> bytes = Bits(c.bits);
    Zorl4Bits bits(bytes, 8 * bytes.size());
    EXPECT_EQ(zorl::receiver::ZORL4_Unpack_Num(c.maximum, bits), c.value) << c.maximum << " " << c.bits;
    EXPECT_EQ(bits.pos, BitCount(c.bits)) << c.maximum << " " << c.bits;
    EXPECT_FALSE(bits.failed);
  }
}

TEST(Zorl4Num, RoundTripsEveryValueOfSmallMaximaAndLargeOnes) {
  std::mt19937_64 rng(5);
  std::vector<std::pair<int64_t, int64_t>> cases;
  for (int64_t m = 0; m <= 40; ++m)
    for (int64_t v = 0; v <= m; ++v) cases.emplace_back(m, v);
  for (int i = 0; i < 200; ++i) {
    const int64_t m = static_cast<int64_t>(rng() >> (14 + rng() % 40));
    cases.emplace_back(m, m == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(m + 1)));
  }
  for (auto [m, v] : cases) {
    Zorl4BitWriter w;
    w.Num(m, v);
    Zorl4Bits bits(w.bytes(), w.bit_count());
    ASSERT_EQ(zorl::receiver::ZORL4_Unpack_Num(m, bits), v) << m;
    ASSERT_EQ(bits.pos, w.bit_count()) << m;
    ASSERT_FALSE(bits.failed);
  }
}

TEST(Zorl4Num, EndOfStreamFailsAndReadsNothingBeyond) {
  // 8 bits wanted, 5 given, in a buffer whose next byte is a guard page.
  zorl::test::GuardedArray<uint8_t> byte(1, false);
  byte[0] = 0xFF;
  Zorl4Bits bits(byte.span(), 5);
  EXPECT_EQ(zorl::receiver::ZORL4_Unpack_Num(255, bits), 0);
  EXPECT_TRUE(bits.failed);
  EXPECT_EQ(bits.pos, 5u);
}

std::vector<uint8_t> ReadLine(const std::vector<uint8_t>& stream, size_t streamBits, int64_t n, int64_t ones,
                              size_t* pos, bool* ok) {
  std::vector<uint8_t> line(static_cast<size_t>(n + 7) / 8, 0xAA);
  Zorl4Bits bits(stream, streamBits);
  *ok = zorl::receiver::ZORL4_Unpack_BitLine(line, 0, n, ones, bits);
  *pos = bits.pos;
  std::vector<uint8_t> out;
  for (int64_t j = 0; j < n; ++j) out.push_back((line[static_cast<size_t>(j / 8)] >> (j % 8)) & 1);
  return out;
}

TEST(Zorl4BitLine, ReadsTheWorkedExamples) {
  struct Case {
    int64_t n, ones;
    const char* bits;
    std::vector<uint8_t> line;
  };
  const Case cases[] = {
      // 5 bits, 4 ones: the single zero is the one of the complement, its
      // position the bounded number with maximum 4 (3: bits 1, 1, 0).
      {5, 4, "110", {1, 1, 1, 0, 1}},
      {5, 4, "00", {0, 1, 1, 1, 1}},
      {1, 1, "", {1}},
      {1, 0, "", {0}},
      {6, 0, "", {0, 0, 0, 0, 0, 0}},
      {6, 6, "", {1, 1, 1, 1, 1, 1}},   // complement of no ones
      {8, 1, "101", {0, 0, 0, 0, 0, 1, 0, 0}},
      // K = 2, N = 4: D = E = F = 0, Z = 2: G = 1 (bits 10), H = 0 (bit 0):
      // first part empty, a one, middle part of one zero, a one, nothing.
      {4, 2, "100", {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> stream = Bits(c.bits);
    size_t pos = 0;
    bool ok = false;
    EXPECT_EQ(ReadLine(stream, BitCount(c.bits), c.n, c.ones, &pos, &ok), c.line) << c.n << "/" << c.ones;
    EXPECT_TRUE(ok);
    EXPECT_EQ(pos, BitCount(c.bits));
  }
}

TEST(Zorl4BitLine, RoundTripsRandomLinesAtAnyOffset) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 3000; ++iter) {
    const int64_t n = 1 + static_cast<int64_t>(rng() % (iter < 2000 ? 40 : 3000));
    const double density = std::uniform_real_distribution<double>(0, 1)(rng);
    std::vector<uint8_t> line(static_cast<size_t>(n));
    for (auto& b : line) b = std::uniform_real_distribution<double>(0, 1)(rng) < density ? 1 : 0;
    const int64_t ones = std::accumulate(line.begin(), line.end(), int64_t{0});
    Zorl4BitWriter w;
    w.BitLine(line);
    // Written at an odd offset into a buffer whose other bits must survive.
    const int64_t first = rng() % 13;
    std::vector<uint8_t> out(static_cast<size_t>(first + n + 7) / 8, 0);
    for (int64_t j = 0; j < first; ++j) out[static_cast<size_t>(j / 8)] |= static_cast<uint8_t>(((j % 3) == 0) << (j % 8));
    Zorl4Bits bits(w.bytes(), w.bit_count());
    ASSERT_TRUE(zorl::receiver::ZORL4_Unpack_BitLine(out, first, n, ones, bits)) << iter;
    ASSERT_EQ(bits.pos, w.bit_count()) << iter;
    for (int64_t j = 0; j < first; ++j) ASSERT_EQ((out[static_cast<size_t>(j / 8)] >> (j % 8)) & 1, (j % 3) == 0);
    for (int64_t j = 0; j < n; ++j)
      ASSERT_EQ((out[static_cast<size_t>((first + j) / 8)] >> ((first + j) % 8)) & 1, line[static_cast<size_t>(j)])
          << iter << " bit " << j;
  }
}

TEST(Zorl4BitLine, RefusesLinesThatCannotBe) {
  const std::vector<uint8_t> stream(8, 0);
  struct Case {
    int64_t first, n, ones;
    size_t lineBytes;
  };
  const Case cases[] = {
      {0, 8, 9, 1},   // more ones than bits
      {0, 8, -1, 1},  // negative ones
      {1, 8, 2, 1},   // past the end of the line
      {0, 9, 2, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> line(c.lineBytes);
    Zorl4Bits bits(stream, 64);
    EXPECT_FALSE(zorl::receiver::ZORL4_Unpack_BitLine(line, c.first, c.n, c.ones, bits)) << c.n << "/" << c.ones;
  }
}

// Reads an array into a guarded buffer of exactly count values.
bool ReadArray(const Zorl4BitWriter& w, size_t streamBits, int64_t count, int64_t maximum, int64_t sum,
               std::vector<int64_t>* values, size_t* pos, bool guardBefore = false) {
  zorl::test::GuardedArray<uint16_t> out(static_cast<size_t>(count), guardBefore);
  // Every nested split takes a bit line and 16-bit halves of at most count
  // values, at most 17 levels deep for maxima up to 65535: 64 KiB holds the
  // 300 values these tests read many times over. (A fresh area of 1 MiB per
  // read made the round trips slow under the sanitizers.)
  std::vector<uint8_t> scratchArea(64 << 10);
  Zorl4Scratch scratch(scratchArea);
  Zorl4Bits bits(w.bytes(), streamBits);
  const bool ok = zorl::receiver::ZORL4_Unpack_Array(out.span(), count, maximum, sum, bits, scratch);
  values->assign(out.data(), out.data() + count);
  *pos = bits.pos;
  return ok;
}

TEST(Zorl4Array, ReadsNoBitWhereTheCountAndSumDecide) {
  struct Case {
    int64_t count, maximum, sum;
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {1, 9, 7, {7}},           // one value: the sum
      {1, 100, 0, {0}},
      {4, 3, 12, {3, 3, 3, 3}},  // sum = count x maximum
      {4, 9, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Zorl4BitWriter none;
    std::vector<int64_t> got;
    size_t pos = 99;
    ASSERT_TRUE(ReadArray(none, 0, c.count, c.maximum, c.sum, &got, &pos)) << c.count << "/" << c.sum;
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(pos, 0u);
  }
}

// Random arrays shaped to reach each case of the reader: single ones, one
// short of full, 0/1 values, up to three values, dense (complement), sparse
// (short line) and spread (mean split, nested).
std::vector<int64_t> RandomArray(std::mt19937& rng, int shape, int64_t* maximum) {
  const int64_t n = shape == 3 ? 2 + rng() % 2 : 1 + static_cast<int64_t>(rng() % 300);
  int64_t a = 1 + static_cast<int64_t>(rng() % (shape == 6 ? 65535 : 40));
  if (shape == 2) a = 1;
  std::vector<int64_t> v(static_cast<size_t>(n), 0);
  switch (shape) {
    case 0: v[rng() % n] = 1; break;
    case 1:
      for (auto& x : v) x = a;
      v[rng() % n] = a - 1;
      break;
    case 4:  // dense
      for (auto& x : v) x = a - static_cast<int64_t>(rng() % (1 + a / 4));
      break;
    case 5:  // sparse
      for (auto& x : v) x = (rng() % 5 == 0) ? static_cast<int64_t>(rng() % (a + 1)) : 0;
      break;
    default:
      for (auto& x : v) x = static_cast<int64_t>(rng() % (a + 1));
      if (shape == 6)
        for (auto& x : v) x = x >> (rng() % 16);  // a spread of magnitudes
  }
  *maximum = a + static_cast<int64_t>(rng() % 3);  // a stated maximum may exceed every value
  return v;
}

TEST(Zorl4Array, RoundTripsEveryCase) {
  std::mt19937 rng(23);
  for (int iter = 0; iter < 4000; ++iter) {
    int64_t a = 0;
    const std::vector<int64_t> v = RandomArray(rng, iter % 7, &a);
    const int64_t sum = std::accumulate(v.begin(), v.end(), int64_t{0});
    Zorl4BitWriter w;
    w.Array(v, a);
    std::vector<int64_t> got;
    size_t pos = 0;
    ASSERT_TRUE(ReadArray(w, w.bit_count(), static_cast<int64_t>(v.size()), a, sum, &got, &pos, iter % 2 == 1))
        << iter;
    ASSERT_EQ(got, v) << iter;
    ASSERT_EQ(pos, w.bit_count()) << iter;
  }
}

TEST(Zorl4Array, RefusesSumsTheValuesCannotMake) {
  struct Case {
    const char* name;
    const char* bits;
    int64_t count, maximum, sum;
  };
  const Case cases[] = {
      // Two values up to 5 with sum 7: the first read as 0 (bits 00), the
      // second can be at most 5: 2 of the sum are never used.
      {"short array leaves sum", "00111", 2, 5, 7},
      {"sum beyond count x maximum", "", 4, 3, 13},
      {"negative sum", "", 4, 3, -1},
      {"no values, some sum", "", 0, 3, 2},
      {"stream ends", "1", 300, 40, 3000},
  };
  for (const Case& c : cases) {
    Zorl4BitWriter w;
    for (const char* s = c.bits; *s; ++s) w.Bit(*s == '1');
    std::vector<int64_t> got;
    size_t pos = 0;
    EXPECT_FALSE(ReadArray(w, w.bit_count(), c.count, c.maximum, c.sum, &got, &pos)) << c.name;
    EXPECT_LE(pos, w.bit_count()) << c.name;
  }
  // More values than the buffer holds.
  std::vector<uint16_t> small(4);
  std::vector<uint8_t> area(4096);
  Zorl4Scratch scratch(area);
  Zorl4Bits bits;
  EXPECT_FALSE(zorl::receiver::ZORL4_Unpack_Array(small, 5, 3, 5, bits, scratch));
}

TEST(Zorl4Array, RunsOutOfScratchWithoutWritingPastIt) {
  // A mean split of 300 values needs its line and two sub-arrays.
  std::mt19937 rng(3);
  std::vector<int64_t> v(300);
  for (auto& x : v) x = static_cast<int64_t>(rng() % 41);
  const int64_t sum = std::accumulate(v.begin(), v.end(), int64_t{0});
  Zorl4BitWriter w;
  w.Array(v, 40);
  zorl::test::GuardedArray<uint8_t> area(64, false);
  Zorl4Scratch scratch(area.span());
  std::vector<uint16_t> out(300);
  Zorl4Bits bits(w.bytes(), w.bit_count());
  EXPECT_FALSE(zorl::receiver::ZORL4_Unpack_Array(out, 300, 40, sum, bits, scratch));
}

// Reads one coefficient vector of count blocks.
bool ReadVector(const Zorl4BitWriter& w, int64_t count, std::vector<int16_t>* out, size_t* pos) {
  out->assign(static_cast<size_t>(count), 0x5555);
  std::vector<uint8_t> area(1 << 20);
  Zorl4Scratch scratch(area);
  Zorl4Bits bits(w.bytes(), w.bit_count());
  const bool ok = zorl::receiver::DecodeResidual_ZORL4_Z_Unpack(*out, count, bits, scratch);
  *pos = bits.pos;
  return ok;
}

TEST(Zorl4Vector, StepZeroCostsNineBitsAndGivesZeros) {
  for (int64_t count : {0, 1, 17}) {
    zorl::test::Zorl4Vector v;
    v.step = 0;
    v.magnitudes.assign(static_cast<size_t>(count), 0);
    Zorl4BitWriter w;
    zorl::test::WriteZorl4Vector(w, v);
    w.Bit(1);  // what follows is not read
    std::vector<int16_t> got;
    size_t pos = 0;
    ASSERT_TRUE(ReadVector(w, count, &got, &pos));
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(got, std::vector<int16_t>(static_cast<size_t>(count), 0));
  }
  // No coded blocks: 9 bits whatever the step.
  zorl::test::Zorl4Vector v;
  v.step = 300;
  Zorl4BitWriter w;
  zorl::test::WriteZorl4Vector(w, v);
  w.Bit(1);
  std::vector<int16_t> got;
  size_t pos = 0;
  ASSERT_TRUE(ReadVector(w, 0, &got, &pos));
  EXPECT_EQ(pos, 9u);
}

TEST(Zorl4Vector, CoefficientsAreTheLow16BitsOfStepTimesMagnitude) {
  struct Case {
    int32_t step;
    std::vector<int64_t> magnitudes;
  };
  const Case cases[] = {
      {1, {0, 1, -1, 5}},
      {511, {200, -200, 0, 1}},  // 102200 keeps its low 16 bits
      {300, {65535, -65535, 3}},
      {256, {128, -128}},        // 32768 wraps to -32768
      {7, {0, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    zorl::test::Zorl4Vector v{c.step, c.magnitudes};
    Zorl4BitWriter w;
    zorl::test::WriteZorl4Vector(w, v);
    std::vector<int16_t> got;
    size_t pos = 0;
    ASSERT_TRUE(ReadVector(w, static_cast<int64_t>(c.magnitudes.size()), &got, &pos)) << c.step;
    EXPECT_EQ(pos, w.bit_count());
    for (size_t i = 0; i < c.magnitudes.size(); ++i) {
      const int64_t product = static_cast<int64_t>(c.step) * c.magnitudes[i];
      EXPECT_EQ(got[i], static_cast<int16_t>(static_cast<uint16_t>(product & 0xFFFF))) << c.step << " " << i;
    }
  }
  EXPECT_EQ(static_cast<int16_t>(static_cast<uint16_t>((511 * 200) & 0xFFFF)), -28872);
}

TEST(Zorl4Vector, MagnitudeListBeyond32BitsIsRefused) {
  for (int nibbles : {8, 9, 40}) {
    Zorl4BitWriter w;
    w.Bit(0);
    w.Num(255, 1);  // step 1
    for (int i = 0; i < nibbles; ++i) {
      w.Bit(1);
      w.Bit(0);
      w.Num(7, i == 0 ? 1 : 0);  // largest magnitude 1, zero nibbles after it
    }
    w.Bit(0);
    w.Num(1, 1);  // one block: sum 1
    w.Bit(0);     // its sign
    std::vector<int16_t> got;
    size_t pos = 0;
    const bool ok = ReadVector(w, 1, &got, &pos);
    if (nibbles <= 8) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(got[0], 1);
      EXPECT_EQ(pos, w.bit_count());
    } else {
      EXPECT_FALSE(ok) << nibbles;
    }
  }
  // A list that never ends: all ones to the end of the stream.
  const std::vector<uint8_t> ones(4096, 0xFF);
  std::vector<int16_t> out(8);
  std::vector<uint8_t> area(1 << 16);
  Zorl4Scratch scratch(area);
  Zorl4Bits bits(ones, 8 * ones.size());
  EXPECT_FALSE(zorl::receiver::DecodeResidual_ZORL4_Z_Unpack(out, 8, bits, scratch));
  EXPECT_LT(bits.pos, 100u);
}

}  // namespace
